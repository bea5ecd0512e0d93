// What a host must grant before the kernel loads one of the project's
// tracing programs, as both loaders check it: first, so that a user without
// the privilege costs no bpf call, and after a refusal, to say why. Inline:
// the kernel scan and the catcher are separate libraries of one binary.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

// Root, or CAP_BPF with CAP_PERFMON, in the effective set.
inline bool may_load_tracing_program() {
    constexpr int cap_sys_admin = 21;
    constexpr int cap_perfmon = 38; // Linux 5.8
    constexpr int cap_bpf = 39;     // Linux 5.8
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    auto has = [&](int cap) { return (data[cap / 32].effective >> (cap % 32) & 1U) != 0; };
    return has(cap_sys_admin) || (has(cap_bpf) && has(cap_perfmon));
}

// True when release ("6.1.0-13-amd64") names a kernel before major.minor;
// false for one it cannot read.
inline bool release_before(const char* release, int major, int minor) {
    int got_major = 0, got_minor = 0;
    if (std::sscanf(release, "%d.%d", &got_major, &got_minor) != 2) return false;
    return got_major < major || (got_major == major && got_minor < minor);
}

// The running kernel is before major.minor; its release into release.
inline bool kernel_before(int major, int minor, std::string& release) {
    utsname names{};
    if (uname(&names) != 0) return false;
    release = names.release;
    return release_before(names.release, major, minor);
}

// Lockdown in confidentiality mode takes kernel memory reads from BPF.
inline bool kernel_locked_down() {
    int fd = open("/sys/kernel/security/lockdown", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return std::strstr(text, "[confidentiality]") != nullptr;
}
