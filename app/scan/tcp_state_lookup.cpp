// Cost: per namespace one netlink socket and the dumps of TCP (IPv4, IPv6,
// MPTCP), and of UDP and UNIX when the walk read no protocol, then one sort
// of the dumps and of the walk's inodes and a merge; nothing is allocated
// per socket once the scratch vectors have grown. The kernel keeps one TCP
// and one UNIX table for the whole host, so each namespace's dump walks
// every socket of the host, and a socket no dump lists costs a readlink
// and a getxattr. A namespace other than this process's is
// entered by a short-lived thread (setns changes only the calling thread's
// namespace), which makes the netlink socket there and ends; the dumps are
// read here, and a netlink socket keeps the namespace it was made in.
#include "app/scan/tcp_state_lookup.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "app/scan/proc_texts.h"
#include "app/scan/sock_diag_dump.h"
#include "app/scan/socket_kinds.h"
#include "shell/close_fd.h"

namespace {

int diag_socket() {
    return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

// A NETLINK_SOCK_DIAG socket inside the namespace open at ns_fd, or -1 with
// *error set; *entered once the namespace let the thread in.
int diag_socket_in(int ns_fd, int* error, bool* entered) {
    int made = -1;
    int failure = 0;
    bool in = false;
    try {
        std::thread enter([&] {
            if (setns(ns_fd, CLONE_NEWNET) != 0) {
                failure = errno;
                return;
            }
            in = true;
            made = diag_socket();
            if (made < 0) failure = errno;
        });
        enter.join();
    } catch (const std::system_error& error) {
        failure = error.code().value();
    }
    *error = failure;
    *entered = in;
    return made;
}

// The diag socket for the namespace of the rows of refs [first, last): made
// here for this process's own, else inside the namespace one of their
// processes opens. *entered when the namespace could be entered, whatever
// became of the socket; then *pid is a process in it.
int namespace_socket(int root_fd, std::uint64_t ns, std::uint64_t own, const ProcessRow* rows,
                     const TcpSocketRef* first, const TcpSocketRef* last, int* error, bool* entered,
                     int* pid) {
    *pid = rows[first->row].pid;
    if (ns == 0 || ns == own) {
        const int fd = diag_socket();
        *error = fd < 0 ? errno : 0;
        *entered = true;
        return fd;
    }
    *entered = false;
    *error = ESRCH;
    std::uint32_t tried = UINT32_MAX;
    for (const TcpSocketRef* ref = first; ref != last; ++ref) {
        if (ref->row == tried) continue;
        tried = ref->row;
        char path[40];
        (void)std::snprintf(path, sizeof path, "%d/ns/net", rows[ref->row].pid);
        int ns_fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
        if (ns_fd < 0) {
            *error = errno;
            continue;
        }
        struct stat opened {};
        const bool same = fstat(ns_fd, &opened) == 0 && opened.st_ino == ns;
        const int fd = same ? diag_socket_in(ns_fd, error, entered) : -1;
        close_fd(ns_fd);
        *pid = rows[ref->row].pid;
        if (same) return fd;
    }
    return -1;
}

void keep_listed(const inet_diag_msg& reply, void* context) {
    if (reply.idiag_inode == 0) return; // a request or a time-wait socket: no descriptor has it
    static_cast<std::vector<ListedTcpSocket>*>(context)->push_back(
        {reply.idiag_inode, reply.idiag_state});
}

#ifndef IPPROTO_MPTCP
#define IPPROTO_MPTCP 262
#endif

// The namespace's TCP sockets into listed, sorted by inode; 0 or an errno.
// An MPTCP connection's subflows are TCP sockets grafted onto its socket,
// so the TCP dump lists them under its inode in their own states; the
// MPTCP dump, where the kernel has one, lists the connection in its state,
// which is the socket's and comes first among equal inodes. Where there is
// no MPTCP dump the first subflow's state stands for the connection's.
void sort_listed(std::vector<ListedTcpSocket>& listed) {
    std::stable_sort(
        listed.begin(), listed.end(),
        [](const ListedTcpSocket& a, const ListedTcpSocket& b) { return a.inode < b.inode; });
}

// Appends the sockets of table "<pid>/net/NAME" below root_fd; 0 or an errno.
int read_table(int root_fd, int pid, const char* name, std::vector<ListedTcpSocket>& listed,
               std::string& text) {
    char path[48];
    (void)std::snprintf(path, sizeof path, "%d/net/%s", pid, name);
    int fd = openat(root_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    text.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            close_fd(fd);
            return error;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close_fd(fd);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        unsigned state = 0;
        unsigned long long inode = 0;
        if (parse_net_tcp_line(std::string_view(text).substr(at, end - at), state, inode) &&
            inode != 0)
            listed.push_back({inode, static_cast<std::uint8_t>(state)});
        at = end + 1;
    }
    return 0;
}

} // namespace

int read_tcp_tables(int root_fd, int pid, std::vector<ListedTcpSocket>& listed, std::string& text) {
    listed.clear();
    int error = read_table(root_fd, pid, "tcp", listed, text);
    // A kernel without IPv6 has no tcp6 table, and no IPv6 socket either.
    const int error6 = error == 0 ? read_table(root_fd, pid, "tcp6", listed, text) : 0;
    if (error == 0 && error6 != ENOENT) error = error6;
    sort_listed(listed);
    return error;
}

// The kernel's states a socket behind a descriptor can be in. A connection
// in TIME-WAIT (6) or a request still in its handshake (NEW_SYN_RECV, 12)
// is a mini-socket of the kernel's that no descriptor holds (the socket a
// process still holds moves to CLOSE when its connection enters TIME-WAIT),
// and on a busy host they are most of the table: the dump leaves them out.
constexpr std::uint32_t held_states = tables_listed_states & ~(1u << 6) & ~(1u << 12);

int dump_tcp_sockets(int fd, std::vector<ListedTcpSocket>& listed) {
    listed.clear();
    const std::uint8_t families[] = {AF_INET, AF_INET6};
    std::uint32_t seq = 1;
    for (std::uint8_t family : families)
        (void)dump_inet_sockets(fd, family, IPPROTO_MPTCP, held_states, seq++, keep_listed,
                                &listed);
    for (std::uint8_t family : families) {
        errno = 0;
        if (dump_inet_sockets(fd, family, IPPROTO_TCP, held_states, seq++, keep_listed, &listed) !=
            DumpResult::done)
            return errno != 0 ? errno : EPROTO;
    }
    sort_listed(listed);
    return 0;
}

namespace {

void keep_other_inet(const inet_diag_msg& reply, void* context) {
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(reply.idiag_inode);
}

void keep_other_unix(std::uint32_t inode, void* context) {
    static_cast<std::vector<std::uint64_t>*>(context)->push_back(inode);
}

// The namespace's UDP and UNIX sockets' inodes, sorted. One that a dump
// misses only costs its protocol's read.
void dump_other_sockets(int fd, std::vector<std::uint64_t>& others) {
    others.clear();
    const std::uint8_t families[] = {AF_INET, AF_INET6};
    std::uint32_t seq = 100;
    for (std::uint8_t family : families)
        (void)dump_inet_sockets(fd, family, IPPROTO_UDP, ~0u, seq++, keep_other_inet, &others);
    (void)dump_unix_sockets(fd, seq, keep_other_unix, &others);
    std::sort(others.begin(), others.end());
}

// Whether the socket of ref, still behind its descriptor, is TCP by its
// protocol's name, as the walk with --kinds would have read it.
bool socket_is_tcp(int root_fd, int pid, const TcpSocketRef& ref) {
    char path[96];
    (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d/%d/fd/%d", root_fd, pid, ref.fd);
    char link[64];
    const ssize_t length = readlink(path, link, sizeof link);
    if (length <= 0 || socket_link_inode({link, static_cast<std::size_t>(length)}) != ref.inode)
        return false; // closed in between: its protocol is not known
    char name[protocol_name_size] = {};
    if (getxattr(path, "system.sockprotoname", name, sizeof name - 1) <= 0) return false;
    return socket_kind_of(name) == kind_tcp;
}

// Counts refs [first, last), sorted by inode, by the states of listed; a
// socket in neither listed nor others counts as UNCONN if it is TCP.
void join_states(int root_fd, const std::vector<ListedTcpSocket>& listed,
                 const std::vector<std::uint64_t>& others, const TcpSocketRef* first,
                 const TcpSocketRef* last, ProcessRow* rows) {
    auto at = listed.begin();
    auto other = others.begin();
    for (const TcpSocketRef* ref = first; ref != last; ++ref) {
        while (at != listed.end() && at->inode < ref->inode) ++at;
        ProcessRow& row = rows[ref->row];
        if (at != listed.end() && at->inode == ref->inode) {
            row.tcp_states[tcp_state_of_number(at->state)]++;
            continue;
        }
        if (ref->fd < 0) {
            row.tcp_states[tcp_close]++;
            continue;
        }
        while (other != others.end() && *other < ref->inode) ++other;
        if (other != others.end() && *other == ref->inode) continue;
        if (socket_is_tcp(root_fd, row.pid, *ref)) row.tcp_states[tcp_close]++;
    }
}

} // namespace

std::uint64_t own_network_namespace() {
    struct stat own {};
    return stat("/proc/self/ns/net", &own) == 0 ? own.st_ino : 0;
}

void dump_own_namespace(NamespaceDump& dump, bool others) {
    int fd = diag_socket();
    dump.error = fd < 0 ? errno : dump_tcp_sockets(fd, dump.listed);
    dump.with_others = others && dump.error == 0;
    if (dump.with_others) dump_other_sockets(fd, dump.others);
    close_fd(fd);
}

void look_up_tcp_states(int root_fd, const std::uint64_t* row_namespaces, ProcessRow* rows,
                        TcpStateScratch& scratch, CensusResult& result,
                        const NamespaceDump* own_dump) {
    std::vector<TcpSocketRef>& refs = scratch.refs;
    std::sort(refs.begin(), refs.end(), [&](const TcpSocketRef& a, const TcpSocketRef& b) {
        const std::uint64_t ns_a = row_namespaces[a.row], ns_b = row_namespaces[b.row];
        return ns_a != ns_b ? ns_a < ns_b : a.inode < b.inode;
    });
    const std::uint64_t own = own_network_namespace();
    scratch.rows_unread.clear();
    for (std::size_t begin = 0; begin < refs.size();) {
        const std::uint64_t ns = row_namespaces[refs[begin].row];
        std::size_t end = begin;
        while (end < refs.size() && row_namespaces[refs[end].row] == ns) ++end;
        const TcpSocketRef* first = refs.data() + begin;
        const TcpSocketRef* last = refs.data() + end;
        const bool unknown =
            std::any_of(first, last, [](const TcpSocketRef& ref) { return ref.fd >= 0; });
        if ((ns == 0 || ns == own) && own_dump != nullptr && own_dump->error == 0 &&
            (own_dump->with_others || !unknown)) {
            join_states(root_fd, own_dump->listed, own_dump->others, first, last, rows);
            begin = end;
            continue;
        }
        int error = 0;
        bool entered = false;
        int pid = 0;
        int fd = namespace_socket(root_fd, ns, own, rows, first, last, &error, &entered, &pid);
        if (fd >= 0) error = dump_tcp_sockets(fd, scratch.listed);
        scratch.others.clear();
        if (fd >= 0 && error == 0 && unknown) dump_other_sockets(fd, scratch.others);
        close_fd(fd);
        // sock_diag refused where the namespace itself was not: its tables.
        if (error != 0 && entered)
            error = read_tcp_tables(root_fd, pid, scratch.listed, scratch.table_text);
        if (error == 0) {
            join_states(root_fd, scratch.listed, scratch.others, first, last, rows);
        } else {
            for (const TcpSocketRef* ref = first; ref != last; ++ref) {
                if (ref->fd >= 0 && !socket_is_tcp(root_fd, rows[ref->row].pid, *ref)) continue;
                rows[ref->row].tcp_states[tcp_close]++;
                scratch.rows_unread.push_back(ref->row);
            }
            if (!scratch.rows_unread.empty()) result.states_error = error;
        }
        begin = end;
    }
    std::sort(scratch.rows_unread.begin(), scratch.rows_unread.end());
    result.states_unread =
        static_cast<int>(std::unique(scratch.rows_unread.begin(), scratch.rows_unread.end()) -
                         scratch.rows_unread.begin());
}
