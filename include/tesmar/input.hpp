// The tables a run reads, as records: the reference populations and the samples, how
// a table is laid out, and the notes a user needs about what was read. (Reading them
// is the run's: see run.hpp.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "message.hpp"

namespace tesmar {

// How a table's lines are cut into fields.
struct TableFormat {
    std::string delim = "\t";  // the field delimiter, one or more characters
    bool header = false;       // the first line is a header, dropped whatever it holds
    // Sample lines that all hold more values than the reference has components are
    // read (their first values; the rest ignored, with a note) instead of refused as
    // a sheet that does not go with the reference.
    bool extraValues = false;
};

// The reference populations: identifiers and profiles, component-major:
// value(c, i) is component c of population i.
struct Aggregation;
struct Reference {
    int rows = 0;  // populations
    int cols = 0;  // components
    std::vector<std::string> ids;
    std::vector<float> values;  // cols * rows
    // The component names of the table's header line, when it has one: its fields 1
    // to cols (fewer when the header holds fewer).
    std::vector<std::string> components;
    // The values on the table's first data line, which may be more than the
    // components read (0: not read from a table).
    int lineValues = 0;
    // When rows were grouped into populations (groupReference): the rows as they were
    // before (one per individual) and, for each population here, the indices of its
    // rows there, ascending; each population's profile is the mean of its rows. A
    // resampling of the individuals averages them again. Empty when nothing was
    // grouped; nothing written comes from them.
    std::shared_ptr<const Reference> memberRows;
    std::vector<std::vector<int>> members;
    // When the best mixtures are summed by population (ReferenceOptions::aggregate): the
    // population of every row. Null otherwise.
    std::shared_ptr<const Aggregation> aggregation;
    float value(int c, int i) const { return values[static_cast<std::size_t>(c) * rows + i]; }
};

// The populations of a reference of individuals whose best mixtures are summed by
// population: rows named Population<separator>individual, fitted one by one, their shares
// added up by the text before the separator (aggregateReference).
struct Aggregation {
    std::vector<std::string> names;  // the populations, in the order of first appearance
    std::vector<int> of;             // each row's population (an index into names)
    std::vector<int> people;         // each population's rows
};

// A reference built from names and profiles given row by row (population-major:
// profiles[i * components + c]). Throws Error(Input) when there are fewer than 3
// populations, no component, or the sizes disagree.
Reference makeReference(std::vector<std::string> names, const std::vector<float>& profiles, int components);


// What the readers noticed: notes for the user, oldest first, and the tally of value
// fields that were not numbers or were empty (summed over every table read with this
// log).
struct BadFieldTally;  // the library's own
struct InputLog {
    InputLog();
    InputLog(InputLog&&) noexcept;
    InputLog& operator=(InputLog&&) noexcept;
    ~InputLog();
    std::vector<Message> notes;
    // Moves the notes out, leaving none.
    std::vector<Message> take();
    // The summary note of the fields that were not numbers or were empty, quoting the
    // first one with its file, line and column; empty when there were none.
    Message badFieldNote() const;
    // The tally behind it, which the readers keep.
    BadFieldTally& badFields() { return *badFields_; }
    const BadFieldTally& badFields() const { return *badFields_; }

private:
    std::unique_ptr<BadFieldTally> badFields_;
};

// Text saved as UTF-16: a UTF-16 byte-order mark followed by code units most of which
// have a zero high byte and few a zero low byte (a table's digits, delimiters and
// Latin letters). A file that only starts with the bytes of a mark ("\xFF\xFE" is
// "ÿþ" in Latin-1) has no such pattern and is not UTF-16. The readers refuse UTF-16
// text by this rule; a client that can convert it looks at the first 512 bytes the
// same way.
enum class Utf16 { No, LittleEndian, BigEndian };
Utf16 utf16Text(std::string_view head);

// How a reference table is read.
inline constexpr int kAllRows = -1;  // every data line, every value of the first one

struct ReferenceOptions {
    TableFormat format;
    // The populations: the first `populations` data lines, or every one (kAllRows).
    int populations = kAllRows;
    // The values read per population: `components`, or as many as `populations` when
    // it is 0 (a square table), or the number of values on the first data line when
    // it is kAllRows (or when it is 0 and `populations` is kAllRows).
    int components = 0;
    // Rows whose names share the text before this separator are averaged into one
    // population named by that text ("": every row is a population).
    std::string group;
    // With no `group`: rows named Population:individual (guessGrouping) are grouped
    // by the separator found, with a note that says so; otherwise a note only offers it.
    bool detectGroup = false;
    // Rows are fitted as they are and each best mixture's shares summed by the text of
    // the rows' names before this separator (aggregateReference); "": no summing. Rows
    // are then not grouped.
    std::string aggregate{};
};

// Reference rows grouped into populations: one population per group, in the order of
// first appearance, whose profile is the mean of its rows (the rule of
// ReferenceOptions::group: summed in double precision in row order and rounded to
// single precision once). The first form groups the rows by the text of their
// identifiers before the first `separator` (an identifier without it by the whole
// identifier, so that a row "B" joins the rows "B:...", with a note); the second by the
// group name given for each row (`groups[i]` for row i, as many as there are rows).
// `label` is what the note and the errors call the table ("reference file 'r.txt'"). A
// note says how many rows became how many populations. Throws Error(Input) when fewer
// than 3 populations remain, when a row has no name before the separator, or when
// `groups` does not hold one name per row.
Reference groupReference(const Reference& rows, std::string_view separator, const std::string& label, InputLog& log);
Reference groupReference(const Reference& rows, const std::vector<std::string>& groups, const std::string& label,
                         InputLog& log);

// Marks `table`, a reference of individuals, for best mixtures summed by population:
// each row belongs to the population named by the text of its identifier before the
// first `separator` (the rule of groupReference, so that a row "B" belongs to the rows
// "B:..."), with a note that says how many rows make how many populations. Throws
// Error(Input) when a row has no name before the separator, or when the table was
// grouped already.
void aggregateReference(Reference& table, std::string_view separator, const std::string& label, InputLog& log);

// The names a fit's populations are written by: the reference's rows (Reference::ids),
// then, when best mixtures are summed by population, those populations
// (Aggregation::names): a summed best mixture's population g is `rows + g`.
std::vector<std::string> answerNames(const Reference& table);

// One sample: its identifier and at least `components` values.
struct Sample {
    std::string id;
    std::vector<float> values;
    std::int64_t line = 0;  // its line in the sample table (0: not read from a table)
};

}  // namespace tesmar
