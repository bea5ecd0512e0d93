// Writing a report file so that whoever reads its directory sees the old
// file or the new one, never a part of either: the bytes go to a new hidden
// file beside it, reach the disk, and that file is renamed over the old one.
#pragma once

#include <string>
#include <string_view>

// Makes data the whole content of path. An existing path that is not a
// regular file (a device such as /dev/null, a FIFO) is written to directly
// and never replaced; a directory is refused with EISDIR; a symlink is
// followed, so the file it names is replaced and the link stays. Parent
// directories are not created. The new file gets mode 0644 less the umask.
// 0 on success, else the errno of the step that failed: then no temporary
// file is left behind and an existing file is untouched.
int replace_file_whole(const std::string& path, std::string_view data);
