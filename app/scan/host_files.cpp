#include "app/scan/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "app/scan/proc_texts.h"
#include "shell/close_fd.h"

namespace {

// The text of a small file, at most the buffer's size; empty when unreadable.
std::string_view read_small_file(const std::string& path, char (&text)[128]) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    ssize_t got;
    do {
        got = read(fd, text, sizeof text);
    } while (got < 0 && errno == EINTR);
    close_fd(fd);
    return got > 0 ? std::string_view(text, static_cast<std::size_t>(got)) : std::string_view();
}

} // namespace

void read_host_files(const char* proc_root, HostFiles& files) {
    files = HostFiles{};
    char text[128]; // "allocated free max" is three numbers of at most 19 digits
    const std::string fs = std::string(proc_root) + "/sys/fs/";
    long long value = 0;
    if (parse_file_nr(read_small_file(fs + "file-nr", text), value)) files.open = value;
    if (parse_file_max(read_small_file(fs + "file-max", text), value)) files.max = value;
}
