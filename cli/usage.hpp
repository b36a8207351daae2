// The texts of --help and --version.
#pragma once

#include <optional>
#include <string>

namespace tesmar {

// The version of this build, e.g. "0.1.0".

// "tesmar <version>\n".
std::string versionText();

// The usage text: synopsis, every option with its default, an example.
std::string usageText();

// The start of the usage text: synopsis and required options, and where the rest is.
std::string usageSummary();

// When the command line is exactly one of -h, -help, --help or --version, the text
// to print on standard output (after which the program exits with status 0).
// Every other command line gives nothing and runs as usual.
std::optional<std::string> informationRequest(int argc, const char* const* argv);

}  // namespace tesmar
