// The fitting run: resolution of the settings, the input and result files, the
// sample loop and the result lines.
#pragma once

#include <string>
#include <vector>

namespace tesmar {

// Runs one job from the collected switches. Prints the start-up message on standard
// output and diagnostics on standard error; returns the process exit status.
// `stop`: a reason found in the arguments to stop the run once its settings are
// resolved ("" for none).
int tesmar(const std::vector<std::string>& switches, const std::string& stop = {});

}  // namespace tesmar
