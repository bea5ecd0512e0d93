// The host's own descriptor headroom: the open files of the whole system
// against file-max, from the two small files of a /proc tree's sys/fs. A
// tree without them (one a test made, one of another kind) leaves them
// unread, and the report says nothing of the host.
#pragma once

#include "app/scan/census_result.h"

// Reads <proc_root>/sys/fs/file-nr and file-max into files; a field that
// cannot be read stays -1.
void read_host_files(const char* proc_root, HostFiles& files);
