/*
 * Maps each listed error kind to a fixed lower-case word with static lifetime.
 */
#include "tesmar/error.hpp"

namespace tesmar {

const char* errorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Settings: return "settings";
        case ErrorKind::Input: return "input";
        case ErrorKind::Io: return "io";
        case ErrorKind::Memory: return "memory";
        case ErrorKind::Unsupported: return "unsupported";
        case ErrorKind::Cancelled: return "cancelled";
    }
    // A value matching no case is reported as input.
    return "input";
}

}  // namespace tesmar
