#include "basic_data/basic_data_state.h"

namespace tark {

void BasicDataState::start_cache_loop(Context&) {}

void BasicDataState::stop() { cache_loop_.stop(); }

}  // namespace tark
