// The real decoders machine-readable reports are held against: jq for the
// JSON document and promtool for the Prometheus text, each run as a program
// on the text.
#pragma once

#include <string>

// jq's raw output of filter over the document; fails the test when jq refuses it.
std::string jq(const std::string& document, const std::string& filter, const char* mode = "-r");
// promtool check metrics takes the text without a word.
void expect_promtool_accepts(const std::string& text);
