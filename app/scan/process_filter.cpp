/*
 * Decides for one process at a time whether a census counts it, starting with the pid, which costs
 * no read, then the name, then the owner; the last two are read only when their word was given.
 * What is read stays in the row, and name_read tells the caller that the name is there already.
 */
#include "app/scan/process_filter.h"

#include <fnmatch.h>

#include <algorithm>

#include "app/scan/census_result.h"
#include "app/scan/process_files.h"

namespace {

bool name_matches(const std::vector<std::string>& globs, const char* name) {
    return std::any_of(globs.begin(), globs.end(), [name](const std::string& glob) {
        return fnmatch(glob.c_str(), name, 0) == 0;
    });
}

template <typename Value>
bool contains(const std::vector<Value>& values, const Value& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

bool filters_processes(const ProcessFilter& filter) {
    return !filter.uids.empty() || !filter.names.empty() || !filter.pids.empty();
}

FilterVerdict process_passes(int root_fd, const ProcessFilter& filter, ProcessRow& row,
                             bool& name_read, bool* no_descriptor) {
    if (!filter.pids.empty() && !contains(filter.pids, row.pid)) return FilterVerdict::fails;
    bool unknown = false;
    if (!filter.names.empty()) {
        if (!name_read) {
            const ProcessFileRead read = read_process_name(root_fd, row.pid, row.name);
            name_read = read == ProcessFileRead::read;
            if (read == ProcessFileRead::no_descriptor && no_descriptor != nullptr)
                *no_descriptor = true;
        }
        // An unread name does not end the test: the owner is still asked, because a uid that
        // matches none of the wanted ones is a definite fails, which outweighs unknown.
        if (!name_read)
            unknown = true;
        else if (!name_matches(filter.names, row.name))
            return FilterVerdict::fails;
    }
    if (!filter.uids.empty()) {
        if (row.uid < 0 && read_process_uid(root_fd, row.pid, row.uid) != ProcessFileRead::read)
            unknown = true;
        else if (!contains(filter.uids, row.uid))
            return FilterVerdict::fails;
    }
    return unknown ? FilterVerdict::unknown : FilterVerdict::passes;
}
