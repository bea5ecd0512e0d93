// Window screenshots: the window's pixels read back from the server and
// turned into 8-bit RGB for the PNG writer. A picture that is still entirely
// black belongs to a window not painted yet, so it is taken again a few
// times. The server refuses XGetImage with an X error for a window that is
// not viewable or lies partly off-screen; that one error is caught here and
// becomes an ordinary failure instead of ending the process through Xlib's
// default handler.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "draw/read_back.h"
#include "shell/capture.h"
#include "shell/png.h"

namespace {

// The server answers XGetImage of a window with BadMatch unless the window
// is viewable and the rectangle lies wholly on the screen. That error cannot
// always be caught: while the main thread waits in XNextEvent it may take
// the error off the connection as an event, and the waiting XGetImage then
// ends in Xlib's fatal I/O error. So a request that must fail is not sent.
bool image_request_would_fail(Display* display, Window window, int width, int height) {
    XWindowAttributes attributes;
    // Without attributes nothing is known; the server decides.
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    if (attributes.map_state != IsViewable) return true;
    int root_x = 0, root_y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child))
        return true;
    return root_x < 0 || root_y < 0 || long(root_x) + width > WidthOfScreen(attributes.screen) ||
           long(root_y) + height > HeightOfScreen(attributes.screen);
}

// 32-bit pixels in little-endian byte order with red in bits 16 to 23, green
// in 8 to 15 and blue in 0 to 7: the bytes can be copied without XGetPixel
// and give exactly what it would.
bool has_standard_32bit_layout(const XImage& image) {
    return image.format == ZPixmap && image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
           image.red_mask == 0xff0000 && image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

// One row of standard 32-bit pixels: blue, green, red, pad in memory become
// red, green, blue. Returns the OR of the bytes written.
std::uint8_t convert_row(const std::uint8_t* row, std::size_t width, std::uint8_t* out) {
    std::uint8_t any = 0;
    for (std::size_t x = 0; x < width; ++x) {
        out[x * 3] = row[x * 4 + 2];
        out[x * 3 + 1] = row[x * 4 + 1];
        out[x * 3 + 2] = row[x * 4];
        any |= out[x * 3] | out[x * 3 + 1] | out[x * 3 + 2];
    }
    return any;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four pixels per shuffle. Each 16-byte store also writes four zero bytes
// past the twelve that count, which the next store (or the scalar tail)
// overwrites, so the vector part stops two pixels short of the row's end.
__attribute__((target("ssse3"))) bool convert_rows_ssse3(const XImage& image, std::size_t width,
                                                         std::size_t height, std::uint8_t* rgb) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i any = _mm_setzero_si128();
    std::uint8_t any_tail = 0;
    for (std::size_t y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(image.data) +
                          y * static_cast<std::size_t>(image.bytes_per_line);
        std::uint8_t* out = rgb + y * width * 3;
        std::size_t x = 0;
        for (; x + 6 <= width; x += 4) {
            __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4));
            __m128i packed = _mm_shuffle_epi8(pixels, order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 3), packed);
            any = _mm_or_si128(any, packed);
        }
        any_tail |= convert_row(row + x * 4, width - x, out + x * 3);
    }
    return any_tail != 0 || _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF;
}

bool has_ssse3() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return supported;
}
#endif

// Fills rgb (width * height * 3 bytes); true when any byte is not zero.
bool convert_image(XImage* image, std::size_t width, std::size_t height, std::uint8_t* rgb) {
    std::uint8_t any = 0;
    if (has_standard_32bit_layout(*image)) {
#if defined(__x86_64__) && defined(__GNUC__)
        if (has_ssse3()) return convert_rows_ssse3(*image, width, height, rgb);
#endif
        for (std::size_t y = 0; y < height; ++y) {
            const auto* row = reinterpret_cast<const std::uint8_t*>(image->data) +
                              y * static_cast<std::size_t>(image->bytes_per_line);
            any |= convert_row(row, width, rgb + y * width * 3);
        }
        return any != 0;
    }
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            std::uint8_t* out = rgb + (y * width + x) * 3;
            out[0] = static_cast<std::uint8_t>((pixel >> 16) & 0xff);
            out[1] = static_cast<std::uint8_t>((pixel >> 8) & 0xff);
            out[2] = static_cast<std::uint8_t>(pixel & 0xff);
            any |= out[0] | out[1] | out[2];
        }
    }
    return any != 0;
}

} // namespace

bool capture_window_rgb(_XDisplay* display, unsigned long window, int fallback_width,
                        int fallback_height, CapturedImage& image, std::string* error) {
    image.width = fallback_width;
    image.height = fallback_height;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) != 0) {
        image.width = attributes.width;
        image.height = attributes.height;
    }
    // A window manager may make the window larger than any geometry option
    // allows, so the buffer size is never computed in int.
    const std::size_t width = image.width > 0 ? static_cast<std::size_t>(image.width) : 0;
    const std::size_t height = image.height > 0 ? static_cast<std::size_t>(image.height) : 0;
    for (image.attempts = 1; image.attempts <= capture_attempts; ++image.attempts) {
        XSync(display, False);
        usleep(capture_pause_us);
        XImage* picture = nullptr;
        if (!image_request_would_fail(display, window, image.width, image.height))
            picture = read_back_image(display, window, 0, 0, image.width, image.height);
        if (picture == nullptr) {
            image.rgb.clear();
            if (error != nullptr) *error = "XGetImage failed";
            return false;
        }
        image.rgb.assign(width * height * 3, 0);
        const bool painted = convert_image(picture, width, height, image.rgb.data());
        XDestroyImage(picture);
        if (painted) return true;
    }
    image.attempts = capture_attempts;
    image.rgb.clear();
    if (error != nullptr) *error = "screenshot is solid black after retries";
    return false;
}

bool capture_window_png(_XDisplay* display, unsigned long window, int fallback_width,
                        int fallback_height, const std::string& path, std::string* error) {
    CapturedImage image;
    if (!capture_window_rgb(display, window, fallback_width, fallback_height, image, error))
        return false;
    return write_png_rgb(path, static_cast<std::size_t>(image.width),
                         static_cast<std::size_t>(image.height), image.rgb, error);
}

bool capture_window_png_locked(_XDisplay* display, unsigned long window, const std::string& path,
                               std::string* error) {
    XLockDisplay(display);
    const bool written = capture_window_png(display, window, 0, 0, path, error);
    XUnlockDisplay(display);
    return written;
}
