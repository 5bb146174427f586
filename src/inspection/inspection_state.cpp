#include "inspection/inspection_state.h"

#include "inspection/report_pdf.h"

#include "inspection/templates.h"

namespace tark {

namespace {

// One pass of a history writer: a full queue is drained entry after entry, an empty one makes the
// loop wait its idle time.
template <class Write>
std::function<bool()> history_step(core::Context& ctx, BoundedQueue<inspection::ibase_op_history>& q, Write write) {
    return [&ctx, &q, write] {
        auto entry = q.try_pop();
        if (!entry) return false;
        write(ctx, *entry);
        return true;
    };
}

}  // namespace

void InspectionState::start(core::Context& ctx) {
    pdf_loop_.start([&ctx] { return inspection::create_pdf_step(ctx); }, ctx.idle.inspection);

    ibase_history_loop_.start(history_step(ctx, g_ibase_op_ch, inspection::do_ibase_op_history), ctx.idle.inspection);
    inspection_history_loop_.start(history_step(ctx, g_inspection_op_ch, inspection::do_inspection_op_history),
                                   ctx.idle.inspection);
}

void InspectionState::set_report_font_dir(std::string dir) {
    std::lock_guard lk(font_dir_mu_);
    font_dir_ = std::move(dir);
}

std::string InspectionState::report_font_dir() const {
    std::lock_guard lk(font_dir_mu_);
    return font_dir_;
}

void InspectionState::stop() {
    inspection_history_loop_.stop();
    ibase_history_loop_.stop();
    pdf_loop_.stop();
}

}  // namespace tark
