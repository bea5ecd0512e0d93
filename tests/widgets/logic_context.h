// Widgets without a server: a DrawContext with no display and no style sets,
// so every widget measures with the empty style (no font, 8 pixels per byte)
// and the plain, unrounded geometry.
#pragma once

// gtest goes first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "draw/rounded.h"
#include "draw/styles.h"
#include "widgets/widgets.h"

class WidgetLogic : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_rounding_ = rounded_style().enabled;
        rounded_style().enabled = false;
        set_widget_context(&context_);
    }
    void TearDown() override {
        set_widget_context(nullptr);
        rounded_style().enabled = saved_rounding_;
    }

    DrawContext context_;
    bool saved_rounding_ = false;
};
