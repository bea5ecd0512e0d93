// For tests: what the shape operations remember between two calls, declared
// apart from draw/shapes.h (the pattern of draw/compose_timers.h).
#pragma once

// The last fill, so an outline of the same rectangle right after an
// anti-aliased fill can skip itself (the sprite carries its border).
struct RememberedFill {
    bool anti_aliased = false;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};
RememberedFill& remembered_fill();
