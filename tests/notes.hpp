// Notes and messages as the command line words them, for comparing with the texts a
// user sees.
#pragma once

#include <string>
#include <vector>

#include "options.hpp"
#include "tesmar/error.hpp"

namespace tesmar::testing {

inline std::vector<std::string> noteTexts(const std::vector<Message>& notes) {
    return texts(notes, commandLineWords());
}

inline std::string messageText(const Error& e) { return e.message().text(commandLineWords()); }

}  // namespace tesmar::testing
