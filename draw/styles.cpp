// Named drawing styles and the two every window starts with.
#include <cstdio>

#include "draw/resources.h"
#include "draw/styles.h"
#include "shell/theme.h"

namespace {

// Builds style sets from colours and a font, appends them to the context and hands out copies by
// name. Each colour is kept both as a pixel value for core drawing and as channels for
// anti-aliased drawing. The standard sets take the same path as any other, so each is left out if
// no font loads. An empty font name goes straight to the fallback fonts.
XFontStruct* load_style_font(Display* display, const std::string& font_name) {
    XFontStruct* font = font_name.empty() ? nullptr : font_by_name(display, font_name);
    if (!font) font = font_by_name(display, "fixed");
    if (!font) font = font_by_name(display, "helvetica");
    return font;
}

} // namespace

void add_style_set(DrawContext& context, const std::string& name, Rgb background,
                   Rgb pressed_background, Rgb outline, Rgb text, int corner_radius, int line_width,
                   const std::string& font_name) {
    StyleSet set;
    // The context's display and screen must be set by now, as the colours and the font are
    // requested through them.
    set.background = pixel_for_rgb(context.display, context.screen, background);
    set.pressed_background = pixel_for_rgb(context.display, context.screen, pressed_background);
    set.outline = pixel_for_rgb(context.display, context.screen, outline);
    set.text = pixel_for_rgb(context.display, context.screen, text);
    set.background_rgb = background;
    set.pressed_background_rgb = pressed_background;
    set.outline_rgb = outline;
    set.text_rgb = text;
    set.rgb_valid = true;
    set.corner_radius = corner_radius;
    set.line_width = line_width;
    set.name = name;
    set.font = load_style_font(context.display, font_name);
    if (!set.font) {
        std::string tried = font_name.empty() ? std::string() : font_name + ", ";
        std::printf("Failed to load any font (tried: %sfixed, helvetica)\n", tried.c_str());
        return;
    }
    context.style_sets.push_back(std::move(set));
}

// Returns a copy, so later additions to the vector cannot invalidate it. Names are not kept
// unique: of two equal ones, the set added first wins.
StyleSet find_style_set(DrawContext& context, std::string_view name) {
    if (!name.empty()) {
        for (const StyleSet& set : context.style_sets)
            if (set.name == name) return set;
    }
    // Must come before the index repair, since index 0 does not exist in an empty vector.
    // Otherwise an index of 5 with two sets is written back as 0.
    if (context.style_sets.empty()) return StyleSet{};
    if (context.current < 0 || context.current >= static_cast<int>(context.style_sets.size()))
        context.current = 0;
    return context.style_sets[static_cast<std::size_t>(context.current)];
}

void add_standard_style_sets(DrawContext& context, const Theme* theme) {
    // With a theme, outline and text share the foreground colour; without one they are two
    // different greys.
    Rgb background = theme ? theme->colours[surface] : Rgb{225, 225, 225};
    Rgb pressed = theme ? theme->colours[pressed_face] : Rgb{120, 120, 120};
    Rgb outline = theme ? theme->colours[foreground] : Rgb{60, 60, 60};
    Rgb text = theme ? theme->colours[foreground] : Rgb{20, 20, 20};
    add_style_set(context, "default", background, pressed, outline, text, standard_corner_radius,
                  standard_line_width, standard_font_name);
    // The dark set keeps its own colours whatever the theme.
    add_style_set(context, "dark", {45, 45, 48}, {20, 20, 22}, {200, 200, 200}, {240, 240, 240},
                  standard_corner_radius, standard_line_width, standard_font_name);
    // Searches by name because the context may already hold other sets, so the index need not be
    // 0. If the default set was not added, the current index stays as it was.
    for (std::size_t i = 0; i < context.style_sets.size(); ++i) {
        if (context.style_sets[i].name == "default") {
            context.current = static_cast<int>(i);
            break;
        }
    }
}
