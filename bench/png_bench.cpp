// The cost of a screenshot, each part beside its floor: the checksums beside
// zlib's crc32 and adler32 (values must agree), PNG encoding beside a memcpy
// of the same pixel bytes and beside a plain write of them to the same file,
// and the capture of a painted window on an Xvfb of its own, split into the
// server's read-back, the conversion to RGB and the settle pause.
//   png_bench [ROUNDS]   (default 7; every figure is the median of ROUNDS)
// Files go to /dev/null, /dev/shm when it is a tmpfs, and $TMPDIR (or /tmp).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "shell/capture.h"
#include "shell/png.h"
#include "shell/png_probes.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Shared by all the timings: median_time reads it on each call, so main sets it from the command
// line before the first benchmark runs. It must stay at least 1, because the median of an empty
// list would index outside it.
int rounds = 7;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median seconds of one call over the rounds.
double median_time(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(seconds_since(start));
    }
    // Sorting is needed to pick the middle. With 7 rounds the result is times[3]; with 4 it is the
    // mean of times[1] and times[2], so one slow round does not move the figure much.
    std::sort(times.begin(), times.end());
    std::size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

double mb_per_s(std::size_t bytes, double seconds) {
    // Decimal megabytes: 99532800 bytes in 0.01 s give about 9953 MB/s.
    return bytes / seconds / 1e6;
}

// Deterministic bytes that no step can predict or skip.
Bytes pattern_bytes(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::uint8_t& byte : bytes) {
        // The unsigned product wraps modulo 2^32, so the same seed gives the same bytes on each
        // run. From seed 99 the first state is 1873839200.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after very short
        // periods. State 1873839200 shifted right is 28592, whose low byte is 176.
        byte = std::uint8_t(seed >> 16);
    }
    return bytes;
}

// One line: time, throughput and, when a floor is given, the time as a
// multiple of the floor's.
void print_row(const std::string& what, std::size_t bytes, double seconds, double floor_seconds = 0,
               const char* floor_name = "") {
    std::printf("  %-46s %9.2f ms %9.0f MB/s", what.c_str(), seconds * 1e3,
                mb_per_s(bytes, seconds));
    // The default floor of 0 means there is nothing to compare with, which also keeps the division
    // away from zero.
    if (floor_seconds > 0)
        std::printf("  %6.2fx the time of %s", seconds / floor_seconds, floor_name);
    std::printf("\n");
}

void print_time(const std::string& what, double seconds, double floor_seconds = 0,
                const char* floor_name = "") {
    // The empty 14-wide field takes the place of print_row's throughput ("%9.0f MB/s" is 14
    // characters), so the ratios line up in both kinds of row.
    std::printf("  %-46s %9.2f ms %14s", what.c_str(), seconds * 1e3, "");
    if (floor_seconds > 0)
        std::printf("  %6.2fx the time of %s", seconds / floor_seconds, floor_name);
    std::printf("\n");
}

// Returns false so that a caller can report and give up in one statement, "return fail(...)".
bool fail(const char* what) {
    std::fprintf(stderr, "png_bench: %s\n", what);
    return false;
}

// checksums

struct ChecksumTimes {
    // Seconds for all the repeats of one round together, not for a single call.
    double crc = 0, adler = 0;
};

