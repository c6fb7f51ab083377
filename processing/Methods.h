#pragma once
// The methods the pages and the command line offer, in one table: each method's engine model,
// how its run resamples before and after the engine, its name in output files and after
// --method, and its item text in the pages' lists. The runs' plans, the lists, the output names
// and the command line all read it; a new method is one new row.

#include <QString>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace processing {

// The two kinds of pages: enlarging, and removing noise at the picture's own size.
enum class MethodKind { Upscale, Denoise };

// In the table's order.
enum class Method { UpscaleCartoon, UpscalePhoto, UpscaleText, DenoiseCartoon, DenoisePhoto, DenoiseJpeg, DenoiseDither };

// How much a noise run shrinks the picture before the engine and the engine's output after it.
struct Shrinks {
    std::uint8_t before = 1;  // 1: the engine reads the picture file itself
    std::uint8_t after = 1;

    constexpr bool operator==(const Shrinks&) const = default;
};

struct MethodRow {
    Method method;
    MethodKind kind;
    std::string_view model;  // a model of engine::Models
    std::string_view name;   // in output names ("cat-photo-x4.png") and after --method
    // The item of the page's list, in English; its translation is keyed by this text.
    const char* text;
    // Upscaling: the zooms the run takes (0 ends the list). The engine runs at its model's scale
    // and its output is shrunk by that scale over the zoom.
    std::array<int, 3> zooms;
    // Noise removal, without and with "soft". A method whose two are equal has no soft run.
    Shrinks plain;
    Shrinks soft;
};

// The rows of a kind are in the order of the page's list.
inline constexpr std::array<MethodRow, 7> Methods = {{
    {Method::UpscaleCartoon, MethodKind::Upscale, "cartoon", "cartoon", "1) Cartoon / Anime", {2, 4, 0}, {}, {}},
    {Method::UpscalePhoto, MethodKind::Upscale, "gen", "photo", "2) Photograph", {2, 4, 0}, {}, {}},
    {Method::UpscaleText, MethodKind::Upscale, "type", "text", "3) Text", {2, 4, 8}, {}, {}},
    // A x4 model brings a picture shrunk by 4 back to its size; soft shrinks by 2 only and the
    // output by 2 again.
    {Method::DenoiseCartoon, MethodKind::Denoise, "cartoon", "cartoon", "1) Cartoon / Anime", {}, {4, 1}, {2, 2}},
    {Method::DenoisePhoto, MethodKind::Denoise, "gen", "photo", "2) Photograph", {}, {4, 1}, {2, 2}},
    {Method::DenoiseJpeg, MethodKind::Denoise, "jpg1", "jpeg", "3) JPEG Artifacts", {}, {1, 1}, {1, 1}},
    {Method::DenoiseDither, MethodKind::Denoise, "gif4", "dither", "4) Dithered Colors", {}, {1, 4}, {1, 4}},
}};

constexpr bool TableFollowsTheEnum()
{
    for (std::size_t i = 0; i < Methods.size(); ++i)
        if (Methods[i].method != Method(i))
            return false;
    return true;
}
static_assert(TableFollowsTheEnum(), "the rows of Methods follow the order of Method");

// The zooms the upscale pages and the command line offer.
inline constexpr std::array<int, 2> OfferedZooms = {2, 4};

constexpr bool IsOfferedZoom(int zoom)
{
    for (const int offered : OfferedZooms)
        if (offered == zoom)
            return true;
    return false;
}

constexpr const MethodRow& RowOf(Method method)
{
    return Methods[std::size_t(method)];
}

constexpr MethodKind KindOf(Method method)
{
    return RowOf(method).kind;
}

// Soft changes every upscaled result (it blends in the source) and the noise runs that have a
// soft variant.
constexpr bool SoftChangesResult(Method method)
{
    return KindOf(method) == MethodKind::Upscale || RowOf(method).soft != RowOf(method).plain;
}

// The methods of a kind, in the order of the page's list.
std::vector<Method> MethodsOf(MethodKind kind);

// The method's name in output names and on the command line.
QString MethodName(Method method);
// The method of a kind with that name; none for a name of the other kind or no method.
std::optional<Method> MethodOfName(MethodKind kind, const QString& name);

} // namespace processing
