// The output files of a run: opened without emptying them, checked against the
// inputs and each other, emptied only once every check has passed.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::cli {

enum class OutputKind { Result, Report, Chart };

class OutputFiles {
public:
    // Adds an output to open; `name` must outlive the object.
    void add(OutputKind kind, const std::string& name);
    // Opens every output, refuses one that is an input or another output, then empties
    // them all. Throws Error(Io) with the message to print.
    void open(const std::vector<std::FILE*>& inputs, const std::vector<std::string>& inputWhat);
    // Writes and flushes; throws Error(Io) on failure.
    void write(OutputKind kind, std::string_view text);
    // Closes every output; throws Error(Io) when a close reports a write failure.
    void close();
    bool has(OutputKind kind) const;

private:
    struct Output {
        OutputKind kind;
        const std::string* name;
        std::FILE* file = nullptr;
    };
    Output& find(OutputKind kind);
    std::vector<Output> outputs_;

public:
    ~OutputFiles();
};

// What the messages call an output ("result file").
const char* outputWhat(OutputKind kind);

}  // namespace tesmar::cli
