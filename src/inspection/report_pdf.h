#pragma once
// The PDF loop and the Chinese and English inspection reports.
#include "core/context.h"
#include "inspection/report_records.h"

namespace tark::inspection {

// One pass of the PDF loop (create_pdf_g): takes the next report off g_report_data without
// waiting and renders its Chinese and then its English report. Answers false when the queue was
// empty.
bool create_pdf_step(Context& ctx);

}  // namespace tark::inspection
