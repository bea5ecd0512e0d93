// Client-side rendering of a rounded face with its border band and shadow,
// in a transparent form (straight alpha) and an opaque one over a backdrop.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "draw/rounded.h"
#include "draw/sprites.h"
#include "shell/theme.h"

namespace {

// Walks every pixel of the face plus its margin. Pixels deep inside take the row's gradient colour
// directly; the rest turn a signed distance into coverage, border tint and shadow alpha. One loop
// serves both forms, and the pixel function passed to it decides whether an edge becomes straight
// alpha or is mixed into a backdrop. Coordinates x and y count from the face's corner and go
// negative in the margin, while sx and sy index the sprite.
uint32_t pack(int alpha, int red, int green, int blue) {
    return (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(red) << 16) |
           (static_cast<uint32_t>(green) << 8) | static_cast<uint32_t>(blue);
}

int channel(const Rgb& c, int i) {
    return i == 0 ? c.red : i == 1 ? c.green : c.blue;
}

// Does not clamp t: callers keep it within 0..1, since a result outside 0..255 would be cut by the
// cast.
Rgb mix(const Rgb& from, const Rgb& to, double t) {
    auto one = [&](int i) {
        double a = channel(from, i);
        return static_cast<uint8_t>(round_half_away(a + (channel(to, i) - a) * t));
    };
    return Rgb{one(0), one(1), one(2)};
}

// Signed distance from the pixel centre to the rounded rectangle of the face:
// negative inside, positive outside.
double face_distance(double x, double y, double w, double h, double r) {
    // Symmetry folds all four corners into one. For a 20 by 20 face with r 4, pixel (0, 10) gives
    // qx 3.5 and qy -5.5, so the distance is 3.5 - 4 = -0.5; pixel (-1, 10) gives 0.5.
    double qx = std::fabs(x + 0.5 - w / 2) - (w / 2 - r);
    double qy = std::fabs(y + 0.5 - h / 2) - (h / 2 - r);
    double ox = std::max(qx, 0.0);
    double oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

double shadow_alpha_at(const SpriteKey& key, int x, int y) {
    if (key.shadow_alpha <= 0) return 0;
    double d = face_distance(x, y - key.shadow_offset, key.width, key.height, key.radius);
    double blur = key.shadow_blur > 0 ? key.shadow_blur : 1;
    // The fade is centred on the shadow's edge and spans blur pixels. With blur 8, d = -4 gives
    // full strength, d = 4 none, and d = 2 gives s = 0.25 and k = 0.15625. The minimum blur of 1
    // avoids a division by zero.
    double s = 0.5 - d / blur;
    double k = s >= 1 ? 1 : s > 0 ? s * s * (3 - 2 * s) : 0;
    return key.shadow_alpha * k;
}

std::vector<Rgb> row_colours(const SpriteKey& key, int sprite_height, int margin) {
    std::vector<Rgb> rows(static_cast<std::size_t>(sprite_height));
    for (int j = 0; j < sprite_height; ++j) {
        // Rows in the margin lie outside 0..1 and are clamped to the end colours; a one-row face
        // would divide by zero, so it takes the top colour.
        double t = key.height < 2 ? 0 : double(j - margin) / (key.height - 1);
        rows[static_cast<std::size_t>(j)] = mix(key.top, key.bottom, std::clamp(t, 0.0, 1.0));
    }
    return rows;
}

// True only where coverage is full and the border has no weight, because such pixels skip both
// calculations. Loosening a bound would leave square corners or gaps in the border.
bool in_interior(const SpriteKey& key, int x, int y) {
    int r = key.radius, b = key.border_width, w = key.width, h = key.height;
    return r < x && x < w - r - 1 && b < x && x < w - b - 1 && b < y && y < h - b - 1;
}

// What a non-interior pixel is made of: its coverage by the face, the face
// colour there and the shadow's alpha beneath it.
struct EdgePixel {
    double coverage;
    Rgb face;
    double shadow;
};

EdgePixel edge_pixel(const SpriteKey& key, int x, int y, const Rgb& row) {
    double d = face_distance(x, y, key.width, key.height, key.radius);
    // Coverage is capped at 1 but goes negative outside the face, so both pixel functions test for
    // 0 or less before using it.
    EdgePixel p{std::min(0.5 - d, 1.0), row, shadow_alpha_at(key, x, y)};
    int b = key.border_width;
    // The tint grows outwards across the band: with b = 2, d = -1.5 gives 0.25 of the border
    // colour and d = -0.5 gives 0.75.
    if (b > 0 && d > -b) p.face = mix(row, key.border, std::clamp((d + b) / b, 0.0, 1.0));
    return p;
}

Sprite empty_sprite(const SpriteKey& key) {
    Sprite sprite;
    sprite.margin = sprite_margin(key);
    sprite.width = std::max(key.width + 2 * sprite.margin, 0);
    sprite.height = std::max(key.height + 2 * sprite.margin, 0);
    sprite.pixels.assign(static_cast<std::size_t>(sprite.width) * sprite.height, 0);
    return sprite;
}

uint32_t rgba_pixel(const EdgePixel& p) {
    if (p.coverage <= 0) return p.shadow <= 0 ? 0 : pack(round_half_away(255 * p.shadow), 0, 0, 0);
    // The face over its black shadow, un-premultiplied.
    double c = p.coverage;
    // Coverage is above 0 here, so the division by a is defined. With c = 0.5 and shadow 0.5, a is
    // 0.75 and a red of 150 is stored as 100, which blending scales back.
    double a = p.shadow * (1 - c) + c;
    auto ch = [&](int i) { return round_half_away(channel(p.face, i) * c / a); };
    return pack(round_half_away(255 * a), ch(0), ch(1), ch(2));
}

uint32_t opaque_pixel(const EdgePixel& p, const Rgb& backdrop) {
    int shadowed[3];
    for (int i = 0; i < 3; ++i) {
        double v = channel(backdrop, i);
        // Darkens the backdrop first, then lays the face over it: backdrop 200 under shadow 0.25
        // becomes 150, and a face of 250 at half coverage gives 200.
        shadowed[i] = round_half_away(v - v * p.shadow);
    }
    if (p.coverage <= 0) return pack(0, shadowed[0], shadowed[1], shadowed[2]);
    auto ch = [&](int i) {
        return round_half_away(shadowed[i] + (channel(p.face, i) - shadowed[i]) * p.coverage);
    };
    return pack(0, ch(0), ch(1), ch(2));
}

template <typename PixelFn>
Sprite render(const SpriteKey& key, int interior_alpha, PixelFn pixel_fn) {
    Sprite sprite = empty_sprite(key);
    std::vector<Rgb> rows = row_colours(key, sprite.height, sprite.margin);
    for (int sy = 0; sy < sprite.height; ++sy) {
        const Rgb& row = rows[static_cast<std::size_t>(sy)];
        uint32_t interior = pack(interior_alpha, row.red, row.green, row.blue);
        uint32_t* out = &sprite.pixels[static_cast<std::size_t>(sy) * sprite.width];
        int y = sy - sprite.margin;
        for (int sx = 0; sx < sprite.width; ++sx) {
            int x = sx - sprite.margin;
            out[sx] = in_interior(key, x, y) ? interior : pixel_fn(edge_pixel(key, x, y, row));
        }
    }
    return sprite;
}

// Shrinks the box to the pixels with an alpha above 0: a shadow fades out
// well inside the margin, and what lies beyond it need not be read back.
void find_visible_box(Sprite& sprite) {
    int left = sprite.width, top = sprite.height, right = 0, bottom = 0;
    for (int y = 0; y < sprite.height; ++y) {
        const uint32_t* row = &sprite.pixels[static_cast<std::size_t>(y) * sprite.width];
        for (int x = 0; x < sprite.width; ++x) {
            if ((row[x] >> 24) == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x + 1);
            top = std::min(top, y);
            bottom = y + 1;
        }
    }
    // With no visible pixel, left and top still hold their starting values of width and height, so
    // they are reset to make the box all zeros.
    if (right == 0) left = top = 0;
    sprite.visible_left = left;
    sprite.visible_top = top;
    sprite.visible_right = right;
    sprite.visible_bottom = bottom;
}

} // namespace

int sprite_margin(const SpriteKey& key) {
    // Must exceed the shadow's reach, offset plus half the blur, or the fade is cut off: offset 3
    // and blur 8 give 13 where the shadow ends by 7.
    return key.shadow_alpha > 0 ? std::abs(key.shadow_offset) + key.shadow_blur + 2 : 2;
}

Sprite render_sprite_rgba(const SpriteKey& key) {
    Sprite sprite = render(key, 255, rgba_pixel);
    find_visible_box(sprite);
    return sprite;
}

Sprite render_sprite_opaque(const SpriteKey& key) {
    Sprite sprite =
        render(key, 0, [&](const EdgePixel& p) { return opaque_pixel(p, key.backdrop); });
    // Set by hand because the alpha is 0 throughout this form, so a search by alpha would find an
    // empty box.
    sprite.visible_right = sprite.width;
    sprite.visible_bottom = sprite.height;
    return sprite;
}
