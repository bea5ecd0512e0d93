#include "shell/log_file.h"

#include <cstdio>

LogFileStart read_log_file_start(const std::string& path) {
    LogFileStart start;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return start;
    char line[4096];
    if (std::fgets(line, sizeof line, file) != nullptr) {
        start.has_first_line = true;
        start.first_line = line;
        if (std::fseek(file, -1, SEEK_END) == 0) start.needs_newline = std::fgetc(file) != '\n';
    }
    std::fclose(file);
    return start;
}
