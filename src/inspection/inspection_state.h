#pragma once
// Shared state of quality inspection: its queues and background loops.
#include <mutex>
#include <string>

#include "core/context.h"
#include "inspection/inspection_records.h"
#include "inspection/report_records.h"
#include "platform/http/http.h"
#include "platform/loop.h"
#include "platform/queue.h"

namespace tark {

struct InspectionState {
    // The queues are created in this order: the report queue, then the two history queues.

    // Every saved report, waiting for its Chinese and English PDFs.
    BoundedQueue<inspection::report_multi_template> g_report_data{100, http::kWaitOutsideTurn};

    // Change-history entries of the basis and of the templates, each drained by its one writer.
    // Handlers push and wait while a queue is full; the writers never wait on the handlers.
    BoundedQueue<inspection::ibase_op_history> g_ibase_op_ch{100, http::kWaitOutsideTurn};
    BoundedQueue<inspection::ibase_op_history> g_inspection_op_ch{100, http::kWaitOutsideTurn};

    // Starts, in this order, the PDF loop and the two history writers.
    void start(core::Context& ctx);
    void stop();

    // Where the PDF loop reads simfang.ttf and 微软雅黑.ttf: the working directory unless set
    // otherwise (tests point it at a directory of their own while the loop runs, hence the lock).
    void set_report_font_dir(std::string dir);
    std::string report_font_dir() const;

private:
    mutable std::mutex font_dir_mu_;
    std::string font_dir_ = ".";

    BackgroundLoop pdf_loop_;

    BackgroundLoop ibase_history_loop_;
    BackgroundLoop inspection_history_loop_;
};

}  // namespace tark
