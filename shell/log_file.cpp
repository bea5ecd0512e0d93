// Both CSV logs append rows to files that other programs, and other users,
// may also know of, on disks that may fill up. So a path is opened under the
// rules of shell/path_open.h, first to read its start and then to append
// (nothing blocks, nothing planted in a shared directory is read or
// written, and the file appended to is the one whose header was read),
// every row is written with one write() and checked, and a row the disk took
// only part of is cut off again instead of staying behind torn.
#include "shell/log_file.h"
#include "shell/close_fd.h"
#include "shell/path_open.h"
#include "shell/text_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Enough for either header, its line end and then some.
constexpr std::size_t head_size = 4096;
// Opens for appending that may find another file than the one read.
constexpr int open_attempts = 4;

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

// Reads the start of the file open on fd.
int read_regular_start(int fd, const struct stat& info, LogFileStart& start) {
    start.device = info.st_dev;
    start.inode = info.st_ino;
    int error = read_at(fd, start.head, head_size, 0);
    if (error == 0 && info.st_size > 0) {
        std::string last;
        error = read_at(fd, last, 1, info.st_size - 1);
        start.needs_newline = error == 0 && last != "\n";
    }
    return error;
}

// The file opened for appending is the one whose start was read, or, where
// none was, a file still empty.
bool is_file_read(const LogFileStart& start, const struct stat& opened) {
    if (!start.exists) return opened.st_size == 0;
    return opened.st_dev == start.device && opened.st_ino == start.inode;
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
    PathOpen how;
    how.flags = O_RDONLY;
    how.kind = PathKind::regular_or_device;
    const OpenedPath file = open_path_checked(path, how);
    // Missing, or not even looked at (the directory cannot be searched):
    // the open for appending tells.
    if (file.fd < 0 && (file.error == ENOENT || !file.existed)) return start;
    start.exists = true;
    if (file.error < 0) {
        start.refusal = file.error;
        return start;
    }
    start.regular = true;
    if (file.fd < 0) {
        start.read_error = file.error;
        return start;
    }
    if (S_ISCHR(file.info.st_mode)) {
        start.character_device = true;
        start.device = file.info.st_dev;
        start.inode = file.info.st_ino;
    } else {
        start.read_error = read_regular_start(file.fd, file.info, start);
    }
    close(file.fd);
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

int open_log_sink(LogSink& sink, const std::string& path, LogFileStart& start,
                  const std::string& header) {
    close_log_sink(sink);
    PathOpen how;
    how.flags = O_WRONLY | O_APPEND | O_CREAT;
    how.kind = PathKind::regular_or_device;
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        const OpenedPath file = open_path_checked(path, how);
        if (file.fd < 0) return file.error;
        if (is_file_read(start, file.info)) {
            sink.fd = file.fd;
            sink.path = path;
            sink.pending = start.needs_newline ? "\n" : "";
            if (!has_first_line(start)) sink.pending += header + "\n";
            return 0;
        }
        close(file.fd);
        start = read_log_file_start(path);
        if (start.refusal != 0) return start.refusal;
        if (start.read_error != 0) return start.read_error;
        if (has_first_line(start) && !first_line_matches(start, header)) return EAGAIN;
    }
    return EAGAIN;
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
