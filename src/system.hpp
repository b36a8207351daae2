// What the library asks of the machine.
#pragma once

#include <string>

namespace tesmar {

// The machine's physical memory in bytes, or 0 when it cannot be told.
double physicalMemoryBytes();

// The bytes this process may still take: the least of half the machine's memory less
// what the process holds in it, and what its limits on address space and data
// (ulimit -v, ulimit -d) leave. Infinity when none of these can be told.
double memoryHeadroomBytes();

// Whether `bytes` more is beyond what this process may still take.
bool beyondMemory(double bytes);

// A size for messages: "512 KB", "37 MB", "2.4 GB".
std::string memoryText(double bytes);

}  // namespace tesmar
