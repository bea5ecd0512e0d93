/*
 * Lets a test act as a second X client: it starts a virtual server, finds another program's
 * windows, reads their pixels back, and sends them events or xdotool input. Pixel checks go
 * through read_window_image(), which turns server pixels into 0xRRGGBB values and keeps window
 * coordinates; image_shows_text() then compares such an image with the same text drawn by the
 * server. Window searches and image reads run inside an ErrorTrap, which uses one global error
 * code and Xlib's process-wide handler, so traps in two threads would mix up their errors.
 */
#include "tests/support/x_client.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/run.h"

namespace {

// Requests of this client that fail (a window that went away, an image of
// an off-screen area) are answered by a return value, not by an exit.
int last_error_code = 0;
int record_error(Display*, XErrorEvent* event) {
    last_error_code = event->error_code;
    return 0;
}

// Replaces the error handler for a scope, as Xlib's default one ends the process. X errors arrive
// asynchronously, so both edges need an XSync: the first lets errors of earlier requests reach the
// previous handler, the last collects this scope's own before that handler returns.
struct ErrorTrap {
    XErrorHandler previous;
    Display* display;
    explicit ErrorTrap(Display* d) : display(d) {
        XSync(display, False);
        last_error_code = 0;
        previous = XSetErrorHandler(record_error);
    }
    // Waits for the server's answer to everything sent; true when nothing failed.
    bool ok() {
        XSync(display, False);
        return last_error_code == 0;
    }
    ~ErrorTrap() {
        XSync(display, False);
        XSetErrorHandler(previous);
    }
};

// Gives -1 when the property is missing, empty or of another type. Xlib hands out format 32 data
// as an array of long, even where long has 64 bits, hence the cast.
long cardinal_property(Display* display, Window window, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long value = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
        value = *reinterpret_cast<long*>(data);
    }
    if (data != nullptr) XFree(data);
    return value;
}

// Depth first, a window before its children, ending at the first match. A window that vanished
// during the walk has no property and no tree, so the search goes on with its siblings.
Window search_tree(Display* display, Window window, Atom pid_atom, long pid) {
    if (cardinal_property(display, window, pid_atom) == pid) return window;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i)
        found = search_tree(display, children[i], pid_atom, pid);
    if (children != nullptr) XFree(children);
    return found;
}

// Scales one colour channel to 0..255, rounded to nearest. With the mask 0xf800 the shift is 11
// and max is 31, so a field of 16 gives (4080 + 15) / 31 = 132. An empty mask must return early,
// or the search for its lowest bit would not end.
uint32_t channel_value(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = mask >> shift;
    return static_cast<uint32_t>((value * 255 + max / 2) / max);
}

uint32_t to_rgb(const XImage* image, unsigned long pixel) {
    return channel_value(pixel, image->red_mask) << 16 |
           channel_value(pixel, image->green_mask) << 8 | channel_value(pixel, image->blue_mask);
}

