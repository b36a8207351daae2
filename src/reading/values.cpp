/*
 * Turns the cut fields of table lines into floats and words the messages about what was noticed on
 * the way. readValues enters a field it cannot convert in a BadFieldTally and goes on, so a bad
 * cell does not end the reading. The tally holds counts and the first case of each kind, from
 * which badFieldNote makes a single note. The other note functions build their text from counts
 * gathered elsewhere.
 */
#include "values.hpp"

#include "table_checks.hpp"
#include "text.hpp"
#include "numbers.hpp"
#include "readers.hpp"

namespace tesmar {

// The first failure supplies the example for the note; later ones only raise the count, so the
// tally stays small however many fields are bad.
void BadFieldTally::add(const std::string& file, std::int64_t line, std::size_t field, std::string_view text) {
    if (count == 0) {
        firstFile = file;
        firstLine = line;
        firstField = field;
        firstText = quotedExcerpt(text);
    }
    ++count;
}

// Shares count and firstText with add, so whichever of the two is called first gives the example.
// A firstPlace that is not empty makes badFieldNote print it instead of file, line and column.
void BadFieldTally::addAt(const std::string& place, std::string_view text) {
    if (count == 0) {
        firstPlace = place;
        firstText = quotedExcerpt(text);
    }
    ++count;
}

// Counted apart from add, so that the note can tell gaps from text that is not a number.
void BadFieldTally::addEmpty(const std::string& file, std::int64_t line, std::size_t field) {
    if (emptyCount == 0) {
        firstEmptyFile = file;
        firstEmptyLine = line;
        firstEmptyField = field;
    }
    ++emptyCount;
}

InputLog::InputLog() : badFields_(std::make_unique<BadFieldTally>()) {}
// A moved-from log has no tally left, which is why badFieldNote tests the pointer first.
InputLog::InputLog(InputLog&&) noexcept = default;
InputLog& InputLog::operator=(InputLog&&) noexcept = default;
InputLog::~InputLog() = default;

// The swap leaves notes empty, so a caller that takes them repeatedly during a run gets each note
// once.
std::vector<Message> InputLog::take() {
    std::vector<Message> out;
    out.swap(notes);
    return out;
}

Message InputLog::badFieldNote() const {
    if (!badFields_) return {};
    const BadFieldTally& t = *badFields_;
    if (t.count == 0 && t.emptyCount == 0) return {};
    std::string note = "note: ";
    if (t.count > 0) {
        // Fields are numbered from 0, the identifier being field 0, so 1 is added for the reader:
        // the first value, field 1, is reported as column 2.
        note += std::to_string(t.count) +
                " value field(s) were not numbers (or were out of range) and were read as 0 (first: " + t.firstText +
                " at " +
                (t.firstPlace.empty() ? t.firstFile + " line " + std::to_string(t.firstLine) + ", column " +
                                            std::to_string(t.firstField + 1)
                                      : t.firstPlace) +
                ")";
    }
    if (t.emptyCount > 0) {
        if (t.count > 0) note += "; ";
        note += std::to_string(t.emptyCount) +
                " value field(s) were empty and were read as 0 (first: " + t.firstEmptyFile + " line " +
                std::to_string(t.firstEmptyLine) + ", column " + std::to_string(t.firstEmptyField + 1) + ")";
    }
    return note;
}

// Appends to `values` without clearing it or padding a short line. With limit 3, the fields "P",
// "0.5", "x" append 0.5 and 0, tally field 2 and return 2.
std::size_t readValues(const std::vector<std::string_view>& fields, std::size_t limit, std::vector<float>& values,
                       BadFieldTally& tally, const std::string& file, std::int64_t line) {
    // Needs at least one field, the identifier: with none, the unsigned subtraction would wrap to
    // a huge count.
    const std::size_t valueFields = fields.size() - 1;
    // Fields past the limit are neither converted nor tallied, but the return value still counts
    // them, which is how callers notice long lines.
    const std::size_t n = valueFields < limit ? valueFields : limit;
    for (std::size_t k = 1; k <= n; ++k) {
        bool ok = false;
        values.push_back(toValue(fields[k], &ok));
        if (ok) continue;
        if (isBlankField(fields[k])) {
            tally.addEmpty(file, line, k);
        } else {
            tally.add(file, line, k, fields[k]);
        }
    }
    return valueFields;
}

std::string carriageReturnNote(const LineReader& reader) {
    return "note: " + reader.label() + " has " + std::to_string(reader.innerCarriageReturns()) +
           " line(s) with a carriage return inside (first: line " + std::to_string(reader.firstInnerCarriageReturn()) +
           "); a file whose lines end in a carriage return alone reads as one line";
}

Message extraValuesNote(const std::string& label, std::int64_t lines, int components, std::int64_t first,
                        std::size_t most, bool splitDecimals, bool reference) {
    std::string note = "note: " + label + " has " + std::to_string(lines) + " line(s) with more than " +
                       std::to_string(components) + " values (first: line " + std::to_string(first) + "; up to " +
                       std::to_string(most) + " values); the extra values are ignored";
    // Returns before the advice to raise the component count, which would only take the halves as
    // values: three decimals such as 0,5 give six fields, and six components would be wrong.
    if (splitDecimals) {
        note +=
            "; they look like numbers cut in two at decimal commas (0,5 read with -delim comma is 0 and 5): "
            "save the file with another delimiter or with decimal points";
        return note;
    }
    if (!reference) return note;
    return compose(note, "; ", settingRef("components", std::to_string(most)), " uses them all");
}

std::string blankLinesNote(const std::string& label, std::int64_t lines, std::int64_t first) {
    return "note: " + label + " has " + std::to_string(lines) + " line(s) of only delimiters or blanks (first: line " +
           std::to_string(first) + "); they are skipped like empty lines";
}

std::vector<std::string> headerNames(FieldSplitter& splitter, std::string_view line, std::string_view delim,
                                     std::size_t components) {
    std::vector<std::string> names;
    // One more than `components`, because field 0 is the identifier column. The result may be
    // shorter than `components` when the header is.
    if (!splitter.split(line, delim, components + 1)) return names;
    const auto& fields = splitter.fields();
    for (std::size_t k = 1; k < fields.size(); ++k) names.emplace_back(fields[k]);
    return names;
}

// Call it straight after the failed split: the field number is the splitter's state, counted from
// 1.
Error openQuoteError(const std::string& label, std::int64_t line, const FieldSplitter& splitter) {
    return Error(ErrorKind::Input, label + " line " + std::to_string(line) + ": the double quote that opens field " +
                                       std::to_string(splitter.openQuoteField()) +
                                       " is not closed by the end of the line");
}

}  // namespace tesmar
