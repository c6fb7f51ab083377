#pragma once
// TEMP points at a folder of the test's own, so every scratch file can be seen and counted.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "processing/ScratchFiles.h"
#include "ProcessingFakes.h"
#include "ScratchFolder.h"

namespace proctest {

class ScratchFolderTest : public ::testing::Test {
protected:
    TempDir scratch;   // the temporary folder of the runs
    TempDir pictures;  // sources and batch outputs

    void SetUp() override
    {
        ::setenv("TEMP", scratch.path().c_str(), 1);
    }
    void TearDown() override { processing::SetScratchTickSource(nullptr); }

    std::vector<std::string> ScratchLeft() const { return FileNames(scratch.path()); }

private:
    support::SavedEnvironmentVariable savedTemp_{"TEMP"}, savedTmp_{"TMP"};
};

} // namespace proctest
