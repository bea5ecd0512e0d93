// Cursor steps and byte edits shared by the entry and the text view. They
// only touch the text and the cursor; callers scroll and notify.
#include "widgets/text_editing.h"

#include <algorithm>
#include <cstddef>

#include "shell/text_bytes.h"

// Edits change text and cursor together, so the cursor stays on the same spot between bytes. It
// must already lie between 0 and the text's size, as the edits do not check this. The erasing
// functions return false at the text's edge, which lets callers skip their change handling.
bool starts_printable(const char* bytes) {
    return bytes != nullptr && is_printable_ascii(static_cast<unsigned char>(bytes[0]));
}

int cursor_left(int cursor) {
    return std::max(cursor - 1, 0);
}

int cursor_right(const std::string& text, int cursor) {
    return std::min(cursor + 1, static_cast<int>(text.size()));
}

bool is_full(const std::string& text, int max_length) {
    return max_length > 0 && text.size() >= static_cast<size_t>(max_length);
}

bool insert_byte(std::string& text, int& cursor, int max_length, char byte) {
    if (is_full(text, max_length)) return false;
    text.insert(text.begin() + cursor, byte);
    ++cursor;
    return true;
}

void insert_printable(std::string& text, int& cursor, int max_length, std::string_view bytes) {
    for (char byte : bytes) {
        if (!is_printable_ascii(static_cast<unsigned char>(byte))) continue;
        // With "abcd", cursor 4 and limit 5, "xy" inserts x and stops at y.
        if (!insert_byte(text, cursor, max_length, byte)) return;
    }
}

bool erase_before(std::string& text, int& cursor) {
    if (cursor == 0) return false;
    // The cursor steps back first: from 3 in "abcd" it becomes 2, leaving "abd".
    text.erase(static_cast<size_t>(--cursor), 1);
    return true;
}

bool erase_at(std::string& text, int cursor) {
    if (cursor == static_cast<int>(text.size())) return false;
    text.erase(static_cast<size_t>(cursor), 1);
    return true;
}
