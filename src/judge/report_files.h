#pragma once
// Where the reports written to files go. A path is checked before the first run
// (a report over one of the programs, two reports on one path, a folder that
// cannot be written are usage errors), and the report is written once the
// grading is done, to a new file beside it that is then renamed over the
// path: an interrupted judge leaves an earlier report whole, and no graded
// program ever holds the report open.

#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "programs.h"

namespace judge {

// Ends the judge with a usage error when a report path is unusable or would
// overwrite an input or another report. `inputs` are the paths as given.
void check_report_paths(const std::vector<ReportPath>& reports,
                        const std::vector<std::string>& inputs,
                        const std::vector<Program>& programs);

// Writes `text` to `path` by renaming a finished file over it; a failure is a
// usage error, and leaves whatever was at `path` as it was.
void write_report_file(const std::string& path, const std::string& text);

}  // namespace judge
