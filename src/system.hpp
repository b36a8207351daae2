// What the library asks of the machine.
#pragma once

namespace tesmar {

// The machine's physical memory in bytes, or 0 when it cannot be told.
double physicalMemoryBytes();

// Whether `bytes` is more than a run may take of the machine's memory (half of it).
bool beyondMemory(double bytes);

}  // namespace tesmar
