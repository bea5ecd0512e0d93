// Counting one protocol's sockets from the kernel's text tables below a proc
// root, /proc/net/{tcp,tcp6,udp,udp6}: the fallback for a kernel without the
// protocol's sock_diag module, and the path fake trees in tests reach. The
// text itself is parsed by app/totals/net_table_text.h.
#pragma once

#include "app/totals/socket_totals.h"

// Sets totals to that protocol's sockets alone (the other protocol's fields
// 0); totals is not to be used unless the result is counted. Never
// unavailable: a table that is missing counts 0.
CountResult count_proc_tables(const char* proc_root, SocketProtocol protocol, SocketTotals& totals,
                              StopCheck stop);
