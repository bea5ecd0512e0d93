// Colour, font and width caches and the style sets, against a real X server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "draw/resources.h"
#include "draw/resources_probes.h"
#include "draw/styles.h"
#include "shell/theme.h"
#include "tests/support/run.h"
#include "tests/support/x_client.h"

namespace {

// The suite shares one connection, so cached colours, fonts and widths carry over from test to
// test. The tests therefore compare counter differences, not absolute counts.
class Resources : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        server.keep_connection = true;
        ok = server.start("320x240x24");
    }
    static void TearDownTestSuite() { server.stop(); }
    void SetUp() override { ASSERT_TRUE(ok) << server.error; }
    static Display* display() { return server.display(); }

    static TestDisplay server;
    static bool ok;
};
TestDisplay Resources::server;
bool Resources::ok = false;

std::string self_path() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // readlink does not terminate the string, so the length comes from its result. A failure gives
    // an empty path, which the caller checks.
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

TEST_F(Resources, ColourCacheAllocatesOncePerTripleAndScreen) {
    if (caching_disabled()) GTEST_SKIP() << "QUILLKIT_NO_CACHE bypasses the caches";
    ResourceCounters& counters = resource_counters();
    unsigned long first = pixel_for_rgb(display(), 0, 255, 128, 0);
    // Read after the first call, because that call may either allocate or hit an entry left by an
    // earlier test. From here on every request for the triple must be a hit.
    unsigned long allocations = counters.colour_allocations;
    EXPECT_EQ(pixel_for_rgb(display(), 0, 255, 128, 0), first);
    EXPECT_EQ(pixel_for_rgb(display(), 0, Rgb{255, 128, 0}), first);
    // 255 + 256 = 511 keeps 255 in its low byte, so it must find the same entry.
    EXPECT_EQ(pixel_for_rgb(display(), 0, 255 + 256, 128, 0), first); // only the low 8 bits count
    EXPECT_EQ(counters.colour_allocations, allocations);
    EXPECT_EQ(first, rgb_word(255, 128, 0)); // 0xFF00 still selects the full channel

    // Another connection is another key.
    Display* other = XOpenDisplay(server.server.display_name.c_str());
    ASSERT_NE(other, nullptr);
    // The pixel value is equal because the server is the same, but the entry is not shared: one
    // more allocation is counted.
    EXPECT_EQ(pixel_for_rgb(other, 0, 255, 128, 0), first);
    EXPECT_EQ(counters.colour_allocations, allocations + 1);
    keep_connection_open(other); // see TestDisplay::keep_connection
}

TEST(ColourCache, RefusedColourGivesBlackAndIsAskedAgain) {
    TestDisplay eight_bit;
    eight_bit.keep_connection = true;
    ASSERT_TRUE(eight_bit.start("320x240x8")) << eight_bit.error;
    Display* display = eight_bit.display();
    // With a writable colormap, cells can be claimed privately, and a shared allocation then finds
    // no free one. A TrueColor visual could not be exhausted this way.
    ASSERT_EQ(DefaultVisual(display, 0)->c_class, PseudoColor);
    // Take every free cell of the default colormap as a private cell.
    Colormap map = DefaultColormap(display, 0);
    unsigned long cell;
    int taken = 0;
    while (XAllocColorCells(display, map, False, nullptr, 0, &cell, 1) && taken < 4096) ++taken;
    ASSERT_GT(taken, 0);

    unsigned long before = resource_counters().colour_allocations;
    EXPECT_EQ(pixel_for_rgb(display, 0, 1, 2, 3), BlackPixel(display, 0));
    EXPECT_EQ(pixel_for_rgb(display, 0, 1, 2, 3), BlackPixel(display, 0));
    // Failed attempts are counted too, and the black fallback is not stored, so both calls ask the
    // server. A refusal may be temporary; caching it would keep the colour black for good.
    EXPECT_EQ(resource_counters().colour_allocations, before + 2);
    eight_bit.stop();
}

TEST_F(Resources, FontCacheKeepsLoadsAndRetriesFailures) {
    ResourceCounters& counters = resource_counters();
    unsigned long loads = counters.font_loads;
    unsigned long request = NextRequest(display());
    EXPECT_EQ(font_by_name(display(), ""), nullptr);
    // An empty name is answered locally: no request is sent and no load is counted.
    EXPECT_EQ(NextRequest(display()), request);
    EXPECT_EQ(counters.font_loads, loads);

    XFontStruct* fixed = font_by_name(display(), "fixed");
    ASSERT_NE(fixed, nullptr);
    // Taken after the first lookup, which may or may not have loaded the font. The repeat is tried
    // only with caching on, so the two failed loads below give loads + 2 in either mode.
    loads = counters.font_loads;
    if (!caching_disabled()) {
        EXPECT_EQ(font_by_name(display(), "fixed"), fixed);
        EXPECT_EQ(counters.font_loads, loads);
    }
    EXPECT_EQ(font_by_name(display(), "-no-such-foundry-font-*"), nullptr);
    EXPECT_EQ(font_by_name(display(), "-no-such-foundry-font-*"), nullptr);
    EXPECT_EQ(counters.font_loads, loads + 2);
}

