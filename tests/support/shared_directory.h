// What an ordinary user can leave for root in a shared directory like /tmp:
// a fixture with such a directory, root files for the planted things to aim
// at, the planting itself done by a real unprivileged user, and the kernel's
// own protections for such directories set for a test and put back after.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/run.h"

constexpr uid_t nobody_uid = 65534;

// Runs body in a forked child that has given up root for uid and gid 65534
// with no supplementary groups; true when body returned true.
bool as_nobody(const std::function<bool()>& body);

// Everything lives under one base directory (mode 0755) removed with it.
struct SharedDirectory {
    TempDir base;
    std::string shared;       // base/shared: root's, mode 1777, like /tmp
    std::string private_root; // base/root: root's, mode 0700, holding secret, fifo and devices
    std::string linkable;     // base/linkable: root's, mode 0711, holding secret
    bool made = false;        // all of it, and the files below, exist

    SharedDirectory();
};

// The root files aimed at: a 0600 file holding `secret_text`, a FIFO, and
// the nodes of a null device and of a loop device in private_root, and a
// 0600 file holding the same text in linkable (which others may name but
// not list, so that a hard link to it can be made). The device nodes are
// the test's own: a fault that replaces one must not take the machine's
// /dev/null or /dev/loop0 with it.
constexpr const char* secret_text =
    "timestamp,app,event,tcp_established,tcp_time_wait,tcp_listen,udp_sockets\n";

enum class Planted {
    link_to_secret, // symlink to private_root/secret
    link_to_fifo,   // symlink to private_root/fifo
    link_to_block,  // symlink to private_root/loop, block device 7,0
    link_to_null,   // symlink to private_root/null, character device 1,3
    dangling_link,  // symlink to private_root/new, which does not exist
    fifo,           // a FIFO of the user's own
    hard_link,      // a second name of linkable/secret
    directory,      // a directory of the user's own
    own_file,       // a regular file of the user's own, holding secret_text
};
const std::vector<Planted>& every_plant();
const char* plant_name(Planted what);

// Makes `what` at dir.shared + "/" + name as nobody. The hard link needs
// fs.protected_hardlinks at 0 (see FsProtection).
bool plant(const SharedDirectory& dir, Planted what, const std::string& name);
// Kind, mode, owner, size and content of every file outside dir.shared that
// the planted things aim at, and the names in private_root and linkable: a
// text that changes when any of them does.
std::string victims_state(const SharedDirectory& dir);

// fs.protected_symlinks, _regular, _fifos and _hardlinks. Tests that set
// them hold one lock between them (processes of one suite run in parallel),
// and the values found are put back when the record goes.
struct FsProtection {
    int lock_fd = -1;
    std::vector<std::string> saved;

    FsProtection(); // takes the lock and reads the values
    ~FsProtection();
    FsProtection(const FsProtection&) = delete;
    FsProtection& operator=(const FsProtection&) = delete;

    bool held() const { return lock_fd >= 0 && !saved.empty(); }
    // Sets all four to value; false when one could not be written.
    bool set(int value);
};
