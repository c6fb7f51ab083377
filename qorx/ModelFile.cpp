/*
 * Turns a model's network text and weight bytes into checked data that a network can be built
 * from. The text is read line by line into layer records kept in file order, and the KEY=VALUE
 * tokens of a layer line go to its ParamDict. The weights are read through one cursor that moves
 * forward and carries no layer names, so callers must ask for arrays in the order they are stored
 * and check for the end afterwards. Malformed input ends in a ModelError, not in a partial result.
 */
#include "qorx/ModelFile.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace qorx {

namespace {

// An array's key is this base minus the array's number: -23300 is array 0 and -23305 is array 5.
constexpr int kArrayKeyBase = -23300;

// Spelling decides isFloat, not the value: "3" is whole, while "3.0" and "1e2" are floats. The
// whole text must be used up, so "3x" is refused, and so are "nan", "inf" and "1e999".
ParamDict::Value ParseNumber(const std::string& text, const std::string& token)
{
    if (text.empty())
        throw ModelError("empty value in \"" + token + "\"");
    ParamDict::Value v;
    v.isFloat = text.find_first_of(".eE") != std::string::npos;
    const char* begin = text.c_str();
    char* end = nullptr;
    v.number = std::strtod(begin, &end);
    if (end != begin + text.size() || !std::isfinite(v.number))
        throw ModelError("bad number \"" + text + "\" in \"" + token + "\"");
    return v;
}

// Looks at the value and not at isFloat, so 2.0 passes as 2 and 2.5 throws. The range is tested
// before the cast because converting a double that does not fit an int is undefined.
int ToInt(const ParamDict::Value& v, int key)
{
    if (v.number != std::floor(v.number) || std::fabs(v.number) > std::numeric_limits<int>::max())
        throw ModelError("parameter " + std::to_string(key) + " must be a whole number");
    return int(v.number);
}

// Into one buffer of the file's size where that is known: a stream's buffer that doubled as it
// filled, and the copies out of it, were each a fresh page fault a page in a fresh process.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ModelError(file.string() + ": cannot open the file");
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    // The size is only a hint for reserve. If it cannot be had, or is above 4 GiB, the loop below
    // still reads the file and the vector grows as needed.
    const auto size = std::filesystem::file_size(file, ec);
    if (!ec && size <= (std::uintmax_t(1) << 32))
        bytes.reserve(std::size_t(size));
    char chunk[1 << 16];
    // A short last chunk makes read fail but leaves gcount above zero, so it is still kept: 70000
    // bytes arrive as 65536 and then 4464.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Reaching the end also sets the fail flag, so bad is the one that tells a real read error.
    if (in.bad())
        throw ModelError(file.string() + ": cannot read the file");
    return bytes;
}

} // namespace

