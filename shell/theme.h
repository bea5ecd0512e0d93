// Theme catalogue: twelve compiled-in colour themes, looked up by key.
// Owns the constant table and the process-wide selection `current_theme`;
// every consumer picks its own fallback colours when no theme is selected.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

// colours

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Colour roles; only the first seven are read by this program.
enum ThemeRole : int {
    window_background,
    foreground,
    surface,
    accent,
    selection,
    pressed_face,
    muted,
    palette_7,
    palette_17 = palette_7 + 10,
    theme_role_count
};

// themes

struct Theme {
    const char* key;         // --theme / QUILLKIT_THEME name, lower case with hyphens
    const char* title;       // display title, not shown by this program
    const char* description; // one line, shown by the theme list
    bool dark;               // "dark" or "light" in the list; shadow strength
    Rgb colours[theme_role_count];
};

constexpr int theme_count = 12;
static_assert(theme_role_count == 18, "a theme carries 18 colours");

// The catalogue in list order.
const Theme* theme_catalogue();

// The theme chosen by --theme or QUILLKIT_THEME, or null. Written only while
// the common options are parsed, read afterwards.
extern const Theme* current_theme;

// lookup and listing

// Exact, case-sensitive match on the key; the empty name matches nothing.
const Theme* find_theme(std::string_view name);

// The header line and one line per theme.
void list_themes(FILE* stream);
