// Window capture against a real X server: a window painted with known pixels
// comes back exactly (through libpng for the file), a window never painted
// is retried and refused, and a window the server will not read ends in an
// ordinary failure while this process keeps its own error handler.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <png.h>

#include "shell/capture.h"
#include "tests/support/run.h"
#include "tests/support/xvfb.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Request codes of the errors that reached the test's own handler.
std::vector<int> failed_requests;
int record_error(Display*, XErrorEvent* event) {
    failed_requests.push_back(event->request_code);
    return 0;
}

bool has_request(int code) {
    return std::find(failed_requests.begin(), failed_requests.end(), code) != failed_requests.end();
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class Capture : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        XInitThreads();
        std::string error;
        ASSERT_TRUE(start_xvfb(server, "640x480x24", &error)) << error;
        display = XOpenDisplay(server.display_name.c_str());
        ASSERT_NE(display, nullptr);
    }
    static void TearDownTestSuite() {
        if (display != nullptr) XCloseDisplay(display);
        display = nullptr;
        stop_xvfb(server);
    }
    void TearDown() override {
        for (Window window : windows) XDestroyWindow(display, window);
        XSync(display, False);
    }

    // A window with a black background; mapped ones are waited for until
    // the server has shown them.
    Window create_window(int x, int y, int width, int height, bool map) {
        const int screen = DefaultScreen(display);
        Window window = XCreateSimpleWindow(
            display, RootWindow(display, screen), x, y, unsigned(width), unsigned(height), 0,
            BlackPixel(display, screen), BlackPixel(display, screen));
        windows.push_back(window);
        XSelectInput(display, window, ExposureMask);
        if (map) {
            XMapWindow(display, window);
            XEvent event;
            XWindowEvent(display, window, ExposureMask, &event);
        }
        XSync(display, False);
        return window;
    }

    // Puts RGB pixels (rows top to bottom) into the window at (0, 0).
    void put_rgb(Window window, int width, int height, const Bytes& rgb) {
        const int screen = DefaultScreen(display);
        XImage* image = XCreateImage(display, DefaultVisual(display, screen),
                                     unsigned(DefaultDepth(display, screen)), ZPixmap, 0, nullptr,
                                     unsigned(width), unsigned(height), 32, 0);
        ASSERT_NE(image, nullptr);
        image->data = static_cast<char*>(malloc(size_t(image->bytes_per_line) * size_t(height)));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
                XPutPixel(image, x, y, (unsigned long)p[0] << 16 | p[1] << 8 | p[2]);
            }
        XPutImage(display, window, DefaultGC(display, screen), image, 0, 0, 0, 0, unsigned(width),
                  unsigned(height));
        XDestroyImage(image);
        XSync(display, False);
    }

    bool capture_rgb(Window window, CapturedImage& image, std::string& error) {
        XLockDisplay(display);
        const bool ok = capture_window_rgb(display, window, 0, 0, image, &error);
        XUnlockDisplay(display);
        return ok;
    }

    bool capture_png(Window window, const std::string& path, std::string& error) {
        XLockDisplay(display);
        const bool ok = capture_window_png(display, window, 0, 0, path, &error);
        XUnlockDisplay(display);
        return ok;
    }

    static XvfbServer server;
    static Display* display;
    std::vector<Window> windows;
};

XvfbServer Capture::server;
Display* Capture::display = nullptr;

TEST_F(Capture, PaintedWindowIsWrittenExactly) {
    const int width = 173, height = 91; // odd sizes: rows are not a multiple of anything
    Bytes pixels(size_t(width) * height * 3);
    std::mt19937 generator(6);
    for (std::uint8_t& byte : pixels) byte = std::uint8_t(generator());
    const Window window = create_window(30, 40, width, height, true);
    put_rgb(window, width, height, pixels);

    CapturedImage image;
    std::string error;
    ASSERT_TRUE(capture_rgb(window, image, error)) << error;
    EXPECT_EQ(image.attempts, 1);
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    EXPECT_TRUE(image.rgb == pixels);

    TempDir dir;
    const std::string path = dir.path + "/shots/window.png";
    ASSERT_TRUE(capture_png(window, path, error)) << error;
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&decoded, path.c_str())) << decoded.message;
    decoded.format = PNG_FORMAT_RGB;
    EXPECT_EQ(int(decoded.width), width);
    EXPECT_EQ(int(decoded.height), height);
    Bytes read_back(PNG_IMAGE_SIZE(decoded));
    ASSERT_TRUE(png_image_finish_read(&decoded, nullptr, read_back.data(), 0, nullptr))
        << decoded.message;
    EXPECT_TRUE(read_back == pixels);
}

