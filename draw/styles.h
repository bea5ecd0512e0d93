// Style sets: named bundles of colours, corner radius, line width and font,
// and the window's drawing registry that holds them. Widgets copy the set
// they draw with; the window front end adds the two standard sets.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "shell/theme.h"

// style sets

struct StyleSet {
    unsigned long background = 0;         // face fill
    unsigned long pressed_background = 0; // face of a pressed button
    unsigned long outline = 0;            // outlines and focus rectangles
    unsigned long text = 0;               // text
    Rgb background_rgb;                   // the same four colours as channels
    Rgb pressed_background_rgb;
    Rgb outline_rgb; // also the border of anti-aliased faces
    Rgb text_rgb;
    bool rgb_valid = false;      // anti-aliased drawing only when set
    int corner_radius = 0;       // plain rounded corners, px
    int line_width = 1;          // outline width, px
    XFontStruct* font = nullptr; // not owned; may be null
    std::string name;            // matched exactly by find_style_set
};

// The drawing registry of the window, passed by reference to every widget.
struct DrawContext {
    std::vector<StyleSet> style_sets; // in the order added
    Display* display = nullptr;
    Window window = 0;
    int screen = 0;  // the display's default screen
    GC gc = nullptr; // the screen's default GC
    int current = 0; // index of the current style set
};

// Appends a set; when no font at all loads (the name, "fixed", "helvetica")
// prints "Failed to load any font (tried: ...)" and leaves the context alone.
void add_style_set(DrawContext& context, const std::string& name, Rgb background,
                   Rgb pressed_background, Rgb outline, Rgb text, int corner_radius, int line_width,
                   const std::string& font_name);

// The set of that name, else the current one (repairing an out-of-range
// index to 0), else the empty set.
StyleSet find_style_set(DrawContext& context, std::string_view name);

// the two standard sets

constexpr const char* standard_font_name = "-misc-fixed-medium-r-normal--13-*";
constexpr int standard_corner_radius = 6;
constexpr int standard_line_width = 1;

// Adds "default" (theme colours, else greys) and "dark", then makes
// "default" current.
void add_standard_style_sets(DrawContext& context, const Theme* theme);
