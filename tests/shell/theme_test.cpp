// The theme catalogue: exact listing, exact lookup, and colours by role.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "shell/theme.h"
#include "tests/support/expected_texts.h"

namespace {

// Compares the theme catalogue with fixed expectations: the printed listing, lookup by key, single
// colours and the dark flag. The listing is captured through a temporary stream, since list_themes
// writes to a FILE; the position after writing gives the length to read back. Lookup results are
// compared as pointers into theme_catalogue, so the order of its entries is part of what is
// checked.
std::string listing() {
    FILE* stream = std::tmpfile();
    if (!stream) return "tmpfile failed";
    list_themes(stream);
    std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
    std::rewind(stream);
    size_t got = std::fread(text.data(), 1, text.size(), stream);
    text.resize(got);
    std::fclose(stream);
    return text;
}

std::string hex(Rgb colour) {
    // Six hex digits and the closing NUL take seven of the eight bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

TEST(ThemeCatalogue, ListIsExact) {
    EXPECT_EQ(listing(), theme_list_text());
}

TEST(ThemeCatalogue, FindThemeMatchesKeysExactly) {
    struct Row {
        const char* name;
        int index; // -1: unknown
    };
    const Row rows[] = {
        {"github-dark", 0},      {"dracula", 2},      {"nord", 6},
        {"solarized-light", 11}, {"GitHub-Dark", -1}, {"Nord", -1},
        {"nord ", -1},           {" nord", -1},       {"", -1},
        {"github", -1},          {"dark", -1},        {"solarized-lightx", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("name '") + row.name + "'");
        // A found theme must be the catalogue's own entry, not an equal copy; "nord" has to give
        // the address of entry 6.
        const Theme* expected = row.index < 0 ? nullptr : theme_catalogue() + row.index;
        EXPECT_EQ(find_theme(row.name), expected);
    }
    // A name that only matches up to an embedded NUL is not the key.
    EXPECT_EQ(find_theme(std::string_view("nord\0x", 6)), nullptr);
}

TEST(ThemeCatalogue, ColoursByRole) {
    struct Row {
        const char* key;
        int role;
        const char* colour;
    };
    const Row rows[] = {
        {"github-dark", window_background, "0d1117"},
        {"dracula", surface, "343746"},
        {"dracula", selection, "44475a"},
        {"dracula", pressed_face, "44475a"},
        {"one-dark", muted, "828997"},
        {"monokai", foreground, "f8f8f2"},
        {"tokyo-night", palette_17, "73daca"},
        {"catppuccin-mocha", accent, "cba6f7"},
        {"nord", palette_7, "a3be8c"},
        {"solarized-dark", surface, "073642"},
        {"solarized-dark", selection, "073642"},
        {"gruvbox-dark", pressed_face, "665c54"},
        {"github-light", palette_17, "bf3989"},
        {"catppuccin-latte", palette_7 + 7, "8839ef"},
        {"solarized-light", surface, "eee8d5"},
        {"solarized-light", selection, "eee8d5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " role " + std::to_string(row.role));
        const Theme* theme = find_theme(row.key);
        // ASSERT ends the test here, since the next line would dereference a null theme.
        ASSERT_NE(theme, nullptr);
        EXPECT_EQ(hex(theme->colours[row.role]), row.colour);
    }
}

TEST(ThemeCatalogue, TitlesAndDarkness) {
    const Theme* themes = theme_catalogue();
    EXPECT_STREQ(themes[0].title, "GitHub Dark");
    EXPECT_STREQ(themes[5].title, "Catppuccin Mocha");
    EXPECT_STREQ(themes[11].title, "Solarized Light");
    for (int t = 0; t < theme_count; ++t) {
        SCOPED_TRACE(themes[t].key);
        // Dark themes come first: entries 0 to 8 are dark and those from 9 on are light, so a new
        // dark theme moves this boundary.
        EXPECT_EQ(themes[t].dark, t < 9);
    }
}

} // namespace
