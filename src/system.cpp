/*
 * Works out how many more bytes the process may take, and words sizes for messages.
 * memoryHeadroomBytes starts from infinity and lowers it by each bound it can determine: half the
 * physical memory, then the address space and data limits, each less what processMemory reports in
 * use. Nothing is cached, so every call, including one through beyondMemory, reads the figures
 * afresh.
 */
#include "system.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace tesmar {
namespace {

// What the process holds, in bytes, from /proc/self/status (0 where it cannot be read).
struct ProcessMemory {
    double size = 0;      // address space (VmSize): what RLIMIT_AS limits
    double data = 0;      // private writable memory (VmData): what RLIMIT_DATA limits
    double resident = 0;  // in physical memory (VmRSS)
};

ProcessMemory processMemory() {
    ProcessMemory m;
#ifdef __linux__
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return m;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kb = 0;
        // The blank in the pattern matches any run of white space, so the padding before the
        // number is skipped. A line with another key converts nothing and leaves the field as it
        // was.
        if (std::sscanf(line, "VmSize: %llu kB", &kb) == 1) m.size = static_cast<double>(kb) * 1024;
        if (std::sscanf(line, "VmData: %llu kB", &kb) == 1) m.data = static_cast<double>(kb) * 1024;
        if (std::sscanf(line, "VmRSS: %llu kB", &kb) == 1) m.resident = static_cast<double>(kb) * 1024;
    }
    std::fclose(f);
#endif
    return m;
}

// What the soft limit `resource` leaves above `used`, or infinity without a limit.
double limitLeft(int resource, double used) {
    struct rlimit limit {};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<double>::infinity();
    }
    const double left = static_cast<double>(limit.rlim_cur) - used;
    return left > 0 ? left : 0;
}

}  // namespace

double physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0.0;
}

double memoryHeadroomBytes() {
    const ProcessMemory used = processMemory();
    double left = std::numeric_limits<double>::infinity();
    const double physical = physicalMemoryBytes();
    // With 16 GB of memory and 3 GB resident this leaves 5 GB; a process already past half gets 0,
    // not a negative figure.
    if (physical > 0.0) left = physical / 2 > used.resident ? physical / 2 - used.resident : 0;
    const double addressSpace = limitLeft(RLIMIT_AS, used.size);
    if (addressSpace < left) left = addressSpace;
    const double data = limitLeft(RLIMIT_DATA, used.data);
    if (data < left) left = data;
    return left;
}

// With headroom infinite, no finite request is beyond it; a request equal to the headroom still
// fits.
bool beyondMemory(double bytes) { return bytes > memoryHeadroomBytes(); }

std::string memoryText(double bytes) {
    char text[64];
    if (bytes < 1024.0 * 1024) {
        std::snprintf(text, sizeof text, "%.0f KB", bytes / 1024);
    } else if (bytes < 1024.0 * 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.0f MB", bytes / (1024.0 * 1024));
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / (1024.0 * 1024 * 1024));
    }
    return text;
}

}  // namespace tesmar