TEST_F(Resources, StyleSetFallsBackToFixedWithoutAMessage) {
    DrawContext context;
    context.display = display();
    // Stdout is captured because the fallback has to be silent, both for a font that does not
    // exist and for an empty name.
    testing::internal::CaptureStdout();
    // All components differ, so swapped arguments would show: the third triple must arrive as the
    // outline and the fourth as the text colour.
    add_style_set(context, "plain", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 6, 1,
                  "-no-such-foundry-font-*");
    add_style_set(context, "unnamed", {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, 6, 1, "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(context.style_sets.size(), 2u);
    XFontStruct* fixed = font_by_name(display(), "fixed");
    ASSERT_NE(fixed, nullptr);
    for (const StyleSet& set : context.style_sets) {
        SCOPED_TRACE(set.name);
        EXPECT_EQ(set.font->fid, fixed->fid);
        EXPECT_TRUE(set.rgb_valid);
        EXPECT_EQ(set.outline_rgb, (Rgb{7, 8, 9}));
        EXPECT_EQ(set.text, rgb_word(10, 11, 12));
    }
}

TEST_F(Resources, StandardSetsFollowTheThemeExceptDark) {
    struct Row {
        const char* theme;
        Rgb background, pressed, outline, text;
    } rows[] = {
        {nullptr, {225, 225, 225}, {120, 120, 120}, {60, 60, 60}, {20, 20, 20}},
        {"github-dark",
         {0x16, 0x1b, 0x22},
         {0x30, 0x36, 0x3d},
         {0xe6, 0xed, 0xf3},
         {0xe6, 0xed, 0xf3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.theme ? row.theme : "no theme");
        const Theme* theme = row.theme ? find_theme(row.theme) : nullptr;
        // Both null or both set: a theme name that is not found stops the test here instead of
        // quietly running the row without a theme.
        ASSERT_EQ(theme == nullptr, row.theme == nullptr);
        DrawContext context;
        context.display = display();
        // A deliberately stale index; adding the standard sets has to put it back to 0.
        context.current = 5;
        add_standard_style_sets(context, theme);
        ASSERT_EQ(context.style_sets.size(), 2u);
        EXPECT_EQ(context.current, 0);
        const StyleSet& standard = context.style_sets[0];
        const StyleSet& dark = context.style_sets[1];
        EXPECT_EQ(standard.name, "default");
        EXPECT_EQ(standard.background_rgb, row.background);
        EXPECT_EQ(standard.pressed_background_rgb, row.pressed);
        EXPECT_EQ(standard.outline_rgb, row.outline);
        EXPECT_EQ(standard.text_rgb, row.text);
        EXPECT_EQ(standard.background,
                  rgb_word(row.background.red, row.background.green, row.background.blue));
        EXPECT_EQ(dark.name, "dark");
        // Checked in both rows with the same values, so the theme must not reach this set.
        EXPECT_EQ(dark.background_rgb, (Rgb{45, 45, 48}));
        EXPECT_EQ(dark.text_rgb, (Rgb{240, 240, 240}));
        for (const StyleSet* set : {&standard, &dark}) {
            EXPECT_NE(set->font, nullptr);
            EXPECT_EQ(set->corner_radius, 6);
            EXPECT_EQ(set->line_width, 1);
        }
    }
}

TEST_F(Resources, TextWidthMeasuresOncePerFontAndText) {
    // Without a font each byte counts 8 pixels: 6 x 8 = 48.
    EXPECT_EQ(text_width(nullptr, "Top N:"), 48);
    EXPECT_EQ(text_width(nullptr, ""), 0);
    XFontStruct* fixed = font_by_name(display(), "fixed");
    XFontStruct* wide = font_by_name(display(), "9x15");
    ASSERT_NE(fixed, nullptr);
    ASSERT_NE(wide, nullptr);
    const char* text = "List processes";
    // The reference comes straight from Xlib; 14 is the byte length of the text.
    int expected = XTextWidth(fixed, text, 14);
    EXPECT_EQ(text_width(fixed, text), expected);
    EXPECT_EQ(text_width(wide, text), XTextWidth(wide, text, 14));
    // If both fonts gave the same width, the checks above could not show that the font is part of
    // the cache key.
    EXPECT_NE(expected, XTextWidth(wide, text, 14));
    if (caching_disabled()) return;
    unsigned long measures = resource_counters().width_measures;
    EXPECT_EQ(text_width(fixed, text), expected);
    EXPECT_EQ(resource_counters().width_measures, measures);
}

TEST_F(Resources, TextWidthCacheEmptiesPast8193Entries) {
    if (caching_disabled()) GTEST_SKIP() << "QUILLKIT_NO_CACHE bypasses the caches";
    XFontStruct* font = font_by_name(display(), "fixed");
    ASSERT_NE(font, nullptr);
    int fresh = 0;
    // The running number makes every text new, so each call adds an entry. The loop below stops
    // when the size is 1, which means that the latest call found the cache empty or emptied it
    // first; the limit of 20000 keeps it from running forever.
    auto add_fresh = [&] { text_width(font, "entry " + std::to_string(++fresh)); };
    // Start from a cache that has just been emptied, whatever ran before.
    do add_fresh();
    while (text_width_cache_size() != 1 && fresh < 20000);
    ASSERT_EQ(text_width_cache_size(), 1u);
    // Starting at 1, the loop adds 8192 entries to the one already there, which makes 8193. Only
    // the next new text finds the cache too large, empties it and remains as its sole entry.
    for (int i = 1; i < 8193; ++i) add_fresh();
    EXPECT_EQ(text_width_cache_size(), 8193u);
    unsigned long measures = resource_counters().width_measures;
    // Looks up the newest text again: a hit on a full cache must neither measure nor empty it.
    text_width(font, "entry " + std::to_string(fresh)); // a hit adds nothing
    EXPECT_EQ(text_width_cache_size(), 8193u);
    EXPECT_EQ(resource_counters().width_measures, measures);
    add_fresh();
    EXPECT_EQ(text_width_cache_size(), 1u);
}

// Run by CacheSwitch.OnlyExactOnOrOneBypasses in a fresh process per value of
// QUILLKIT_NO_CACHE; it also holds when run on its own.
TEST_F(Resources, CacheSwitchCountsFollowTheDecision) {
    const char* value = std::getenv("QUILLKIT_NO_CACHE");
    // Copied because setenv may invalidate the text that getenv returned. Further down, value is
    // only tested for null.
    std::string saved = value ? value : "";
    bool disabled = caching_disabled();
    EXPECT_EQ(disabled, no_cache_requested(value));
    // The decision is taken once.
    setenv("QUILLKIT_NO_CACHE", disabled ? "0" : "1", 1);
    // The variable now says the opposite of what was decided, yet the answer must not change. Its
    // former state is then restored, including the case of being unset.
    EXPECT_EQ(caching_disabled(), disabled);
    if (value)
        setenv("QUILLKIT_NO_CACHE", saved.c_str(), 1);
    else
        unsetenv("QUILLKIT_NO_CACHE");

    // A copy, while after below is a reference to the live counters, so the differences cover just
    // the two rounds of the loop.
    ResourceCounters before = resource_counters();
    for (int i = 0; i < 2; ++i) {
        pixel_for_rgb(display(), 0, 12, 34, 56);
        XFontStruct* font = font_by_name(display(), "fixed");
        ASSERT_NE(font, nullptr);
        text_width(font, "cache switch");
        if (disabled) XFreeFont(display(), font); // not cached, so it is ours
    }
    const ResourceCounters& after = resource_counters();
    unsigned long colours = after.colour_allocations - before.colour_allocations;
    unsigned long fonts = after.font_loads - before.font_loads;
    unsigned long widths = after.width_measures - before.width_measures;
    // The parent test searches the output for this line, so its wording must match the deltas
    // listed there.
    std::printf("cache deltas: %lu %lu %lu\n", colours, fonts, widths);
    if (disabled) {
        // Two rounds with three lookups each, none of them cached.
        EXPECT_EQ(colours + fonts + widths, 6u);
    } else {
        // At most one, not exactly one: an earlier test in the same process may already have
        // cached the entry. In a fresh process each count is 1.
        EXPECT_LE(colours, 1u);
        EXPECT_LE(fonts, 1u);
        EXPECT_LE(widths, 1u);
    }
}

// Caching is decided once per process, so each value needs a process of its own. That also starts
// with empty caches, which makes the counts exact: 2 of each when bypassed, 1 of each when cached.
TEST(CacheSwitch, OnlyExactOnOrOneBypasses) {
    struct Row {
        const char* value; // null: unset
        const char* deltas;
    } rows[] = {
        {"on", "cache deltas: 2 2 2"},    {"1", "cache deltas: 2 2 2"},
        {"ON", "cache deltas: 1 1 1"},    {"0", "cache deltas: 1 1 1"},
        {"", "cache deltas: 1 1 1"},      {"yes", "cache deltas: 1 1 1"},
        {nullptr, "cache deltas: 1 1 1"},
    };
    std::string self = self_path();
    ASSERT_FALSE(self.empty());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value ? row.value : "(unset)");
        RunOptions options;
        // The null row removes the variable explicitly, so a value set for the parent cannot reach
        // the child.
        if (row.value)
            options.set_env.push_back({"QUILLKIT_NO_CACHE", row.value});
        else
            options.unset_env.push_back("QUILLKIT_NO_CACHE");
        // Starts this same test binary again. The filter limits it to the one test; without it the
        // child would run this test too and start further children.
        RunResult run = run_program(
            {self, "--gtest_filter=Resources.CacheSwitchCountsFollowTheDecision"}, options);
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // The exit code is not enough, since by default a filter that matches nothing also ends
        // with 0. The printed line proves that the test ran and shows which way it decided.
        EXPECT_NE(run.out.find(row.deltas), std::string::npos) << run.out;
    }
}
