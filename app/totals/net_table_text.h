// The text of a /proc/net/{tcp,tcp6,udp,udp6} table, parsed a piece at a
// time as reads hand it over: one header line, then one line per socket,
// so a total is a count of lines; TCP's per-state totals come from each
// line's fourth field, "st", the state in hex. Nothing else on a line is
// looked at. Pure: reading the tables is app/totals/proc_table_totals.cpp's.
#pragma once

#include <string_view>

// What one protocol's tables hold, both families summed.
struct NetTableCounts {
    unsigned long long lines = 0;       // one per socket
    unsigned long long established = 0; // of them in state 01
    unsigned long long time_wait = 0;   // 06
    unsigned long long listen = 0;      // 0A
};

// Where the parse of one table stands between two pieces.
struct NetTableScan {
    bool past_header = false; // the first line has ended
    bool line_open = false;   // bytes seen since the last "\n"
    int field = 0;            // fields begun on the current line
    bool in_field = false;    // the last byte belonged to a field
    unsigned state = 0;       // the state field as read so far, hex
};

// Adds the lines that end in bytes to counts; a piece may end anywhere.
void scan_net_table_bytes(NetTableScan& scan, std::string_view bytes, NetTableCounts& counts);
// At the table's end: a last line without "\n" counts too.
void finish_net_table(NetTableScan& scan, NetTableCounts& counts);
