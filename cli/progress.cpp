/*
 * Keeps one self-overwriting status line on standard error and erases it when the run ends, by a
 * normal finish or by a signal. The text is built by plain functions of counts and seconds, while
 * the object decides whether a draw is due and remembers the last byte count and extra text
 * between calls. Both kinds of draw pass the same gates: a terminal, a quiet first second, and a
 * minimum gap between draws. The first draw installs the signal handlers and finishing puts the
 * earlier ones back, so a run that draws nothing leaves signal handling alone.
 */
#include "progress.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace tesmar {
namespace {

constexpr auto kQuietStart = std::chrono::seconds(1);          // nothing before this
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);  // at most 4 draws a second

// Writes all of `text` to standard error, retrying after interruptions; a failure
// is ignored, since the progress line is a courtesy.
void writeErr(const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(2, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// While a line is on the screen, an interrupt (Ctrl-C) or a termination request
// clears it before the process ends, so the shell prompt starts on a clean line.
std::atomic<bool> lineOnScreen{false};
struct sigaction previousInt, previousTerm;

// The exchange lets only one caller erase the line, even if both signals arrive together. The
// signal is blocked while its own handler runs, so the raised one is delivered on return, to the
// action just restored.
void clearAndDie(int sig) {
    if (lineOnScreen.exchange(false)) {
        static const char clear[] = "\r\x1b[K";
        [[maybe_unused]] const ssize_t n = ::write(2, clear, sizeof clear - 1);
    }
    ::sigaction(sig, sig == SIGINT ? &previousInt : &previousTerm, nullptr);
    ::raise(sig);
}

// Must not run again while its handler is in place: it would save clearAndDie as the previous
// action, and the raise would come back here instead of ending the process. Callers guard it with
// drawn_.
void installClearOnSignal() {
    struct sigaction action {};
    action.sa_handler = clearAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, nullptr, &previousInt);
    ::sigaction(SIGTERM, nullptr, &previousTerm);
    // A signal the caller ignores stays ignored; an earlier handler (the one that
    // removes unwritten outputs) runs after this one.
    if (previousInt.sa_handler != SIG_IGN) ::sigaction(SIGINT, &action, nullptr);
    if (previousTerm.sa_handler != SIG_IGN) ::sigaction(SIGTERM, &action, nullptr);
}

// A handler that someone installed after ours is left in place.
void restoreSignals() {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler == clearAndDie) ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, nullptr, &current);
    if (current.sa_handler == clearAndDie) ::sigaction(SIGTERM, &previousTerm, nullptr);
}

}  // namespace

std::string progressDuration(double seconds) {
    // The negated test also turns NaN into 0.
    if (!(seconds >= 0.0)) seconds = 0.0;
    // The cap keeps infinity and huge estimates within what llround can convert.
    if (seconds > 359999.0 * 3600.0) seconds = 359999.0 * 3600.0;
    // Rounding comes before the unit is chosen, so 59.6 gives "1m00s" and not "60s".
    const long long s = std::llround(seconds);
    char buf[48];
    if (s < 60) {
        std::snprintf(buf, sizeof buf, "%llds", s);
    } else if (s < 3600) {
        std::snprintf(buf, sizeof buf, "%lldm%02llds", s / 60, s % 60);
    } else {
        std::snprintf(buf, sizeof buf, "%lldh%02lldm", s / 3600, (s % 3600) / 60);
    }
    return buf;
}