// The reference drawing of a text: true where the font puts ink.
struct TextMask {
    int width = 0;
    int height = 0;
    std::vector<bool> ink;
    bool at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return ink[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Draws white on black into an off-screen pixmap and reads it back. Two spare pixels on each side
// leave room for glyphs that reach past their nominal box. False only when the font cannot be
// loaded.
bool render_text_mask(Display* display, const std::string& text, const char* font_name,
                      TextMask& mask) {
    XFontStruct* font = XLoadQueryFont(display, font_name);
    if (font == nullptr) return false;
    const int width = XTextWidth(font, text.data(), static_cast<int>(text.size())) + 4;
    const int height = font->ascent + font->descent + 4;
    const int screen = DefaultScreen(display);
    Pixmap pixmap = XCreatePixmap(display, RootWindow(display, screen), unsigned(width),
                                  unsigned(height), unsigned(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, BlackPixel(display, screen));
    XFillRectangle(display, pixmap, gc, 0, 0, unsigned(width), unsigned(height));
    XSetForeground(display, gc, WhitePixel(display, screen));
    XSetFont(display, gc, font->fid);
    XDrawString(display, pixmap, gc, 2, 2 + font->ascent, text.data(), int(text.size()));
    XImage* image =
        XGetImage(display, pixmap, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    // Cropped to the ink's bounding box.
    int min_x = width, min_y = height, max_x = -1, max_y = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (XGetPixel(image, x, y) != BlackPixel(display, screen)) {
                min_x = std::min(min_x, x);
                min_y = std::min(min_y, y);
                max_x = std::max(max_x, x);
                max_y = std::max(max_y, y);
            }
    // Text without ink, such as spaces, leaves max_x at -1 and the mask at size zero, which
    // image_shows_text() handles. Otherwise the bounds are inclusive: ink in columns 3 to 7 gives
    // a width of 5.
    mask = {};
    if (max_x >= 0) {
        mask.width = max_x - min_x + 1;
        mask.height = max_y - min_y + 1;
        mask.ink.resize(size_t(mask.width) * size_t(mask.height));
        for (int y = 0; y < mask.height; ++y)
            for (int x = 0; x < mask.width; ++x)
                mask.ink[size_t(y) * size_t(mask.width) + size_t(x)] =
                    XGetPixel(image, x + min_x, y + min_y) != BlackPixel(display, screen);
    }
    XDestroyImage(image);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XFreeFont(display, font);
    return true;
}

// Blank columns demanded on each side of the text, so that "rc 2" does not
// match inside "rc 25".
constexpr int side_margin = 2;

// Image and mask must agree both ways, so stray ink in a gap fails just as missing ink does.
// Columns run from -2 to width + 1; pixels outside the image count as blank, so text at the
// image's edge can still match.
bool matches_at(const WindowImage& image, const TextMask& mask, uint32_t ink, int origin_x,
                int origin_y) {
    for (int y = 0; y < mask.height; ++y) {
        for (int x = -side_margin; x < mask.width + side_margin; ++x) {
            const int ix = origin_x + x, iy = origin_y + y;
            const bool inside = ix >= image.left && ix < image.left + image.width &&
                                iy >= image.top && iy < image.top + image.height;
            const bool window_ink = inside && image.at(ix, iy) == ink;
            if (window_ink != mask.at(x, y)) return false;
        }
    }
    return true;
}

} // namespace

// Tests the condition before the clock, so done() runs at least once even with a time-out of 0.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

XClient::~XClient() {
    if (display != nullptr) XCloseDisplay(display);
}

void keep_connection_open(Display* display) {
    static std::vector<Display*>& kept = *new std::vector<Display*>;
    kept.push_back(display);
}

TestDisplay::~TestDisplay() {
    stop();
}

bool TestDisplay::start(const std::string& screen) {
    if (!start_xvfb(server, screen, &error)) return false;
    if (open_x_client(client, server.display_name)) return true;
    error = "cannot connect the test client to " + server.display_name;
    return false;
}

// The client goes first, as Xlib treats a server that vanishes under an open connection as a fatal
// error. Clearing the pointer keeps a second stop() and XClient's destructor from closing the
// connection again.
void TestDisplay::stop() {
    if (client.display != nullptr) {
        if (keep_connection)
            keep_connection_open(client.display);
        else
            XCloseDisplay(client.display);
        client.display = nullptr;
    }
    stop_xvfb(server);
}

bool start_test_display(TestDisplay& display, const std::string& screen, std::string* error) {
    if (display.start(screen)) return true;
    *error = display.error;
    return false;
}

bool open_x_client(XClient& client, const std::string& display_name) {
    client.display = XOpenDisplay(display_name.c_str());
    client.display_name = display_name;
    return client.display != nullptr;
}

Window find_window_by_pid(Display* display, pid_t pid) {
    ErrorTrap trap(display); // windows may vanish while the tree is walked
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    return search_tree(display, DefaultRootWindow(display), pid_atom, long(pid));
}

// Searches afresh on each poll, since the window may change in between. On a time-out it still
// returns what the last poll found, so a window that is not viewable can come back; 0 means none
// was found.
Window wait_for_viewable_window(Display* display, pid_t pid, int timeout_ms) {
    Window found = 0;
    wait_until(
        [&] {
            found = find_window_by_pid(display, pid);
            if (found == 0) return false;
            ErrorTrap trap(display);
            XWindowAttributes attributes;
            return XGetWindowAttributes(display, found, &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        },
        timeout_ms);
    return found;
}

// x and y name the outer corner, border included, relative to the root. The translated point is
// the inner corner: at 12 with a border of 2, x becomes 10. Width and height leave the border out.
WindowGeometry window_geometry(Display* display, Window window) {
    WindowGeometry geometry;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return geometry;
    Window child = 0;
    int root_x = 0, root_y = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &root_x, &root_y,
                          &child);
    geometry.x = root_x - attributes.border_width;
    geometry.y = root_y - attributes.border_width;
    geometry.width = attributes.width;
    geometry.height = attributes.height;
    return geometry;
}

std::string window_title(Display* display, Window window) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) title = name;
    if (name != nullptr) XFree(name);
    return title;
}

// Splits a STRING property at its zero bytes; the last string may lack one and is still kept. The
// length 1024 counts 32-bit units, so at most 4096 bytes are read.
std::vector<std::string> string_list_property(Display* display, Window window, const char* name) {
    std::vector<std::string> strings;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           XA_STRING, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        const char* text = reinterpret_cast<const char*>(data);
        size_t start = 0;
        for (size_t i = 0; i < count; ++i) {
            if (text[i] == '\0') {
                strings.emplace_back(text + start, i - start);
                start = i + 1;
            }
        }
        if (start < count) strings.emplace_back(text + start, count - start);
    }
    if (data != nullptr) XFree(data);
    return strings;
}

