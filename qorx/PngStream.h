#pragma once
// Writes a PNG row by row, so that an enlarged picture never has to be in memory whole, under a
// temporary name beside the target that is renamed to the target only once the file is complete.
// A failed or interrupted run leaves no half-written file under the target's name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace qorx {

class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PngStream {
public:
    // channels: 3 (RGB) or 4 (RGBA). Throws WriteError when the target's folder has no room for
    // the file (EstimatedFileSize) or the temporary file cannot be made. The temporary file
    // (TARGET.qorx-PID.tmp) is created new, never opened when something stands under its name,
    // and only this user may read it; it is flushed to the disk before it takes the target's name.
    PngStream(const std::filesystem::path& target, int width, int height, int channels);
    ~PngStream(); // removes the temporary file unless finish() succeeded

    // `rows` consecutive rows of width * channels bytes, top-down.
    void write(const std::uint8_t* data, int rows);
    // Completes the file and moves it to the target name.
    void finish();

    const std::filesystem::path& temporaryPath() const;
    // Time spent handing bytes to the file and closing it, apart from making them.
    double writeSeconds() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// About how large the PNG that PngStream writes for the picture becomes: checked against the free
// space of the target's folder before anything is written.
std::uint64_t EstimatedFileSize(int width, int height, int channels);

// Removes the temporary file of the stream in progress when the process is told to stop.
void RemoveTemporaryOnSignal();

} // namespace qorx
