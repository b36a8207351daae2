// Runs the built tesmar binary as a child process with what the reliability tests
// vary: a limit on its address space, where its standard streams go or that they are
// closed, and a start that does not wait for the end (for slow input and locks).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tool_runner.hpp"

namespace tesmar::testing {

struct ChildOptions {
    std::vector<std::string> args;  // argv[1..]
    std::filesystem::path cwd;
    std::size_t addressSpace = 0;  // RLIMIT_AS in bytes; 0: none
    std::size_t fileSize = 0;      // RLIMIT_FSIZE in bytes; 0: none
    // Files for the standard streams; an empty out or err is captured (see Child::out).
    std::string in = "/dev/null";
    std::string out;
    std::string err;
    bool closeStandardStreams = false;  // start with descriptors 0, 1 and 2 closed
};

class Child {
public:
    explicit Child(const ChildOptions& options) : cwd_(options.cwd) {
        outPath_ = options.out.empty() ? (cwd_ / ".child-stdout").string() : options.out;
        errPath_ = options.err.empty() ? (cwd_ / ".child-stderr").string() : options.err;
        captured_ = options.out.empty() || options.err.empty();
        // Everything the child needs is prepared before fork: after it, only calls
        // that are safe in a child of a threaded process.
        std::vector<std::string> all = {TESMAR_BINARY};
        all.insert(all.end(), options.args.begin(), options.args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string cwd = cwd_.string();
        struct rlimit limit {
        }, fileLimit{};
        limit.rlim_cur = limit.rlim_max = options.addressSpace;
        fileLimit.rlim_cur = fileLimit.rlim_max = options.fileSize;

        pid_ = ::fork();
        if (pid_ != 0) return;
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (options.addressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        if (options.fileSize != 0 && ::setrlimit(RLIMIT_FSIZE, &fileLimit) != 0) ::_exit(126);
        if (options.closeStandardStreams) {
            ::close(0);
            ::close(1);
            ::close(2);
        } else {
            const int in = ::open(options.in.c_str(), O_RDONLY);
            const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            for (int fd : {in, out, err})
                if (fd > 2) ::close(fd);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && status_ == kRunning) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    // Waits for the end: the exit status, or -1 after a signal (an abort among them).
    int wait() {
        if (status_ != kRunning) return status_;
        int wstatus = 0;
        while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        termSignal_ = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
        return status_;
    }
    // Sends the running child a signal.
    void signal(int sig) const {
        if (pid_ > 0 && status_ == kRunning) ::kill(pid_, sig);
    }
    // The signal that ended the child (after wait()), or 0.
    int termSignal() const { return termSignal_; }
    bool running() {
        if (status_ != kRunning) return false;
        int wstatus = 0;
        if (::waitpid(pid_, &wstatus, WNOHANG) != pid_) return true;
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return false;
    }
    // What it printed, when captured.
    std::string out() const { return readFile(outPath_); }
    std::string err() const { return readFile(errPath_); }
    // Removes the capture files, so that a test can list the directory as the run left it.
    void dropCaptures() const {
        if (!captured_) return;
        std::error_code ec;
        std::filesystem::remove(outPath_, ec);
        std::filesystem::remove(errPath_, ec);
    }

private:
    static constexpr int kRunning = -2;
    std::filesystem::path cwd_;
    std::string outPath_, errPath_;
    bool captured_ = false;
    pid_t pid_ = -1;
    int status_ = kRunning;
    int termSignal_ = 0;
};

// Runs to the end and returns what it printed.
inline ToolRun runChild(const ChildOptions& options) {
    Child child(options);
    ToolRun run;
    run.status = child.wait();
    run.out = child.out();
    run.err = child.err();
    child.dropCaptures();
    return run;
}

// Waits until `done` holds, polling, for at most `limit`; false if it never did.
template <class Fn>
bool eventually(Fn&& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tesmar::testing
