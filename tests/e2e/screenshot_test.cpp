// Screenshots and the event log of the fdcensus window, end to end: the real
// binary on its own Xvfb display, with --screenshot, --logging and signals,
// and the files it leaves behind read back (the PNG through libpng).
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <png.h>

#include "tests/support/fdcensus_window.h"
#include "tests/support/run.h"

namespace {

const std::string log_header = "timestamp,app,event,tcp_sockets,udp_sockets";

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    std::uint32_t at(int x, int y) const {
        const std::uint8_t* p = &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
        return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
    }
};

bool decode_png(const std::string& path, Decoded& decoded) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    decoded.width = int(image.width);
    decoded.height = int(image.height);
    decoded.rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr) != 0;
}

int count_events(const std::vector<std::string>& rows, const std::string& event) {
    int count = 0;
    for (const std::string& row : rows)
        if (row.find(",fdcensus," + event + ",") != std::string::npos) ++count;
    return count;
}

bool is_character_device(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

class ScreenshotEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(start_test_display(display, "1280x1024x24", &error)) << error;
    }

    // The binary with the options only, on the test display, with the
    // toolkit's variables cleared, in a fresh working directory.
    RunResult run(const std::vector<std::string>& args) {
        RunOptions options;
        options.set_env = {{"DISPLAY", display.server.display_name}};
        options.unset_env = {"QUILLKIT_THEME", "QUILLKIT_RENDER_MODE", "QUILLKIT_ROUNDED",
                             "QUILLKIT_NO_CACHE", "QUILLKIT_FRAME_TRACE"};
        options.working_directory = dir.path;
        options.timeout_ms = 60000;
        return run_fdcensus(args, options);
    }

    std::string in_dir(const std::string& name) const { return dir.path + "/" + name; }

    TestDisplay display;
    TempDir dir;
};

TEST_F(ScreenshotEndToEnd, ScreenshotIsTheSettledWindow) {
    const RunResult result = run({"--theme", "nord", "--screenshot", "out/shot.png"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "screenshot written to out/shot.png\n");
    Decoded shot;
    ASSERT_TRUE(decode_png(in_dir("out/shot.png"), shot));
    EXPECT_EQ(shot.width, 760);
    EXPECT_EQ(shot.height, 560);
    EXPECT_EQ(shot.at(0, 0), 0x2e3440u);
    EXPECT_EQ(shot.at(759, 0), 0x2e3440u);
}

TEST_F(ScreenshotEndToEnd, QuietWritesTheFileSilently) {
    const RunResult result = run({"--quiet", "--screenshot", "shot.png"});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    struct stat info;
    ASSERT_EQ(stat(in_dir("shot.png").c_str(), &info), 0);
    EXPECT_GT(info.st_size, 760 * 560 * 3);
}

TEST_F(ScreenshotEndToEnd, FailuresEndWithStatusOne) {
    struct Row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Row> rows = {
        {{"--screenshot", "/dev/full"}, "error: cannot write screenshot /dev/full\n"},
        // Wider than the screen: the server refuses to read the part that
        // lies off-screen.
        {{"--geometry", "1400x300", "--screenshot", "wide.png"}, "error: XGetImage failed\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[row.args.size() - 1]);
        const RunResult result = run(row.args);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, row.err);
    }
    EXPECT_TRUE(is_character_device("/dev/full"));
    struct stat info;
    EXPECT_NE(stat(in_dir("wide.png").c_str(), &info), 0);
}

TEST_F(ScreenshotEndToEnd, SamplesUntilTheScreenshotThenShutdown) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult result =
        run({"--screenshot", "shot.png", "--logging", "logs/run.csv", "--interval", "0.5"});
    const double ran_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "screenshot written to shot.png\n");
    const std::vector<std::string> rows = split_lines(read_file(in_dir("logs/run.csv")));
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front(), log_header);
    const int samples = count_events(rows, "sample");
    // Samples at 0, 0.5, 1.0 and 1.5 s come before the 2 s settle delay; on a
    // loaded machine the first frame may come later, and sampling goes on
    // until it has, one row per half second of the run at the most. A busy
    // host may hold the sampler back a second, never the whole delay.
    EXPECT_GE(samples, 2);
    EXPECT_LE(samples, 1 + static_cast<int>(ran_seconds / 0.5));
    EXPECT_EQ(samples + 2, int(rows.size()));
    EXPECT_EQ(count_events(rows, "shutdown"), 1);
    EXPECT_NE(rows.back().find(",fdcensus,shutdown,,"), std::string::npos) << rows.back();
}

TEST_F(ScreenshotEndToEnd, ForeignLogHeaderIsRefused) {
    const std::string foreign = "timestamp,app,event,tcp_established\nsome row\n";
    write_file(in_dir("run.csv"), foreign);
    const RunResult result = run({"--logging", "run.csv"});
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "error: logging file run.csv exists with different header "
                          "'timestamp,app,event,tcp_established', expected '" +
                              log_header + "'; refusing to append/truncate\n");
    EXPECT_EQ(read_file(in_dir("run.csv")), foreign);
}

TEST_F(ScreenshotEndToEnd, EveryEndWritesOneShutdownRow) {
    struct Row {
        const char* what;
        int signal; // 0: the window manager's close request
    };
    const Row rows[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"close request", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = in_dir(std::string("log-") + row.what + ".csv");
        FdcensusWindow app;
        ASSERT_TRUE(launch_fdcensus_window(display, app, {"--logging", path, "--interval", "60"}));
        // The first row shows the handlers are in place.
        ASSERT_TRUE(
            wait_until([&] { return count_events(split_lines(read_file(path)), "sample") >= 1; }));
        if (row.signal != 0) {
            kill(app.process.pid, row.signal);
            EXPECT_EQ(app.process.wait_exit(30000), 0);
        } else {
            EXPECT_EQ(close_fdcensus_window(display, app), 0);
        }
        const std::vector<std::string> lines = split_lines(read_file(path));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], log_header);
        EXPECT_EQ(count_events(lines, "sample"), 1);
        EXPECT_NE(lines[2].find(",fdcensus,shutdown,,"), std::string::npos) << lines[2];
    }
}

// Xlib ends the program with its own message when the server goes away;
// the exit handlers still give the log its shutdown row.
TEST_F(ScreenshotEndToEnd, LostServerEndsWithStatusOneAndTheShutdownRow) {
    const std::string path = in_dir("gone.csv");
    FdcensusWindow app;
    ASSERT_TRUE(launch_fdcensus_window(display, app, {"--logging", path, "--interval", "60"}));
    ASSERT_TRUE(
        wait_until([&] { return count_events(split_lines(read_file(path)), "sample") >= 1; }));
    // The test's own connection goes first, or Xlib would end the test too.
    XCloseDisplay(display.client.display);
    display.client.display = nullptr;
    stop_xvfb(display.server);
    EXPECT_EQ(app.process.wait_exit(30000), 1);
    EXPECT_NE(app.process.err().find("X connection to "), std::string::npos) << app.process.err();
    const std::vector<std::string> lines = split_lines(read_file(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(",fdcensus,shutdown,,"), std::string::npos) << lines[2];
}

} // namespace
