// What both CSV logs share below their formats: looking at an existing file
// before anything is opened for writing, and appending whole rows to it.
// Internal to the shell's two logs (shell/event_log.h, shell/console_log.h).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// A log file open for appending whole rows.
struct LogSink {
    int fd = -1;      // O_APPEND descriptor, -1 when closed
    std::string path; // as given by the user, for messages
    std::string
        pending; // owed ahead of the next row: "\n" after a partial line, a new file's header
};

// An existing log file is looked at under the rules of shell/path_open.h,
// never blocked on: a FIFO, a socket, a block device or a directory is
// refused, and so is what another user planted in a shared directory,
// before a byte of it is read. A character device (a terminal, /dev/null)
// keeps no rows to check a header against: it is written as it is, with
// the header first, and never read.
struct LogFileStart {
    bool exists = false;           // the path names something (a symlink is followed)
    bool regular = false;          // ... a regular file or character device the log may use
    bool character_device = false; // ... a character device: nothing was read
    int refusal = 0;               // else why not: refused_not_regular or refused_not_owned
    int read_error = 0;            // errno when a regular file's start could not be read
    dev_t device = 0;              // the file that was read, which the open for appending
    ino_t inode = 0;               // ... must find again
    std::string head;              // its first bytes, enough for a header line and its end
    bool needs_newline = false;    // the last byte is not "\n": a partial last line
};

LogFileStart read_log_file_start(const std::string& path);

// The file has a first line (it exists and is not empty).
bool has_first_line(const LogFileStart& start);
// The first line is exactly `header` followed by "\n", "\r\n" or the end of
// the file.
bool first_line_matches(const LogFileStart& start, std::string_view header);
// The first line as a refusal message quotes it: up to its "\n", without a
// final "\r", control bytes shown as "?".
std::string quoted_first_line(const LogFileStart& start);

// Opens path for appending (created when missing), under the same rules,
// and checks it is the file start was read from; when another took its
// place meanwhile, start is read again. pending is set from what the file
// held. 0, or the errno or refusal (see path_open_reason); EAGAIN when the
// file kept changing or no longer suits header.
int open_log_sink(LogSink& sink, const std::string& path, LogFileStart& start,
                  const std::string& header);
// Appends what is pending and row (which ends in "\n") with one write where
// the kernel takes it whole. 0, or the errno of the failure; a failed row is
// cut off the file again, so it never holds half a row.
int append_log_row(LogSink& sink, std::string_view row);
void close_log_sink(LogSink& sink);
