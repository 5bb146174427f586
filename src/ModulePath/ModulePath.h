#pragma once
#include <string>

namespace tark {

// The directory of the running executable, without a trailing separator. Empty with `err` set
// when the executable's path cannot be found.
std::string GetModuleCurrentPath(std::string* err = nullptr);

}  // namespace tark
