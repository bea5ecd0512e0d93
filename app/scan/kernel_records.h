// The kernel scan's walks read into a KernelScanResult: the records one
// iterator writes (app/bpf/scan_records.h), each walk's own protocol
// numbers turned into the result's, and the results of walks read apart
// added into one. Shared by the scan's two forms; callers use
// app/kernel_scan.h.
#pragma once

#include <string>
#include <vector>

#include "app/scan/kernel_scan.h"

// Reads the walk at fd up to its end record and adds it to result: its
// processes, their protocol counts in the result's numbering, its unshared
// tables. buffer (at least 64 KiB) holds what one read gives. False with
// *reason when the walk breaks off or writes what makes no sense; result
// then holds part of it.
bool read_kernel_walk(int fd, std::vector<char>& buffer, KernelScanResult& result,
                      std::string* reason);
constexpr std::size_t kernel_walk_read_size = std::size_t{64} * 1024;

// Adds from's processes, protocol counts and unseen tables to into.
void add_kernel_result(KernelScanResult& into, const KernelScanResult& from);

// Once every walk is in: the sockets no walk could name get the first free
// number, under kernel_unnamed_protocol.
void settle_protocol_names(KernelScanResult& result);

void clear_kernel_result(KernelScanResult& result);
