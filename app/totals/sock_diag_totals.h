// Counting one protocol's sockets through the kernel's sock_diag netlink
// interface: linear in the sockets, where the /proc/net tables are not.
// count_sockets tries it first; tests and the bench hold it beside the
// tables.
#pragma once

#include "app/totals/socket_totals.h"

// Sets totals to that protocol's sockets alone (the other protocol's fields
// 0); totals is not to be used unless the result is counted. unavailable:
// the kernel has no sock_diag for the protocol (or it failed).
CountResult count_sock_diag(SocketProtocol protocol, SocketTotals& totals, StopCheck stop);
