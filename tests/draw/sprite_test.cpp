// The sprite renderers and the sprite cache, checked against pixels worked
// out by hand. No server.
#include <gtest/gtest.h>

#include "draw/resources.h"
#include "draw/sprites.h"
#include "tests/draw/sprite_keys.h"

namespace {

// A 20x10 face, radius 4, one-pixel border, gradient 100 -> 200 grey, border
// (50, 150, 250). Shadow offset 6 and blur 16 as in the default look.
SpriteKey small_key(double shadow_alpha) {
    return test_face_key(20, 10, 4, 6, shadow_alpha);
}

// Pixel at face coordinates (x, y).
uint32_t face_pixel(const Sprite& sprite, int x, int y) {
    return sprite.at(x + sprite.margin, y + sprite.margin);
}

} // namespace

TEST(Sprite, SizeAndMarginFollowTheShadow) {
    SpriteKey key = small_key(0);
    Sprite flat = render_sprite_rgba(key);
    EXPECT_EQ(flat.margin, 2);
    EXPECT_EQ(flat.width, 24);
    EXPECT_EQ(flat.height, 14);
    key.shadow_alpha = 0.09;
    Sprite shadowed = render_sprite_rgba(key);
    EXPECT_EQ(shadowed.margin, 24); // 6 + 16 + 2
    EXPECT_EQ(shadowed.width, 68);
    EXPECT_EQ(shadowed.height, 58);
    key.shadow_offset = -6;
    EXPECT_EQ(sprite_margin(key), 24);
    Sprite opaque = render_sprite_opaque(key);
    EXPECT_EQ(opaque.width, 68);
    EXPECT_EQ(opaque.height, 58);
}

namespace {

// One pixel of a sprite worked out by hand.
struct PixelCase {
    double shadow_alpha;
    int x, y;
    uint32_t expected;
    const char* why;
};

} // namespace

TEST(Sprite, TransparentPixelsMatchHandWork) {
    const PixelCase rows[] = {
        // Row 3: t = 3/9, 100 + 33.3 = 133 (0x85); interior shortcut, opaque.
        {0, 10, 3, 0xff858585, "interior"},
        {0.5, 10, 3, 0xff858585, "interior over a shadow"},
        // (0,0): qx = qy = 3.5, d = 4.95 - 4 = 0.95, coverage below 0.
        {0, 0, 0, 0x00000000, "corner outside the radius"},
        // (10,0): qx = -5.5, qy = 3.5, d = -0.5, c = 1, u = 0.5:
        // 100 + (50 - 100) / 2 = 75, 125, 175.
        {0, 10, 0, 0xff4b7daf, "border band on the top edge"},
        // (1,1): qx = qy = 2.5, d = sqrt(12.5) - 4 = -0.4645, c = 0.9645,
        // u = 0.5355 over row 111: 78, 132, 185; alpha 255c = 245.9 -> 246.
        {0, 1, 1, 0xf64e84b9, "anti-aliased corner"},
        // (10,-1): d = 0.5, c = 0, no shadow.
        {0, 10, -1, 0x00000000, "just above the face"},
        // (10,12) shifted up by 6 to (10,6): qy = 0.5, d = -3.5,
        // s = 0.5 + 3.5/16 = 0.71875, k = s^2 (3 - 2s) = 0.80719, a = 0.4036:
        // black at 255a = 102.9 -> 103.
        {0.5, 10, 12, 0x67000000, "shadow below the face"},
        // Far outside the blur: no shadow at all.
        {0.5, -20, -20, 0x00000000, "corner of the margin"},
    };
    for (const PixelCase& row : rows) {
        SCOPED_TRACE(row.why);
        Sprite sprite = render_sprite_rgba(small_key(row.shadow_alpha));
        EXPECT_EQ(face_pixel(sprite, row.x, row.y), row.expected);
    }
}

TEST(Sprite, OpaquePixelsComposeOverTheBackdrop) {
    const PixelCase rows[] = {
        {0.5, 10, 3, 0x00858585, "interior keeps the row colour"},
        // Backdrop (100, 50, 10) darkened by a = 0.4036: 59.6, 29.8, 5.96.
        {0.5, 10, 12, 0x003c1e06, "shadowed backdrop below"},
        {0, 0, 0, 0x0064320a, "corner outside: plain backdrop"},
        {0, 10, 0, 0x004b7daf, "border band fully covered"},
        // (1,1), c = 0.9645 over the backdrop: 100 + (78 - 100) c = 78.8,
        // 50 + 82c = 129.1, 10 + 175c = 178.8.
        {0, 1, 1, 0x004f81b3, "anti-aliased corner"},
    };
    for (const PixelCase& row : rows) {
        SCOPED_TRACE(row.why);
        Sprite sprite = render_sprite_opaque(small_key(row.shadow_alpha));
        EXPECT_EQ(face_pixel(sprite, row.x, row.y), row.expected);
    }
}

TEST(Sprite, GradientRunsFromTopToBottomRow) {
    Sprite sprite = render_sprite_rgba(small_key(0));
    // Rows 2 and 7: 100 + 22.2 = 122 and 100 + 77.8 = 178 (interior columns).
    EXPECT_EQ(face_pixel(sprite, 10, 2), 0xff7a7a7au);
    EXPECT_EQ(face_pixel(sprite, 10, 7), 0xffb2b2b2u);
    SpriteKey one_row = small_key(0);
    one_row.height = 1; // t is 0 for every row
    one_row.radius = 0;
    one_row.border_width = 0;
    Sprite line = render_sprite_rgba(one_row);
    EXPECT_EQ(face_pixel(line, 10, 0), 0xff646464u);
}

TEST(SpriteCache, RendersOncePerKeyAndEmptiesPastTheBound) {
    SpriteKey key = small_key(0);
    key.width = 7;
    key.height = 5;
    key.radius = 1;
    EXPECT_EQ(cached_sprite(key).width, 11); // rendered now or by an earlier test
    unsigned long renders = resource_counters().sprite_renders;
    EXPECT_EQ(cached_sprite(key).pixels, render_sprite_rgba(key).pixels);
    EXPECT_EQ(resource_counters().sprite_renders, renders);

    // Fill with fresh keys until the cache has just been emptied, then count.
    key.top = {1, 2, 3};
    int fresh = 0;
    auto add_fresh = [&] {
        key.shadow_blur = ++fresh;
        cached_sprite(key);
    };
    do add_fresh();
    while (sprite_cache_size() != 1 && fresh < 3000);
    ASSERT_EQ(sprite_cache_size(), 1u);
    for (std::size_t i = 1; i < sprite_cache_limit + 1; ++i) add_fresh();
    EXPECT_EQ(sprite_cache_size(), 1025u);
    add_fresh();
    EXPECT_EQ(sprite_cache_size(), 1u);
}

TEST(SpriteKeyHash, EveryFieldTakesPart) {
    SpriteKey base = small_key(0.5);
    SpriteKeyHash hash;
    SpriteKey changed[11];
    for (SpriteKey& key : changed) key = base;
    changed[0].width++;
    changed[1].height++;
    changed[2].radius++;
    changed[3].border_width++;
    changed[4].shadow_offset++;
    changed[5].shadow_blur++;
    changed[6].shadow_alpha = 0.25;
    changed[7].top.red++;
    changed[8].bottom.green++;
    changed[9].border.blue++;
    changed[10].backdrop.red++;
    for (int i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(changed[i] == base);
        EXPECT_NE(hash(changed[i]), hash(base));
    }
}
