// The progress line: its text, and that it is drawn only on a terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "progress.hpp"

namespace tesmar {
namespace {

TEST(ProgressLine, ShowsSamplesShareRateAndTimeLeft) {
    struct Case {
        std::int64_t samples, bytes, total;
        double seconds;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {1200, 250, 1000, 10.0, "tesmar: 1200 samples, 25.0% of the file, 120/s, 30s left"},
        {30, 1, 3, 4.0, "tesmar: 30 samples, 33.3% of the file, 7.5/s, 8s left"},
        {5000, 500, 1000, 125.0, "tesmar: 5000 samples, 50.0% of the file, 40.0/s, 2m05s left"},
        {99, 1, 100, 100.0, "tesmar: 99 samples, 1.0% of the file, 1.0/s, 2h45m left"},
        // Read past the stated size (the file grew): capped at all of it.
        {10, 2000, 1000, 2.0, "tesmar: 10 samples, 100.0% of the file, 5.0/s, 0s left"},
        // Size unknown: no share and no time left.
        {500, 123, -1, 2.0, "tesmar: 500 samples, 250/s"},
        {500, 123, 0, 2.0, "tesmar: 500 samples, 250/s"},
        // Nothing done yet: no rate and no estimate.
        {0, 0, 1000, 2.0, "tesmar: 0 samples, 0.0% of the file"},
        {0, 0, -1, 0.0, "tesmar: 0 samples"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progressLine(c.samples, c.bytes, c.total, c.seconds), c.expected)
            << c.samples << " " << c.bytes << " " << c.total << " " << c.seconds;
    }
}

TEST(ProgressLine, DurationsAreShortAndBounded) {
    const std::vector<std::pair<double, const char*>> cases = {
        {0.0, "0s"},       {0.4, "0s"},         {59.4, "59s"}, {60.0, "1m00s"},      {3599.0, "59m59s"},
        {3600.0, "1h00m"}, {90061.0, "25h01m"}, {-5.0, "0s"},  {1e300, "359999h00m"}};
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(progressDuration(seconds), expected) << seconds;
}

TEST(ProgressLine, NamesTheSamplesOfALongWindowAndHowLongItHasTaken) {
    struct Case {
        std::int64_t done, fitting;
        double seconds;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {0, 1, 1.0, ", fitting sample 1 for 1s"},
        {6, 1, 42.4, ", fitting sample 7 for 42s"},
        {6, 8, 185.0, ", fitting samples 7 to 14 for 3m05s"},
        {99, 2, 7200.0, ", fitting samples 100 to 101 for 2h00m"},
        // Nonsense counts still name one sample.
        {-3, 0, 2.0, ", fitting sample 1 for 2s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(busyText(c.done, c.fitting, c.seconds), c.expected) << c.done << " " << c.fitting;
}

// Points file descriptor 2 at `fd` for the lifetime of the object.
class StderrTo {
public:
    explicit StderrTo(int fd) : saved_(::dup(2)) {
        std::fflush(stderr);
        ::dup2(fd, 2);
    }
    ~StderrTo() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    int saved_;
};

// Drives a Progress through a run of a little more than its quiet start.
void simulateLongRun(std::int64_t totalBytes) {
    Progress p(totalBytes);
    p.update(10, 100);  // early: never drawn
    std::this_thread::sleep_for(std::chrono::milliseconds(1150));
    p.update(20, 200);
    p.update(30, 300);  // too soon after the last draw
    p.finish();
    p.finish();
    p.update(40, 400);  // after finish: nothing
}

TEST(Progress, PrintsNothingWhenStandardErrorIsNotATerminal) {
    char name[] = "/tmp/tesmar-progress-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    {
        StderrTo redirect(fd);
        simulateLongRun(1000);
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), 0);
    ::close(fd);
    ::unlink(name);
}

std::string drain(int fd) {
    std::string text;
    char buf[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (::poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

// A pseudo-terminal: `slave` looks like a terminal to the code under test, and what
// is written to it can be read from `master`.
struct Pty {
    int master = -1, slave = -1;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    bool ok() const { return master >= 0 && slave >= 0; }
};

TEST(Progress, OnATerminalDrawsOneLineAndClearsIt) {
    const Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    {
        StderrTo redirect(slave);
        simulateLongRun(1000);
    }
    const std::string shown = drain(master);
    // One draw (the later update came too soon), then the clearing; rate and time
    // left depend on the clock.
    EXPECT_TRUE(std::regex_match(
        shown, std::regex("\rtesmar: 20 samples, 20\\.0% of the file, [0-9.]+/s, [0-9]+s left\x1b\\[K\r\x1b\\[K")))
        << shown;
    EXPECT_EQ(shown.find("30 samples"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("40 samples"), std::string::npos) << shown;
}

TEST(Progress, WhileOneWindowTakesLongTheLineShowsItsTimeAndMoves) {
    const Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    {
        StderrTo redirect(slave);
        Progress p(1000);
        p.update(4, 250);        // before the quiet start: not drawn, but the share is kept
        p.busy(4, 1, 5.0);       // before the quiet start: not drawn
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        p.busy(4, 1, 0.5);       // a window under a second is no news
        p.busy(4, 1, 1.2);       // drawn
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        p.busy(4, 1, 1.5);       // drawn again: the line moves
        p.finish();
    }
    const std::string shown = drain(master);
    EXPECT_TRUE(std::regex_match(shown, std::regex("\rtesmar: 4 samples, 25\\.0% of the file, [0-9.]+/s, [0-9]+s left, "
                                                   "fitting sample 5 for 1s\x1b\\[K"
                                                   "\rtesmar: 4 samples, 25\\.0% of the file, [0-9.]+/s, [0-9]+s left, "
                                                   "fitting sample 5 for 2s\x1b\\[K\r\x1b\\[K")))
        << shown;
}

// The first window: no sample done and nothing of the file written yet, so the line
// says what is being done, without "0 samples, 0.0% of the file".
TEST(Progress, TheFirstWindowSaysWhatIsBeingDoneAlone) {
    const Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    {
        StderrTo redirect(slave);
        Progress p(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        p.busy(0, 1, 9.2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        p.busy(0, 14, 70.0);
        p.finish();
    }
    const std::string shown = drain(master);
    EXPECT_EQ(shown, "\rtesmar: fitting sample 1 for 9s\x1b[K\rtesmar: fitting samples 1 to 14 for 1m10s\x1b[K\r\x1b[K")
        << shown;
}

TEST(Progress, ClearsTheLineWhenDestroyedWithoutFinish) {
    const Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    {
        StderrTo redirect(slave);
        Progress p(-1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        p.update(7, 70);
    }
    const std::string shown = drain(master);
    EXPECT_EQ(shown.rfind("\rtesmar: 7 samples, ", 0), 0u) << shown;
    EXPECT_EQ(shown.find("% of the file"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 7), "\x1b[K\r\x1b[K") << shown;
}

TEST(Progress, AnInterruptClearsTheLineAndStillEndsTheProcess) {
    const Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    for (const int sig : {SIGINT, SIGTERM}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(slave, 2);
            Progress p(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            p.update(3, 50);
            ::raise(sig);
            ::_exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        const std::string shown = drain(master);
        EXPECT_EQ(shown.rfind("\rtesmar: 3 samples, 50.0% of the file", 0), 0u) << shown;
        EXPECT_EQ(shown.substr(shown.size() - 7), "\x1b[K\r\x1b[K") << shown;
    }
}

TEST(Progress, LeavesTheSignalHandlersAsTheyWereAfterFinish) {
    const Pty pty;
    ASSERT_TRUE(pty.ok());
    const int master = pty.master, slave = pty.slave;
    struct sigaction beforeInt {
    }, beforeTerm{}, afterInt{}, afterTerm{};
    ::sigaction(SIGINT, nullptr, &beforeInt);
    ::sigaction(SIGTERM, nullptr, &beforeTerm);
    {
        StderrTo redirect(slave);
        simulateLongRun(1000);  // draws, so the handlers were installed, then finishes
    }
    ::sigaction(SIGINT, nullptr, &afterInt);
    ::sigaction(SIGTERM, nullptr, &afterTerm);
    EXPECT_FALSE(drain(master).empty());
    EXPECT_EQ(beforeInt.sa_handler, afterInt.sa_handler);
    EXPECT_EQ(beforeTerm.sa_handler, afterTerm.sa_handler);
}

}  // namespace
}  // namespace tesmar
