// The fixed example report: what --logic mock prints and what the window
// shows at start and behind its "Show example data" button.
#pragma once

#include "app/report/census_report.h"

// The example table of three processes; its last line is the one-line summary.
CensusReport mock_report();
