// The shared widget model: the context slot creation copies from, the hit
// test, the gates every handler starts with, key decoding for callers and the
// colours the widget kinds share.
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace {

// Not owned. attach_widget copies this pointer and its handles into each widget, so setting
// another context later leaves existing widgets on the old one.
DrawContext* current_widget_context = nullptr;

} // namespace

void set_widget_context(DrawContext* context) {
    current_widget_context = context;
}

DrawContext* widget_context() {
    return current_widget_context;
}

bool Widget::contains(int x, int y) const {
    if (x < left || x > right || y < top || y > bottom) return false;
    if (!rounding_active()) return true;
    int r = corner_radius_for(right - left, bottom - top, 0);
    if (r <= 0) return true;
    // The nearest point of the box shrunk by r on each side; beside a straight edge dx or dy is 0,
    // so only corners can fail. With box 0..100 by 0..40 and r 8, point (1, 1) clamps to (8, 8):
    // 49 + 49 exceeds 64, a miss.
    long cx = std::min(std::max(x, left + r), right - r);
    long cy = std::min(std::max(y, top + r), bottom - r);
    long dx = x - cx;
    long dy = y - cy;
    return dx * dx + dy * dy <= static_cast<long>(r) * r;
}

StyleSet Widget::style() const {
    if (context == nullptr) return StyleSet{};
    return find_style_set(*context, style_name);
}

KeyInput decode_key(XKeyEvent& event) {
    KeyInput input;
    KeySym keysym = 0;
    int n = XLookupString(&event, input.bytes, sizeof input.bytes - 1, &keysym, nullptr);
    // XLookupString returns a byte count and adds no terminator. A key without text, such as
    // Shift, gives 0 and an empty string.
    input.bytes[std::clamp(n, 0, static_cast<int>(sizeof input.bytes) - 1)] = '\0';
    input.keysym = static_cast<int>(keysym);
    return input;
}

Rgb theme_colour_or(ThemeRole role, Rgb fallback) {
    // Read at each call, but take_field_colours stores copies, so a field keeps its colours when
    // the theme changes.
    return current_theme != nullptr ? current_theme->colours[role] : fallback;
}

Rgb insensitive_text_colour() {
    return theme_colour_or(muted, Rgb{140, 140, 140});
}

FieldColours field_colours() {
    return {
        .face = theme_colour_or(surface, Rgb{255, 255, 255}),
        .insensitive_face = theme_colour_or(surface, Rgb{235, 235, 235}),
        .focus_outline = theme_colour_or(accent, Rgb{60, 120, 200}),
        .insensitive_text = insensitive_text_colour(),
        .cursor = theme_colour_or(foreground, Rgb{20, 20, 20}),
    };
}

bool accept_primary_press(Widget& widget, int x, int y, int button) {
    // A refused press returns before has_focus is touched, so a focused widget stays focused.
    if (!widget.visible || !widget.contains(x, y)) return false;
    if (!widget.sensitive || button != primary_button) return false;
    widget.has_focus = true;
    return true;
}

bool accepts_keys(const Widget& widget) {
    return widget.has_focus && widget.sensitive;
}

int rounded_inset(int font_height) {
    return round_half_away(clamped_metric(font_height) * rounded_style().inset_scale);
}

void attach_widget(Widget& widget, std::string_view class_name) {
    DrawContext* context = widget_context();
    widget.context = context;
    // Without a context the handles keep their null defaults and style() returns the empty set.
    if (context != nullptr) {
        widget.display = context->display;
        widget.screen = context->screen;
        widget.window = context->window;
        widget.gc = context->gc;
    }
    widget.class_name = class_name;
}