bool time_checksums(std::span<const std::uint8_t> data, int repeats, ChecksumTimes& ours,
                    ChecksumTimes& zlib, ChecksumTimes& portable) {
    // The expected values are computed once, outside the timing. CRC-32 starts from 0 and Adler-32
    // from 1, and the timed calls below must start from the same values to agree.
    const std::uint32_t zlib_crc = crc32(0, data.data(), data.size());
    const std::uint32_t zlib_adler = adler32(1, data.data(), data.size());
    bool same = true;
    auto repeat = [&](auto sum, std::uint32_t expected) {
        // sum and expected are parameters of repeat, gone once it returns, so the returned closure
        // copies them; same and repeats belong to time_checksums and outlive the timing.
        return [&, sum, expected] {
            // Comparing each result also puts it to use, so the work cannot be dropped as dead.
            // After a first mismatch the && skips further sums; those short times are not printed,
            // because time_checksums then returns false.
            for (int i = 0; i < repeats; ++i) same = same && sum() == expected;
        };
    };
    ours.crc = median_time(repeat([&] { return crc32_update(0, data); }, zlib_crc));
    zlib.crc = median_time(
        repeat([&] { return std::uint32_t(crc32(0, data.data(), data.size())); }, zlib_crc));
    portable.crc = median_time(repeat([&] { return crc32_update_portable(0, data); }, zlib_crc));
    ours.adler = median_time(repeat([&] { return adler32_update(1, data); }, zlib_adler));
    zlib.adler = median_time(
        repeat([&] { return std::uint32_t(adler32(1, data.data(), data.size())); }, zlib_adler));
    portable.adler =
        median_time(repeat([&] { return adler32_update_portable(1, data); }, zlib_adler));
    return same || fail("a checksum differs from zlib's");
}

bool bench_checksums(const char* title, std::size_t size, int repeats) {
    Bytes data = pattern_bytes(size, 99);
    ChecksumTimes ours, zlib, portable;
    if (!time_checksums(data, repeats, ours, zlib, portable)) return false;
    // Throughput counts the bytes of all repeats: 256 KiB 400 times is 104857600 bytes, close to
    // the 99.5 MB of the in-memory run.
    std::size_t bytes = size * std::size_t(repeats);
    std::printf("%s\n", title);
    print_row("crc32_update", bytes, ours.crc, zlib.crc, "zlib");
    print_row("zlib crc32", bytes, zlib.crc);
    print_row("crc32_update_portable", bytes, portable.crc, zlib.crc, "zlib");
    print_row("adler32_update", bytes, ours.adler, zlib.adler, "zlib");
    print_row("zlib adler32", bytes, zlib.adler);
    print_row("adler32_update_portable", bytes, portable.adler, zlib.adler, "zlib");
    // A ratio of speeds, so zlib's time is on top: 10 ms for zlib against 5 ms here prints 2.00x,
    // while the rows above show times and would say 0.50x.
    std::printf("  CRC-32 + Adler-32: %.2fx zlib's speed (portable forms %.2fx)\n\n",
                (zlib.crc + zlib.adler) / (ours.crc + ours.adler),
                (zlib.crc + zlib.adler) / (portable.crc + portable.adler));
    return true;
}

// PNG encoding

std::string filesystem_name(const std::string& dir) {
    struct statfs info;
    if (statfs(dir.c_str(), &info) != 0) return "?";
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x01021994:
        return "tmpfs";
    case 0xEF53:
        return "ext4";
    case 0x794C7630:
        return "overlayfs";
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    }
    // A type not listed above is printed as its raw number, so the row still tells filesystems
    // apart.
    char hex[32];
    std::snprintf(hex, sizeof hex, "fs 0x%lx", static_cast<unsigned long>(info.f_type));
    return hex;
}

struct Target {
    std::string label; // what the row says
    std::string path;
};

std::vector<Target> write_targets() {
    std::vector<Target> targets = {{"/dev/null (encoding only)", "/dev/null"}};
    // Without a tmpfs there the row is left out, as its label would be untrue.
    if (filesystem_name("/dev/shm") == "tmpfs")
        targets.push_back({"file on /dev/shm (tmpfs)", "/dev/shm/png_bench.png"});
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the path would begin at the root directory.
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    targets.push_back(
        {"file in " + dir + " (" + filesystem_name(dir) + ", no fsync)", dir + "/png_bench.png"});
    return targets;
}

// What storing the bytes costs by itself: one write of the raw pixels,
// truncating the previous file as the PNG writer's "wb" does.
bool write_plain(const std::string& path, std::span<const std::uint8_t> bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    // write may store fewer bytes than asked, so the loop moves on by what was taken. An error or
    // a zero return leaves left above 0, which makes the result false.
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= std::size_t(n);
    }
    // close comes first in the condition so that the descriptor is released even after a short
    // write.
    return close(fd) == 0 && left == 0;
}

