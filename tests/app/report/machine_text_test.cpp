// Process names in JSON and Prometheus output: each format's escapes, and
// invalid UTF-8 replaced so that a strict decoder still takes the document.
#include <string>

#include <gtest/gtest.h>

#include "app/report/machine_text.h"

namespace {

struct Case {
    const char* what;
    std::string name;
    std::string json;       // with its quotes
    std::string prometheus; // the inside of the label value
};

const Case cases[] = {
    {"plain", "nginx", "\"nginx\"", "nginx"},
    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "a\\\"b\\\\c"},
    {"newline, tab, escape, DEL", "a\nb\tc\x1b\x7f", "\"a\\u000ab\\u0009c\\u001b\\u007f\"",
     "a\\nb\tc\x1b\x7f"},
    {"well-formed UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
     "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
    {"lone continuation and bad lead", "a\x80z\xff", "\"a\xef\xbf\xbdz\xef\xbf\xbd\"",
     "a\xef\xbf\xbdz\xef\xbf\xbd"},
    {"overlong and surrogate, one U+FFFD a byte", "\xc0\xaf\xed\xa0\x80",
     "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
    {"sequence cut off at the end", "x\xe2\x82", "\"x\xef\xbf\xbd\xef\xbf\xbd\"",
     "x\xef\xbf\xbd\xef\xbf\xbd"},
    {"empty", "", "\"\"", ""},
};

TEST(MachineText, EachFormatEscapesAndReplacesInvalidBytes) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string json = "[";
        append_json_string(json, c.name);
        EXPECT_EQ(json, "[" + c.json);
        std::string label = "{name=\"";
        append_prometheus_label_value(label, c.name);
        EXPECT_EQ(label, "{name=\"" + c.prometheus);
    }
}

} // namespace
