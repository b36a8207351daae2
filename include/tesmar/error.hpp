// The one error type of the library: a kind and a message that names what went wrong
// and, where there is one, how to fix it. Messages carry no program-name prefix; a
// client adds its own, and words the settings a message names in its own terms.
#pragma once

#include <stdexcept>
#include <string>

#include "message.hpp"

namespace tesmar {

enum class ErrorKind {
    Settings,     // a setting out of its range (a step below one thousandth, ...)
    Input,        // a table that cannot be read as asked (too few populations, ...)
    Io,           // a file that cannot be opened, read or written
    Memory,       // more than the machine can hold
    Unsupported,  // an instruction set this CPU or build lacks
    Cancelled,    // the caller asked the run to stop
};

// The kind's name in lower case ("settings", "input", "io", "memory", "unsupported",
// "cancelled"), as the page and the Python module report it.
const char* errorKindName(ErrorKind kind);

class Error : public std::runtime_error {
public:
    // what() is the message in neutral words.
    Error(ErrorKind kind, const Message& message)
        : std::runtime_error(message.text()), kind_(kind), message_(message) {}
    Error(ErrorKind kind, const std::string& message) : Error(kind, Message(message)) {}
    Error(ErrorKind kind, const char* message) : Error(kind, Message(message)) {}
    ErrorKind kind() const noexcept { return kind_; }
    const Message& message() const noexcept { return message_; }

private:
    ErrorKind kind_;
    Message message_;
};

}  // namespace tesmar
