// The engine's arguments, as the application passes them.

#include "qorx/CommandLine.h"

#include <gtest/gtest.h>

using namespace qorx;

TEST(CommandLine, ModelRunAndCardDiscoveryLines)
{
    const Options run = ParseCommandLine(
        {"-i", "C:\\Users\\Zoë\\my pic.jpg", "-t", "200", "-o", "/tmp/sysimg.123456.png", "-g", "0", "-m",
         "/w/models", "-n", "type", "-s", "8"});
    EXPECT_EQ(run.input.string(), "C:\\Users\\Zoë\\my pic.jpg");
    EXPECT_EQ(run.output.string(), "/tmp/sysimg.123456.png");
    EXPECT_EQ(run.tile, 200);
    EXPECT_EQ(run.device, 0);
    EXPECT_EQ(run.modelDir.string(), "/w/models");
    EXPECT_EQ(run.model, "type");
    EXPECT_EQ(run.scale, 8);

    // Device 999 must parse without complaint, since the parser does not compare the number with
    // the cards present. With -t and -s left out, tile and scale stay 0; as "-s 0" is refused
    // below, a scale of 0 can only mean that none was given.
    const Options discovery = ParseCommandLine({"-i", "logo.png", "-o", "test.png", "-g", "999", "-m", "m", "-n", "gen"});
    EXPECT_EQ(discovery.device, 999);
    EXPECT_EQ(discovery.tile, 0);
    EXPECT_EQ(discovery.scale, 0);
    EXPECT_TRUE(ParseCommandLine({"-h"}).help);

    const Options list = ParseCommandLine({"-l", "my list.txt", "-m", "m", "-n", "gen", "-v", "-p", "fp32"});
    EXPECT_TRUE(list.hasList);
    EXPECT_EQ(list.list.string(), "my list.txt");
    EXPECT_FALSE(list.hasInput);
    EXPECT_TRUE(list.verbose);
    EXPECT_EQ(list.precision, Precision::Fp32);
    EXPECT_EQ(run.precision, Precision::Auto);
    // A lone -p parses, so a missing input or output is not an error at this stage.
    EXPECT_EQ(ParseCommandLine({"-p", "bf16"}).precision, Precision::Bf16);
    EXPECT_EQ(ParseCommandLine({"-p", "int8"}).precision, Precision::Int8);
    EXPECT_FALSE(run.verbose);
}

TEST(CommandLine, RefusesBadArguments)
{
    // Each row therefore fails for its own fault: 99999999999 does not fit a 32-bit int, and
    // "BF16" fails because precision names are case-sensitive.
    const std::vector<std::vector<std::string>> bad = {
        {"-i"}, {"-t", "abc"}, {"-t", "-5"}, {"-s", "0"}, {"-j", "0"}, {"-x", "1"}, {"input.png"}, {"-i", ""},
        {"-g", "1.5"}, {"-n", "../evil"}, {"-t", "99999999999"}, {"-p", "fp64"}, {"-p", "BF16"}, {"-p"}, {"-l", ""},
    };
    // The message shows just the first argument, so the three -t rows look alike when one fails.
    for (const auto& args : bad)
        EXPECT_THROW(ParseCommandLine(args), UsageError) << args[0];
}
