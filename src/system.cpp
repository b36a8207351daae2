#include "system.hpp"

#include <unistd.h>

namespace tesmar {

double physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

bool beyondMemory(double bytes) {
    const double physical = physicalMemoryBytes();
    return physical > 0.0 && bytes > physical / 2;
}

}  // namespace tesmar
