// --help and --version: a lone information request prints its text and exits 0;
// every other command line runs as usual.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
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

// The help's lines of one option: its own line and those indented beneath it.
std::string helpEntry(const std::string& text, std::string_view name) {
    const std::size_t at = text.find("\n  -" + std::string(name) + " ");
    if (at == std::string::npos) return {};
    std::size_t end = at + 1;
    do {
        end = text.find('\n', end) + 1;
    } while (text.compare(end, 5, "     ") == 0);
    return text.substr(at + 1, end - at - 1);
}

TEST(Usage, ListsEveryOptionOfTheTableWithItsDefault) {
    const std::string text = usageText();
    for (const OptionInfo& o : optionTable()) {
        SCOPED_TRACE(std::string(o.name));
        const std::string entry = helpEntry(text, o.name);
        ASSERT_FALSE(entry.empty());
        EXPECT_EQ(entry.rfind("  -" + std::string(o.name) + " " + std::string(o.placeholder) + " ", 0), 0u);
        const std::string_view shown = o.defaultText.empty() ? o.defaultValue : o.defaultText;
        if (!shown.empty()) {
            // On one line, where a reader (and test_help.py) finds it.
            EXPECT_NE(entry.find("(default: " + std::string(shown) + ")\n"), std::string::npos) << entry;
        }
    }
    // Every line fits a terminal of 80 columns.
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_NE(text.find("Example"), std::string::npos);
    EXPECT_NE(text.find("tesmar -file "), std::string::npos);
}

// The manual page's OPTIONS section: one entry per option of the table (".BI \-step ..."),
// with the table's default, and no entry for an option that is none.
TEST(Usage, ManualPageDescribesTheTablesOptions) {
    std::ifstream in(std::string(TESMAR_SOURCE_DIR) + "/docs/tesmar.1");
    ASSERT_TRUE(in);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t from = page.find("\n.SH OPTIONS\n");
    ASSERT_NE(from, std::string::npos);
    const std::string section = page.substr(from, page.find("\n.SH ", from + 1) - from);
    // Each entry: from ".TP" to the next.
    std::vector<std::string> entries;
    for (std::size_t at = section.find("\n.TP\n"); at != std::string::npos;) {
        const std::size_t next = section.find("\n.TP\n", at + 1);
        entries.push_back(section.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5));
        at = next;
    }
    std::set<std::string> described;
    const std::regex name(R"((?:^\.BI |")\\-(\w+) )");
    for (const std::string& entry : entries) {
        const std::string head = entry.substr(0, entry.find('\n'));
        for (auto it = std::sregex_iterator(head.begin(), head.end(), name); it != std::sregex_iterator(); ++it) {
            const std::string option = (*it)[1];
            EXPECT_TRUE(isOption(option)) << "the manual describes -" << option << ", which is no option";
            described.insert(option);
            const OptionInfo* o = findOption(option);
            if (o && !o->defaultValue.empty()) {
                EXPECT_NE((entry + "\n").find("Default: " + std::string(o->defaultValue) + ".\n"), std::string::npos)
                    << option << ": " << entry;
            }
        }
    }
    for (const OptionInfo& o : optionTable()) EXPECT_TRUE(described.count(std::string(o.name))) << o.name;
}

// The README's table of options: a row for every option of the table, and the table's
// default in its last cell.
TEST(Usage, ReadmeTableListsTheTablesOptions) {
    std::ifstream in(std::string(TESMAR_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(in);
    std::set<std::string> listed;
    std::string line;
    const std::regex row(R"(^\| (`-\w+`(?:, `-\w+`)*) \|.*\| ([^|]*) \|$)");
    const std::regex name(R"(`-(\w+)`)");
    // The table under the header "| option | value | default |", up to its end.
    while (std::getline(in, line) && line != "| option | value | default |") {
    }
    while (std::getline(in, line) && line.rfind("|", 0) == 0) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        const std::string names = m[1], shownDefault = m[2];
        for (auto it = std::sregex_iterator(names.begin(), names.end(), name); it != std::sregex_iterator(); ++it) {
            const std::string option = (*it)[1];
            const OptionInfo* o = findOption(option);
            EXPECT_NE(o, nullptr) << "the README lists -" << option << ", which is no option";
            if (o && !o->defaultValue.empty()) {
                EXPECT_EQ(shownDefault, o->defaultValue) << option;
            }
            listed.insert(option);
        }
    }
    for (const OptionInfo& o : optionTable()) EXPECT_TRUE(listed.count(std::string(o.name))) << o.name;
}

TEST(Usage, AnyOtherCommandLineRunsAsUsual) {
    // Not alone, or not exactly one of the four words: the banner and the echo come
    // as always; an argument in a name's place that is not an option stops the run,
    // and otherwise the run asks for the sample file.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--help", "x"}, "tesmar: '--help' is not an option of a run; it works alone: tesmar --help\n"},
        {{"x", "--help"}, "tesmar: '--help' is not an option of a run; it works alone: tesmar --help\n"},
        {{"-H"}, "tesmar: '-H' is not an option; see tesmar --help for the options\n"},
        {{"help"}, ""},
        {{"--Help"}, "tesmar: '--Help' is not an option; see tesmar --help for the options\n"},
        {{"-version"}, "tesmar: '-version' is not an option; see tesmar --help for the options\n"},
        {{"--version", "--help"}, "tesmar: '--version' is not an option of a run; it works alone: tesmar --version\n"}};
    ScratchDir dir;
    for (const Case& c : cases) {
        const std::vector<std::string>& args = c.args;
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const ToolRun run = runTool(args, dir.path());
        EXPECT_EQ(run.out.rfind("\nTesmar v. 0.1\n", 0), 0u);
        EXPECT_NE(run.out.find("1  " + args[0] + "\n"), std::string::npos);
        if (c.err.empty()) {
            EXPECT_NE(run.out.find("You need to specify '-file'.\n\n"), std::string::npos);
        } else {
            EXPECT_EQ(run.out.find("You need to specify"), std::string::npos);
            EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
        }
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
