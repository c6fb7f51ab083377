/*
 * Parses with std::from_chars, which ignores the locale, and turns malformed or out-of-range text
 * into an empty optional.
 */
#include "ParseNumber.h"

#include <charconv>

namespace platform {

std::optional<int> ParseInt32(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t'))
        ++start;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    // from_chars accepts a minus but no plus, so the plus is skipped here; without the inner test
    // "+-5" would read as -5.
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-')
            return std::nullopt;
    }
    int value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        return std::nullopt;
    return value;
}

} // namespace platform
