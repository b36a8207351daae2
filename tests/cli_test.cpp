// End-to-end: the whole standard output and the exit status of the built binary.
#include <gtest/gtest.h>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

TEST(Cli, NoArgumentsAsksForTheSampleFile) {
    ScratchDir dir;
    const ToolRun run = runTool({}, dir.path());
    EXPECT_EQ(maskClock(run.out),
              "\nTesmar v. 0.1\nInfo: tesmar@example.org\n\n"
              "\nSTART TIME: <time>, <date>\n\n"
              "You need to specify '-file'.\n\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace tesmar::testing
