// Inputs that once went wrong, each run through the code path that failed.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <string>

#include "tool_runner.hpp"

namespace tesmar::testing {
namespace {

const char* const kReference = "A\t0.7\t0.2\t0.1\nB\t0.1\t0.8\t0.1\nC\t0.1\t0.1\t0.8\n";

std::string manySamples(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "S" + std::to_string(i) + "\t0.4\t0.4\t0.2\n";
    return text;
}

// A result file that reached the file-size limit (ulimit -f) used to kill the run
// with SIGXFSZ, leaving a cut result file and no message. It is a write error now.
TEST(Regression, ResultFileAtTheFileSizeLimitIsAWriteError) {
    ScratchDir dir;
    dir.write("ref.txt", kReference);
    dir.write("s.txt", manySamples(300));  // about 35 kB of results

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ToolRun run = runTool({"-file", "s.txt", "-ref", "ref.txt", "-refpops", "3", "-out", "r.out"}, dir.path());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tesmar: cannot write result file 'r.out': File too large\n");
    EXPECT_EQ(run.out.find("DONE in"), std::string::npos);
}

}  // namespace
}  // namespace tesmar::testing
