// The compiled-in theme catalogue, its lookup and its listing.
#include <array>

#include "shell/theme.h"

namespace {

// A catalogue row as written below: colours as 0xRRGGBB, turned into Rgb at
// compile time so the table stays readable.
struct ThemeRow {
    // The three strings are literals with static storage, so copying just their pointers into a
    // Theme is enough and nothing has to be freed.
    const char* key;
    const char* title;
    const char* description;
    // Set by hand in each row; nothing derives it from window_background or checks the two against
    // each other.
    bool dark;
    // Indexed by ThemeRole, so the order of the values in a row is what gives each its meaning. A
    // row with too many values does not compile, but one with too few does, and its last roles
    // become 0x000000.
    uint32_t colours[theme_role_count];
};

// Columns: key, title,
//          description, dark,
//          {window_background, foreground, surface, accent, selection, pressed_face, muted,
//           palette_7 .. palette_12,
//           palette_13 .. palette_17}
// clang-format off
constexpr ThemeRow theme_rows[] = {
    {"github-dark", "GitHub Dark",
     "GitHub Primer dark; most-installed VS Code color theme family.", true,
     {0x0d1117, 0xe6edf3, 0x161b22, 0x2f81f7, 0x1f6feb, 0x30363d, 0x8b949e,
      0x3fb950, 0xd29922, 0xf85149, 0x2f81f7, 0x3fb950, 0xd29922,
      0xf85149, 0xbc8cff, 0x39c5cf, 0xdb6d28, 0xf778ba}},
    {"one-dark", "One Dark",
     "Atom One Dark blue-grey dark theme.", true,
     {0x282c34, 0xabb2bf, 0x21252b, 0x61afef, 0x3e4451, 0x4b5263, 0x828997,
      0x98c379, 0xe5c07b, 0xe06c75, 0x61afef, 0x98c379, 0xe5c07b,
      0xe06c75, 0xc678dd, 0x56b6c2, 0xd19a66, 0xabb2bf}},
    {"dracula", "Dracula",
     "Dark purple-grey with candy-bright pink, purple, green and cyan.", true,
     {0x282a36, 0xf8f8f2, 0x343746, 0xbd93f9, 0x44475a, 0x44475a, 0x6272a4,
      0x50fa7b, 0xf1fa8c, 0xff5555, 0xbd93f9, 0x50fa7b, 0xf1fa8c,
      0xff5555, 0xff79c6, 0x8be9fd, 0xffb86c, 0xf8f8f2}},
    {"monokai", "Monokai",
     "Sublime-era olive-black with hot pink, lime and orange.", true,
     {0x272822, 0xf8f8f2, 0x3e3d31, 0x66d9ef, 0x49483e, 0x75715e, 0xa59f85,
      0xa6e22e, 0xe6db74, 0xf92672, 0x66d9ef, 0xa6e22e, 0xe6db74,
      0xf92672, 0xae81ff, 0xa1efe4, 0xfd971f, 0xf8f8f2}},
    {"tokyo-night", "Tokyo Night",
     "Deep blue-black city-night palette with neon blue and violet.", true,
     {0x1a1b26, 0xc0caf5, 0x24283b, 0x7aa2f7, 0x292e42, 0x3b4261, 0x9aa5ce,
      0x9ece6a, 0xe0af68, 0xf7768e, 0x7aa2f7, 0x9ece6a, 0xe0af68,
      0xf7768e, 0xbb9af7, 0x7dcfff, 0xff9e64, 0x73daca}},
    {"catppuccin-mocha", "Catppuccin Mocha",
     "Soothing pastel dark flavour of Catppuccin.", true,
     {0x1e1e2e, 0xcdd6f4, 0x313244, 0xcba6f7, 0x45475a, 0x585b70, 0xa6adc8,
      0xa6e3a1, 0xf9e2af, 0xf38ba8, 0x89b4fa, 0xa6e3a1, 0xf9e2af,
      0xf38ba8, 0xcba6f7, 0x94e2d5, 0xfab387, 0xf5c2e7}},
    {"nord", "Nord",
     "Arctic north-bluish polar-night and frost palette.", true,
     {0x2e3440, 0xeceff4, 0x3b4252, 0x88c0d0, 0x434c5e, 0x4c566a, 0xd8dee9,
      0xa3be8c, 0xebcb8b, 0xbf616a, 0x88c0d0, 0xa3be8c, 0xebcb8b,
      0xbf616a, 0xb48ead, 0x8fbcbb, 0xd08770, 0x81a1c1}},
    {"solarized-dark", "Solarized Dark",
     "CIELAB-designed low-contrast teal-on-navy classic.", true,
     {0x002b36, 0x93a1a1, 0x073642, 0x268bd2, 0x073642, 0x586e75, 0x839496,
      0x859900, 0xb58900, 0xdc322f, 0x268bd2, 0x859900, 0xb58900,
      0xdc322f, 0x6c71c4, 0x2aa198, 0xcb4b16, 0xd33682}},
    {"gruvbox-dark", "Gruvbox Dark",
     "Warm retro-groove browns, cream, mustard and orange.", true,
     {0x282828, 0xebdbb2, 0x3c3836, 0x83a598, 0x504945, 0x665c54, 0xbdae93,
      0xb8bb26, 0xfabd2f, 0xfb4934, 0x83a598, 0xb8bb26, 0xfabd2f,
      0xfb4934, 0xd3869b, 0x8ec07c, 0xfe8019, 0xebdbb2}},
    {"github-light", "GitHub Light",
     "GitHub Primer light; familiar white and blue-grey.", false,
     {0xffffff, 0x1f2328, 0xf6f8fa, 0x0969da, 0xddf4ff, 0xd0d7de, 0x59636e,
      0x1a7f37, 0x9a6700, 0xcf222e, 0x0969da, 0x1a7f37, 0x9a6700,
      0xcf222e, 0x8250df, 0x1b7c83, 0xbc4c00, 0xbf3989}},
    {"catppuccin-latte", "Catppuccin Latte",
     "Pastel light flavour of Catppuccin.", false,
     {0xeff1f5, 0x4c4f69, 0xe6e9ef, 0x8839ef, 0xccd0da, 0xbcc0cc, 0x5c5f77,
      0x2f8a20, 0xdf8e1d, 0xd20f39, 0x1e66f5, 0x2f8a20, 0xdf8e1d,
      0xd20f39, 0x8839ef, 0x179299, 0xfe640b, 0xea76cb}},
    {"solarized-light", "Solarized Light",
     "Ink-on-cream Solarized counterpart sharing the accent set.", false,
     {0xfdf6e3, 0x586e75, 0xeee8d5, 0x268bd2, 0xeee8d5, 0x93a1a1, 0x657b83,
      0x6b7f00, 0xb58900, 0xdc322f, 0x268bd2, 0x6b7f00, 0xb58900,
      0xdc322f, 0x6c71c4, 0x2aa198, 0xcb4b16, 0xd33682}},
};
// clang-format on

static_assert(sizeof(theme_rows) / sizeof(theme_rows[0]) == theme_count,
              "the catalogue holds exactly theme_count themes");

// Each cast keeps the low eight bits of its shifted value: 0x2f81f7 gives 0x2f, then 0x81 out of
// 0x2f81, then 0xf7. Bits above the lowest 24 are dropped.
constexpr Rgb rgb_from_hex(uint32_t hex) {
    return Rgb{static_cast<uint8_t>(hex >> 16), static_cast<uint8_t>(hex >> 8),
               static_cast<uint8_t>(hex)};
}

// Converts row t into theme t, so the order of theme_rows is also the order of the catalogue and
// of the printed list.
constexpr std::array<Theme, theme_count> build_catalogue() {
    std::array<Theme, theme_count> themes{};
    for (int t = 0; t < theme_count; ++t) {
        const ThemeRow& row = theme_rows[t];
        Theme& theme = themes[t];
        theme.key = row.key;
        theme.title = row.title;
        theme.description = row.description;
        theme.dark = row.dark;
        // Runs over the numbers 0 to 17, which also covers the roles between palette_7 and
        // palette_17 that have no enumerator of their own.
        for (int role = 0; role < theme_role_count; ++role)
            theme.colours[role] = rgb_from_hex(row.colours[role]);
    }
    return themes;
}

// Being constexpr, the table is complete before any code runs, so even another file's static
// initialiser can look up a theme. Pointers to its elements stay valid for the whole run.
constexpr std::array<Theme, theme_count> catalogue = build_catalogue();

} // namespace

