// Drawing engine: the layer between the widgets and Xlib.
// Owns the process-wide rounded look and the render mode; later sections add
// the resource caches and styles, the sprite renderer, text fitting and the
// shape operations. Callers own the display, the window and the GC.
#pragma once

#include "shell/theme.h"

// rounded look

struct RoundedStyle {
    bool enabled = false;             // the anti-aliased look is switched on
    double radius_scale_large = 1.1;  // shapes >= 90 px high or >= 300 px wide
    double radius_scale_small = 0.5;  // all other shapes
    double inset_scale = 0.9;         // font-height metric -> horizontal text inset
    int metric_floor = 16;            // lower bound of the font-height metric, px
    int border_width = 1;             // border band at the sprite edge, px
    int shadow_offset = 6;            // downward shadow offset, px
    int shadow_blur = 16;             // soft shadow edge, px
    double shadow_strength = 0.45;    // 0.45 dark themes, 0.18 light ones
    double highlight = 0.07;          // top colour: fraction toward white
    double shade = 0.05;              // bottom colour: fraction toward black
    Rgb backdrop = {13, 17, 23};      // assumed behind a sprite that cannot be read back
};

// The program-wide record; written once by apply_theme_style.
RoundedStyle& rounded_style();
// Switches the look on for a theme, unless QUILLKIT_ROUNDED is "0" or "off".
void apply_theme_style(const Theme* theme);
// Enabled and QUILLKIT_ROUNDED (read on every call) is not "0" or "off".
bool rounding_active();

// render mode

enum class RenderMode : int { immediate = 0, dirty = 1, retained = 2 };

// The program-wide mode, taken from QUILLKIT_RENDER_MODE on first use; the
// option parser writes through the reference.
RenderMode& render_mode();
