// The kernel's socket tables in /proc/net print one header line and then one
// line per socket, so a socket total is a line count. Each file is read once
// with a fixed buffer.
#include "app/proto_totals.h"

#include <cstdio>

namespace {

// Lines after the header; 0 when the file cannot be opened or is empty.
unsigned long long table_entries(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    char line[512];
    unsigned long long entries = 0;
    if (std::fgets(line, sizeof line, file) != nullptr)
        while (std::fgets(line, sizeof line, file) != nullptr) ++entries;
    std::fclose(file);
    return entries;
}

unsigned long long protocol_total(const std::string& net, const char* protocol) {
    return table_entries(net + protocol) + table_entries(net + protocol + "6");
}

} // namespace

std::vector<std::string> sample_socket_totals() {
    return sample_socket_totals("/proc");
}

std::vector<std::string> sample_socket_totals(const char* proc_root) {
    const std::string net = std::string(proc_root) + "/net/";
    return {std::to_string(protocol_total(net, "tcp")), std::to_string(protocol_total(net, "udp"))};
}

bool sample_log_values(std::vector<std::string>& values) {
    values = sample_socket_totals();
    return true;
}
