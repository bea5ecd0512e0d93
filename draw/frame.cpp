// Frame composition: the whole frame is drawn straight into the window in one
// fixed order, and in dirty and retained mode the finished window is copied
// into a pixmap so that exposures can be answered by one server-side copy.
// The pixmap's create/resize/free lives here beside the frame it copies.
//
// QUILLKIT_FRAME_TRACE=1 makes every full frame and every copy from the back
// buffer print one line to standard error, so that tests can tell a redraw
// from a copy on a real server.
#include "draw/frame.h"
#include "draw/compose.h"
#include "draw/frame_probes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FrameTarget {
    Display* display = nullptr;
    Window window = 0;
    FrameContent content = nullptr;
    unsigned long frames = 0; // full frames drawn, for the trace
};

FrameTarget& frame_target() {
    static FrameTarget target;
    return target;
}

std::atomic<bool> settled{false};

bool trace_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("QUILLKIT_FRAME_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

// A trace line means the server has done what it names, so a test may read
// the window's pixels as soon as it sees the line: the requests are synced
// first (only while tracing). A trace that cannot be written is dropped.
void trace_copy(Display* display, int x, int y, int width, int height) {
    if (!trace_enabled()) return;
    XSync(display, False);
    (void)std::fprintf(stderr, "frame: copy %d %d %d %d\n", x, y, width, height);
}

GC copy_gc(Display* display) {
    return DefaultGC(display, DefaultScreen(display));
}

// Frees a pixmap of the wrong size and creates one of the window's size; the
// contents of a new pixmap mean nothing until the next copy.
void fit_pixmap(BackBuffer& buffer, Display* display, Window window,
                const XWindowAttributes& attributes) {
    if (buffer.pixmap != 0 &&
        (buffer.width != attributes.width || buffer.height != attributes.height)) {
        XFreePixmap(display, buffer.pixmap);
        buffer.pixmap = 0;
    }
    if (buffer.pixmap == 0) {
        buffer.pixmap = XCreatePixmap(display, window, static_cast<unsigned>(attributes.width),
                                      static_cast<unsigned>(attributes.height),
                                      static_cast<unsigned>(attributes.depth));
        buffer.width = attributes.width;
        buffer.height = attributes.height;
        buffer.valid = false;
    }
}

void refresh_back_buffer(Display* display, Window window) {
    BackBuffer& buffer = back_buffer();
    if (render_mode() == RenderMode::immediate || !buffer.exposes_seen) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return;
    if (attributes.map_state != IsViewable) return;
    if (buffer.window != window) {
        buffer.valid = false;
        buffer.window = window;
    }
    fit_pixmap(buffer, display, window, attributes);
    // Parts of the window that are covered or off-screen cannot be copied; the
    // server then sends GraphicsExpose for the pixmap and the buffer is marked
    // not valid when that event arrives (handle_graphics_expose). The sync
    // queues those events ahead of any exposure that happens after this frame,
    // so such an exposure never finds an incomplete copy marked valid.
    XCopyArea(display, window, buffer.pixmap, copy_gc(display), 0, 0,
              static_cast<unsigned>(buffer.width), static_cast<unsigned>(buffer.height), 0, 0);
    buffer.valid = true;
    XSync(display, False);
}

void copy_to_window(Display* display, Window window, const BackBuffer& buffer, int left, int top,
                    int right, int bottom) {
    XCopyArea(display, buffer.pixmap, window, copy_gc(display), left, top,
              static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top), left, top);
    trace_copy(display, left, top, right - left, bottom - top);
}

} // namespace

void set_frame_target(Display* display, Window window, FrameContent content) {
    FrameTarget& target = frame_target();
    target.display = display;
    target.window = window;
    target.content = content;
}

std::mutex& frame_mutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

bool settled_frame_drawn() {
    return settled.load();
}

BackBuffer& back_buffer() {
    static BackBuffer buffer;
    return buffer;
}

void redraw_window() {
    FrameTarget& target = frame_target();
    if (target.display == nullptr) return;
    std::lock_guard<std::mutex> lock(frame_mutex());
    XClearWindow(target.display, target.window);
    hold_drawable_geometry(true);
    if (target.content != nullptr) target.content();
    hold_drawable_geometry(false);
    XFlush(target.display);
    refresh_back_buffer(target.display, target.window);
    ++target.frames;
    if (back_buffer().exposes_seen) settled.store(true);
    if (trace_enabled()) {
        XSync(target.display, False);
        (void)std::fprintf(stderr, "frame: full %lu\n", target.frames);
    }
}

bool handle_expose(Display* display, Window window, int x, int y, int width, int height) {
    BackBuffer& buffer = back_buffer();
    buffer.exposes_seen = true;
    if (render_mode() == RenderMode::immediate) return false;
    if (!buffer.valid || buffer.pixmap == 0 || buffer.window != window) return false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    if (attributes.width != buffer.width || attributes.height != buffer.height) {
        buffer.valid = false;
        return false;
    }
    if (render_mode() == RenderMode::dirty && width > 0 && height > 0) {
        const int left = std::max(x, 0);
        const int top = std::max(y, 0);
        const int right = std::min(buffer.width, x + width);
        const int bottom = std::min(buffer.height, y + height);
        if (left < right && top < bottom) {
            copy_to_window(display, window, buffer, left, top, right, bottom);
        } else if (trace_enabled()) {
            (void)std::fputs("frame: copy none\n", stderr);
        }
        XFlush(display);
        return true;
    }
    copy_to_window(display, window, buffer, 0, 0, buffer.width, buffer.height);
    XFlush(display);
    return true;
}

void handle_graphics_expose(Drawable drawable) {
    BackBuffer& buffer = back_buffer();
    if (buffer.pixmap != 0 && drawable == buffer.pixmap) buffer.valid = false;
}
