// Writing a report file so that whoever reads its directory sees the old
// file or the new one, never a part of either: the bytes go to a new hidden
// file beside it, reach the disk, and that file is renamed over the old one.
// Nothing at the path is ever followed: what is renamed over is the name
// itself, so a symlink there is replaced, never the file it points to.
#pragma once

#include <string>
#include <string_view>

// Makes data the whole content of path. "-" and "/dev/stdout" are standard
// output itself and "/dev/stderr" standard error: written to the
// descriptor, nothing opened or renamed. An existing character device, FIFO
// or socket is written in place (opened under the rules of
// shell/path_open.h, without blocking: a FIFO without a reader is ENXIO)
// and never replaced; a block device is refused (refused_not_regular), a
// directory with EISDIR. Anything else at path, a symlink included, is
// replaced. The new file gets an existing regular file's permission bits
// (and, for root, its owner and group), else mode 0644 less the umask.
// Parent directories are not created. 0 on success, else the errno or
// refusal of the step that failed (see path_open_reason): then no temporary
// file is left behind and an existing file is untouched.
int replace_file_whole(const std::string& path, std::string_view data);
// The standard stream path stands for (1 or 2), or -1 when it names a file.
int standard_stream_of(const std::string& path);