// A plain pointer with no lock or atomic: changing it while another thread reads it would be a
// data race. It owns nothing.
const Theme* current_theme = nullptr;

// Points to the first of theme_count adjacent themes. No end marker follows the last one, so
// callers must stop at theme_count.
const Theme* theme_catalogue() {
    return catalogue.data();
}

// Scans in catalogue order, so if two rows shared a key the later one could not be found. The
// comparison covers the full length: "one" does not match "one-dark".
const Theme* find_theme(std::string_view name) {
    // Keeps the rule for the empty name independent of what keys the table holds.
    if (name.empty()) return nullptr;
    // The loop variable has to be a reference, because the address returned must be that of the
    // catalogue's element and not of a copy local to the loop.
    for (const Theme& theme : catalogue)
        if (name == theme.key) return &theme;
    // Null also means "no theme selected" in current_theme, so a caller that wants to report an
    // unknown name has to test the result itself.
    return nullptr;
}

// A failed write shows in the stream's error flag: the program entry checks
// standard output when the run ends, and standard error has no one to tell.
void list_themes(FILE* stream) {
    (void)std::fputs("Available themes (--theme <name> or QUILLKIT_THEME=<name>):\n", stream);
    // Keys are padded to 20 columns to align the descriptions; the longest now,
    // "catppuccin-mocha", takes 16. A longer key than 20 would be printed whole and push its own
    // description to the right.
    for (const Theme& theme : catalogue)
        (void)std::fprintf(stream, "  %-20s %s (%s)\n", theme.key, theme.description,
                           theme.dark ? "dark" : "light");
}
