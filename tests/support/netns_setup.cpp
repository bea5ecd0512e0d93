/*
 * Prepares the calling process's current network namespace and reads other processes' state from
 * /proc. The set-up functions return false as soon as a system call fails, and do not undo what
 * was done before. The two readers work from link targets, and treat a link they cannot read as
 * empty.
 */
#include "tests/support/netns_setup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

bool bring_loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first because SIOCSIFFLAGS writes the whole set; IFF_UP is added
    // to them.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

bool narrow_local_port_range(const char* range) {
    const int fd = open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t length = std::strlen(range);
    const bool written = write(fd, range, length) == static_cast<ssize_t>(length);
    close(fd);
    return written;
}

bool open_bound_udp_sockets(int count) {
    sockaddr_in any{};
    // The port stays zero from the initializer, so the kernel picks a free one for each bind.
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return false;
    }
    return true;
}

std::string namespace_id(const std::string& ns_path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(ns_path.c_str(), target, sizeof target);
    // readlink adds no terminating null, so the length it returns bounds the string.
    return length > 0 ? std::string(target, std::size_t(length)) : std::string();
}

bool count_in_progress(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        // A descriptor closed since the listing gives an empty link, which matches none of the
        // tests below.
        const std::string link = std::filesystem::read_symlink(entry.path(), error).string();
        if (link.find("/net/udp") != std::string::npos ||
            link.find("/net/tcp") != std::string::npos)
            return true;
        // A socket's link shows just its inode, so the protocol name comes from an extended
        // attribute; the zeroed spare byte keeps it terminated.
        char protocol[32] = {};
        if (link.starts_with("socket:") &&
            getxattr(entry.path().c_str(), "system.sockprotoname", protocol, sizeof protocol - 1) >
                0 &&
            std::string(protocol) == "NETLINK")
            return true;
    }
    return false;
}
