#pragma once
#include <optional>
#include <string>

namespace platform {
// A signed 32-bit decimal integer, leading blanks allowed, nothing after the number.
std::optional<int> ParseInt32(const std::string& text);
}