// A memcpy into pages touched for the first time, as an image-sized buffer
// allocated per screenshot would be.
double time_memcpy_fresh(std::span<const std::uint8_t> pixels) {
    return median_time([&] {
        // Mapping inside the timed work gives each round untouched pages, so the figure includes
        // the page faults as well as the mmap and munmap calls.
        void* fresh = mmap(nullptr, pixels.size(), PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) return;
        std::memcpy(fresh, pixels.data(), pixels.size());
        munmap(fresh, pixels.size());
    });
}

bool bench_png(std::size_t width, std::size_t height) {
    Bytes pixels = pattern_bytes(width * height * 3, std::uint32_t(width));
    // Filling the buffer with ones touches its pages now, which keeps page faults out of the
    // memcpy time used as the floor for all the rows below.
    Bytes copy(pixels.size(), 1); // pre-faulted
    const std::size_t bytes = pixels.size();
    double copy_time = median_time([&] { std::memcpy(copy.data(), pixels.data(), bytes); });
    if (copy != pixels) return fail("memcpy went wrong");
    std::printf("PNG of %zux%zu (%.1f MB of pixels)\n", width, height, bytes / 1e6);
    print_row("memcpy into a pre-faulted buffer", bytes, copy_time);
    print_row("memcpy into fresh pages", bytes, time_memcpy_fresh(pixels), copy_time, "memcpy");
    for (const Target& target : write_targets()) {
        bool ok = true;
        double png_time = median_time([&] {
            std::string error;
            // The call stands before "&& ok" so that it runs in each round; the other way round,
            // one failure would skip the later writes and shorten their times.
            ok = write_png_rgb(target.path, width, height, pixels, &error) && ok;
        });
        // Writes to the path the PNG has just used, so both timings meet the same filesystem and
        // an existing file to truncate.
        double plain_time = median_time([&] { ok = write_plain(target.path, pixels) && ok; });
        if (!ok) return fail(("cannot write " + target.path).c_str());
        // The device node must be spared: run as root, unlink would remove /dev/null itself.
        if (target.path != "/dev/null") unlink(target.path.c_str());
        print_row("write_png_rgb to " + target.label, bytes, png_time, copy_time, "memcpy");
        print_row("  one plain write() of the pixels there", bytes, plain_time, copy_time,
                  "memcpy");
        // A difference of two medians, not a timing of its own, so noise can make it slightly off
        // or even negative.
        print_time("  PNG beyond that plain write", png_time - plain_time, copy_time, "memcpy");
    }
    std::printf("\n");
    return true;
}

// window capture

Window painted_window(Display* display, int width, int height, Bytes& expected_rgb) {
    Window window = create_mapped_window(display, 0, 0, width, height, 0);

    // A picture every pixel of which differs from its neighbours.
    XImage* image =
        XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    expected_rgb.assign(std::size_t(width) * height * 3, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* rgb = &expected_rgb[(std::size_t(y) * width + x) * 3];
            // The casts keep the low 8 bits: x=40, y=0 gives 280, stored as 24. At x=10, y=3 the
            // pixel is 73, 9, 9. The "| 1" keeps blue above zero, so no pixel is plain black.
            rgb[0] = std::uint8_t(x * 7 + y);
            rgb[1] = std::uint8_t(y * 3);
            rgb[2] = std::uint8_t(x ^ y) | 1;
            // Packs red into bits 16 to 23, green into 8 to 15 and blue into 0 to 7, so 73, 9, 9
            // becomes 0x490909. This relies on the 24-bit screen bench_captures asks for.
            XPutPixel(image, x, y, static_cast<unsigned long>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]));
        }
    XPutImage(display, window, DefaultGC(display, DefaultScreen(display)), image, 0, 0, 0, 0,
              unsigned(width), unsigned(height));
    XDestroyImage(image);
    // XPutImage is only queued by Xlib; waiting here makes the server handle it before the window
    // is captured.
    XSync(display, False);
    return window;
}

