// The samples of a sample table, one by one.
#include "tesmar/input.hpp"
#include "values.hpp"

namespace tesmar {
namespace {
// Short sample lines are noted one by one up to this many, then counted.
constexpr std::int64_t kShortLineNotes = 5;
}  // namespace

SampleReader::SampleReader(LineReader& reader, std::string name, TableFormat format, int components, InputLog& log)
    : reader_(reader), name_(std::move(name)), format_(std::move(format)), components_(components), log_(log) {}

bool SampleReader::next(Sample& sample) {
    if (finished_) return false;
    if (!started_) {
        started_ = true;
        if (format_.header) reader_.next(line_);
    }
    while (reader_.next(line_)) {
        if (line_.empty()) continue;
        const auto fields = splitFields(line_, format_.delim);
        const std::size_t cols = static_cast<std::size_t>(components_);
        sample.id.assign(fields[0]);
        sample.values.clear();
        sample.values.reserve(cols);
        const std::size_t given =
            readValues(fields, cols, sample.values, log_.badFields, name_, reader_.lineNumber());
        if (given < cols) {
            if (shortLines_++ < kShortLineNotes) {
                log_.notes.push_back("note: " + reader_.label() + " line " + std::to_string(reader_.lineNumber()) +
                                     " has " + std::to_string(given) + " value(s) for " + std::to_string(components_) +
                                     " components; the missing ones count as 0");
            }
            sample.values.resize(cols, 0.0f);
        }
        return true;
    }
    finish();
    return false;
}

void SampleReader::finish() {
    finished_ = true;
    if (reader_.innerCarriageReturns() > 0) log_.notes.push_back(carriageReturnNote(reader_));
    if (shortLines_ > kShortLineNotes) {
        log_.notes.push_back("note: " + std::to_string(shortLines_ - kShortLineNotes) +
                             " more sample line(s) had fewer values than components");
    }
}

}  // namespace tesmar