std::string progressLine(std::int64_t samplesDone, std::int64_t bytesRead, std::int64_t totalBytes,
                         double elapsedSeconds) {
    if (samplesDone < 0) samplesDone = 0;
    if (bytesRead < 0) bytesRead = 0;
    char buf[64];
    std::string line = "tesmar: ";
    std::snprintf(buf, sizeof buf, "%lld samples", static_cast<long long>(samplesDone));
    line += buf;

    const bool sizeKnown = totalBytes > 0;
    double share = 0.0;
    if (sizeKnown) {
        share = static_cast<double>(bytesRead) / static_cast<double>(totalBytes);
        // More bytes read than the stated size would otherwise give over 100 % and a negative time
        // left.
        if (share > 1.0) share = 1.0;
        std::snprintf(buf, sizeof buf, ", %.1f%% of the file", share * 100.0);
        line += buf;
    }
    if (elapsedSeconds > 0.0 && samplesDone > 0) {
        const double rate = static_cast<double>(samplesDone) / elapsedSeconds;
        if (rate >= 100.0) {
            std::snprintf(buf, sizeof buf, ", %.0f/s", rate);
        } else {
            std::snprintf(buf, sizeof buf, ", %.1f/s", rate);
        }
        line += buf;
    }
    if (sizeKnown && elapsedSeconds > 0.0 && share > 0.0) {
        // Assumes the rest of the file goes at the average pace so far: 30 s for a share of 0.25
        // gives 30 * 0.75 / 0.25 = 90, shown as "1m30s left".
        line += ", " + progressDuration(elapsedSeconds * (1.0 - share) / share) + " left";
    }
    return line;
}

std::string busyText(std::int64_t samplesDone, std::int64_t fitting, double seconds) {
    // Counts from 1, with a window of at least one sample: 0 done and 0 fitting still reads
    // "fitting sample 1".
    const std::int64_t first = std::max<std::int64_t>(samplesDone, 0) + 1;
    const std::int64_t last = first + std::max<std::int64_t>(fitting, 1) - 1;
    return (first == last ? ", fitting sample " + std::to_string(first)
                          : ", fitting samples " + std::to_string(first) + " to " + std::to_string(last)) +
           " for " + progressDuration(seconds);
}

Progress::Progress(std::int64_t totalBytes)
    : totalBytes_(totalBytes), enabled_(::isatty(2) == 1), start_(Clock::now()), lastDraw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::update(std::int64_t samplesDone, std::int64_t bytesRead) {
    // Stored before the early returns, so that busy() has the current count even when this call
    // draws nothing.
    bytesRead_ = bytesRead;
    also_.clear();
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < kQuietStart) return;
    if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!drawn_) installClearOnSignal();
    // The erase comes after the text, removing the tail of a longer earlier line.
    writeErr("\r" + progressLine(samplesDone, bytesRead, totalBytes_, elapsed) + "\x1b[K");
    drawn_ = true;
    lineOnScreen = true;
    lastDraw_ = now;
}

void Progress::busy(std::int64_t samplesDone, std::int64_t fitting, double seconds) {
    if (!enabled_ || seconds < 1.0) return;
    const auto now = Clock::now();
    if (now - start_ < kQuietStart) return;
    if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (!drawn_) installClearOnSignal();
    // Before the first window's results, samples done and the share of the file say
    // nothing (0 and 0.0 %): the line says what is being done alone.
    const std::string busy = busyText(samplesDone, fitting, seconds) + (also_.empty() ? "" : ", " + also_);
    // substr(2) drops the leading ", " that busyText() supplies for joining to a progress line.
    writeErr("\r" +
             (samplesDone > 0 ? progressLine(samplesDone, bytesRead_, totalBytes_, elapsed) + busy
                              : "tesmar: " + busy.substr(2)) +
             "\x1b[K");
    drawn_ = true;
    lineOnScreen = true;
    lastDraw_ = now;
}

// Leaves drawn_ and the handlers as they are; the zero time point makes the next draw due at once.
void Progress::clear() {
    if (!drawn_) return;
    writeErr("\r\x1b[K");
    lastDraw_ = Clock::time_point{};
}

// Final: with enabled_ off, later update() and busy() calls draw nothing.
void Progress::finish() {
    enabled_ = false;
    if (!drawn_) return;
    lineOnScreen = false;
    restoreSignals();
    writeErr("\r\x1b[K");
    drawn_ = false;
}

}  // namespace tesmar
