// Text editing shared by the entry and the text view: cursor steps and byte
// edits over a text and its insertion point, positions counting bytes. What
// differs stays with each widget: the entry's selection and input modes, the
// text view's lines and scrolling, and when either calls on_change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "widgets/widget_parts.h"

// key tables

// One row of a widget's key table: a keysym and the handler it runs, which
// returns whether the key was consumed.
template <typename Field>
struct KeyBinding {
    int keysym;
    bool (*run)(Field&);
};

// The handler bound to keysym, or null when the table does not list it.
template <typename Field, size_t N>
auto find_binding(const KeyBinding<Field> (&table)[N], int keysym) -> bool (*)(Field&) {
    for (const KeyBinding<Field>& binding : table) {
        if (binding.keysym == keysym) return binding.run;
    }
    return nullptr;
}

// The one key handler of the entry and the text view: nothing unless the
// field accepts keys, then its cursor keys (the entry's activation among
// them), and only while it is editable its edit keys and typed bytes.
template <typename Field, size_t C, size_t E>
bool field_key(Field& field, const KeyBinding<Field> (&cursor_keys)[C],
               const KeyBinding<Field> (&edit_keys)[E], bool (*type_bytes)(Field&, const char*),
               int keysym, const char* bytes) {
    if (!accepts_keys(field)) return false;
    if (auto run = find_binding(cursor_keys, keysym)) return run(field);
    if (!field.editable) return false;
    if (auto run = find_binding(edit_keys, keysym)) return run(field);
    return type_bytes(field, bytes);
}

// typed bytes

// A key counts as typed text when its first byte is printable ASCII (null:
// none); a key's other bytes are never inserted.
bool starts_printable(const char* bytes);

// cursor steps

// One byte left, stopping at 0.
int cursor_left(int cursor);
// One byte right, stopping at the end of text.
int cursor_right(const std::string& text, int cursor);

// edits; max_length counts bytes, 0 or less is unlimited

bool is_full(const std::string& text, int max_length);
// Inserts byte at cursor and steps past it; false, changing nothing, when full.
bool insert_byte(std::string& text, int& cursor, int max_length, char byte);
// Inserts the printable ones of bytes at cursor, stepping past each, until full.
void insert_printable(std::string& text, int& cursor, int max_length, std::string_view bytes);
// Removes the byte before cursor and steps back onto its place; false at 0.
bool erase_before(std::string& text, int& cursor);
// Removes the byte at cursor; false at the end of text.
bool erase_at(std::string& text, int cursor);
