// Both CSV logs append rows to files that other programs may also know of,
// on disks that may fill up. So an existing path is looked at with stat
// before anything opens it (a FIFO would block an open for reading forever),
// every row is written with one write() and checked, and a row the disk took
// only part of is cut off again instead of staying behind torn.
#include "shell/log_file.h"
#include "shell/logs.h"
#include "shell/text_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Enough for either header, its line end and then some.
constexpr std::size_t head_size = 4096;

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads up to `size` bytes at `offset`; 0 or the errno.
int read_at(int fd, std::string& into, std::size_t size, off_t offset) {
    into.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            pread(fd, into.data() + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    into.resize(done);
    return 0;
}

int read_regular_start(const std::string& path, LogFileStart& start) {
    // O_NONBLOCK: should the path have become a FIFO since the stat, the
    // open returns at once and the fstat below refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = fstat(fd, &info) == 0 ? 0 : errno;
    if (error == 0) start.regular = S_ISREG(info.st_mode);
    if (error == 0 && start.regular) error = read_at(fd, start.head, head_size, 0);
    if (error == 0 && start.regular && info.st_size > 0) {
        std::string last;
        error = read_at(fd, last, 1, info.st_size - 1);
        start.needs_newline = error == 0 && last != "\n";
    }
    close_fd(fd);
    return error;
}

std::string_view first_line(const LogFileStart& start) {
    const std::string_view head(start.head);
    return head.substr(0, head.find('\n'));
}

ssize_t write_some(int fd, const char* bytes, std::size_t size) {
    while (true) {
        const ssize_t written = write(fd, bytes, size);
        if (written >= 0 || errno != EINTR) return written;
    }
}

// After `written` bytes of a failed row went in: cut them off again, unless
// someone else appended after them. False when they stay.
bool cut_back(int fd, std::size_t written) {
    if (written == 0) return true;
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat info {};
    if (end < 0 || fstat(fd, &info) != 0 || info.st_size != end) return false;
    return ftruncate(fd, end - static_cast<off_t>(written)) == 0;
}

} // namespace

LogFileStart read_log_file_start(const std::string& path) {
    LogFileStart start;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return start; // missing: the open for appending tells
    start.exists = true;
    start.regular = S_ISREG(info.st_mode);
    if (!start.regular) return start;
    start.read_error = read_regular_start(path, start);
    return start;
}

bool has_first_line(const LogFileStart& start) {
    return start.exists && !start.head.empty();
}

bool first_line_matches(const LogFileStart& start, std::string_view header) {
    const std::string_view head(start.head);
    if (head.substr(0, header.size()) != header) return false;
    const std::string_view rest = head.substr(header.size());
    return rest.empty() || rest.substr(0, 1) == "\n" || rest.substr(0, 2) == "\r\n";
}

std::string quoted_first_line(const LogFileStart& start) {
    std::string_view line = first_line(start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string quoted(line);
    for (char& c : quoted) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control_byte(byte)) c = '?';
    }
    return quoted;
}

int open_log_sink(LogSink& sink, const std::string& path, const LogFileStart& start,
                  const std::string& header) {
    close_log_sink(sink);
    // O_NONBLOCK for the same reason as the read: a FIFO put in place since
    // the check must not block the open.
    int fd =
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return errno;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close_fd(fd);
        return EINVAL;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    sink.fd = fd;
    sink.path = path;
    sink.pending.clear();
    if (start.needs_newline) sink.pending = "\n";
    if (!has_first_line(start)) sink.pending += header + "\n";
    return 0;
}

std::string log_open_reason(int error) {
    return error == EINVAL ? "not a regular file" : std::strerror(error);
}

int append_log_row(LogSink& sink, std::string_view row) {
    if (sink.fd < 0) return EBADF;
    const std::string text = sink.pending + std::string(row);
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = write_some(sink.fd, text.data() + written, text.size() - written);
        if (now <= 0) {
            const int error = now < 0 ? errno : EIO;
            // A row that stays torn is at least ended, so the next row that
            // gets in starts on a line of its own.
            if (!cut_back(sink.fd, written)) sink.pending = "\n" + sink.pending;
            return error;
        }
        written += static_cast<std::size_t>(now);
    }
    sink.pending.clear();
    return 0;
}

void close_log_sink(LogSink& sink) {
    close_fd(sink.fd);
}