bool window_manager_running(Display* display) {
    // Read, never tried: a probe that selected the redirect itself would
    // hold it for a moment, and a manager starting in that moment would be
    // refused as if another one ran.
    XWindowAttributes root{};
    if (XGetWindowAttributes(display, DefaultRootWindow(display), &root) == 0) return false;
    // The mask joins what all clients selected, and the server grants the redirect on the root to
    // one client at a time, the window manager.
    return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// Asks the window's program to close it, as a window manager does; the program decides what
// follows. With an empty event mask the event goes to the client that created the window.
void send_delete_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// Goes to the clients that selected Exposure on the window. A count of 0 marks the last event of a
// series, which some programs wait for before they repaint.
void send_expose(Display* display, Window window, int x, int y, int width, int height) {
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.window = window;
    event.xexpose.x = x;
    event.xexpose.y = y;
    event.xexpose.width = width;
    event.xexpose.height = height;
    event.xexpose.count = 0;
    XSendEvent(display, window, False, ExposureMask, &event);
    XFlush(display);
}

namespace {

// The server's image of a rectangle of the window, or null when it refuses.
XImage* get_window_image(Display* display, Window window, int x, int y, int width, int height) {
    // XGetImage fails with an X error when the window is not viewable or the rectangle leaves the
    // screen; the trap turns that into null. The caller destroys a returned image.
    ErrorTrap trap(display);
    XImage* raw =
        XGetImage(display, window, x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (trap.ok() && raw != nullptr) return raw;
    if (raw != nullptr) XDestroyImage(raw);
    return nullptr;
}

} // namespace

bool read_window_image(Display* display, Window window, int x, int y, int width, int height,
                       WindowImage& image) {
    XImage* raw = get_window_image(display, window, x, y, width, height);
    if (raw == nullptr) return false;
    image.left = x;
    image.top = y;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            image.pixels[size_t(row) * size_t(width) + size_t(column)] =
                to_rgb(raw, XGetPixel(raw, column, row));
    XDestroyImage(raw);
    return true;
}

int count_colour(const WindowImage& image, uint32_t colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += image.at(x, y) == colour;
    return n;
}

long window_pixel(Display* display, Window window, int x, int y) {
    WindowImage image;
    if (!read_window_image(display, window, x, y, 1, 1, image)) return -1;
    return long(image.pixels[0]);
}

// The server's own pixel value, without conversion to RGB; all bits set when the read fails.
unsigned long window_pixel_value(Display* display, Window window, int x, int y) {
    XImage* raw = get_window_image(display, window, x, y, 1, 1);
    if (raw == nullptr) return ~0ul;
    const unsigned long pixel = XGetPixel(raw, 0, 0);
    XDestroyImage(raw);
    return pixel;
}

void paint_window(Display* display, Window window, uint32_t rgb, int x, int y, int width,
                  int height) {
    const int screen = DefaultScreen(display);
    XColor colour{};
    // Xlib takes 16 bits per channel, and 257 stretches 8 bits exactly: 0xff becomes 0xffff and
    // 0x80 becomes 0x8080.
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
    colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, screen), &colour);
    GC gc = XCreateGC(display, window, 0, nullptr);
    XSetForeground(display, gc, colour.pixel);
    XFillRectangle(display, window, gc, x, y, unsigned(width), unsigned(height));
    XFreeGC(display, gc);
    // Returns only after the server has handled the fill, so that a read that follows sees it.
    XSync(display, False);
}

bool image_shows_text(Display* display, const WindowImage& image, const std::string& text,
                      const char* font_name, uint32_t ink) {
    TextMask mask;
    if (!render_text_mask(display, text, font_name, mask)) return false;
    // Blank text has nothing to search for; it counts as shown when the image holds no ink at all.
    if (mask.width == 0) return image_has_no_ink(image, ink);
    // The mask's first ink pixel in reading order anchors every candidate.
    int anchor_x = 0;
    while (!mask.at(anchor_x, 0)) ++anchor_x;
    // Cropping leaves ink in the mask's top row, so the anchor exists. With the anchor in column
    // 3, an ink pixel at x = 40 puts the mask's origin at 37; the full comparison runs only for
    // pixels of the ink colour.
    for (int y = image.top; y < image.top + image.height; ++y)
        for (int x = image.left; x < image.left + image.width; ++x)
            if (image.at(x, y) == ink && matches_at(image, mask, ink, x - anchor_x, y)) return true;
    return false;
}

bool image_has_no_ink(const WindowImage& image, uint32_t ink) {
    for (uint32_t pixel : image.pixels)
        if (pixel == ink) return false;
    return true;
}

bool xdotool(const XClient& client, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.set_env = {{"DISPLAY", client.display_name}};
    return run_program(argv, options).exit_code == 0;
}

bool click_at(const XClient& client, Window window, int x, int y, int button) {
    return xdotool(client, {"mousemove", "--window", std::to_string(window), std::to_string(x),
                            std::to_string(y), "click", std::to_string(button)});
}

// The -- ends the options, so text that starts with a dash is typed as it is.
bool type_text(const XClient& client, const std::string& text) {
    return xdotool(client, {"type", "--delay", "0", "--", text});
}

bool press_key(const XClient& client, const std::string& key) {
    return xdotool(client, {"key", key});
}
