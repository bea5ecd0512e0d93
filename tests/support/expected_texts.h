// The fixed texts users see, written out once for every suite that checks
// them byte for byte. Functions, so that other files' globals may be built
// from them whatever the order of static initialisation.
#pragma once

#include <string>

// The common-options block shared by every program of the family.
const std::string& common_options_block();
// fdcensus's whole usage text, as --help and every usage error print it.
const std::string& fdcensus_usage_text();
// The bare --theme listing: a header and twelve theme lines.
const std::string& theme_list_text();
