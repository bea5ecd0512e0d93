// Process names on their way into machine-readable output. A name is the
// raw bytes its owner chose; a JSON decoder or a Prometheus scraper rejects
// a whole document over one bad byte, so every byte that is not part of
// well-formed UTF-8 becomes U+FFFD and each format's own escapes do the
// rest. (Terminals get their own filter, terminal_safe_text.)
#pragma once

#include <string>
#include <string_view>

// Appends text as a JSON string, quotes included: '"' and '\' escaped, bytes
// below 32 and 127 as \u00XX, invalid UTF-8 as U+FFFD, one per byte.
void append_json_string(std::string& out, std::string_view text);

// Appends text as the inside of a Prometheus label value (the quotes are the
// caller's): '\', '"' and newline escaped as the text format requires,
// invalid UTF-8 as U+FFFD, one per byte.
void append_prometheus_label_value(std::string& out, std::string_view text);
