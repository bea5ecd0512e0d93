// What a steady frame of the main window costs. Starts its own Xvfb, builds
// the window as the program does (a theme, the default retained mode, the
// launch report), answers the first Expose with a full frame as the event
// loop would, then draws steady frames and prints per-frame medians: the
// time, the X requests, and how the time splits between the read-back and
// put-back of the anti-aliased faces (XGetImage, XPutImage) and everything
// else (geometry queries, sprite lookup, blending, core requests, the
// back-buffer copy). A transfer floor, the same areas only read and put back,
// checks the split from outside.
//
//   frame_bench [--frames N] [--theme NAME]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/window/gui_probes.h"
#include "app/window/main_window.h"
#include "draw/compose_timers.h"
#include "draw/frame.h"
#include "draw/frame_probes.h"
#include "draw/resources.h"
#include "draw/rounded.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "tests/support/xvfb.h"
#include "widgets/widgets.h"

namespace {

using Clock = std::chrono::steady_clock;

double millis(uint64_t nanos) {
    return static_cast<double>(nanos) / 1e6;
}

uint64_t nanos_since(Clock::time_point start) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The window prints the launch report; the bench's own output stays readable.
bool open_window_quietly() {
    std::fflush(stdout);
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    const bool opened = open_main_window();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return opened;
}

// The event loop's answers to the events a frame can cause. True once an
// Expose has been answered.
bool handle_event(Display* display, Window window, XEvent& event) {
    switch (event.type) {
    case Expose:
        if (!handle_expose(display, window, event.xexpose.x, event.xexpose.y, event.xexpose.width,
                           event.xexpose.height))
            redraw_window();
        return true;
    case GraphicsExpose:
        handle_graphics_expose(event.xgraphicsexpose.drawable);
        return false;
    default:
        return false;
    }
}

// Answers events until the first Expose has been handled; false after ten
// seconds without one.
bool answer_first_expose(Display* display, Window window) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (handle_event(display, window, event)) return true;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, 100);
    }
    return false;
}

void drain_events(Display* display, Window window) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle_event(display, window, event);
    }
}

// One empty round trip: what every reply the frame waits for costs at least.
uint64_t round_trip(Display* display) {
    const auto start = Clock::now();
    XSync(display, False);
    return nanos_since(start);
}

// The frame content alone, timed; the clear before it and the flush and the
// back-buffer copy after it are the rest of redraw_window.
uint64_t content_ns = 0;
void timed_main_window() {
    const auto start = Clock::now();
    draw_main_window();
    content_ns = nanos_since(start);
}

struct FrameSample {
    uint64_t frame_ns = 0;
    uint64_t content_ns = 0; // draw_main_window alone
    unsigned long requests = 0;
    ComposeTimers timers;
};

FrameSample steady_frame(Display* display) {
    ComposeTimers& timers = compose_timers();
    timers = ComposeTimers{};
    timers.enabled = true;
    timers.areas.reserve(16);
    FrameSample sample;
    const unsigned long first = NextRequest(display);
    const auto start = Clock::now();
    redraw_window();
    sample.frame_ns = nanos_since(start);
    sample.requests = NextRequest(display) - first;
    sample.content_ns = content_ns;
    timers.enabled = false;
    sample.timers = timers;
    return sample;
}

// The unavoidable part alone: each area read back and put back unchanged,
// then one round trip so the server has done all of it.
uint64_t transfer_floor(Display* display, Window window, const std::vector<ComposedArea>& areas) {
    GC gc = DefaultGC(display, DefaultScreen(display));
    const auto start = Clock::now();
    for (const ComposedArea& area : areas) {
        XImage* image =
            XGetImage(display, window, area.left, area.top, static_cast<unsigned>(area.width),
                      static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        XPutImage(display, window, gc, image, 0, 0, area.left, area.top,
                  static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        XDestroyImage(image);
    }
    XSync(display, False);
    return nanos_since(start);
}

// FNV-1a over the window's pixels (24 bits each): equal between two builds
// when an optimisation left every pixel as it was.
uint64_t window_checksum(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return 0;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            for (int shift = 0; shift < 24; shift += 8) {
                hash ^= (pixel >> shift) & 0xff;
                hash *= 1099511628211ull;
            }
        }
    }
    XDestroyImage(image);
    return hash;
}

struct Options {
    int frames = 300;
    std::string theme = "nord";
};

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--frames" && i + 1 < argc) {
            options.frames = std::atoi(argv[++i]);
        } else if (word == "--theme" && i + 1 < argc) {
            options.theme = argv[++i];
        } else {
            std::fprintf(stderr, "usage: frame_bench [--frames N] [--theme NAME]\n");
            return false;
        }
    }
    if (options.frames < 1) options.frames = 1;
    return true;
}

struct Split {
    double frame, geometry, read, blend, put, release, compose_rest, content_rest, frame_rest,
        share;
};

