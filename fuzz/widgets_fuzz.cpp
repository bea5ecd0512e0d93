// The entry and the text view driven by an event stream, without an X
// server: a context with no display and no style sets, so every widget
// measures 8 pixels a byte with the plain, unrounded geometry.
//
// Input: a configuration byte (bit 0 picks the widget, the rest its modes),
// a size byte, an initial text (a length byte, 0..63, and that many bytes;
// printable ones kept, for the view also newlines and tabs, the rest mapped
// onto printable ones), then events, each an opcode byte and its operands:
//   0 press   x (2 bytes), y, button (byte % 6)
//   1 release button (byte % 6)
//   2 drag    x (2 bytes), delivered while an entry drag is pending, as the
//             window does
//   3 key     index into key_table
//   4 typed   a count byte (1..4), then the bytes; the keysym is the first
// After every event the widget's promises must hold.
#include <X11/keysym.h>

#include <algorithm>
#include <string>

#include "draw/rounded.h"
#include "draw/styles.h"
#include "fuzz/fuzz_support.h"
#include "widgets/widgets.h"

namespace {

// The keys the widgets handle and a few they leave alone, with the bytes
// XLookupString gives for them.
struct Key {
    int keysym;
    const char* bytes;
};
constexpr Key key_table[] = {
    {XK_Left, ""},        {XK_Right, ""},      {XK_Home, ""},         {XK_End, ""},
    {XK_Up, ""},          {XK_Down, ""},       {XK_Page_Up, ""},      {XK_Page_Down, ""},
    {XK_BackSpace, "\b"}, {XK_Delete, "\x7f"}, {XK_Return, "\r"},     {XK_KP_Enter, "\r"},
    {XK_Tab, "\t"},       {XK_Escape, "\x1b"}, {XK_ISO_Left_Tab, ""}, {XK_Insert, ""},
};

// One decoded event.
struct Event {
    enum Kind { press, release, drag, key } kind = press;
    int x = 0;
    int y = 0;
    int button = 0;
    int keysym = 0;
    char bytes[5] = {};
};

Event next_event(InputBytes& input, const Widget& widget) {
    Event event;
    const int opcode = input.take() % 5;
    auto take_x = [&] {
        return widget.left - 20 + input.take16() % (widget.right - widget.left + 41);
    };
    if (opcode == 0) {
        event.x = take_x();
        event.y = widget.top - 10 + input.take() % (widget.bottom - widget.top + 21);
        event.button = input.take() % 6;
    } else if (opcode == 1) {
        event.kind = Event::release;
        event.button = input.take() % 6;
    } else if (opcode == 2) {
        event.kind = Event::drag;
        event.x = take_x();
    } else if (opcode == 3) {
        event.kind = Event::key;
        const Key& key = key_table[input.take() % std::size(key_table)];
        event.keysym = key.keysym;
        std::copy_n(key.bytes, std::char_traits<char>::length(key.bytes), event.bytes);
    } else {
        event.kind = Event::key;
        const int count = 1 + input.take() % 4;
        for (int i = 0; i < count; ++i) event.bytes[i] = static_cast<char>(input.take());
        event.keysym = static_cast<unsigned char>(event.bytes[0]);
    }
    return event;
}

bool is_printable(char c) {
    return c >= 32 && c <= 126;
}

// Printable bytes as they are, every other byte onto one of them.
char printable_byte(std::uint8_t b) {
    return static_cast<char>(32 + (b + 63) % 95);
}

// The initial text: a length byte and that many bytes, each mapped by `map`.
template <typename Map>
std::string take_text(InputBytes& input, Map map) {
    std::string text;
    for (int n = input.take() % 64; n > 0; --n) text += map(input.take());
    return text;
}

// What the window does with an event an entry gets: presses and keys go to
// it, a primary release ends a drag, motion is delivered while one is pending.
bool deliver(Entry& entry, const Event& event) {
    switch (event.kind) {
    case Event::press:
        return entry.press(event.x, event.y, event.button);
    case Event::release:
        if (event.button != primary_button || !entry.dragging) return false;
        entry.dragging = false;
        return true;
    case Event::drag:
        return entry.dragging && entry.drag(event.x);
    case Event::key:
        return entry.key(event.keysym, event.bytes);
    }
    return false;
}

// The view has no drag and ignores releases.
bool deliver(TextView& view, const Event& event) {
    if (event.kind == Event::press) return view.press(event.x, event.y, event.button);
    if (event.kind == Event::key) return view.key(event.keysym, event.bytes);
    return false;
}

// A text that changed came from a consumed key and was announced once.
template <typename W>
void run_events(W& widget, InputBytes& input, void (*check)(const W&)) {
    int changes = 0;
    widget.on_change = [&changes] { ++changes; };
    widget.has_focus = true;
    check(widget);
    while (!input.done()) {
        const Event event = next_event(input, widget);
        const std::string before = widget.text;
        const int changes_before = changes;
        const bool consumed = deliver(widget, event);
        if (widget.text != before) {
            FUZZ_REQUIRE(event.kind == Event::key && consumed);
            FUZZ_REQUIRE(changes == changes_before + 1);
        }
        check(widget);
    }
}

void check_entry(const Entry& entry) {
    const int length = static_cast<int>(entry.text.size());
    FUZZ_REQUIRE(entry.cursor >= 0 && entry.cursor <= length);
    FUZZ_REQUIRE(entry.anchor >= 0 && entry.anchor <= length);
    FUZZ_REQUIRE(entry.max_length <= 0 || length <= entry.max_length);
    FUZZ_REQUIRE(std::all_of(entry.text.begin(), entry.text.end(), is_printable));
    if (entry.digits_only)
        FUZZ_REQUIRE(entry.text.find_first_not_of("0123456789") == std::string::npos);
    if (entry.case_mode == 1)
        FUZZ_REQUIRE(entry.text.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos);
    if (entry.case_mode == 2)
        FUZZ_REQUIRE(entry.text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
    // The cursor stays inside the scrolled text area.
    const int inner = entry.right - entry.left - 2 * entry.inset();
    const int shown_at = entry.prefix_width(entry.cursor) - entry.scroll_x;
    FUZZ_REQUIRE(entry.scroll_x >= 0);
    FUZZ_REQUIRE(shown_at >= 0 && shown_at <= inner);
}

void check_view(const TextView& view) {
    const int length = static_cast<int>(view.text.size());
    const int lines = static_cast<int>(view.layout_lines().size());
    FUZZ_REQUIRE(view.cursor >= 0 && view.cursor <= length);
    FUZZ_REQUIRE(view.first_line >= 0 && view.first_line < lines);
    FUZZ_REQUIRE(view.max_length <= 0 || length <= view.max_length);
    FUZZ_REQUIRE(std::all_of(view.text.begin(), view.text.end(),
                             [](char c) { return is_printable(c) || c == '\n' || c == '\t'; }));
}

// Configuration bits 1..7: case mode (2 bits), digits only, select all on
// click, read-only, alignment (2 bits). Size byte: max_length (low 5 bits, 0 none)
// and the width (top 2 bits).
void run_entry(std::uint8_t config, std::uint8_t size, InputBytes& input) {
    static constexpr int widths[] = {595, 300, 120, 40};
    auto entry = create_entry("", 12);
    entry->case_mode = (config >> 1) % 4 % 3;
    entry->digits_only = config & 0x08;
    entry->select_all_on_click = config & 0x10;
    entry->editable = !(config & 0x20);
    entry->alignment = config >> 6;
    entry->max_length = size & 0x1f;
    entry->right = entry->left + widths[size >> 6];
    entry->set_text(take_text(input, printable_byte));
    run_events<Entry>(*entry, input, check_entry);
}

// Configuration bits 1..6: no wrap, read-only, no tab, no return, alignment
// (2 bits). Size byte: max_length (low 6 bits, 0 none) and the box (top 2
// bits), from the window's own down to one too small for a single row.
void run_view(std::uint8_t config, std::uint8_t size, InputBytes& input) {
    static constexpr int widths[] = {720, 120, 40, 8};
    static constexpr int heights[] = {298, 100, 30, 5};
    auto view = create_text_view("");
    view->wrap = !(config & 0x02);
    view->editable = !(config & 0x04);
    view->accepts_tab = !(config & 0x08);
    view->accepts_return = !(config & 0x10);
    view->alignment = (config >> 5) & 3;
    view->max_length = size & 0x3f;
    view->right = view->left + widths[size >> 6];
    view->bottom = view->top + heights[size >> 6];
    view->set_text(take_text(input, [](std::uint8_t b) {
        return b == '\n' || b == '\t' ? char(b) : printable_byte(b);
    }));
    run_events<TextView>(*view, input, check_view);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DrawContext context;
    rounded_style().enabled = false;
    set_widget_context(&context);
    InputBytes input{data, size};
    const std::uint8_t config = input.take();
    const std::uint8_t size_byte = input.take();
    if (config & 1)
        run_view(config, size_byte, input);
    else
        run_entry(config, size_byte, input);
    return 0;
}
