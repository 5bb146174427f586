/*
 * Runs the program-file cache sync as a background loop, one sync step per turn, paced by
 * ctx.idle.file_cache.
 */
#include "basic_data/basic_data_state.h"

#include "basic_data/program_files.h"

namespace tark {

void BasicDataState::start_cache_loop(core::Context& ctx) {
    cache_loop_.start([&ctx] { return basic_data::sync_file_cache_step(ctx); }, ctx.idle.file_cache);
}

void BasicDataState::stop() { cache_loop_.stop(); }

}  // namespace tark
