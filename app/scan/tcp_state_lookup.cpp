// Cost: per namespace one netlink socket and two dumps, linear in the
// namespace's TCP sockets, then one sort of the dump and of the walk's TCP
// inodes and a merge of the two; nothing is allocated per socket once the
// scratch vectors have grown. A namespace other than this process's is
// entered by a short-lived thread (setns changes only the calling thread's
// namespace), which makes the netlink socket there and ends; the dumps are
// read here, and a netlink socket keeps the namespace it was made in.
#include "app/scan/tcp_state_lookup.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/netlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

#include "app/scan/sock_diag_dump.h"
#include "shell/close_fd.h"

namespace {

int diag_socket() {
    return socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

// A NETLINK_SOCK_DIAG socket inside the namespace open at ns_fd, or -1 with
// *error set.
int diag_socket_in(int ns_fd, int* error) {
    int made = -1;
    int failure = 0;
    std::thread enter([&] {
        if (setns(ns_fd, CLONE_NEWNET) != 0) {
            failure = errno;
            return;
        }
        made = diag_socket();
        if (made < 0) failure = errno;
    });
    enter.join();
    *error = failure;
    return made;
}

// The diag socket for the namespace of the rows of refs [first, last): made
// here for this process's own, else inside the namespace one of their
// processes opens.
int namespace_socket(int root_fd, std::uint64_t ns, std::uint64_t own, const ProcessRow* rows,
                     const TcpSocketRef* first, const TcpSocketRef* last, int* error) {
    if (ns == 0 || ns == own) {
        const int fd = diag_socket();
        *error = fd < 0 ? errno : 0;
        return fd;
    }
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
        const int fd = same ? diag_socket_in(ns_fd, error) : -1;
        close_fd(ns_fd);
        if (fd >= 0 || (same && *error != 0)) return fd;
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
int dump_namespace(int fd, std::vector<ListedTcpSocket>& listed) {
    listed.clear();
    const std::uint8_t families[] = {AF_INET, AF_INET6};
    std::uint32_t seq = 1;
    for (std::uint8_t family : families)
        (void)dump_inet_sockets(fd, family, IPPROTO_MPTCP, tables_listed_states, seq++, keep_listed,
                                &listed);
    for (std::uint8_t family : families) {
        errno = 0;
        if (dump_inet_sockets(fd, family, IPPROTO_TCP, tables_listed_states, seq++, keep_listed,
                              &listed) != DumpResult::done)
            return errno != 0 ? errno : EPROTO;
    }
    std::stable_sort(
        listed.begin(), listed.end(),
        [](const ListedTcpSocket& a, const ListedTcpSocket& b) { return a.inode < b.inode; });
    return 0;
}

// Counts refs [first, last), sorted by inode, by the states of listed.
void join_states(const std::vector<ListedTcpSocket>& listed, const TcpSocketRef* first,
                 const TcpSocketRef* last, ProcessRow* rows) {
    auto at = listed.begin();
    for (const TcpSocketRef* ref = first; ref != last; ++ref) {
        while (at != listed.end() && at->inode < ref->inode) ++at;
        const bool found = at != listed.end() && at->inode == ref->inode;
        rows[ref->row].tcp_states[found ? tcp_state_of_number(at->state) : tcp_close]++;
    }
}

} // namespace

std::uint64_t own_network_namespace() {
    struct stat own {};
    return stat("/proc/self/ns/net", &own) == 0 ? own.st_ino : 0;
}

void look_up_tcp_states(int root_fd, const std::uint64_t* row_namespaces, ProcessRow* rows,
                        TcpStateScratch& scratch, CensusResult& result) {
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
        int error = 0;
        int fd = namespace_socket(root_fd, ns, own, rows, first, last, &error);
        if (fd >= 0) error = dump_namespace(fd, scratch.listed);
        close_fd(fd);
        if (error == 0) {
            join_states(scratch.listed, first, last, rows);
        } else {
            for (const TcpSocketRef* ref = first; ref != last; ++ref) {
                rows[ref->row].tcp_states[tcp_close]++;
                scratch.rows_unread.push_back(ref->row);
            }
            result.states_error = error;
        }
        begin = end;
    }
    std::sort(scratch.rows_unread.begin(), scratch.rows_unread.end());
    result.states_unread =
        static_cast<int>(std::unique(scratch.rows_unread.begin(), scratch.rows_unread.end()) -
                         scratch.rows_unread.begin());
}
