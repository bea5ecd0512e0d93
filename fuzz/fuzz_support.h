// What the fuzz targets share: a check that aborts, so that libFuzzer keeps
// the input and prints the stack; a scratch file for code that reads or
// writes a path; and a reader that takes bytes off the front of an input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

// checks

// Written to descriptor 2 directly: a target may point the stderr stream at
// /dev/null to keep the product's own messages out of libFuzzer's output.
[[noreturn]] inline void fuzz_failure(const char* condition, const char* file, int line) {
    dprintf(STDERR_FILENO, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

#define FUZZ_REQUIRE(condition)                                                                    \
    ((condition) ? void(0) : fuzz_failure(#condition, __FILE_NAME__, __LINE__))

// the scratch file

// Made once per process with mkstemp in /tmp and unlinked at once; the code
// under test opens it by its /proc/self/fd path, so no run, not even one
// that crashed, leaves a file behind.
struct ScratchFile {
    int fd = -1;
    std::string path; // "/proc/self/fd/N"
};

inline ScratchFile make_scratch_file() {
    char name[] = "/tmp/fdcensus-fuzz-XXXXXX";
    ScratchFile file;
    file.fd = mkstemp(name);
    if (file.fd < 0) fuzz_failure("mkstemp in /tmp", __FILE_NAME__, __LINE__);
    unlink(name);
    file.path = "/proc/self/fd/" + std::to_string(file.fd);
    return file;
}

// Replaces the whole content with bytes.
inline void rewrite_scratch_file(const ScratchFile& file, std::span<const std::uint8_t> bytes) {
    FUZZ_REQUIRE(ftruncate(file.fd, 0) == 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written =
            pwrite(file.fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        FUZZ_REQUIRE(written > 0);
        done += static_cast<std::size_t>(written);
    }
}

// reading an input

// Bytes in order; past the end every byte reads as 0, so a decoder never has
// to check before it takes one.
struct InputBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;

    bool done() const { return at >= size; }
    std::uint8_t take() { return at < size ? data[at++] : 0; }
    int take16() { return take() << 8 | take(); }
    std::span<const std::uint8_t> rest() const { return {data + at, size - at}; }
};
