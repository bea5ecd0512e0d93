// The process-wide rounded look and the switch that turns it on.
#include <cstdlib>
#include <cstring>

#include "draw/rounded.h"
#include "shell/theme.h"

namespace {

// Holds the style record that drawing reads; apply_theme_style fills it, and rounding_active also
// reads the environment again on each call.
bool rounded_env_off() {
    const char* value = std::getenv("QUILLKIT_ROUNDED");
    return value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "off") == 0);
}

} // namespace

RoundedStyle& rounded_style() {
    static RoundedStyle style;
    return style;
}

void apply_theme_style(const Theme* theme) {
    if (!theme || rounded_env_off()) return;
    RoundedStyle& style = rounded_style();
    // Back to the defaults first, so no value from an earlier theme survives a switch.
    style = RoundedStyle{};
    style.enabled = true;
    style.shadow_strength = theme->dark ? 0.45 : 0.18;
    style.backdrop = theme->colours[window_background];
}

bool rounding_active() {
    return rounded_style().enabled && !rounded_env_off();
}
