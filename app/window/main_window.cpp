// The main window: fixed layout, the four actions and the input routing.
#include "app/window/main_window.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "app/census_run.h"
#include "app/example_report.h"
#include "app/report/census_report.h"
#include "app/report/string_printf.h"
#include "app/window/main_window_probes.h"
#include "draw/frame.h"
#include "shell/text_bytes.h"
#include "widgets/widgets.h"

namespace {

// One widget of the window and the part it takes. Exactly one pointer is set.
struct WidgetSlot {
    Label* label = nullptr;
    Entry* entry = nullptr;
    Button* button = nullptr;
    TextView* view = nullptr;
    int band_top = -1; // a status or bottom line: its band is cleared first
};

// The widgets, owned for the life of the process, and the one list of them
// in drawing order. Input is offered in the same order: entries, then the
// buttons, then the report view (only the focused entry takes keys).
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
    std::vector<WidgetSlot> slots;
    Entry* focused_entry = nullptr; // set by pointer presses only, never cleared
};

MainWindow& main_window() {
    static MainWindow window;
    return window;
}

constexpr std::size_t bottom_line_limit = 110; // bytes of the last report line shown

// The bands of the status and bottom lines are cleared before their labels
// draw, so a shorter text leaves nothing of a longer one behind.
constexpr int band_left = 20;
constexpr int band_width = 720;
constexpr int band_height = 22;
constexpr int status_band_top = 186;
constexpr int bottom_band_top = 520;

void set_report_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += sanitize_text(line);
        text += '\n';
    }
    main_window().report_view->set_text(text);
}

// A press inside an entry's box picks the entry that receives keys, before
// any widget sees the press; the box's right and bottom edges do not count.
bool in_focus_box(const Entry& entry, int x, int y) {
    return x >= entry.left && x < entry.right && y >= entry.top && y < entry.bottom;
}

bool offer_key(WidgetSlot& slot, const KeyInput& input, const Entry* focused) {
    if (slot.entry != nullptr)
        return slot.entry == focused && slot.entry->key(input.keysym, input.bytes);
    if (slot.button != nullptr) return slot.button->key(input.keysym, input.bytes);
    if (slot.view != nullptr) return slot.view->key(input.keysym, input.bytes);
    return false;
}

bool offer_press(WidgetSlot& slot, int x, int y, int button) {
    if (slot.entry != nullptr) return slot.entry->press(x, y, button);
    if (slot.button != nullptr) return slot.button->press(x, y, button);
    if (slot.view != nullptr) return slot.view->press(x, y, button);
    return false;
}

// A release anywhere ends an entry's drag.
bool end_drag(Entry& entry) {
    if (!entry.dragging) return false;
    entry.dragging = false;
    return true;
}

void draw_slot(const WidgetSlot& slot) {
    if (slot.label != nullptr) {
        if (slot.band_top >= 0)
            XClearArea(slot.label->display, slot.label->window, band_left, slot.band_top,
                       band_width, band_height, False);
        slot.label->draw();
    }
    if (slot.entry != nullptr) slot.entry->draw();
    if (slot.button != nullptr) slot.button->draw();
    if (slot.view != nullptr) slot.view->draw();
}

void route_key(XKeyEvent& event) {
    MainWindow& w = main_window();
    const KeyInput input = decode_key(event);
    for (WidgetSlot& slot : w.slots) {
        if (offer_key(slot, input, w.focused_entry)) {
            redraw_window();
            return;
        }
    }
}

void route_press(const XButtonEvent& event) {
    MainWindow& w = main_window();
    const int x = event.x, y = event.y, button = static_cast<int>(event.button);
    // The wheel only scrolls the report under the pointer: it neither picks
    // an entry nor presses a button.
    if (button == wheel_up_button || button == wheel_down_button) {
        if (w.report_view->wheel(x, y, button)) redraw_window();
        return;
    }
    for (const WidgetSlot& slot : w.slots)
        if (slot.entry != nullptr && in_focus_box(*slot.entry, x, y)) w.focused_entry = slot.entry;
    for (WidgetSlot& slot : w.slots) {
        if (offer_press(slot, x, y, button)) {
            redraw_window();
            return;
        }
    }
}

void route_release(const XButtonEvent& event) {
    MainWindow& w = main_window();
    const int x = event.x, y = event.y, button = static_cast<int>(event.button);
    for (WidgetSlot& slot : w.slots) {
        if (slot.button != nullptr && slot.button->release(x, y, button)) {
            redraw_window();
            return;
        }
    }
    if (button != primary_button) return;
    for (WidgetSlot& slot : w.slots) {
        if (slot.entry != nullptr && end_drag(*slot.entry)) {
            redraw_window();
            return;
        }
    }
}

