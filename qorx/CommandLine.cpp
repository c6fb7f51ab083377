/*
 * Turns the argument list into an Options in one pass from left to right, starting from the
 * defaults in the struct and throwing UsageError at the first argument it cannot take. When an
 * option is repeated, the last value wins. Whether the options make sense together is not decided
 * here: the hasInput, hasOutput and hasList flags tell the caller what was given.
 */
#include "qorx/CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qorx {

const char* const kUsage = "usage: qorx -i INPUT -o OUTPUT.png -t TILE -g DEVICE -m MODELDIR -n MODEL -s SCALE "
                           "-j THREADS [-r FACTOR] [-p fp32|bf16|int8] [-v] | qorx -l LIST ... (a line "
                           "\"INPUT<tab>OUTPUT.png\" per picture; -l - reads them from the standard input as "
                           "they come) (-h for this text)";

namespace {

// strtol stops at the first character it cannot use, so "12x" leaves end on the x and is refused.
// Empty text leaves end on the terminator and needs its own test. errno is cleared first because
// strtol sets it on overflow but does not reset it on success.
int WholeNumber(const std::string& option, const std::string& text, int lo, int hi)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        throw UsageError(option + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)
                         + ", not \"" + text + "\"");
    return int(v);
}

} // namespace

std::filesystem::path PathFromUtf8(const std::string& text)
{
#ifdef _WIN32
    // A plain char string would be read in the system's code page here; char8_t marks it as UTF-8.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

Options ParseCommandLine(const std::vector<std::string>& args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            // Parsing goes on after -h, so a bad argument later in the line still throws.
            o.help = true;
            continue;
        }
        if (a == "-v") {
            o.verbose = true;
            continue;
        }
        if (a.size() != 2 || a[0] != '-')
            throw UsageError("unexpected argument \"" + a + "\"");
        // Tested before the letter is looked at, so an unknown option at the end of the line is
        // reported as lacking a value.
        if (i + 1 >= args.size())
            throw UsageError(a + " needs a value");
        // The value is taken as it stands, even with a leading dash: "-g -1" gives device -1, and
        // "-o -v" names a file "-v".
        const std::string& v = args[++i];
        switch (a[1]) {
        case 'i':
            if (v.empty())
                throw UsageError("-i needs a file name");
            o.input = PathFromUtf8(v);
            o.hasInput = true;
            break;
        case 'o':
            if (v.empty())
                throw UsageError("-o needs a file name");
            o.output = PathFromUtf8(v);
            o.hasOutput = true;
            break;
        case 'm':
            o.modelDir = PathFromUtf8(v);
            break;
        case 'n':
            // Both separators are refused on every system, so a model name cannot carry a folder.
            if (v.empty() || v.find_first_of("/\\") != std::string::npos)
                throw UsageError("-n needs a model name, not \"" + v + "\"");
            o.model = v;
            break;
        case 't':
            o.tile = WholeNumber(a, v, 0, 65536);
            break;
        case 'g':
            o.device = WholeNumber(a, v, INT_MIN, INT_MAX);
            break;
        case 's':
            // The default 0 cannot be asked for by number: leaving -s out is the way to get it,
            // and the same holds for -j.
            o.scale = WholeNumber(a, v, 1, 64);
            break;
        case 'j':
            o.threads = WholeNumber(a, v, 1, 1024);
            break;
        case 'r':
            o.reduce = WholeNumber(a, v, 1, 16);
            break;
        case 'p':
            // Precision::Auto has no spelling here; it stays when -p is not given.
            if (v == "fp32")
                o.precision = Precision::Fp32;
            else if (v == "bf16")
                o.precision = Precision::Bf16;
            else if (v == "int8")
                o.precision = Precision::Int8;
            else
                throw UsageError("-p needs fp32, bf16 or int8, not \"" + v + "\"");
            break;
        case 'l':
            if (v.empty())
                throw UsageError("-l needs a file name");
            // "-" is stored like any other name; it is not told apart here.
            o.list = PathFromUtf8(v);
            o.hasList = true;
            break;
        default:
            throw UsageError("unknown option " + a);
        }
    }
    return o;
}

} // namespace qorx
