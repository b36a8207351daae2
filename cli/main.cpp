// tesmar: explains each sample as a mixture of up to three reference populations.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <new>

#include "options.hpp"
#include "console.hpp"
#include "run.hpp"
#include "usage.hpp"

namespace {

void printNow(const char* timeFormat) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::printf(timeFormat, tesmar::timeText(local).c_str());
    std::printf("%s\n\n", tesmar::dateText(local).c_str());
}

// A standard stream closed by the caller is opened on /dev/null, so that no file the
// run opens takes its descriptor (a note would land in the result file). False when
// that cannot be done.
bool reopenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is this one, since those below it are open.
        const int got = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) return false;
    }
    return true;
}

// Under a limit on address space (ulimit -v), the worker threads share one heap
// instead of reserving 64 MB of address space each for heaps of their own; they
// allocate little, so nothing is lost.
void shareHeapUnderAddressLimit() {
#ifdef __GLIBC__
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

int main(int argc, char** argv) try {
    if (!reopenClosedStandardStreams()) return 1;
    shareHeapUnderAddressLimit();
    // A result file that reaches the file-size limit (ulimit -f) gives a write error,
    // which the run reports, instead of killing the process mid-line.
    std::signal(SIGXFSZ, SIG_IGN);

    // A lone -h, -help, --help or --version asks for information, not for a run.
    if (const auto text = tesmar::informationRequest(argc, argv)) {
        std::fputs(text->c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }

    std::fputs(tesmar::bannerText().c_str(), stdout);
    for (int x = 1; x < argc; ++x) std::printf("%d  %s\n", x, argv[x]);

    const auto switches = tesmar::collectSwitches(argc, argv);
    std::fflush(stdout);
    const tesmar::ArgumentCheck arguments = tesmar::checkArguments(argc, argv);
    for (const std::string& note : arguments.notes) std::fprintf(stderr, "tesmar: %s\n", note.c_str());

    const auto started = std::chrono::steady_clock::now();
    printNow("\nSTART TIME: %s, ");

    const int status = tesmar::tesmar(switches, arguments.stop);
    std::fflush(stdout);
    if (status != 0) {
        // Run with no arguments at all: how to run it.
        if (argc == 1) std::fputs(tesmar::usageSummary().c_str(), stderr);
        return status;
    }

    printNow("END TIME: %s, ");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::fputs(tesmar::doneText(elapsed).c_str(), stdout);
    // The run report is part of what the run promises: a report that cannot be written
    // (standard output on a full disk) fails the run.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("tesmar: cannot write the run report to standard output\n", stderr);
        return 1;
    }
    return 0;
} catch (const std::bad_alloc&) {
    // Memory short even for the run report: one line, no abort.
    std::fflush(stdout);
    std::fputs("tesmar: out of memory\n", stderr);
    return 1;
}
