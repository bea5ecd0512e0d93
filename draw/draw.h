// Drawing engine: the layer between the widgets and Xlib.
// Owns the process-wide resource caches (colours, fonts, text widths), the
// named drawing styles, the anti-aliased rounded look with its sprite cache,
// text fitting and the rounded shape operations, the render mode and the
// frame composition with its back buffer.
// Callers own the display, the window and the GC; fonts and colours taken
// from the server are never freed (closing the connection reclaims them).
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/theme.h"

// resources and caches

// Channel values 0..255 (only the low 8 bits count) to a pixel of the
// screen's default colormap; a refused colour gives the screen's black pixel
// and is not cached.
unsigned long pixel_for_rgb(Display* display, int screen, unsigned red, unsigned green,
                            unsigned blue);
unsigned long pixel_for_rgb(Display* display, int screen, Rgb colour);

// A loaded core font, or null; failed loads are not cached, the empty name
// never reaches the server.
XFontStruct* font_by_name(Display* display, const std::string& name);

// Width in pixels; 8 per byte without a font.
int text_width(const XFontStruct* font, std::string_view text);

// QUILLKIT_NO_CACHE is exactly "1" or "on"; decided on the first call of any
// of the three functions above and never again.
bool caching_disabled();
// The rule applied to the variable's value (null when unset).
bool no_cache_requested(const char* value);

// The width cache is emptied when a width has to be added to a map that
// already holds more than this many entries.
constexpr std::size_t text_width_cache_limit = 8192;
std::size_t text_width_cache_size();

// Server round trips and measurements the caches could not spare, counted
// since the start of the process (or since a test reset them), so a steady
// frame can be shown to cost none.
struct ResourceCounters {
    unsigned long colour_allocations = 0; // XAllocColor requests
    unsigned long font_loads = 0;         // XLoadQueryFont requests
    unsigned long width_measures = 0;     // XTextWidth calls
    unsigned long sprite_renders = 0;     // sprites rendered for the sprite cache
};
ResourceCounters& resource_counters();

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

// The font-height metric: ascent plus descent, 0 without a font.
int font_height(const XFontStruct* font);

// rounded look

struct RoundedStyle {
    bool enabled = false;            // the anti-aliased look is switched on
    double radius_scale_large = 1.1; // shapes >= 90 px high or >= 300 px wide
    double radius_scale_small = 0.5; // all other shapes
    double inset_scale = 0.9;        // font-height metric -> horizontal text inset
    int metric_floor = 16;           // lower bound of the font-height metric, px
    int border_width = 1;            // border band at the sprite edge, px
    int shadow_offset = 6;           // downward shadow offset, px
    int shadow_blur = 16;            // soft shadow edge, px
    double shadow_strength = 0.45;   // 0.45 dark themes, 0.18 light ones
    double highlight = 0.07;         // top colour: fraction toward white
    double shade = 0.05;             // bottom colour: fraction toward black
    Rgb backdrop = {13, 17, 23};     // assumed behind a sprite that cannot be read back
};

// The program-wide record; written once by apply_theme_style.
RoundedStyle& rounded_style();
// Switches the look on for a theme, unless QUILLKIT_ROUNDED is "0" or "off".
void apply_theme_style(const Theme* theme);
// Enabled and QUILLKIT_ROUNDED (read on every call) is not "0" or "off".
bool rounding_active();

// Nearest integer, halves away from zero: the rounding of all colour and
// metric arithmetic.
int round_half_away(double value);

// The font-height metric raised to metric_floor and capped at 40.
int clamped_metric(int font_height);

// Radius for a face: the metric times the large or small scale, limited to
// half the smaller side and to at least 0.
int corner_radius_for(int width, int height, int font_height);

// sprites

// Everything that decides a sprite's pixels.
struct SpriteKey {
    int width = 0;           // face width, px
    int height = 0;          // face height, px
    int radius = 0;          // at most half the smaller side
    int border_width = 0;    // RoundedStyle::border_width
    int shadow_offset = 0;   // RoundedStyle::shadow_offset
    int shadow_blur = 0;     // RoundedStyle::shadow_blur
    double shadow_alpha = 0; // shadow factor times RoundedStyle::shadow_strength
    Rgb top;                 // gradient colour of the first face row
    Rgb bottom;              // gradient colour of the last face row
    Rgb border;              // colour of the border band
    Rgb backdrop;            // assumed behind the face when it cannot be read back
    friend bool operator==(const SpriteKey&, const SpriteKey&) = default;
};

struct SpriteKeyHash {
    std::size_t operator()(const SpriteKey& key) const;
};

