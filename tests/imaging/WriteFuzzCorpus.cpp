// Writes the small valid fixtures of every format into a folder, as the fuzzer's starting corpus,
// with the padded files that declare huge pictures (each must be refused at once).
//   imaging_fuzz_corpus FOLDER

#include "FormatWriters.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: imaging_fuzz_corpus FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    int index = 0;
    for (const imaging::test::Fixture& fixture : imaging::test::DamageFixtures())
        imaging::test::WriteBytes(folder / ("seed-" + std::to_string(index++)), fixture.bytes);
    for (const imaging::test::Fixture& fixture : imaging::test::PaddedBombs())
        imaging::test::WriteBytes(folder / ("bomb-" + std::to_string(index++)), fixture.bytes);
    std::printf("%d files written\n", index);
    return 0;
}
