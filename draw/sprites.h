// Sprites: a rounded face with its border and soft shadow rendered into
// 32-bit pixels, once per distinct look, and kept in a bounded cache so that
// a steady frame renders none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/theme.h"

// sprites

// Everything that decides a sprite's pixels.
struct SpriteKey {
    int width = 0;           // face width, px
    int height = 0;          // face height, px
    int radius = 0;          // at most half the smaller side
    int border_width = 0;    // RoundedStyle::border_width
    int shadow_offset = 0;   // RoundedStyle::shadow_offset
    int shadow_blur = 0;     // RoundedStyle::shadow_blur
    double shadow_alpha = 0; // shadow factor times RoundedStyle::shadow_strength
    Rgb top;                 // gradient colour of the first face row
    Rgb bottom;              // gradient colour of the last face row
    Rgb border;              // colour of the border band
    Rgb backdrop;            // assumed behind the face when it cannot be read back
    friend bool operator==(const SpriteKey&, const SpriteKey&) = default;
};

struct SpriteKeyHash {
    std::size_t operator()(const SpriteKey& key) const;
};

// Row-major 32-bit pixels: alpha 24..31 (straight, 0 transparent; always 0
// in the opaque form), red 16..23, green 8..15, blue 0..7. The face's
// top-left pixel sits at (margin, margin).
struct Sprite {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    int margin = 0;
    // The box holding every pixel that is not fully transparent, in sprite
    // pixels, right and bottom exclusive; all 0 when there is none. The
    // opaque form's box is the whole sprite.
    int visible_left = 0;
    int visible_top = 0;
    int visible_right = 0;
    int visible_bottom = 0;
    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// |shadow offset| + shadow blur + 2 with a shadow, else 2.
int sprite_margin(const SpriteKey& key);

// The transparent form, blended over what the drawable shows.
Sprite render_sprite_rgba(const SpriteKey& key);
// The opaque form over the key's backdrop, for drawables that cannot be read.
Sprite render_sprite_opaque(const SpriteKey& key);

// sprite cache

// Emptied when a new sprite is added to a cache already holding more.
constexpr std::size_t sprite_cache_limit = 1024;
// The cached sprite of the key, rendered on a miss. The reference stays
// valid until the next call.
const Sprite& cached_sprite(const SpriteKey& key);
std::size_t sprite_cache_size();
