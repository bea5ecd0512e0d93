// Writing a whole buffer to a descriptor: the write is repeated after a
// signal (the stop handlers interrupt system calls) and after a short write,
// so a caller never leaves half its bytes behind unless the descriptor
// itself refuses them.
#pragma once

#include <string_view>

// 0 once every byte of data is written, else the errno of the write that
// failed (EIO for one that wrote nothing and gave no error).
int write_all(int fd, std::string_view data);
