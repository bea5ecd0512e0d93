// The /proc walk's TCP states: the walk keeps the inode of every TCP socket
// it meets, with its row, and the states come from one sock_diag dump of
// TCP (IPv4 and IPv6) per network namespace that holds such a socket,
// joined with those inodes by sorting both. A namespace other than this
// process's is dumped through a netlink socket made inside it, which needs
// the privilege to enter it (root). Where sock_diag is refused (no netlink
// socket, or no diag module for TCP), the namespace's /proc/PID/net/tcp and
// tcp6 tables list the same sockets, more slowly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/scan/census_result.h"

// One socket the walk met: its inode and the walk's row that holds it. A
// walk that read the socket's protocol keeps its TCP sockets alone (fd -1);
// one that did not keeps every socket with its descriptor, and the lookup
// reads the protocol of only those no dump lists, UDP and UNIX included.
struct TcpSocketRef {
    std::uint64_t inode = 0;
    std::uint32_t row = 0;
    std::int32_t fd = -1; // the descriptor in <pid>/fd when not known to be TCP
};

// One dumped socket.
struct ListedTcpSocket {
    std::uint64_t inode = 0;
    std::uint8_t state = 0; // the kernel's TCP state number
};

// This process's own namespace dumped ahead, while the walk runs: most
// sockets live there, and its dumps then cost the census no time of its own.
struct NamespaceDump {
    std::vector<ListedTcpSocket> listed; // TCP and MPTCP, sorted by inode
    std::vector<std::uint64_t> others;   // UDP and UNIX inodes, sorted, with others
    bool with_others = false;
    int error = -1; // 0 once dumped, else an errno
};
// Dumps this process's namespace into dump, its UDP and UNIX sockets too
// with others (a walk that reads no protocol needs them).
void dump_own_namespace(NamespaceDump& dump, bool others);

// What the lookup reuses from census to census.
struct TcpStateScratch {
    std::vector<TcpSocketRef> refs;         // every worker's, sorted by namespace and inode
    std::vector<ListedTcpSocket> listed;    // one namespace's dump, sorted by inode
    std::vector<std::uint64_t> others;      // its UDP and UNIX sockets' inodes, sorted
    std::vector<std::uint32_t> rows_unread; // rows of the namespaces that could not be read
    std::string table_text;                 // a /proc/PID/net/tcp table, where it is read
};

// Counts each socket of scratch.refs into rows[ref.row].tcp_states by the
// state its namespace's dump lists it in, and as UNCONN where the dump does
// not list it (unconnected, or closed in between). row_namespaces[i] is
// the inode of row i's network namespace (0: this process's); a row's pid
// opens its namespace below root_fd. Where a namespace cannot be read, its
// rows' TCP sockets count as UNCONN too, and result.states_unread and
// states_error say how many rows and why. own, when not null, is this
// process's namespace dumped already.
void look_up_tcp_states(int root_fd, const std::uint64_t* row_namespaces, ProcessRow* rows,
                        TcpStateScratch& scratch, CensusResult& result,
                        const NamespaceDump* own = nullptr);

// The inode of this process's network namespace; 0 when unreadable.
std::uint64_t own_network_namespace();

// The two ways to a namespace's TCP sockets, each into listed sorted by
// inode, 0 or an errno: through the NETLINK_SOCK_DIAG socket diag_fd (whose
// namespace it is; MPTCP connections too, where the kernel dumps them), and
// from the tables below root_fd of process pid (text holds one table).
int dump_tcp_sockets(int diag_fd, std::vector<ListedTcpSocket>& listed);
int read_tcp_tables(int root_fd, int pid, std::vector<ListedTcpSocket>& listed, std::string& text);
