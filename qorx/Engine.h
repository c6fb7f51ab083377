#pragma once
// The whole program behind main(): arguments in, exit code out, messages on the console.

#include <string>
#include <vector>

namespace qorx {

int EngineMain(const std::vector<std::string>& args);

} // namespace qorx
