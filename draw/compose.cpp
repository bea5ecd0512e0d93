// Puts a rounded face into a window: the cached sprite is blended over the
// pixels read back from the window, or, when the server refuses the read, an
// opaque rendering over the backdrop colour is put instead.
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "draw/draw.h"

namespace {

// The server answers GetImage with BadMatch for an area that is not viewable
// or not wholly on the screen. That refusal is expected and answered by the
// opaque path, so exactly that error of exactly that request is swallowed;
// every other error goes on to the handler that was installed before.
XErrorHandler previous_handler = nullptr;
unsigned long refused_serial = 0;

int absorb_refused_read(Display* display, XErrorEvent* error) {
    if (error->serial == refused_serial && error->request_code == X_GetImage &&
        error->error_code == BadMatch)
        return 0;
    return previous_handler ? previous_handler(display, error) : 0;
}

XImage* read_area(Display* display, Drawable drawable, int x, int y, int width, int height) {
    // Errors of earlier requests that arrive with this reply are handed on
    // by the serial check, so no XSync is needed first.
    XLockDisplay(display);
    previous_handler = XSetErrorHandler(absorb_refused_read);
    refused_serial = NextRequest(display);
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSetErrorHandler(previous_handler);
    previous_handler = nullptr;
    XUnlockDisplay(display);
    return image;
}

bool usual_truecolor_layout(Display* display, int screen) {
    Visual* visual = XDefaultVisual(display, screen);
    return visual->c_class == TrueColor && XDefaultDepth(display, screen) >= 24 &&
           visual->red_mask == 0xff0000 && visual->green_mask == 0x00ff00 &&
           visual->blue_mask == 0x0000ff;
}

uint32_t background_pixel(XImage* image, int column, int row, bool direct) {
    if (!direct) return static_cast<uint32_t>(XGetPixel(image, column, row));
    uint32_t q;
    std::memcpy(&q, image->data + row * image->bytes_per_line + column * 4, sizeof q);
    return q;
}

// Straight alpha over an opaque background, truncating.
uint32_t blend(uint32_t p, uint32_t q) {
    uint32_t a = p >> 24;
    if (a == 255) return p & 0xffffff;
    if (a == 0) return q & 0xffffff;
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t pc = (p >> shift) & 0xff, qc = (q >> shift) & 0xff;
        out |= ((pc * a + qc * (255 - a)) / 255) << shift;
    }
    return out;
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
        XPutImage(display, drawable, gc, image, src_x, src_y, dest_x, dest_y,
                  static_cast<unsigned>(put_width), static_cast<unsigned>(put_height));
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

bool blend_over_window(Display* display, Drawable drawable, GC gc, const Sprite& sprite, int x,
                       int y, const Area& clip, XImage* read) {
    int width = clip.width(), height = clip.height();
    auto* out = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * width * height));
    if (!out) {
        XDestroyImage(read);
        return false;
    }
    bool direct = read->bits_per_pixel == 32 && read->byte_order == LSBFirst;
    for (int row = 0; row < height; ++row) {
        const uint32_t* src =
            &sprite.pixels[static_cast<std::size_t>(row + clip.top - y) * sprite.width +
                           (clip.left - x)];
        uint32_t* dst = out + static_cast<std::size_t>(row) * width;
        for (int column = 0; column < width; ++column) {
            uint32_t p = src[column];
            // An opaque sprite pixel needs no background.
            dst[column] = (p >> 24) == 255 ? p & 0xffffff
                                           : blend(p, background_pixel(read, column, row, direct));
        }
    }
    XDestroyImage(read);
    bool ok = put_pixels(display, drawable, gc, out, width, height, 0, 0, clip.left, clip.top,
                         width, height);
    std::free(out);
    return ok;
}

} // namespace

bool compose_rounded_sprite(Display* display, Drawable drawable, GC gc, int left, int top,
                            int right, int bottom, int radius, Rgb top_colour, Rgb bottom_colour,
                            Rgb border_colour, double shadow_factor, std::optional<Rgb> backdrop) {
    int w = right - left, h = bottom - top;
    if (w <= 2 || h <= 2) return false;
    if (!usual_truecolor_layout(display, XDefaultScreen(display))) return false;
    const RoundedStyle& style = rounded_style();
    SpriteKey key;
    key.width = w;
    key.height = h;
    key.radius = std::min(radius, std::min(w, h) / 2);
    key.border_width = style.border_width;
    key.shadow_offset = style.shadow_offset;
    key.shadow_blur = style.shadow_blur;
    key.shadow_alpha = shadow_factor * style.shadow_strength;
    key.top = top_colour;
    key.bottom = bottom_colour;
    key.border = border_colour;
    key.backdrop = backdrop.value_or(style.backdrop);
    const Sprite& sprite = cached_sprite(key);

    Window root;
    int gx, gy;
    unsigned gw, gh, border, depth;
    if (!XGetGeometry(display, drawable, &root, &gx, &gy, &gw, &gh, &border, &depth)) return false;
    int x = left - sprite.margin, y = top - sprite.margin;
    Area clip{std::max(x, 0), std::max(y, 0), std::min(x + sprite.width, static_cast<int>(gw)),
              std::min(y + sprite.height, static_cast<int>(gh))};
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
