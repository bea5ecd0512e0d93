// The main window: fixed layout, the four actions and the input routing.
#include "app/main_window.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "app/app_options.h"
#include "draw/frame.h"
#include "widgets/widgets.h"

namespace {

// The widgets, in creation order. The layout does not follow the window size.
struct MainWindow {
    std::unique_ptr<Label> top_caption;
    std::unique_ptr<Label> warn_caption;
    std::unique_ptr<Label> description;
    std::unique_ptr<Entry> top_entry;
    std::unique_ptr<Entry> warn_entry;
    std::unique_ptr<Button> list_button;
    std::unique_ptr<Button> selftest_button;
    std::unique_ptr<Button> example_button;
    std::unique_ptr<Label> status_line;
    std::unique_ptr<TextView> report_view;
    std::unique_ptr<Label> bottom_line;
    Entry* focused_entry = nullptr; // set by pointer presses only, never cleared
};

// The one window state, built on the first call. Its widget pointers are null until
// create_main_window has run, and the functions below follow them unchecked.
MainWindow& main_window() {
    static MainWindow window;
    return window;
}

constexpr std::size_t bottom_line_limit = 110; // bytes of the last report line shown

// The bands of the status and bottom lines are cleared before their labels
// draw, so a shorter text leaves nothing of a longer one behind.
constexpr int band_left = 20;
constexpr int band_width = 720;
// With the tops below, the cleared rows are 186 to 207 for the status line and 520 to 541 for the
// bottom line.
constexpr int band_height = 22;
constexpr int status_band_top = 186;
constexpr int bottom_band_top = 520;

// Pointer presses in these rows (and in the entries' columns) pick the entry
// that receives keys, before any widget sees the press.
constexpr int focus_left = 145;
// Both ends of each range are inclusive. The first rows, 12 and 50, repeat the positions given to
// create_entry, so an entry that moves needs its range moved too.
constexpr int focus_right = 739;
constexpr int top_focus_first = 12, top_focus_last = 43;
constexpr int warn_focus_first = 50, warn_focus_last = 81;

void set_report_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += sanitize_text(line);
        text += '\n';
    }
    main_window().report_view->set_text(text);
}

// The final False asks the X server for no Expose events, so clearing during a draw does not
// itself cause another draw.
void clear_band(const Label& label, int top) {
    XClearArea(label.display, label.window, band_left, top, band_width, band_height, False);
}

// Offers the key to one widget after another and stops at the first that takes it: the focused
// entry, the buttons in the order listed, then the report view. A key nobody takes causes no
// redraw.
void route_key(XKeyEvent& event) {
    MainWindow& w = main_window();
    const KeyInput input = decode_key(event);
    // Null until the first press in a focus range; until then keys go straight to the buttons.
    if (w.focused_entry != nullptr && w.focused_entry->key(input.keysym, input.bytes)) {
        redraw_window();
        return;
    }
    for (Button* button : {w.list_button.get(), w.selftest_button.get(), w.example_button.get()}) {
        if (button->key(input.keysym, input.bytes)) {
            redraw_window();
            return;
        }
    }
    if (w.report_view->key(input.keysym, input.bytes)) redraw_window();
}

// Focus is settled first, by position alone and for any button number. A press outside both ranges
// leaves the focus where it was.
void route_press(const XButtonEvent& event) {
    MainWindow& w = main_window();
    const int x = event.x, y = event.y, button = static_cast<int>(event.button);
    if (x >= focus_left && x <= focus_right) {
        if (y >= top_focus_first && y <= top_focus_last)
            w.focused_entry = w.top_entry.get();
        else if (y >= warn_focus_first && y <= warn_focus_last)
            w.focused_entry = w.warn_entry.get();
    }
    // The || chain stops at the first widget that takes the press, so later ones never see it.
    const bool consumed =
        w.top_entry->press(x, y, button) || w.warn_entry->press(x, y, button) ||
        w.list_button->press(x, y, button) || w.selftest_button->press(x, y, button) ||
        w.example_button->press(x, y, button) || w.report_view->press(x, y, button);
    if (consumed) redraw_window();
}

void route_release(const XButtonEvent& event) {
    MainWindow& w = main_window();
    const int x = event.x, y = event.y, button = static_cast<int>(event.button);
    if (w.list_button->release(x, y, button) || w.selftest_button->release(x, y, button) ||
        w.example_button->release(x, y, button)) {
        redraw_window();
        return;
    }
    // Only the primary button ends a drag; releasing another one while dragging leaves the entry's
    // selection in progress.
    if (button != primary_button) return;
    for (Entry* entry : {w.top_entry.get(), w.warn_entry.get()}) {
        if (entry->dragging) {
            entry->dragging = false;
            redraw_window();
            return;
        }
    }
}

void route_motion(const XMotionEvent& event) {
    MainWindow& w = main_window();
    for (Entry* entry : {w.top_entry.get(), w.warn_entry.get()}) {
        // drag is called only on an entry being dragged, and a redraw follows only when it returns
        // true, so plain pointer movement costs no drawing.
        if (entry->dragging && entry->drag(event.x)) {
            redraw_window();
            return;
        }
    }
}

} // namespace

