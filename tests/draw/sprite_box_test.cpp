// The visible box of a sprite: compose reads back and puts back only this
// part, so a pixel with any alpha outside it would never reach the window.
// No server.
#include <gtest/gtest.h>

#include <string>

#include "draw/sprites.h"
#include "tests/draw/sprite_keys.h"

namespace {

// Alpha is the top byte, and even alpha 1 counts as visible. This fits only the RGBA form: the
// opaque form keeps that byte at 0.
bool visible(const Sprite& sprite, int x, int y) {
    return (sprite.at(x, y) >> 24) != 0;
}

bool row_has_visible(const Sprite& sprite, int y, int left, int right) {
    for (int x = left; x < right; ++x)
        if (visible(sprite, x, y)) return true;
    return false;
}

bool column_has_visible(const Sprite& sprite, int x, int top, int bottom) {
    for (int y = top; y < bottom; ++y)
        if (visible(sprite, x, y)) return true;
    return false;
}

} // namespace

// Two checks together pin the box exactly: nothing visible lies outside it, and each of its four
// edge lines holds a visible pixel. The first alone would accept a box that is too large, the
// second one that is too small.
TEST(SpriteVisibleBox, HoldsEveryVisiblePixelAndNoSpareEdge) {
    struct Row {
        SpriteKey key;
        const char* why;
    } rows[] = {
        {test_face_key(20, 10, 4, 6, 0), "no shadow"},
        {test_face_key(20, 10, 4, 6, 0.09), "light theme shadow"},
        {test_face_key(170, 34, 8, 6, 0.45), "button face, dark theme"},
        {test_face_key(720, 298, 18, 6, 0.225), "report view face"},
        {test_face_key(40, 30, 8, -6, 0.45), "shadow above the face"},
        {test_face_key(3, 3, 1, 6, 0.45), "smallest face drawn"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const Sprite sprite = render_sprite_rgba(row.key);
        const int left = sprite.visible_left, top = sprite.visible_top;
        const int right = sprite.visible_right, bottom = sprite.visible_bottom;
        // Right and bottom are exclusive, and the box may not be empty. The edge checks rely on
        // this when they read row bottom - 1 and column right - 1.
        ASSERT_TRUE(0 <= left && left < right && right <= sprite.width);
        ASSERT_TRUE(0 <= top && top < bottom && bottom <= sprite.height);
        for (int y = 0; y < sprite.height; ++y) {
            for (int x = 0; x < sprite.width; ++x) {
                const bool inside = x >= left && x < right && y >= top && y < bottom;
                // FAIL leaves the test at the first stray pixel, so a wrong box gives one message
                // and not thousands.
                if (!inside && visible(sprite, x, y))
                    FAIL() << "visible pixel outside the box at " << x << "," << y;
            }
        }
        // For the 20x10 face without a shadow the margin is 2, so the box is columns 2 to 21 and
        // rows 2 to 11 of a 24x14 sprite.
        EXPECT_TRUE(row_has_visible(sprite, top, left, right));
        EXPECT_TRUE(row_has_visible(sprite, bottom - 1, left, right));
        EXPECT_TRUE(column_has_visible(sprite, left, top, bottom));
        EXPECT_TRUE(column_has_visible(sprite, right - 1, top, bottom));
        // The margin's outer pixels are transparent in every look, so there
        // is always something left out.
        EXPECT_LT((right - left) * (bottom - top), sprite.width * sprite.height);
    }
}

// Here the face and shadow are already blended over the backdrop, so the corners carry colour too
// and must be part of the box.
TEST(SpriteVisibleBox, OpaqueFormCoversTheWholeSprite) {
    const Sprite opaque = render_sprite_opaque(test_face_key(170, 34, 8, 6, 0.45));
    EXPECT_EQ(opaque.visible_left, 0);
    EXPECT_EQ(opaque.visible_top, 0);
    EXPECT_EQ(opaque.visible_right, opaque.width);
    EXPECT_EQ(opaque.visible_bottom, opaque.height);
}
