/*
 * Turns the value fields of a split line into floats and words the notes on what went wrong in
 * reading. readValues feeds the tally, which badFieldNote later sums up in one sentence.
 */
#include "values.hpp"

#include "tesmar/numbers.hpp"

namespace tesmar {

// Only the first bad field's place is kept; later ones just raise the count.
void BadFieldTally::add(const std::string& file, std::int64_t line, std::size_t field) {
    if (count == 0) {
        firstFile = file;
        firstLine = line;
        firstField = field;
    }
    ++count;
}

// The swap leaves the log empty, so each note is handed out once.
std::vector<std::string> InputLog::take() {
    std::vector<std::string> out;
    out.swap(notes);
    return out;
}

// The stored index is 0-based, so index 1, the first value, is reported as field 2.
std::string InputLog::badFieldNote() const {
    if (badFields.count == 0) return {};
    return "note: " + std::to_string(badFields.count) +
           " value field(s) were not numbers (or were out of range) and were read as 0 (first: " +
           badFields.firstFile + " line " + std::to_string(badFields.firstLine) + " field " +
           std::to_string(badFields.firstField + 1) + ")";
}

// `fields` must not be empty, or the unsigned subtraction wraps; a split line has at least one
// field. Values are appended, and the count returned may exceed `limit`.
std::size_t readValues(const std::vector<std::string_view>& fields, std::size_t limit, std::vector<float>& values,
                       BadFieldTally& tally, const std::string& file, std::int64_t line) {
    const std::size_t valueFields = fields.size() - 1;
    const std::size_t n = valueFields < limit ? valueFields : limit;
    for (std::size_t k = 1; k <= n; ++k) {
        bool ok = false;
        values.push_back(toFloat(fields[k], &ok));
        // An empty field still takes its place in `values` but is not tallied.
        if (!ok && !fields[k].empty()) tally.add(file, line, k);
    }
    return valueFields;
}

std::string carriageReturnNote(const LineReader& reader) {
    return "note: " + reader.label() + " has " + std::to_string(reader.innerCarriageReturns()) +
           " line(s) with a carriage return inside (first: line " + std::to_string(reader.firstInnerCarriageReturn()) +
           "); a file whose lines end in a carriage return alone reads as one line";
}

}  // namespace tesmar
