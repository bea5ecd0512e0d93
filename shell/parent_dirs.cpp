// Directory creation ahead of a file that is about to be written (logs and
// screenshots). Failures are deliberately silent: the open of the file itself
// is what reports a problem, with the file's own path in the message.
#include <sys/stat.h>

#include "shell/parent_dirs.h"

namespace {

void make_directory(const std::string& prefix) {
    if (prefix.empty() || prefix == ".") return;
    mkdir(prefix.c_str(), 0777); // the umask decides the final bits
}

} // namespace

void create_parent_directories(const std::string& path) {
    std::string::size_type last_slash = path.rfind('/');
    if (last_slash == std::string::npos || last_slash == 0) return;

    std::string prefix;
    for (std::string::size_type i = 0; i < last_slash; ++i) {
        if (path[i] == '/') {
            make_directory(prefix);
            prefix += '/';
        } else {
            prefix += path[i];
        }
    }
    make_directory(prefix);
}
