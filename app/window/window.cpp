// The window front end: one X connection, one top-level window and the event
// loop, all on the main thread.
//
// gui_main opens the display, creates the window, starts the sampler thread
// when logging or a screenshot was asked for, maps the window, fills the
// DrawContext with the standard style sets, lets the main window
// (main_window.cpp) create its widgets, shows the example report and draws
// the first frame. The loop then takes one event at a time and hands it to
// exactly one handler below, picked by a single switch on the event type:
// input events go to the main window's routing, which offers them to the
// widgets in a fixed order and draws a new frame when one consumed the event;
// Expose is answered from the back buffer when the render mode allows it,
// else by a full frame; GraphicsExpose on the back-buffer pixmap marks the
// copy incomplete; the window manager's WM_DELETE_WINDOW ends the loop.
// Everything else, ConfigureNotify included, is ignored.
//
// One frame (draw/frame.cpp): clear the window, draw the main window's
// widgets in their fixed order, flush, then copy the window into the back
// buffer in dirty and retained mode. Start reading at gui_main.
#include "app/window/gui.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/census_words.h"
#include "app/totals/socket_totals.h"
#include "app/window/gui_probes.h"
#include "app/window/main_window.h"
#include "draw/frame.h"
#include "draw/resources.h"
#include "draw/styles.h"
#include "shell/diagnostics.h"
#include "shell/options.h"
#include "shell/sampler.h"
#include "shell/stop_requests.h"
#include "shell/theme.h"
#include "widgets/widgets.h"

