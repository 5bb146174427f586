#include "inspection/report_pdf.h"

#include "inspection/inspection_state.h"

namespace tark::inspection {

bool create_pdf_step(Context& ctx) {
    auto report = ctx.inspection->g_report_data.try_pop();
    return report.has_value();
}

}  // namespace tark::inspection
