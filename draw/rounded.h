// The anti-aliased rounded look: its program-wide metrics, the switch that
// turns it on for a theme, and the rounding arithmetic every face and inset
// shares. Sprites and composing (draw/sprites.h, draw/compose.h) draw it.
#pragma once

#include "shell/theme.h"

// the look

struct RoundedStyle {
    bool enabled = false;            // the anti-aliased look is switched on
    double radius_scale_large = 1.1; // shapes >= 90 px high or >= 300 px wide
    double radius_scale_small = 0.5; // all other shapes
    double inset_scale = 0.9;        // font-height metric -> horizontal text inset
    int metric_floor = 16;           // lower bound of the font-height metric, px
    int border_width = 1;            // border band at the sprite edge, px
    int shadow_offset = 6;           // downward shadow offset, px
    int shadow_blur = 16;            // soft shadow edge, px
    double shadow_strength = 0.45;   // 0.45 dark themes, 0.18 light ones
    double highlight = 0.07;         // top colour: fraction toward white
    double shade = 0.05;             // bottom colour: fraction toward black
    Rgb backdrop = {13, 17, 23};     // assumed behind a sprite that cannot be read back
};

// The program-wide record; written once by apply_theme_style.
RoundedStyle& rounded_style();
// Switches the look on for a theme, unless QUILLKIT_ROUNDED is "0" or "off".
void apply_theme_style(const Theme* theme);
// Enabled and QUILLKIT_ROUNDED (read on every call) is not "0" or "off".
bool rounding_active();

// metrics

// Nearest integer, halves away from zero: the rounding of all colour and
// metric arithmetic.
int round_half_away(double value);

// The font-height metric raised to metric_floor and capped at 40.
int clamped_metric(int font_height);

// Radius for a face: the metric times the large or small scale, limited to
// half the smaller side and to at least 0.
int corner_radius_for(int width, int height, int font_height);
