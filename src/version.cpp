/*
 * Gives the version set at build time, or "unknown" without one.
 */
#include "tesmar/tesmar.hpp"

#ifndef TESMAR_VERSION
#define TESMAR_VERSION "unknown"
#endif

namespace tesmar {

const char* version() { return TESMAR_VERSION; }

}  // namespace tesmar
