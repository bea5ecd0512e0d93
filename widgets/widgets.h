// Widgets: four plain widget kinds (label, button, entry, text view) over one
// shared model of leading fields. Owns each widget's state, its event handlers
// and its drawing. Leaves to callers the window, the event loop, the frame,
// focus between widgets and the order in which events are offered: handlers
// never draw, they return true when they consumed the event and the caller
// then redraws the whole window.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "draw/styles.h"
#include "shell/theme.h"

// An action run by a widget: no arguments, no result, may be empty.
using WidgetAction = std::function<void()>;

// shared model

// The leading fields of every widget record, in this order.
struct Widget {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    DrawContext* context = nullptr; // shared drawing registry, not owned
    int left = 0;                   // box in window pixels; all four edges belong to it
    int top = 0;
    int right = 0;
    int bottom = 0;
    std::string class_name; // "GtkLabel", "GtkButton", ...; informational
    std::string text;       // bytes, one byte per character
    std::string style_name; // empty selects the context's current style set
    bool visible = true;    // invisible: draws nothing, ignores the pointer
    bool sensitive = true;  // insensitive: ignores presses and keys, muted text
    bool has_focus = false; // set by an accepted primary press, never cleared here

    // Pointer hit test, following the rounded corners while rounding is active.
    bool contains(int x, int y) const;
    // The style set this widget draws and measures with (the empty set without
    // a context).
    StyleSet style() const;
};

// The context every creation function copies its handles from. The window
// front end sets it once the DrawContext exists; null until then.
void set_widget_context(DrawContext* context);
DrawContext* widget_context();

// The primary button; every other button (wheel included) is refused.
constexpr int primary_button = 1;
// The wheel, as the buttons X reports it by: towards the text's start, and
// towards its end.
constexpr int wheel_up_button = 4;
constexpr int wheel_down_button = 5;

// A decoded key press: the keysym and the NUL-terminated bytes it produced.
struct KeyInput {
    int keysym = 0;
    char bytes[32] = {};
};
// Decodes a KeyPress with XLookupString (at most 31 bytes, NUL-terminated).
KeyInput decode_key(XKeyEvent& event);

// label

struct Label : Widget {
    double x_align = 0.0;     // 0 left, 0.5 centred, 1 right within the free width
    double y_align = 0.5;     // same for the block of lines in the free height
    bool wrap = false;        // break at spaces to fit the width
    bool selectable = false;  // draw the selection highlight
    bool mnemonics = true;    // strip "&" markers before showing
    int selection_start = -1; // byte index into text, -1 none
    int selection_end = -1;   // byte after the range, -1 none
    Rgb insensitive_text;     // text colour while insensitive
    Rgb selection_colour;     // fill behind the selected range

    // Replaces the text and clears the selection.
    void set_text(std::string_view new_text);
    // The lines shown with `style`: markers stripped, wrapped when asked.
    std::vector<std::string> layout_lines(const StyleSet& style) const;
    void draw();
};

// A label 22 pixels high at x 20..20+width, top y.
std::unique_ptr<Label> create_label(std::string_view text, int y, int width);
// "&x" shows "x", "&&" shows "&", a trailing "&" is dropped.
std::string strip_mnemonics(std::string_view text);

// button

struct Button : Widget {
    bool pressed = false;  // armed by a primary press, until its release
    bool outlined = false; // extra thin rectangle 1 pixel inside the face
    int response_id = 0;   // recorded by every click when not 0
    Rgb insensitive_text{140, 140, 140};
    WidgetAction on_click;  // run on every click
    bool activated = false; // a click recorded a response
    int last_response = 0;  // response_id of the most recent such click

    bool press(int x, int y, int button);
    bool release(int x, int y, int button);
    bool key(int keysym, const char* bytes);
    void click();
    void draw();
};

// A button on the row y 140..174 at x..x+width.
std::unique_ptr<Button> create_button(std::string_view text, int x, int width);

// entry

struct Entry : Widget {
    std::string placeholder; // shown while text is empty
    int cursor = 0;          // insertion point, 0..length
    int anchor = 0;          // other end of the selection
    int scroll_x = 0;        // pixels the text is shifted left, >= 0
    int max_length = 0;      // bytes; 0 or less is unlimited
    bool editable = true;
    bool masked = false; // draw "*" for every byte
    bool reveal = false; // real bytes even when masked
    int alignment = 0;   // 0 left, 1 centred, other positive right
    int case_mode = 0;   // 0 keep, 1 upper, 2 lower
    bool digits_only = false;
    bool hide_selection_unfocused = false;
    bool select_all_on_click = false;
    bool dragging = false; // a primary press started here, release pending
    Rgb base_colour;
    Rgb insensitive_base;
    Rgb focus_outline;
    Rgb selection_colour;
    Rgb placeholder_colour;
    Rgb insensitive_text;
    Rgb cursor_colour;
    WidgetAction on_change;   // after each editing key
    WidgetAction on_activate; // Return or keypad Enter

    bool press(int x, int y, int button);
    bool drag(int x);
    bool key(int keysym, const char* bytes);
    void set_text(std::string_view new_text);
    void draw();

    // Horizontal inset of the text (p); the total inset is twice it.
    int inset() const;
    // Width of the first n bytes.
    int prefix_width(int n) const;
    // Window x of the first byte without scrolling.
    int text_origin() const;
    void scroll_to_cursor();
    void delete_selection();
};

// An entry spanning x 145..740, 32 pixels high from y.
std::unique_ptr<Entry> create_entry(std::string_view placeholder, int y);

// text view

// Bytes text[start, start + length) shown on one row.
struct VisualLine {
    int start = 0;
    int length = 0;
};

struct TextView : Widget {
    int cursor = 0; // insertion point, 0..length
    bool show_cursor = true;
    int first_line = 0; // first visual line shown
    bool editable = true;
    bool wrap = true;
    int max_length = 0; // bytes; 0 or less is unlimited
    int alignment = 0;  // 0 left, 1 centred, other right
    bool accepts_tab = true;
    bool accepts_return = true;
    int margin = 6; // inner margin on every side, px
    Rgb base_colour;
    Rgb insensitive_base;
    Rgb focus_outline;
    Rgb insensitive_text;
    Rgb cursor_colour;
    WidgetAction on_change; // after each editing key
    Rgb thumb_colour;       // scroll thumb, shown while the lines overflow the view

    void set_text(std::string_view new_text);
    bool press(int x, int y, int button);
    // A wheel button over the view moves it three lines up or down, within
    // the text, and leaves the cursor and the focus as they are. False for
    // any other button, or where a press would be refused.
    bool wheel(int x, int y, int button);
    bool key(int keysym, const char* bytes);
    void draw();

    int inner_margin() const;
    int line_height(const StyleSet& style) const;
    std::vector<VisualLine> layout_lines() const;
    int visible_rows() const;
    void scroll_to_cursor();
};

// The 720 x 298 view at 20, 214.
std::unique_ptr<TextView> create_text_view(std::string_view text);

// Rows of the scroll thumb on the track [track_top, track_bottom), px; length
// 0 when all lines fit. The length follows rows / lines (at least 8 px, at
// most the track), the top follows first_line, clamped to 0..lines - rows.
struct ThumbSpan {
    int top = 0;
    int length = 0;
};
ThumbSpan scroll_thumb_span(int track_top, int track_bottom, int lines, int rows, int first_line);