namespace {

constexpr const char* window_title = "fdcensus - pane_harbor";
constexpr int default_width = 760;
constexpr int default_height = 560;
constexpr int window_margin = 20; // distance of the window from the screen's corner
constexpr long event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                            ExposureMask | StructureNotifyMask;
static_assert(event_mask == 0x2804D, "the window's event mask");

// Program-wide window state, created by gui_main.
struct WindowState {
    Display* display = nullptr;
    int screen = 0;
    Window window = 0;
    GC gc = nullptr;
    DrawContext context;
    Atom wm_delete_window = 0;
};

WindowState& window_state() {
    static WindowState state;
    return state;
}

struct Placement {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
};

Placement window_placement(const CommonOptions& options, Display* display, int screen) {
    if (options.fullscreen) {
        return {0, 0, static_cast<unsigned>(DisplayWidth(display, screen) - 2),
                static_cast<unsigned>(DisplayHeight(display, screen) - 2)};
    }
    const int width = options.window_width != 0 ? options.window_width : default_width;
    const int height = options.window_height != 0 ? options.window_height : default_height;
    return {window_margin, window_margin, static_cast<unsigned>(width),
            static_cast<unsigned>(height)};
}

// Theme colour 0 at full 16-bit scale (255 -> 0xFFFF), allocated directly:
// the colour cache scales channels differently.
unsigned long background_pixel(Display* display, int screen) {
    if (current_theme == nullptr) return WhitePixel(display, screen);
    const Rgb colour = current_theme->colours[window_background];
    XColor request{};
    request.red = x_channel_full_scale(colour.red);
    request.green = x_channel_full_scale(colour.green);
    request.blue = x_channel_full_scale(colour.blue);
    request.flags = DoRed | DoGreen | DoBlue;
    if (XAllocColor(display, DefaultColormap(display, screen), &request) == 0)
        return WhitePixel(display, screen);
    return request.pixel;
}

// What window managers and taskbars need to place and group the window as
// the program asks: its class, the program-chosen position and size, and the
// owning process.
void set_window_manager_hints(Display* display, Window window, const Placement& placement) {
    char res_name[] = "fdcensus";
    char res_class[] = "Fdcensus";
    XClassHint class_hint{res_name, res_class};
    XSetClassHint(display, window, &class_hint);

    XSizeHints size_hints{};
    size_hints.flags = PPosition | PSize;
    size_hints.x = placement.x;
    size_hints.y = placement.y;
    size_hints.width = static_cast<int>(placement.width);
    size_hints.height = static_cast<int>(placement.height);
    XSetWMNormalHints(display, window, &size_hints);

    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

void create_window(WindowState& state, const CommonOptions& options) {
    const Placement placement = window_placement(options, state.display, state.screen);
    state.window = XCreateSimpleWindow(state.display, RootWindow(state.display, state.screen),
                                       placement.x, placement.y, placement.width, placement.height,
                                       1, BlackPixel(state.display, state.screen),
                                       background_pixel(state.display, state.screen));
    set_window_manager_hints(state.display, state.window, placement);
}

// Title, input, protocols and mapping.
void show_window(WindowState& state) {
    XStoreName(state.display, state.window, window_title);
    XSelectInput(state.display, state.window, event_mask);
    state.wm_delete_window = XInternAtom(state.display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(state.display, state.window, &state.wm_delete_window, 1);
    XMapWindow(state.display, state.window);
}

void prepare_draw_context(WindowState& state) {
    DrawContext& context = state.context;
    context.display = state.display;
    context.window = state.window;
    context.screen = state.screen;
    context.gc = state.gc;
    context.style_sets.clear();
    context.current = 0;
    add_standard_style_sets(context, current_theme);
    set_widget_context(&context);
}

// The close path. While a screenshot may still be taken, the sampler thread
// may be using the connection, and the display lock dies with the display;
// the connection is then left open for process exit to close.
int close_window(WindowState& state) {
    set_frame_target(nullptr, 0, nullptr);
    state.context.style_sets.clear();
    if (screenshot_pending()) {
        XFlush(state.display);
        return 0;
    }
    XCloseDisplay(state.display);
    state.display = nullptr;
    return 0;
}

// event handlers, one per event type

void handle_input_event(XEvent& event) {
    route_input(event);
}

void handle_expose_event(WindowState& state, const XExposeEvent& event) {
    if (!handle_expose(state.display, state.window, event.x, event.y, event.width, event.height))
        redraw_window();
}

void handle_graphics_expose_event(const XGraphicsExposeEvent& event) {
    handle_graphics_expose(event.drawable);
}

// True for the window manager's close request; the message type is not examined.
bool is_close_request(const WindowState& state, const XClientMessageEvent& event) {
    return static_cast<Atom>(event.data.l[0]) == state.wm_delete_window;
}

int run_event_loop(WindowState& state) {
    while (true) {
        XEvent event;
        XNextEvent(state.display, &event);
        switch (event.type) {
        case KeyPress:
        case ButtonPress:
        case ButtonRelease:
        case MotionNotify:
            handle_input_event(event);
            break;
        case Expose:
            handle_expose_event(state, event.xexpose);
            break;
        case GraphicsExpose:
            handle_graphics_expose_event(event.xgraphicsexpose);
            break;
        case ClientMessage:
            if (is_close_request(state, event.xclient)) return close_window(state);
            break;
        default:
            break;
        }
    }
}

// The display and the window, not yet shown.
bool open_window(WindowState& state) {
    state.display = XOpenDisplay(nullptr);
    if (state.display == nullptr) {
        print_diagnostic("fdcensus: cannot open display");
        return false;
    }
    state.screen = DefaultScreen(state.display);
    state.gc = DefaultGC(state.display, state.screen);
    create_window(state, common_options());
    return true;
}

// Shows the window, creates the widgets, shows the launch report and draws
// the first frame.
void fill_window(WindowState& state) {
    show_window(state);
    prepare_draw_context(state);
    create_main_window();
    set_frame_target(state.display, state.window, draw_main_window);
    show_mock_report("mock data (launch)");
    redraw_window();
}

} // namespace

void enable_window_threads() {
    XInitThreads();
}

bool open_main_window() {
    WindowState& state = window_state();
    if (!open_window(state)) return false;
    fill_window(state);
    return true;
}

int gui_main() {
    // A reader of standard output that goes away (a pipe into head) must not
    // end the window; the reports then go nowhere.
    (void)signal(SIGPIPE, SIG_IGN);
    WindowState& state = window_state();
    if (!open_window(state)) return 1;
    // With a log or a screenshot to come, the program entry catches stop
    // requests from the start: one that came before the log opens ends the
    // run here, before anything is written; a later one ends it through the
    // sampler, with the shutdown row.
    if (stop_requested()) return 0;
    // The event log opens before the window has a title, so a log that
    // cannot be used ends the program before anything shows.
    const AppDescription app = app_description();
    std::string error;
    if (!start_sampler(
            state.display, state.window,
            sampler_settings(common_options(), app.name, app.log_columns, sample_log_values),
            &error)) {
        print_diagnostic("error: " + error);
        return 2;
    }
    fill_window(state);
    return run_event_loop(state);
}
