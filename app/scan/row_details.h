// What both scans read for their rows once the rows are ranked: the soft
// descriptor limits, the owners (uid, user and cgroup) and the command
// lines of the rows that will be shown, and the key of every row when the
// rows are summed by user or unit. Each is read for the rows that need it
// only, through app/scan/process_files.h.
#pragma once

#include "app/scan/census_result.h"
#include "app/scan/process_files.h"

// Reads into result what request asks of its ranked rows, relative to the
// open /proc at root_fd; no_descriptor when a file went unread for lack of
// descriptors.
ProcessFileRead read_row_details(int root_fd, const ScanRequest& request, CensusResult& result);