// Rows are converted several pixels at a time with the rest one by one;
// narrow windows put every row end next to or inside the wide steps.
TEST_F(Capture, NarrowRowsComeBackExactly) {
    for (int width : {1, 5, 6, 7}) {
        SCOPED_TRACE(width);
        const int height = 3;
        Bytes pixels(size_t(width) * height * 3);
        std::mt19937 generator{unsigned(width)};
        for (std::uint8_t& byte : pixels) byte = std::uint8_t(generator() | 1);
        const Window window = create_window(0, 0, width, height, true);
        put_rgb(window, width, height, pixels);
        CapturedImage image;
        std::string error;
        ASSERT_TRUE(capture_rgb(window, image, error)) << error;
        EXPECT_TRUE(image.rgb == pixels);
    }
}

TEST_F(Capture, SizeFollowsTheWindowNotTheFallback) {
    const Window window = create_window(0, 0, 50, 20, true);
    XResizeWindow(display, window, 64, 24);
    XSync(display, False);
    Bytes pixels(50 * 20 * 3, 0);
    pixels.back() = 1; // a single non-black byte is enough
    put_rgb(window, 50, 20, pixels);

    CapturedImage image;
    std::string error;
    XLockDisplay(display);
    const bool ok = capture_window_rgb(display, window, 999, 999, image, &error);
    XUnlockDisplay(display);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 24);
    EXPECT_EQ(image.rgb.size(), size_t(64) * 24 * 3);
    EXPECT_EQ(image.rgb[(size_t(19) * 64 + 49) * 3 + 2], 1);
}

TEST_F(Capture, BlackWindowIsRetriedThenRefused) {
    const Window window = create_window(10, 10, 40, 30, true);
    CapturedImage image;
    std::string error;
    EXPECT_FALSE(capture_rgb(window, image, error));
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_EQ(image.attempts, 3);

    TempDir dir;
    const std::string path = dir.path + "/black.png";
    error.clear();
    EXPECT_FALSE(capture_png(window, path, error));
    EXPECT_EQ(error, "screenshot is solid black after retries");
    EXPECT_FALSE(file_exists(path));
}

TEST_F(Capture, UnreadableWindowFailsWithoutAnXErrorExit) {
    struct Row {
        const char* what;
        int x, y;
        bool map;
        bool destroyed; // the attributes cannot be read: the fallback size is asked for
    };
    const Row rows[] = {
        {"never mapped", 10, 10, false, false},
        {"partly off-screen", 600, 440, true, false},
        {"destroyed", 10, 10, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Window window = create_window(row.x, row.y, 100, 80, row.map);
        if (row.destroyed) {
            XDestroyWindow(display, window);
            windows.pop_back();
            XSync(display, False);
        }
        // The capture's own image error never reaches the test's handler;
        // errors of other requests do, and the handler is back afterwards.
        failed_requests.clear();
        XErrorHandler before = XSetErrorHandler(record_error);
        TempDir dir;
        const std::string path = dir.path + "/shot.png";
        std::string error;
        XLockDisplay(display);
        const bool ok = capture_window_png(display, window, 100, 80, path, &error);
        XUnlockDisplay(display);
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "XGetImage failed");
        EXPECT_FALSE(file_exists(path));
        XSync(display, False);
        EXPECT_FALSE(has_request(X_GetImage));
        EXPECT_EQ(has_request(X_GetWindowAttributes), row.destroyed);

        XImage* image = XGetImage(display, window, 0, 0, 100, 80, AllPlanes, ZPixmap);
        EXPECT_EQ(image, nullptr);
        XSync(display, False);
        EXPECT_TRUE(has_request(X_GetImage));
        XSetErrorHandler(before);
    }
}

} // namespace
