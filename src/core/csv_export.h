#pragma once
// The course every CSV export takes: the file is made under a temporary name in file/ and starts
// with the byte-order mark, the export writes its rows, and the file is renamed onto its name only
// once all of it reached the disk.
#include <functional>
#include <string>

#include "core/context.h"
#include "core/trace.h"
#include "platform/csv.h"

namespace tark::core {

// The name of a request's export file: its start time in nanoseconds and ".csv".
std::string export_file_name(const Context& ctx);

// Writes the export `name` into `path`; `fill` writes everything after the byte-order mark (and
// may take rows back with the writer's truncate or rewind_to_bom when its read fails). False when
// the file could not be made (the error printed on the console) or not completely written (logged
// as "<name> write err:"): nothing is left on disk, the trace writes no end line, and the handler
// answers nothing.
bool write_csv_export(Context& ctx, Trace& trace, const char* name, const std::string& path,
                      const std::function<void(CsvWriter&)>& fill);

}  // namespace tark::core