bool bench_capture(Display* display, int width, int height, double pause, const std::string& dir) {
    Bytes expected;
    Window window = painted_window(display, width, height, expected);
    CapturedImage captured;
    std::string error;
    // Checks correctness once before any timing. The pixels kept in captured are written again
    // below to time the PNG step without a capture.
    if (!capture_window_rgb(display, window, 0, 0, captured, &error) || captured.rgb != expected)
        return fail(("capture does not match the painted window: " + error).c_str());

    double read_back = median_time([&] {
        XImage* image =
            XGetImage(display, window, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
        if (image != nullptr) XDestroyImage(image);
    });
    // Includes the settle pause, which is subtracted when the rows are printed.
    double rgb_total = median_time([&] {
        CapturedImage image;
        capture_window_rgb(display, window, 0, 0, image, nullptr);
    });
    const std::string path = dir + "/png_bench_capture.png";
    bool ok = true;
    double png_total =
        median_time([&] { ok = capture_window_png(display, window, 0, 0, path, nullptr) && ok; });
    double write_time = median_time([&] {
        ok = write_png_rgb(path, std::size_t(width), std::size_t(height), captured.rgb, nullptr) &&
             ok;
    });
    unlink(path.c_str());
    // Done before ok is tested, so the window and the file are gone on failure too.
    XDestroyWindow(display, window);
    if (!ok) return fail("capture_window_png failed");

    std::size_t bytes = std::size_t(width) * height * 3;
    std::printf("capture of a %dx%d window\n", width, height);
    print_time("capture_window_png to " + dir + ", all of it", png_total);
    print_time("  without the settle pause", png_total - pause);
    print_time("capture_window_rgb without the settle pause", rgb_total - pause);
    print_row("  XGetImage read-back alone", bytes, read_back);
    // What remains of the RGB capture after taking off the pause and the read-back, each a median
    // from its own rounds.
    print_row("  the rest: sync, attributes, conversion", bytes, rgb_total - pause - read_back);
    print_row("write_png_rgb of the captured pixels to " + dir, bytes, write_time);
    std::printf("\n");
    return true;
}

bool bench_captures() {
    XvfbServer xvfb;
    std::string error;
    Display* display = start_xvfb(xvfb, "1920x1080x24", &error)
                           ? XOpenDisplay(xvfb.display_name.c_str())
                           : nullptr;
    if (display == nullptr) {
        // Also reached when Xvfb started but the display did not open, so the server is not left
        // running.
        stop_xvfb(xvfb);
        return fail("no Xvfb for the capture (install xvfb)");
    }
    // usleep sleeps at least as long as asked, so the real duration is measured and that figure is
    // subtracted, not the nominal one.
    double pause = median_time([] { usleep(capture_pause_us); });
    std::printf("capture settle pause: usleep(%u) takes %.2f ms\n\n", capture_pause_us,
                pause * 1e3);
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    bool ok = bench_capture(display, 760, 560, pause, dir) &&
              bench_capture(display, 1920, 1080, pause, dir);
    // The connection is closed while the server still runs, since XCloseDisplay exchanges requests
    // with it. Both steps follow a failed benchmark as well.
    XCloseDisplay(display);
    stop_xvfb(xvfb);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is no number, so "abc", "0" and "-3" all become one round.
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    std::printf("png_bench: medians of %d rounds; MB = 10^6 bytes of pixels\n\n", rounds);
    // The && chain stops at the first failure, and the exit status is then 1. The captures come
    // last, so a host without Xvfb still gets the checksum and PNG figures.
    bool ok = bench_checksums("checksums over 99.5 MB in memory", 7680 * 4320 * 3, 1) &&
              bench_checksums("checksums over 256 KiB in cache, 400 times", 256 * 1024, 400) &&
              bench_png(1920, 1080) && bench_png(7680, 4320) && bench_captures();
    return ok ? 0 : 1;
}
