#include "inspection/inspection_state.h"

namespace tark {

void InspectionState::start(Context&) {}

void InspectionState::stop() {}

}  // namespace tark
