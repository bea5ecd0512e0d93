// Button behaviour: arm on a primary press, click on a release inside, and
// Return or space once focused.
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

#include <X11/keysym.h>

std::unique_ptr<Button> create_button(std::string_view text, int x, int width) {
    auto button = std::make_unique<Button>();
    attach_widget(*button, "GtkButton");
    button->left = x;
    button->top = 140;
    button->right = x + width;
    button->bottom = 174;
    button->text = text;
    return button;
}

void Button::click() {
    if (response_id != 0) {
        activated = true;
        last_response = response_id;
    }
    if (on_click) on_click();
}

bool Button::press(int x, int y, int button) {
    if (!accept_primary_press(*this, x, y, button)) return false;
    pressed = true;
    return true;
}

bool Button::release(int x, int y, int button) {
    if (!pressed || button != primary_button) return false;
    pressed = false;
    // Releasing outside cancels the press, but the caller still redraws to
    // take the pressed face away.
    if (!visible || !contains(x, y)) return true;
    click();
    return true;
}

bool Button::key(int keysym, const char* /*bytes*/) {
    if (!accepts_keys(*this)) return false;
    if (keysym != XK_Return && keysym != XK_space) return false;
    click();
    return true;
}
