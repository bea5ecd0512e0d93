// The look the sprite tests work their pixels out by hand for: a one-pixel
// border (50, 150, 250), a gradient from 100 to 200 grey, a shadow blur of
// 16 as in the default look and the backdrop (100, 50, 10).
#pragma once

#include "draw/sprites.h"

inline SpriteKey test_face_key(int width, int height, int radius, int shadow_offset,
                               double shadow_alpha) {
    SpriteKey key;
    key.width = width;
    key.height = height;
    key.radius = radius;
    key.border_width = 1;
    key.shadow_offset = shadow_offset;
    key.shadow_blur = 16;
    key.shadow_alpha = shadow_alpha;
    key.top = {100, 100, 100};
    key.bottom = {200, 200, 200};
    key.border = {50, 150, 250};
    key.backdrop = {100, 50, 10};
    return key;
}
