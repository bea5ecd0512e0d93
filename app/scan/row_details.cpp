// Cost: per row that needs it, one fstatat of <pid> for the uid and one
// read of <pid>/cgroup (unless the scan read them already, as both scans'
// workers do for a group) or <pid>/cmdline; one password database lookup
// per distinct uid of the census. Limits are read by the scans themselves.
#include "app/scan/row_details.h"

#include <algorithm>

#include "app/scan/user_names.h"

namespace {

RowOwner& owner_of(CensusResult& result, ProcessRow& row) {
    if (row.owner < 0) {
        row.owner = static_cast<int>(result.owners.size());
        result.owners.emplace_back();
    }
    return result.owners[static_cast<std::size_t>(row.owner)];
}

// The worse of two outcomes: a lack of descriptors is what a caller must hear of.
void note(ProcessFileRead& outcome, ProcessFileRead read) {
    if (read == ProcessFileRead::no_descriptor) outcome = read;
}

} // namespace

ProcessFileRead read_row_details(int root_fd, const ScanRequest& request, CensusResult& result) {
    ProcessFileRead outcome = ProcessFileRead::read;
    std::vector<ProcessRow>& rows = result.rows;
    const std::size_t shown = std::min(request.shown, rows.size());
    const bool users_of_all = request.group == GroupKey::user;
    const bool units_of_all = request.group == GroupKey::unit;
    const std::size_t owned = users_of_all || units_of_all ? rows.size()
                              : request.owner              ? shown
                                                           : 0;
    UserNames users;
    for (std::size_t i = 0; i < owned; ++i) {
        ProcessRow& row = rows[i];
        const bool detailed = request.owner && i < shown;
        // An owner the scan made holds the cgroup already.
        const bool cgroup_read = row.owner >= 0;
        RowOwner& owner = owner_of(result, row);
        if (detailed || users_of_all) {
            if (row.uid == no_uid) note(outcome, read_process_uid(root_fd, row.pid, row.uid));
            if (row.uid != no_uid) owner.user = user_name(users, row.uid);
        }
        if ((detailed || units_of_all) && !cgroup_read)
            note(outcome, read_process_cgroup(root_fd, row.pid, owner.cgroup));
    }
    if (request.cmdline)
        for (std::size_t i = 0; i < shown; ++i) {
            rows[i].command = static_cast<int>(result.commands.size());
            note(outcome,
                 read_process_cmdline(root_fd, rows[i].pid, result.commands.emplace_back()));
        }
    return outcome;
}
