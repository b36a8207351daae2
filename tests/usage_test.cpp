// --help and --version: a lone information request prints its text and exits 0;
// every other command line runs as usual.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "options.hpp"
#include "tool_runner.hpp"
#include "tesmar/tesmar.hpp"
#include "usage.hpp"

namespace tesmar::testing {
namespace {

TEST(Usage, LoneHelpOrVersionPrintsItsTextAndExitsZero) {
    struct Case {
        std::string arg;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"-h", usageText()}, {"-help", usageText()}, {"--help", usageText()}, {"--version", versionText()}};
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        const ToolRun run = runTool({c.arg}, dir.path());
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

TEST(Usage, VersionIsTheProjectVersion) {
    EXPECT_TRUE(std::regex_match(std::string(version()), std::regex(R"(\d+\.\d+\.\d+)"))) << version();
    EXPECT_EQ(versionText(), std::string("tesmar ") + version() + "\n");
}

TEST(Usage, NamesEveryOptionWithAnExample) {
    const std::string text = usageText();
    for (const std::string& name : optionNames()) {
        EXPECT_NE(text.find("  -" + name + " "), std::string::npos) << name;
    }
    for (const char* def :
         {"(default: SAMPLES.out)", "(default: tab)", "(default: 0.05)", "(default: 0.1)", "(default: fast)",
          "(default: R)", "(default: 10)", "(default: none)", "Example", "tesmar -file "}) {
        EXPECT_NE(text.find(def), std::string::npos) << def;
    }
}

TEST(Usage, AnyOtherCommandLineRunsAsUsual) {
    // Not alone, or not exactly one of the four words: the banner and the echo come
    // as always, and the run asks for the sample file.
    const std::vector<std::vector<std::string>> lines = {
        {"--help", "x"}, {"x", "--help"}, {"-H"}, {"help"}, {"--Help"}, {"-version"}, {"--version", "--help"}};
    ScratchDir dir;
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.out.rfind("\nTesmar v. 0.1\n", 0), 0u);
        EXPECT_NE(run.out.find("1  " + args[0] + "\n"), std::string::npos);
        EXPECT_NE(run.out.find("You need to specify '-file'.\n\n"), std::string::npos);
        EXPECT_EQ(run.status, 1);
    }
}

TEST(Usage, InformationRequestRecognisesOnlyALoneWord) {
    const char* help[] = {"tesmar", "--help"};
    const char* two[] = {"tesmar", "--help", "--version"};
    const char* none[] = {"tesmar"};
    EXPECT_EQ(informationRequest(2, help), usageText());
    EXPECT_EQ(informationRequest(3, two), std::nullopt);
    EXPECT_EQ(informationRequest(1, none), std::nullopt);
}

}  // namespace
}  // namespace tesmar::testing
