#include "core/csv_export.h"

namespace tark::core {

std::string export_file_name(const Context& ctx) { return std::to_string(unix_nanos(ctx.clock->now())) + ".csv"; }

bool write_csv_export(Context& ctx, Trace& trace, const char* name, const std::string& path,
                      const std::function<void(CsvWriter&)>& fill) {
    CsvExportFile out(path);
    if (!out.ok()) {
        console(out.error());
        trace.cancel();
        return false;
    }
    fill(out.csv());
    if (!out.commit()) {
        // A full disk must not answer a cut-off file as an export: the client gets no file name.
        ctx.log->error(std::string(name) + " write err:" + out.error());
        trace.cancel();
        return false;
    }
    return true;
}

}  // namespace tark::core
