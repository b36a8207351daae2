// Runs the built tesmar binary in a scratch directory and captures what it prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tesmar::testing {

struct ToolRun {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when killed by a signal
};

inline std::string readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

#ifdef TESMAR_SOURCE_DIR
// A file of the shipped examples ("samples.txt", "hgdp/reference.csv").
inline std::string examplePath(const std::string& name) { return std::string(TESMAR_SOURCE_DIR) + "/examples/" + name; }
#endif

inline void writeFile(const std::filesystem::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The cells of a line cut at every `delim`, an empty last cell included.
inline std::vector<std::string> split(const std::string& line, char delim) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, delim)) out.push_back(cell);
    if (!line.empty() && line.back() == delim) out.emplace_back();
    return out;
}

// A fresh directory under the system's temporary directory, removed on destruction.
class ScratchDir {
public:
    ScratchDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("tesmar-test-" + std::to_string(rd()) + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    void write(const std::string& name, const std::string& text) const { writeFile(path_ / name, text); }
    std::string read(const std::string& name) const { return readFile(path_ / name); }

private:
    std::filesystem::path path_;
};

// Where one standard stream of a spawned tool goes: a file the child opens, or a
// descriptor of this process put in its place.
struct ChildStream {
    std::string path;  // opened with `flags` when `fd` is negative
    int flags = O_RDONLY;
    int fd = -1;
};
inline ChildStream readFrom(const std::filesystem::path& path) { return {path.string(), O_RDONLY, -1}; }
inline ChildStream writeTo(const std::filesystem::path& path) {
    return {path.string(), O_WRONLY | O_CREAT | O_TRUNC, -1};
}
inline ChildStream descriptor(int fd) { return {"", 0, fd}; }

// The standard input, output and error of a spawned tool, and descriptors of this
// process that the child must not keep open.
struct ChildStreams {
    ChildStream in = readFrom("/dev/null");
    ChildStream out = writeTo("/dev/null");
    ChildStream err = writeTo("/dev/null");
    std::vector<int> closed;
};

// Starts the tool with `args` (argv[1..]) in directory `cwd`, its streams where
// `streams` say. The child's id, or -1 when it could not be started.
inline pid_t spawnTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       const ChildStreams& streams) {
    std::vector<std::string> all = {TESMAR_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const ChildStream* byNumber[] = {&streams.in, &streams.out, &streams.err};
    for (int n = 0; n < 3; ++n) {
        if (byNumber[n]->fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, byNumber[n]->fd, n);
        else
            posix_spawn_file_actions_addopen(&actions, n, byNumber[n]->path.c_str(), byNumber[n]->flags, 0644);
    }
    for (int fd : streams.closed) posix_spawn_file_actions_addclose(&actions, fd);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return spawned ? pid : -1;
}

// Waits for a spawned tool: its exit status, or -1 when it was killed by a signal (or
// never started: `pid` negative).
inline int waitTool(pid_t pid) {
    if (pid < 0) return -1;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

// Runs the tool with `args` (argv[1..]) in directory `cwd`, standard input empty.
inline ToolRun runTool(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    const std::filesystem::path outPath = cwd / ".stdout", errPath = cwd / ".stderr";
    ToolRun run;
    ChildStreams streams;
    streams.out = writeTo(outPath);
    streams.err = writeTo(errPath);
    run.status = waitTool(spawnTool(args, cwd, streams));
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

// The run report with the clock readings replaced by fixed texts, so that whole
// outputs can be compared: "HH:MM:SS" becomes "<time>", the date "<date>", the
// DONE line "DONE in <elapsed>".
std::string maskClock(const std::string& out);

}  // namespace tesmar::testing
