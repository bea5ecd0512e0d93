// A small X client for end-to-end tests: finds another process's window,
// reads its pixels, sends it the events a window manager or the server would,
// and drives the pointer and keyboard through xdotool.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

// Retries `done` until it holds or the timeout passes.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000);

// connection

struct XClient {
    Display* display = nullptr;
    std::string display_name;

    XClient() = default;
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
};

bool open_x_client(XClient& client, const std::string& display_name);
// Never closes display: for connections the drawing caches may have keyed
// (see TestDisplay::keep_connection).
void keep_connection_open(Display* display);

// a server of the test's own

// Xvfb on a free display and one client connection to it.
struct TestDisplay {
    XvfbServer server;
    XClient client;
    std::string error; // why start failed
    // The drawing caches key by connection pointer, as the program keeps one
    // connection for its life, and a closed connection's address could come
    // back for the next server: their tests keep the connection open.
    bool keep_connection = false;

    TestDisplay() = default;
    ~TestDisplay(); // stop()
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    // Starts the server with one "WxHxD" screen and connects; false with the reason in error.
    bool start(const std::string& screen);
    // Closes the connection (unless kept), then stops the server.
    void stop();
    Display* display() const { return client.display; }
};

// start() with the reason in *error.
bool start_test_display(TestDisplay& display, const std::string& screen, std::string* error);

// windows

// The window below the root whose _NET_WM_PID is pid, or 0.
Window find_window_by_pid(Display* display, pid_t pid);
// Waits for that window to exist and be viewable.
Window wait_for_viewable_window(Display* display, pid_t pid, int timeout_ms = 30000);

struct WindowGeometry {
    int x = 0; // outer corner (border included) relative to the root
    int y = 0;
    int width = 0; // inside the border
    int height = 0;
};
WindowGeometry window_geometry(Display* display, Window window);
std::string window_title(Display* display, Window window);
// Every string of a STRING property (WM_CLASS), empty when absent.
std::vector<std::string> string_list_property(Display* display, Window window, const char* name);

// True while another client holds the root's SubstructureRedirect, that is,
// while a window manager runs.
bool window_manager_running(Display* display);

// events a window manager or the server would send

void send_delete_window(Display* display, Window window);
// A synthetic Expose with any rectangle, even one the server would clip.
void send_expose(Display* display, Window window, int x, int y, int width, int height);

// pixels

// 0xRRGGBB per pixel of a rectangle of the window, row by row.
struct WindowImage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const {
        return pixels[size_t(y - top) * size_t(width) + size_t(x - left)];
    }
};

// Reads a rectangle of the window (window coordinates); false when the
// server refuses (for instance a part lies off-screen).
bool read_window_image(Display* display, Window window, int x, int y, int width, int height,
                       WindowImage& image);
// Pixels of the colour within [x0, x1) x [y0, y1), window coordinates.
int count_colour(const WindowImage& image, uint32_t colour, int x0, int y0, int x1, int y1);
// The colour of one pixel, or -1 when it cannot be read.
long window_pixel(Display* display, Window window, int x, int y);
// The server's own pixel value there (what a colour was allocated as), ~0
// when the server refuses.
unsigned long window_pixel_value(Display* display, Window window, int x, int y);
// 0xRRGGBB of 8-bit channels.
inline uint32_t rgb_word(int red, int green, int blue) {
    return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
           static_cast<uint32_t>(blue);
}
// Fills a rectangle of the window with a colour through this client's own GC.
void paint_window(Display* display, Window window, uint32_t rgb, int x, int y, int width,
                  int height);

// text drawn with a core font

// True when `text`, drawn with `font_name` in the colour `ink`, appears in
// the image exactly: every pixel of its box has the ink colour where the
// reference has ink and another colour elsewhere.
bool image_shows_text(Display* display, const WindowImage& image, const std::string& text,
                      const char* font_name, uint32_t ink);
// True when no pixel of the image has the ink colour.
bool image_has_no_ink(const WindowImage& image, uint32_t ink);

// xdotool

// Runs xdotool with the arguments on the client's display; true on status 0.
bool xdotool(const XClient& client, const std::vector<std::string>& args);
// Moves the pointer to window coordinates and clicks `button` there (4 and
// 5 are one step of the wheel up and down).
bool click_at(const XClient& client, Window window, int x, int y, int button = 1);
// Types text into whatever has the keyboard focus; presses one named key.
bool type_text(const XClient& client, const std::string& text);
bool press_key(const XClient& client, const std::string& key);
