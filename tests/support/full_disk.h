// A log file on a nearly full disk: a small tmpfs mounted in a mount
// namespace of the test process's own where the test may create one, else a
// file size limit on the test process and its children. Either way the file
// holds `contents` and takes only what is left of its last page (0 for an
// empty file) before writes fail.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <string>

#include "tests/support/run.h"

struct FullDisk {
    TempDir temp;
    std::string path;           // the file
    std::size_t free_bytes = 0; // what still fits into it
    bool mounted = false;       // a tmpfs is mounted on temp.path
    bool limited = false;       // RLIMIT_FSIZE was lowered instead
    rlimit saved_limit{};

    FullDisk() = default;
    ~FullDisk(); // unmounts or restores the limit
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    // "No space left on device" or "File too large", as the writer will see it.
    std::string reason() const;
};

// The file named `name` holding `contents` (empty: the file does not exist
// yet). False with the reason when neither way works.
bool make_full_disk(FullDisk& disk, const std::string& name, const std::string& contents,
                    std::string* error);
