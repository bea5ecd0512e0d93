/*
 * Keeps long user-visible texts as strings that are built on first use and then returned by
 * reference. The usage text embeds the common options block by calling its function, so a change
 * to the block reaches both. Blanks and line ends are part of the expected bytes, so the literals
 * must not be reflowed.
 */
#include "tests/support/expected_texts.h"

// clang-format off
const std::string& common_options_block() {
    // Each description starts after 25 characters, and the continuation line under --render-mode
    // is indented to the same place.
    static const std::string text =
        "common options:\n"
        "  --help                 show this help and exit 0 (no GUI)\n"
        "  --version              print app name + version and exit 0\n"
        "  --theme <name>         color theme (bare --theme lists themes, exit 0)\n"
        "  --theme=<name>         same; QUILLKIT_THEME env fallback, CLI wins\n"
        "  --geometry WxH         window size, 200x150..7680x4320\n"
        "  --fullscreen           fullscreen window\n"
        "  --screenshot FILE.png  capture own window after settle, then exit\n"
        "  --verbose / --quiet    log verbosity\n"
        "  --render-mode MODE     immediate|dirty|retained (default retained;\n"
        "                         QUILLKIT_RENDER_MODE env fallback)\n"
        "  --prerender            retained + warm caches on first frame\n";
    return text;
}

const std::string& fdcensus_usage_text() {
    // Adjacent literals are joined before any + applies, so the sum is literal, block, literal,
    // and the std::string in the middle is what makes + work. The block thus lands between the app
    // options line and the two logging lines, which keep its column of 25 characters.
    static const std::string text =
        "usage: fdcensus [common options] [app options]\n"
        "app options: --logic --selftest --top --warn --kinds --limits --json --prometheus --output --watch --rounds --scan --states --owner --cmdline --user --name --pid --group --sort --catch (common options come first; --logic ... is verbatim)\n" +
        common_options_block() +
        "  --logging FILE.csv     CSV log (append; header timestamp,app,event,tcp_sockets,udp_sockets)\n"
        "  --interval SECONDS     logging sample interval (default 5, must be > 0)\n";
    return text;
}

const std::string& theme_list_text() {
    // Nine dark themes come before three light ones. Names are padded to 21 characters after two
    // blanks: github-dark is followed by ten blanks, catppuccin-mocha by five.
    static const std::string text =
        "Available themes (--theme <name> or QUILLKIT_THEME=<name>):\n"
        "  github-dark          GitHub Primer dark; most-installed VS Code color theme family. (dark)\n"
        "  one-dark             Atom One Dark blue-grey dark theme. (dark)\n"
        "  dracula              Dark purple-grey with candy-bright pink, purple, green and cyan. (dark)\n"
        "  monokai              Sublime-era olive-black with hot pink, lime and orange. (dark)\n"
        "  tokyo-night          Deep blue-black city-night palette with neon blue and violet. (dark)\n"
        "  catppuccin-mocha     Soothing pastel dark flavour of Catppuccin. (dark)\n"
        "  nord                 Arctic north-bluish polar-night and frost palette. (dark)\n"
        "  solarized-dark       CIELAB-designed low-contrast teal-on-navy classic. (dark)\n"
        "  gruvbox-dark         Warm retro-groove browns, cream, mustard and orange. (dark)\n"
        "  github-light         GitHub Primer light; familiar white and blue-grey. (light)\n"
        "  catppuccin-latte     Pastel light flavour of Catppuccin. (light)\n"
        "  solarized-light      Ink-on-cream Solarized counterpart sharing the accent set. (light)\n";
    return text;
}
// clang-format on