void route_motion(const XMotionEvent& event) {
    MainWindow& w = main_window();
    for (WidgetSlot& slot : w.slots) {
        if (slot.entry != nullptr && slot.entry->dragging && slot.entry->drag(event.x)) {
            redraw_window();
            return;
        }
    }
}

constexpr std::string_view blanks = " \t\r\n"; // between the words of a field

// Appends the blank-separated words of text to words.
void append_blank_separated_words(std::string_view text, std::vector<std::string>& words) {
    std::size_t at = text.find_first_not_of(blanks);
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(blanks, end);
    }
}

void show_report(const CensusReport& report, const std::string& status) {
    // In the window a closed standard output is not an error: the report is
    // still shown.
    print_report(report);
    MainWindow& w = main_window();
    std::vector<std::string> lines = report.out_lines;
    lines.insert(lines.end(), report.err_lines.begin(), report.err_lines.end());
    set_report_text(lines);
    w.status_line->set_text(sanitize_text(status));
    std::string last;
    if (!report.err_lines.empty())
        last = report.err_lines.back();
    else if (!report.out_lines.empty())
        last = report.out_lines.back();
    if (last.size() > bottom_line_limit) last.resize(bottom_line_limit);
    w.bottom_line->set_text(sanitize_text(last));
}

void on_list_processes() {
    MainWindow& w = main_window();
    const std::string top = trim_blanks(w.top_entry->text);
    const std::string warn = trim_blanks(w.warn_entry->text);
    // A field may hold more census words after its value ("5 --kinds"):
    // they reach the census as they would on the command line.
    std::vector<std::string> words = {"--top"};
    append_blank_separated_words(top.empty() ? "15" : top, words);
    words.push_back("--warn");
    append_blank_separated_words(warn.empty() ? "100" : warn, words);
    const CensusReport report = run_window_census(words);
    show_report(report, string_printf("list: rc %d", report.exit_code));
    redraw_window();
}

void on_run_selftest() {
    const CensusReport report = run_window_census({"--selftest"});
    show_report(report, string_printf("selftest: rc %d", report.exit_code));
    redraw_window();
}

void on_show_example() {
    show_mock_report("mock data");
    redraw_window();
}

} // namespace

void create_main_window() {
    MainWindow& w = main_window();
    w.top_caption = create_label("Top N:", 17, 115);
    w.warn_caption = create_label("Warn at:", 55, 115);
    w.description = create_label(
        "Counts socket fds per process from /proc/PID/fd; WARN flags socket hogs.", 93, 720);
    w.top_entry = create_entry("show top N (empty = 15)", 12);
    w.warn_entry = create_entry("warn threshold in sockets (empty = 100)", 50);
    w.list_button = create_button("List processes", 20, 170);
    w.selftest_button = create_button("Run selftest", 200, 180);
    w.example_button = create_button("Show example data", 390, 210);
    w.status_line = create_label("", status_band_top, band_width);
    w.report_view = create_text_view("");
    w.report_view->editable = false;
    w.bottom_line = create_label("", bottom_band_top, band_width);

    w.slots = {
        {.label = w.top_caption.get()},
        {.label = w.warn_caption.get()},
        {.label = w.description.get()},
        {.entry = w.top_entry.get()},
        {.entry = w.warn_entry.get()},
        {.button = w.list_button.get()},
        {.button = w.selftest_button.get()},
        {.button = w.example_button.get()},
        {.label = w.status_line.get(), .band_top = status_band_top},
        {.view = w.report_view.get()},
        {.label = w.bottom_line.get(), .band_top = bottom_band_top},
    };

    w.list_button->on_click = on_list_processes;
    w.top_entry->on_activate = on_list_processes;
    w.selftest_button->on_click = on_run_selftest;
    w.example_button->on_click = on_show_example;
}

// The example has no error lines, so its summary sentence is both the last
// line printed and the one the bottom line repeats.
void show_mock_report(const std::string& status) {
    show_report(mock_report(), status);
}

std::string sanitize_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool kept = byte == '\t' || byte == '\n' || is_printable_ascii(byte);
        out += kept ? c : '?';
    }
    return out;
}

std::string trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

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

void draw_main_window() {
    for (const WidgetSlot& slot : main_window().slots) draw_slot(slot);
}
