// The command line's options: collection from the arguments, notes on arguments that
// are not options, and the words the command line names settings with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tesmar/message.hpp"
#include "tesmar/options.hpp"

namespace tesmar {

// Collects every recognised option name with the argument after it, in command-line
// order. Positions 1 to argc-2 are examined; an argument taken as a value is examined
// in its turn, so a value that is itself an option name is collected again.
std::vector<std::string> collectSwitches(int argc, const char* const* argv);

// The options of the collected switches: each name's value is the element after its
// first occurrence, which may stand in another option's value position; a name whose
// first occurrence is the last element has none.
std::vector<Option> optionsOf(const std::vector<std::string>& switches);

// What the arguments hold besides the options: the reason to stop the run ("" when
// there is none), and notes. An argument that stands where an option name is expected,
// starts with '-' and is not an option stops the run, naming the option it is nearest
// to ("'-refpop' is not an option; did you mean -refpops?"); so does an option where
// the file name of -report, -svg or -best should stand. Such arguments after the first
// reason to stop get notes. The command line is read as pairs of a name and a value,
// from the first argument on.
struct ArgumentCheck {
    std::vector<std::string> notes;
    std::string stop;
};
ArgumentCheck checkArguments(int argc, const char* const* argv);

// The option name nearest to `arg` (a typo, another case, a prefix), or "" when none
// is near.
std::string nearestOption(const std::string& arg);

// The start-up message on standard output for a run stopped at its options ("" for
// the errors of our own, which go to standard error alone).
std::string startupText(OptionError::Startup startup);

// Settings as the command line names them: "-refheader", "-refheader yes".
class CommandLineWords final : public SettingWords {
public:
    std::string name(std::string_view setting) const override;
    std::string nameWithValue(std::string_view setting, std::string_view value) const override;
};
const CommandLineWords& commandLineWords();

}  // namespace tesmar