// Has to run before any input is routed or anything is drawn, because it fills the pointers those
// paths use.
void create_main_window() {
    MainWindow& w = main_window();
    w.top_caption = create_label("Top N:", 17, 115);
    w.warn_caption = create_label("Warn at:", 55, 115);
    w.description = create_label(
        "Counts socket fds per process from /proc/PID/fd; WARN flags socket hogs.", 93, 720);
    // The defaults named in these two hints, 15 and 100, are written again in on_list_processes;
    // change them together.
    w.top_entry = create_entry("show top N (empty = 15)", 12);
    w.warn_entry = create_entry("warn threshold in sockets (empty = 100)", 50);
    w.list_button = create_button("List processes", 20, 170);
    w.selftest_button = create_button("Run selftest", 200, 180);
    w.example_button = create_button("Show example data", 390, 210);
    w.status_line = create_label("", status_band_top, band_width);
    w.report_view = create_text_view("");
    w.report_view->editable = false;
    w.bottom_line = create_label("", bottom_band_top, band_width);

    w.list_button->on_click = on_list_processes;
    w.top_entry->on_activate = on_list_processes;
    w.selftest_button->on_click = on_run_selftest;
    w.example_button->on_click = on_show_example;
}

// Blank fields fall back to the defaults and other text is passed on as typed, unchecked here.
// With " 20 " and an empty second field the census gets --top 20 --warn 100. The census finishes
// inside this call, so no other input is handled meanwhile.
void on_list_processes() {
    MainWindow& w = main_window();
    const std::string top = trim_blanks(w.top_entry->text);
    const std::string warn = trim_blanks(w.warn_entry->text);
    const CensusReport report =
        run_census({"--top", top.empty() ? "15" : top, "--warn", warn.empty() ? "100" : warn});
    show_report(report, string_printf("list: rc %d", report.exit_code));
    redraw_window();
}

void on_run_selftest() {
    const CensusReport report = run_census({"--selftest"});
    show_report(report, string_printf("selftest: rc %d", report.exit_code));
    redraw_window();
}

void on_show_example() {
    show_mock_report("mock data");
    redraw_window();
}

void show_report(const CensusReport& report, const std::string& status) {
    // In the window a closed standard output is not an error: the report is
    // still shown.
    print_report(report);
    MainWindow& w = main_window();
    std::vector<std::string> lines = report.out_lines;
    // Error lines go below the output, so the view holds both.
    lines.insert(lines.end(), report.err_lines.begin(), report.err_lines.end());
    set_report_text(lines);
    w.status_line->set_text(sanitize_text(status));
    std::string last;
    // An error takes the bottom line even when there is normal output as well.
    if (!report.err_lines.empty())
        last = report.err_lines.back();
    else if (!report.out_lines.empty())
        last = report.out_lines.back();
    // Cut before sanitizing, which keeps the length, so at most 110 bytes reach the label.
    if (last.size() > bottom_line_limit) last.resize(bottom_line_limit);
    w.bottom_line->set_text(sanitize_text(last));
}

// Takes the summary off the report so that it can be printed and shown last, after any error
// lines. Were the report empty, the summary would be an empty line.
void show_mock_report(const std::string& status) {
    CensusReport report = mock_report();
    std::string summary;
    if (!report.out_lines.empty()) {
        summary = report.out_lines.back();
        report.out_lines.pop_back();
    }
    print_report(report);
    std::fputs(summary.c_str(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe or file is buffered in full, so without the flush the summary
    // could stay unseen while the window is open.
    std::fflush(stdout);

    MainWindow& w = main_window();
    std::vector<std::string> lines = report.out_lines;
    lines.insert(lines.end(), report.err_lines.begin(), report.err_lines.end());
    lines.push_back(summary);
    set_report_text(lines);
    w.status_line->set_text(status);
    w.bottom_line->set_text(sanitize_text(summary));
}

std::string sanitize_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = byte == '\t' || byte == '\n' || (byte >= 32 && byte <= 126);
        out += kept ? c : '?';
    }
    return out;
}

std::string trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    // Text of blanks only gives an empty string, which on_list_processes reads as "use the
    // default".
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    // Both positions are inclusive, hence the + 1: for "  15 " first is 2 and last is 3, giving
    // two characters.
    return std::string(text.substr(first, last - first + 1));
}

// Entry point for keyboard and pointer events; other event types are ignored here.
void route_input(XEvent& event) {
    switch (event.type) {
    case KeyPress:
        route_key(event.xkey);
        break;
    case ButtonPress:
        route_press(event.xbutton);
        break;
    case ButtonRelease:
        route_release(event.xbutton);
        break;
    case MotionNotify:
        route_motion(event.xmotion);
        break;
    default:
        break;
    }
}

// Draws every widget on each call, whichever one changed.
void draw_main_window() {
    MainWindow& w = main_window();
    w.top_caption->draw();
    w.warn_caption->draw();
    w.description->draw();
    w.top_entry->draw();
    w.warn_entry->draw();
    w.list_button->draw();
    w.selftest_button->draw();
    w.example_button->draw();
    clear_band(*w.status_line, status_band_top);
    w.status_line->draw();
    w.report_view->draw();
    clear_band(*w.bottom_line, bottom_band_top);
    w.bottom_line->draw();
}
