// The census in the Prometheus text exposition format (version 0.0.4), for
// a node exporter's textfile collector or any agent that scrapes the format:
// host-wide gauges, then one sample per shown row and family in rank order,
// so that --top bounds the series a host brings into the fleet's monitoring.
// Where the text goes is the caller's business (app/report/report_text.h).
#pragma once

#include <string>
#include <string_view>

#include "app/report/refusal_report.h"
#include "app/report/report_request.h"
#include "app/scan/census_result.h"

// Every family with its HELP and TYPE lines, in this order:
// fdcensus_processes_with_sockets, fdcensus_unreadable_processes,
// fdcensus_process_sockets{pid,name} (with --owner {pid,name,user,unit});
// with --kinds fdcensus_process_sockets_by_kind{pid,name,kind}; with
// --states fdcensus_process_tcp_sockets{pid,name,state} (a sample per state
// a row has sockets in, state as ss names it in lower case, '-' as '_');
// with --limits fdcensus_process_fds{pid,name} and
// fdcensus_process_fd_limit{pid,name} (no sample where there is no limit);
// fdcensus_census_duration_seconds. With --group the process families give
// way to fdcensus_group_sockets{group_by,group},
// fdcensus_group_processes{group_by,group} and, with --limits,
// fdcensus_group_worst_fd_ratio{group_by,group}, after the duration: a
// fleet's series that do not multiply with its pids.
// extra_families, whole families written by a caller such as a watch,
// follow at the end. Every line ends in "\n".
std::string census_prometheus(const CensusResult& result, const ReportRequest& request,
                              std::string_view extra_families = {});

// A catching watch's family, for extra_families: the counter
// fdcensus_refused_calls_total{pid,name,errno}, each shown row's and each
// also failing process's calls refused since the watch began, one sample
// per errno with calls.
std::string refused_calls_family(const CensusResult& result, const RoundRefusals& refusals);