// Medians of each part over the frames; the share is the median of the
// per-frame shares. The transfers are the read-back (XGetImage, and
// XDestroyImage of what it returned) and the put-back (XPutImage).
Split split_of(const std::vector<FrameSample>& samples) {
    std::vector<uint64_t> frame, geometry, read, blend, put, release, rest, content_rest,
        frame_rest;
    std::vector<double> share;
    for (const FrameSample& s : samples) {
        const ComposeTimers& t = s.timers;
        frame.push_back(s.frame_ns);
        geometry.push_back(t.geometry_ns);
        read.push_back(t.read_ns);
        blend.push_back(t.blend_ns);
        put.push_back(t.put_ns);
        release.push_back(t.release_ns);
        const uint64_t transfers = t.read_ns + t.put_ns + t.release_ns;
        rest.push_back(t.total_ns - transfers - t.geometry_ns - t.blend_ns);
        content_rest.push_back(s.content_ns - t.total_ns);
        frame_rest.push_back(s.frame_ns - s.content_ns);
        share.push_back(static_cast<double>(transfers) / static_cast<double>(s.frame_ns));
    }
    return {millis(median(frame)), millis(median(geometry)),     millis(median(read)),
            millis(median(blend)), millis(median(put)),          millis(median(release)),
            millis(median(rest)),  millis(median(content_rest)), millis(median(frame_rest)),
            median(share) * 100};
}

int run(const Options& options, Display* display, Window window) {
    if (!answer_first_expose(display, window)) {
        std::fprintf(stderr, "frame_bench: the window was never exposed\n");
        return 1;
    }
    drain_events(display, window);
    if (!back_buffer().valid) {
        std::fprintf(stderr, "frame_bench: the warm-up frame left no back buffer\n");
        return 1;
    }
    // The warm-up frame filled every cache; a steady frame renders no sprite.
    set_frame_target(display, window, timed_main_window);
    const ResourceCounters before = resource_counters();
    std::vector<FrameSample> samples;
    for (int i = 0; i < options.frames; ++i) {
        drain_events(display, window);
        samples.push_back(steady_frame(display));
    }
    const ResourceCounters after = resource_counters();
    const uint64_t checksum = window_checksum(display, window);
    std::vector<uint64_t> floors;
    for (int i = 0; i < options.frames; ++i)
        floors.push_back(transfer_floor(display, window, samples.back().timers.areas));

    std::vector<unsigned long> requests, faces, pixels;
    for (const FrameSample& s : samples) {
        requests.push_back(s.requests);
        faces.push_back(s.timers.faces);
        pixels.push_back(s.timers.pixels);
    }
    const Split split = split_of(samples);
    const double floor = millis(median(floors));
    std::vector<uint64_t> trips;
    for (int i = 0; i < 200; ++i) trips.push_back(round_trip(display));
    std::printf("steady frame of the main window: theme %s, %d frames after one warm-up\n",
                options.theme.c_str(), options.frames);
    std::printf("  frame time, median          %8.3f ms\n", split.frame);
    std::printf("  X requests per frame        %8lu (median; %lu faces, %lu pixels composed)\n",
                median(requests), median(faces), median(pixels));
    std::printf("  read-back   XGetImage       %8.3f ms\n", split.read);
    std::printf("  release     XDestroyImage   %8.3f ms (of the read-back)\n", split.release);
    std::printf("  put-back    XPutImage       %8.3f ms\n", split.put);
    std::printf("  geometry    XGetGeometry    %8.3f ms\n", split.geometry);
    std::printf("  blending                    %8.3f ms\n", split.blend);
    std::printf("  sprite lookup, clipping     %8.3f ms\n", split.compose_rest);
    std::printf("  other widget drawing        %8.3f ms (core requests, text)\n",
                split.content_rest);
    std::printf("  clear, flush, back buffer   %8.3f ms\n", split.frame_rest);
    std::printf("  transfer share              %8.1f %% (read-back, release, put-back; "
                "goal >= 70 %%)\n",
                split.share);
    std::printf("  transfer floor              %8.3f ms (the same areas read and put back "
                "alone: %.1f %% of the frame)\n",
                floor, floor / split.frame * 100);
    std::printf("  empty round trip            %8.3f ms (XSync with nothing queued)\n",
                millis(median(trips)));
    std::printf("  sprites rendered in steady frames: %lu, colours allocated: %lu\n",
                after.sprite_renders - before.sprite_renders,
                after.colour_allocations - before.colour_allocations);
    std::printf("  window pixels, FNV-1a       %016llx\n",
                static_cast<unsigned long long>(checksum));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, options)) return 2;
    // The look under test, whatever the caller's environment says.
    unsetenv("QUILLKIT_ROUNDED");
    unsetenv("QUILLKIT_NO_CACHE");
    unsetenv("QUILLKIT_RENDER_MODE");
    unsetenv("QUILLKIT_FRAME_TRACE");
    current_theme = find_theme(options.theme);
    if (current_theme == nullptr) {
        std::fprintf(stderr, "frame_bench: unknown theme %s\n", options.theme.c_str());
        return 2;
    }
    apply_theme_style(current_theme);

    XvfbServer xvfb;
    std::string error;
    if (!start_xvfb(xvfb, "1280x1024x24", &error)) {
        std::fprintf(stderr, "frame_bench: Xvfb did not start: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.display_name.c_str(), 1);
    if (!open_window_quietly()) {
        stop_xvfb(xvfb);
        return 1;
    }
    DrawContext* context = widget_context();
    const int status = run(options, context->display, context->window);
    stop_xvfb(xvfb);
    return status;
}
