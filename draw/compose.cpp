// Puts a rounded face into a window: the cached sprite is blended over the
// pixels read back from the window, or, when the server refuses the read, an
// opaque rendering over the backdrop colour is put instead.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "draw/compose.h"
#include "draw/compose_timers.h"
#include "draw/read_back.h"
#include "draw/rounded.h"
#include "draw/sprites.h"
#include "shell/theme.h"

ComposeTimers& compose_timers() {
    static ComposeTimers timers;
    return timers;
}

namespace {

// Bench timing: a start time, or 0 while timing is off.
uint64_t timer_start() {
    if (!compose_timers().enabled) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void timer_add(uint64_t start, uint64_t& slot) {
    if (start != 0) slot += timer_start() - start;
}

XImage* read_area(Display* display, Drawable drawable, int x, int y, int width, int height) {
    const uint64_t start = timer_start();
    XImage* image = read_back_image(display, drawable, x, y, width, height);
    timer_add(start, compose_timers().read_ns);
    return image;
}

bool usual_truecolor_layout(Display* display, int screen) {
    Visual* visual = XDefaultVisual(display, screen);
    return visual->c_class == TrueColor && XDefaultDepth(display, screen) >= 24 &&
           visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
           visual->blue_mask == 0x0000ff;
}

// Straight alpha over an opaque background, truncating. Red and blue share
// one multiply, each in its own 16-bit lane, and v / 255 is computed as
// (v + 1 + (v >> 8)) >> 8, which is exact for every v up to 255 * 255 and
// never carries into the next lane.
inline uint32_t blend(uint32_t p, uint32_t q) {
    uint32_t a = p >> 24;
    if (a == 255) return p & 0xffffff;
    if (a == 0) return q & 0xffffff;
    uint32_t b = 255 - a;
    uint32_t red_blue = (p & 0xff00ff) * a + (q & 0xff00ff) * b;
    uint32_t green = ((p >> 8) & 0xff) * a + ((q >> 8) & 0xff) * b;
    red_blue = ((red_blue + 0x10001 + ((red_blue >> 8) & 0xff00ff)) >> 8) & 0xff00ff;
    green = (green + 1 + (green >> 8)) >> 8;
    return red_blue | (green << 8);
}

// Wraps the buffer in an image of the screen's layout and puts the part
// (src, size) of it at dest; the buffer stays the caller's. False when no
// image of 32 bits per pixel can be made.
bool put_pixels(Display* display, Drawable drawable, GC gc, uint32_t* pixels, int width, int height,
                int src_x, int src_y, int dest_x, int dest_y, int put_width, int put_height) {
    int screen = XDefaultScreen(display);
    XImage* image = XCreateImage(display, XDefaultVisual(display, screen),
                                 static_cast<unsigned>(XDefaultDepth(display, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, 0);
    if (!image) return false;
    bool ok = image->bits_per_pixel == 32;
    if (ok) {
        image->byte_order = LSBFirst;
        const uint64_t start = timer_start();
        XPutImage(display, drawable, gc, image, src_x, src_y, dest_x, dest_y,
                  static_cast<unsigned>(put_width), static_cast<unsigned>(put_height));
        timer_add(start, compose_timers().put_ns);
    }
    image->data = nullptr;
    XDestroyImage(image);
    return ok;
}

struct Area {
    int left, top, right, bottom;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Where the sprite at (x, y) changes the drawable. A fully transparent
// pixel puts back exactly what was read, so the read-back and the put-back
// leave out the rows and columns of those around the shadow. Only at depth
// 24: deeper drawables lose their top byte in every pixel put back.
Area visible_area(const Sprite& sprite, int x, int y, unsigned depth) {
    if (depth != 24) return {x, y, x + sprite.width, y + sprite.height};
    return {x + sprite.visible_left, y + sprite.visible_top, x + sprite.visible_right,
            y + sprite.visible_bottom};
}

void note_composed(const Area& clip) {
    ComposeTimers& timers = compose_timers();
    ++timers.faces;
    timers.pixels += static_cast<unsigned long>(clip.width()) * clip.height();
    timers.areas.push_back({clip.left, clip.top, clip.width(), clip.height()});
}

// The sprite row that lands on the first column of the clipped area.
const uint32_t* sprite_row(const Sprite& sprite, int x, int y, const Area& clip, int row) {
    return &sprite.pixels[static_cast<std::size_t>(row + clip.top - y) * sprite.width +
                          (clip.left - x)];
}

uint32_t load_word(const char* at) {
    uint32_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void store_word(char* at, uint32_t word) {
    std::memcpy(at, &word, sizeof word);
}

// Pixels per step of the opaque run test: the faces' interiors are long runs
// of opaque sprite pixels, copied a block at a time without reading what is
// behind them.
constexpr int blend_block = 8;

// One row over the background words at line, in place.
void blend_row(const uint32_t* src, char* line, int width) {
    int column = 0;
    for (; column + blend_block <= width; column += blend_block) {
        uint32_t words[blend_block];
        std::memcpy(words, src + column, sizeof words);
        uint32_t all = 0xffffffff;
        for (uint32_t word : words) all &= word;
        char* at = line + static_cast<std::ptrdiff_t>(column) * 4;
        if ((all >> 24) == 255) {
            for (uint32_t& word : words) word &= 0xffffff;
        } else {
            for (std::size_t i = 0; i < blend_block; ++i)
                words[i] = blend(words[i], load_word(at + i * 4));
        }
        std::memcpy(at, words, sizeof words);
    }
    for (; column < width; ++column) {
        char* at = line + static_cast<std::ptrdiff_t>(column) * 4;
        store_word(at, blend(src[column], load_word(at)));
    }
}

// A read-back of 32-bit LSBFirst words already has the layout of the image
// put back, so the blend is written over it in place and the same image goes
// back: no second buffer to allocate and fault in for every face.
void blend_in_place(const Sprite& sprite, int x, int y, const Area& clip, XImage* read) {
    for (int row = 0; row < clip.height(); ++row)
        blend_row(sprite_row(sprite, x, y, clip, row),
                  read->data + static_cast<std::ptrdiff_t>(row) * read->bytes_per_line,
                  clip.width());
}

bool blend_over_window(Display* display, Drawable drawable, GC gc, const Sprite& sprite, int x,
                       int y, const Area& clip, XImage* read) {
    const uint64_t start = timer_start();
    const int width = clip.width(), height = clip.height();
    if (read->bits_per_pixel == 32 && read->byte_order == LSBFirst) {
        blend_in_place(sprite, x, y, clip, read);
        timer_add(start, compose_timers().blend_ns);
        if (start != 0) note_composed(clip);
        const uint64_t put_start = timer_start();
        XPutImage(display, drawable, gc, read, 0, 0, clip.left, clip.top,
                  static_cast<unsigned>(width), static_cast<unsigned>(height));
        timer_add(put_start, compose_timers().put_ns);
        const uint64_t release_start = timer_start();
        XDestroyImage(read);
        timer_add(release_start, compose_timers().release_ns);
        return true;
    }
    auto* out = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * width * height));
    if (!out) {
        XDestroyImage(read);
        return false;
    }
    for (int row = 0; row < height; ++row) {
        const uint32_t* src = sprite_row(sprite, x, y, clip, row);
        uint32_t* dst = out + static_cast<std::size_t>(row) * width;
        for (int column = 0; column < width; ++column) {
            uint32_t p = src[column];
            dst[column] = (p >> 24) == 255
                              ? p & 0xffffff
                              : blend(p, static_cast<uint32_t>(XGetPixel(read, column, row)));
        }
    }
    XDestroyImage(read);
    timer_add(start, compose_timers().blend_ns);
    if (start != 0) note_composed(clip);
    bool ok = put_pixels(display, drawable, gc, out, width, height, 0, 0, clip.left, clip.top,
                         width, height);
    std::free(out);
    return ok;
}

// The size and depth of the drawable faces are put into. While a frame holds
// it, the answer of the first face is reused by the others: a round trip per
// face would be the largest cost of a steady frame after the image transfers.
struct HeldGeometry {
    bool held = false;
    bool known = false;
    Display* display = nullptr;
    Drawable drawable = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned depth = 0;
};

HeldGeometry& held_geometry() {
    static HeldGeometry geometry;
    return geometry;
}

bool drawable_geometry(Display* display, Drawable drawable, unsigned& width, unsigned& height,
                       unsigned& depth) {
    HeldGeometry& held = held_geometry();
    if (held.held && held.known && held.display == display && held.drawable == drawable) {
        width = held.width;
        height = held.height;
        depth = held.depth;
        return true;
    }
    Window root;
    int x, y;
    unsigned border;
    const uint64_t start = timer_start();
    const Status known =
        XGetGeometry(display, drawable, &root, &x, &y, &width, &height, &border, &depth);
    timer_add(start, compose_timers().geometry_ns);
    if (!known) return false;
    if (held.held) held = {true, true, display, drawable, width, height, depth};
    return true;
}

bool compose(Display* display, Drawable drawable, GC gc, int left, int top, int right, int bottom,
             int radius, Rgb top_colour, Rgb bottom_colour, Rgb border_colour, double shadow_factor,
             std::optional<Rgb> backdrop) {
    int w = right - left, h = bottom - top;
    if (w <= 2 || h <= 2) return false;
    if (!usual_truecolor_layout(display, XDefaultScreen(display))) return false;
    const SpriteKey key = sprite_key_for(w, h, radius, top_colour, bottom_colour, border_colour,
                                         shadow_factor, backdrop);
    const Sprite& sprite = cached_sprite(key);

    unsigned gw, gh, depth;
    if (!drawable_geometry(display, drawable, gw, gh, depth)) return false;
    int x = left - sprite.margin, y = top - sprite.margin;
    Area clip = visible_area(sprite, x, y, depth);
    clip = {std::max(clip.left, 0), std::max(clip.top, 0),
            std::min(clip.right, static_cast<int>(gw)),
            std::min(clip.bottom, static_cast<int>(gh))};
    if (clip.right <= clip.left || clip.bottom <= clip.top) return true;

    if (XImage* read =
            read_area(display, drawable, clip.left, clip.top, clip.width(), clip.height()))
        return blend_over_window(display, drawable, gc, sprite, x, y, clip, read);

    // Only the face itself: its backdrop-coloured shadow margin would paint
    // over neighbours that sit closer than the margin.
    Sprite opaque = render_sprite_opaque(key);
    return put_pixels(display, drawable, gc, opaque.pixels.data(), opaque.width, opaque.height,
                      opaque.margin, opaque.margin, left, top, w, h);
}

} // namespace

SpriteKey sprite_key_for(int width, int height, int radius, Rgb top_colour, Rgb bottom_colour,
                         Rgb border_colour, double shadow_factor, std::optional<Rgb> backdrop) {
    const RoundedStyle& style = rounded_style();
    SpriteKey key;
    key.width = width;
    key.height = height;
    key.radius = std::min(radius, std::min(width, height) / 2);
    key.border_width = style.border_width;
    key.shadow_offset = style.shadow_offset;
    key.shadow_blur = style.shadow_blur;
    key.shadow_alpha = shadow_factor * style.shadow_strength;
    key.top = top_colour;
    key.bottom = bottom_colour;
    key.border = border_colour;
    key.backdrop = backdrop.value_or(style.backdrop);
    return key;
}

bool compose_rounded_sprite(Display* display, Drawable drawable, GC gc, int left, int top,
                            int right, int bottom, int radius, Rgb top_colour, Rgb bottom_colour,
                            Rgb border_colour, double shadow_factor, std::optional<Rgb> backdrop) {
    const uint64_t start = timer_start();
    const bool drawn = compose(display, drawable, gc, left, top, right, bottom, radius, top_colour,
                               bottom_colour, border_colour, shadow_factor, backdrop);
    timer_add(start, compose_timers().total_ns);
    return drawn;
}

void hold_drawable_geometry(bool hold) {
    held_geometry() = HeldGeometry{hold};
}