void ParamDict::parse(const std::string& token)
{
    const auto eq = token.find('=');
    if (eq == std::string::npos || eq == 0)
        throw ModelError("expected KEY=VALUE, found \"" + token + "\"");
    const std::string keyText = token.substr(0, eq);
    const std::string valueText = token.substr(eq + 1);
    char* end = nullptr;
    const long key = std::strtol(keyText.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so anything left over, as in "3x=1",
    // makes the key bad.
    if (*end != '\0')
        throw ModelError("bad key in \"" + token + "\"");
    // Keys 0 to 31 hold single values. A repeated key replaces the earlier value.
    if (key >= 0 && key < 32) {
        scalars_[int(key)] = ParseNumber(valueText, token);
        return;
    }
    const long arrayKey = kArrayKeyBase - key;
    if (arrayKey < 0 || arrayKey >= 32)
        throw ModelError("key out of range in \"" + token + "\"");
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = valueText.find(',', start);
        // At the last item comma is npos, and substr cuts the oversized length to what remains.
        // Empty items are kept so that "2,1," fails below as an empty value.
        items.push_back(valueText.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The first item counts the rest: "2,5,7" holds 5 and 7, while "3,5,7" is refused. A lone "0"
    // is a valid empty array.
    const Value count = ParseNumber(items[0], token);
    if (count.isFloat || count.number < 0 || std::size_t(count.number) != items.size() - 1)
        throw ModelError("array item count does not match in \"" + token + "\"");
    std::vector<Value> values;
    for (std::size_t i = 1; i < items.size(); ++i)
        values.push_back(ParseNumber(items[i], token));
    // Stored once all items have parsed, so a bad item leaves the dictionary as it was.
    arrays_[int(arrayKey)] = std::move(values);
}

// The fallback covers a missing key alone; a stored fraction throws instead of falling back.
int ParamDict::getInt(int key, int fallback) const
{
    auto it = scalars_.find(key);
    return it == scalars_.end() ? fallback : ToInt(it->second, key);
}

float ParamDict::getFloat(int key, float fallback) const
{
    auto it = scalars_.find(key);
    return it == scalars_.end() ? fallback : float(it->second.number);
}

// A missing array and an empty one both come back empty; hasArray tells them apart.
std::vector<float> ParamDict::getArray(int key) const
{
    std::vector<float> out;
    auto it = arrays_.find(key);
    if (it != arrays_.end())
        for (const auto& v : it->second)
            out.push_back(float(v.number));
    return out;
}

NetDesc ParseParamText(const std::string& text, const std::string& where)
{
    NetDesc net;
    // With the byte order mark left in, the first word would not equal the magic number.
    const bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::istringstream lines(bom ? text.substr(3) : text);
    std::string line;
    int lineNo = 0;
    // Builds the error without throwing it, so callers write "throw fail(...)". lineNo is captured
    // by reference and therefore names the line read last.
    auto fail = [&](const std::string& reason) -> ModelError {
        return ModelError(where + ": line " + std::to_string(lineNo) + ": " + reason);
    };
    // Blank lines are skipped but counted, which keeps the reported numbers equal to those in an
    // editor. A lone carriage return counts as blank.
    auto nextLine = [&]() -> bool {
        while (std::getline(lines, line)) {
            ++lineNo;
            if (line.find_first_not_of(" \t\r") != std::string::npos)
                return true;
        }
        return false;
    };

    if (!nextLine())
        throw ModelError(where + ": the file is empty");
    {
        std::istringstream ls(line);
        std::string magic, extra;
        ls >> magic;
        // The second extraction should find nothing; another word on the line means a different
        // format.
        if (magic != "7767517" || (ls >> extra))
            throw fail("not a model network file (the first line must be 7767517)");
    }
    if (!nextLine())
        throw fail("the layer and blob counts are missing");
    int layerCount = -1;
    {
        std::istringstream ls(line);
        std::string extra;
        if (!(ls >> layerCount >> net.declaredBlobs) || (ls >> extra) || layerCount < 0 || net.declaredBlobs < 0)
            throw fail("expected two counts, the layers and the blobs");
    }

    while (nextLine()) {
        std::istringstream ls(line);
        LayerDesc layer;
        layer.line = lineNo;
        long nIn = -1, nOut = -1;
        if (!(ls >> layer.type >> layer.name >> nIn >> nOut))
            throw fail("expected TYPE NAME INPUT_COUNT OUTPUT_COUNT");
        if (nIn < 0 || nOut < 0 || nIn > 1000 || nOut > 1000)
            throw fail("bad blob counts for layer \"" + layer.name + "\"");
        for (long i = 0; i < nIn; ++i) {
            std::string b;
            // A token with '=' is already a parameter, so the line holds fewer names than its
            // counts say. Surplus names fail later, in parse, for want of an '='.
            if (!(ls >> b) || b.find('=') != std::string::npos)
                throw fail("layer \"" + layer.name + "\" names fewer input blobs than it counts");
            layer.inputs.push_back(b);
        }
        for (long i = 0; i < nOut; ++i) {
            std::string b;
            if (!(ls >> b) || b.find('=') != std::string::npos)
                throw fail("layer \"" + layer.name + "\" names fewer output blobs than it counts");
            layer.outputs.push_back(b);
        }
        std::string token;
        while (ls >> token) {
            try {
                // parse knows only the token, so its error is thrown again with the file, line and
                // layer added.
                layer.params.parse(token);
            } catch (const ModelError& e) {
                throw fail("layer \"" + layer.name + "\": " + e.what());
            }
        }
        net.layers.push_back(std::move(layer));
    }
    // Catches a file cut off at a line's end, where each remaining line still parses.
    if (int(net.layers.size()) != layerCount)
        throw ModelError(where + ": the file announces " + std::to_string(layerCount) + " layers but holds "
                         + std::to_string(net.layers.size()));
    return net;
}

NetDesc ReadParamFile(const std::filesystem::path& file)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(file);
    return ParseParamText(std::string(bytes.begin(), bytes.end()), file.string());
}

// Widens 1 sign, 5 exponent and 10 mantissa bits to 1, 8 and 23. The mantissa moves up 13 bits and
// the exponent's bias goes from 15 to 127: 0x3C00 has exponent 15, which becomes 127, giving 1.0.
float HalfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1f;
    std::uint32_t mantissa = h & 0x3ff;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Subnormal half: normalise it into a float.
            exponent = 127 - 15 + 1;
            // Shifts until the leading one reaches the implicit bit, lowering the exponent each
            // time. For 0x0001 that takes ten shifts, from 113 to 103, which is 2 to the power
            // -24. The mantissa is not zero here, so the loop ends.
            while (!(mantissa & 0x400)) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ff;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 31) {
        // An exponent of all ones stays all ones, so infinities and NaNs remain what they are.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

WeightReader::WeightReader(std::vector<std::uint8_t> bytes, std::string where)
    : bytes_(std::move(bytes)), where_(std::move(where))
{
}

WeightReader WeightReader::FromFile(const std::filesystem::path& file)
{
    return WeightReader(ReadWholeFile(file), file.string());
}

// pos_ moves only after this check has passed, so the subtraction cannot wrap, whereas pos_ +
// bytes could.
void WeightReader::need(std::size_t bytes, const std::string& layer) const
{
    if (bytes > bytes_.size() - pos_)
        throw ModelError(where_ + ": the weights file is shorter than the layers need (it ends inside layer \""
                         + layer + "\")");
}

// The bytes are copied as they stand, so the file's byte order has to match the machine's.
std::vector<float> WeightReader::raw(std::size_t count, const std::string& layer)
{
    need(count * 4, layer);
    std::vector<float> out(count);
    std::memcpy(out.data(), bytes_.data() + pos_, count * 4);
    pos_ += count * 4;
    return out;
}

std::vector<float> WeightReader::tagged(std::size_t count, const std::string& layer)
{
    need(4, layer);
    std::uint32_t tag;
    std::memcpy(&tag, bytes_.data() + pos_, 4);
    pos_ += 4;
    if (tag == 0)
        return raw(count, layer);
    if (tag == 0x01306B47u) {
        // Half data is padded to a multiple of four bytes: 3 values take 6 bytes and occupy 8.
        const std::size_t bytes = (count * 2 + 3) / 4 * 4;
        need(bytes, layer);
        std::vector<float> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t h;
            std::memcpy(&h, bytes_.data() + pos_ + i * 2, 2);
            out[i] = HalfToFloat(h);
        }
        // Steps over the padding too; otherwise the next array would be read from the wrong place.
        pos_ += bytes;
        return out;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", tag);
    throw ModelError(where_ + ": layer \"" + layer + "\" stores its weights in an unsupported form (tag " + hex + ")");
}

// Call after the last layer has loaded. Bytes left over mean that the layers and the weights do
// not match, even though each read succeeded.
void WeightReader::expectEnd() const
{
    if (pos_ != bytes_.size())
        throw ModelError(where_ + ": the weights file is longer than the layers need (" + std::to_string(bytes_.size() - pos_)
                         + " bytes left over)");
}

} // namespace qorx
