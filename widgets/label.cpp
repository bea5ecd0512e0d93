// Label behaviour: creation, marker stripping and line breaking. A label has
// no event handlers; it never consumes an event.
#include "draw/resources.h"
#include "draw/styles.h"
#include "draw/text.h"
#include "shell/theme.h"
#include "widgets/widget_parts.h"
#include "widgets/widgets.h"

// Keeps the caller's text as given, "&" markers included, and derives the shown lines from it on
// each layout_lines call, so a changed text or box needs no separate refresh. Markers go first,
// then lines are filled by measured pixel width. Selection offsets count bytes of the stored text,
// so set_text resets them to -1, which draws no highlight.
std::unique_ptr<Label> create_label(std::string_view text, int y, int width) {
    auto label = std::make_unique<Label>();
    attach_widget(*label, "GtkLabel");
    label->left = 20;
    label->top = y;
    label->right = 20 + width;
    label->bottom = y + 22;
    label->text = text;
    label->insensitive_text = insensitive_text_colour();
    // Not the entry's selection colour: a label highlights with the theme's
    // surface colour, and without a theme with a darker blue (160, 190, 230).
    label->selection_colour = theme_colour_or(surface, Rgb{160, 190, 230});
    return label;
}

void Label::set_text(std::string_view new_text) {
    text = new_text;
    selection_start = -1;
    selection_end = -1;
}

// A lone "&" is dropped and a doubled one leaves one, so "&Save && E&xit" gives "Save & Exit"; a
// lone one at the end vanishes.
std::string strip_mnemonics(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            shown += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '&') {
            shown += '&';
            ++i;
        }
    }
    return shown;
}

std::vector<std::string> Label::layout_lines(const StyleSet& style) const {
    std::string shown = mnemonics ? strip_mnemonics(text) : text;
    if (!wrap) return {shown};
    int available = right - left - 2 * centered_text_inset(style);

    std::vector<std::string> lines;
    std::string current;
    size_t word_start = 0;
    while (true) {
        size_t space = shown.find(' ', word_start);
        size_t word_end = space == std::string::npos ? shown.size() : space;
        std::string_view word(shown.data() + word_start, word_end - word_start);
        // An empty line takes its word unmeasured, so a word wider than the box stays whole on its
        // own line. Leading spaces also vanish here.
        if (current.empty()) {
            current = word;
        } else {
            std::string candidate = current + ' ';
            candidate += word;
            if (text_width(style.font, candidate) <= available) {
                current = std::move(candidate);
            } else {
                lines.push_back(std::move(current));
                current = word;
            }
        }
        if (space == std::string::npos) break;
        word_start = space + 1;
    }
    // The last line is still pending; empty text thus gives one empty line.
    lines.push_back(std::move(current));
    return lines;
}