// Row-major 32-bit pixels: alpha 24..31 (straight, 0 transparent; always 0
// in the opaque form), red 16..23, green 8..15, blue 0..7. The face's
// top-left pixel sits at (margin, margin).
struct Sprite {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    int margin = 0;
    // The box holding every pixel that is not fully transparent, in sprite
    // pixels, right and bottom exclusive; all 0 when there is none. The
    // opaque form's box is the whole sprite.
    int visible_left = 0;
    int visible_top = 0;
    int visible_right = 0;
    int visible_bottom = 0;
    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// |shadow offset| + shadow blur + 2 with a shadow, else 2.
int sprite_margin(const SpriteKey& key);

// The transparent form, blended over what the drawable shows.
Sprite render_sprite_rgba(const SpriteKey& key);
// The opaque form over the key's backdrop, for drawables that cannot be read.
Sprite render_sprite_opaque(const SpriteKey& key);

// sprite cache

// Emptied when a new sprite is added to a cache already holding more.
constexpr std::size_t sprite_cache_limit = 1024;
// The cached sprite of the key, rendered on a miss. The reference stays
// valid until the next call.
const Sprite& cached_sprite(const SpriteKey& key);
std::size_t sprite_cache_size();

// composing

// Puts the face (left, top)-(right, bottom) with its shadow into the drawable.
// True when it is on the screen or wholly outside the drawable; false when
// nothing was drawn and the caller must draw by other means (faces of 2 px or
// less, visuals other than 24-bit TrueColor with the usual channel masks, a
// failing XGetGeometry or XCreateImage). backdrop defaults to
// RoundedStyle::backdrop.
bool compose_rounded_sprite(Display* display, Drawable drawable, GC gc, int left, int top,
                            int right, int bottom, int radius, Rgb top_colour, Rgb bottom_colour,
                            Rgb border_colour, double shadow_factor, std::optional<Rgb> backdrop);

// While held, compose_rounded_sprite asks the server for a drawable's size
// and depth once and reuses the answer; redraw_window holds it for one frame,
// during which the window's size counts as fixed.
void hold_drawable_geometry(bool hold);

// Where composing spends its time, for benches. Only observes: the clock is
// read and the fields are written only while `enabled` is set, and nothing
// composed depends on them. Times are in nanoseconds.
struct ComposedArea {
    int left, top, width, height; // window pixels
};
struct ComposeTimers {
    bool enabled = false;
    unsigned long faces = 0;         // faces blended over a read-back
    unsigned long pixels = 0;        // pixels read back, blended and put back
    uint64_t total_ns = 0;           // inside compose_rounded_sprite
    uint64_t geometry_ns = 0;        // inside XGetGeometry (a round trip)
    uint64_t read_ns = 0;            // inside XGetImage
    uint64_t blend_ns = 0;           // blending the sprite over the read-back
    uint64_t put_ns = 0;             // inside XPutImage
    uint64_t release_ns = 0;         // inside XDestroyImage of the read-back
    std::vector<ComposedArea> areas; // the areas read back and put back, in order
};
ComposeTimers& compose_timers();

// text

// Shortens text one byte at a time from the end until it fits, ending in
// "..." when there is room for it.
std::string fit_text(const StyleSet& style, std::string_view text, int available_width);

// Horizontal inset of centred text: the clamped metric times inset_scale
// (at least 2) while rounding is active, else 2.
int centered_text_inset(const StyleSet& style);
// Left edge of centred text of the given width, kept within the insets.
int centered_text_x(int left, int right, int inset, int text_width);
// Baseline that centres ascent and descent vertically.
int centered_text_baseline(int top, int bottom, int ascent, int descent);

// Draws the fitted text centred in the rectangle in the style's font and text
// colour; nothing without a font or text.
void draw_centered_text(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                        int top, int right, int bottom, std::string_view text);

// shapes

// Colours of an anti-aliased face: top 7 % toward white, bottom 5 % toward
// black (RoundedStyle highlight and shade), border the outline colour.
struct FaceColours {
    Rgb top;
    Rgb bottom;
    Rgb border;
};
FaceColours face_colours(const StyleSet& style);

// The last fill, so an outline of the same rectangle right after an
// anti-aliased fill can skip itself (the sprite carries its border).
struct RememberedFill {
    bool anti_aliased = false;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
RememberedFill& remembered_fill();

// Fills columns left..right-1 and rows top..bottom-1 with the background.
void fill_rounded_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                       int top, int right, int bottom);
// Outlines the rectangle on its edges with the outline colour and line width
// (the line width stays set in the GC).
void stroke_rounded_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style,
                         int left, int top, int right, int bottom);
// A button face: an anti-aliased fill with a stronger shadow, else fill and
// outline.
void draw_raised_rect(Display* display, Drawable drawable, GC gc, const StyleSet& style, int left,
                      int top, int right, int bottom);

// render mode

enum class RenderMode : int { immediate = 0, dirty = 1, retained = 2 };

// The program-wide mode, taken from QUILLKIT_RENDER_MODE on first use; the
// option parser writes through the reference.
RenderMode& render_mode();

// Frames: the one place where a whole frame is drawn (clear, content, flush,
// copy into the back buffer) and the answer to an exposure, which the render
// mode decides. The window front end registers what a frame draws; nothing
// here knows which widgets that is.

// frame target

// Draws the window's content between the clear and the flush.
using FrameContent = void (*)();

// Names the window redraw_window draws and what it draws into it. The
// display must stay open for as long as frames are drawn.
void set_frame_target(Display* display, Window window, FrameContent content);

// frames

// Draws a full frame of the registered window. Does nothing before
// set_frame_target.
void redraw_window();

// Answers an Expose rectangle from the back buffer; false when the caller
// must draw a full frame instead.
bool handle_expose(Display* display, Window window, int x, int y, int width, int height);

// A GraphicsExpose on the back-buffer pixmap: part of the window could not be
// copied (covered or off-screen), so the copy is not a complete frame.
void handle_graphics_expose(Drawable drawable);

// Held while a frame is drawn. A thread that reads the window's pixels takes
// it before XLockDisplay (always in that order) so it never sees half a
// frame. Never destroyed.
std::mutex& frame_mutex();

// True once a full frame has been finished after the first Expose, that is,
// once the window has been drawn while the server showed it. Safe from any
// thread.
bool settled_frame_drawn();

// back buffer

struct BackBuffer {
    Pixmap pixmap = 0; // the copy, 0 while there is none
    int width = 0;     // the pixmap's size, px
    int height = 0;
    Window window = 0;         // the window the copy belongs to
    bool valid = false;        // the pixmap holds the last complete frame
    bool exposes_seen = false; // at least one Expose has been handled
};

// The program-wide record.
BackBuffer& back_buffer();
