// The reference table: read from a table or built from arrays.
#include <algorithm>
#include <new>

#include "readers.hpp"
#include "system.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "reference.hpp"
#include "tesmar/detect.hpp"
#include "text.hpp"
#include "table_checks.hpp"
#include "values.hpp"

namespace tesmar {
namespace {

// What a pass over the reference table noticed.
struct RefLoadNotes {
    std::int64_t dataLines = 0;   // data lines in the table
    std::int64_t extraLines = 0;  // data lines beyond `rows`, ignored
    std::int64_t longLines = 0;   // lines with more values than `cols`
    std::int64_t firstLongLine = 0;
    // Updated for long lines alone, so it stays 0 when no used line holds more than `cols` values.
    std::size_t mostValues = 0;   // the most values a line holds
    bool splitDecimals = false;   // a long line looks like values cut at decimal commas
    std::int64_t shortLines = 0;  // lines with fewer value fields than `cols`
    std::int64_t firstShortLine = 0;
    std::int64_t blankLines = 0;  // lines of only delimiters and blanks, skipped
    std::int64_t firstBlankLine = 0;
    bool delimiterSeen = false;  // some data line holds the delimiter
};

// Called once the table has passed the delimiter and row count checks, so a table refused by those
// gets none of these notes. Each note needs its own counter above 0; the first-line numbers mean
// nothing otherwise.
void addNotes(InputLog& log, const LineReader& reader, const RefLoadNotes& notes, int rows, int cols) {
    const std::string& label = reader.label();
    if (notes.extraLines > 0) {
        log.notes.push_back("note: " + label + " has " + std::to_string(notes.dataLines) +
                            " data lines; only the first " + std::to_string(rows) + " are used");
    }
    if (notes.shortLines > 0) {
        log.notes.push_back("note: " + label + " has " + std::to_string(notes.shortLines) +
                            " line(s) with fewer than " + std::to_string(cols) + " values (first: line " +
                            std::to_string(notes.firstShortLine) + "); the missing values count as 0");
    }
    if (reader.innerCarriageReturns() > 0) log.notes.push_back(carriageReturnNote(reader));
    if (notes.longLines > 0) {
        log.notes.push_back(extraValuesNote(label, notes.longLines, cols, notes.firstLongLine, notes.mostValues,
                                            notes.splitDecimals, true));
    }
    if (notes.blankLines > 0) log.notes.push_back(blankLinesNote(label, notes.blankLines, notes.firstBlankLine));
}

std::string tableSize(int rows, int cols) {
    return "a reference table of " + std::to_string(rows) + " populations by " + std::to_string(cols) + " components";
}

}  // namespace

// Takes the profiles population after population and stores them component after component, the
// layout the rest of the table code reads. Component names and the first line's value count keep
// their defaults, since there is no table text to take them from.
Reference makeReference(std::vector<std::string> names, const std::vector<float>& profiles, int components) {
    const std::size_t rows = names.size();
    if (rows < 3) throw Error(ErrorKind::Input, "a reference needs at least 3 populations");
    if (components < 1) throw Error(ErrorKind::Input, "a reference needs at least 1 component");
    // Comes after the check on `components`: a negative count cast to size_t would become a huge
    // number and make this product meaningless.
    if (profiles.size() != rows * static_cast<std::size_t>(components)) {
        throw Error(ErrorKind::Input, std::to_string(rows) + " populations of " + std::to_string(components) +
                                          " components need " +
                                          std::to_string(rows * static_cast<std::size_t>(components)) +
                                          " values, not " + std::to_string(profiles.size()));
    }
    // The row count is kept as an int, so it must be bounded before the cast below.
    if (rows > static_cast<std::size_t>(INT32_MAX)) throw Error(ErrorKind::Input, "too many populations");
    Reference table;
    table.rows = static_cast<int>(rows);
    table.cols = components;
    table.ids = std::move(names);
    table.values.resize(profiles.size());
    const std::size_t cols = static_cast<std::size_t>(components);
    // Turns rows into columns. With 3 populations of 2 components, component 1 of population 1 is
    // read at 1 * 2 + 1 = 3 and stored at 1 * 3 + 1 = 4.
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < cols; ++c) table.values[c * rows + i] = profiles[i * cols + c];
    return table;
}

// Works in one pass over the lines, keeping a vector of values per population, then copies these
// into the component-by-component array once both dimensions are known and checked. Until then
// `rows` and `cols` may hold placeholders.
Reference readReference(LineReader& reader, const std::string& name, const TableFormat& format, int rows, int cols,
                        InputLog& log, std::int64_t* dataLines) {
    const bool allRows = rows == kAllRows;
    // With this limit the loop treats the data lines as used; the real count replaces it after the
    // loop.
    if (allRows) rows = INT32_MAX;
    // Every value of the first data line: the components are known once it is read.
    std::size_t width = cols == kAllRows ? SIZE_MAX - 1 : static_cast<std::size_t>(cols);
    std::string line;
    FieldSplitter splitter;
    std::vector<std::string> components;
    std::string header;
    // The header is only fetched here, because cutting it into names needs the number of
    // components, which the first data line may have yet to give. Without a header setting the
    // first line is left for the loop.
    const bool hasHeader = format.header && reader.next(header);

    // The values of each population as the table gives them (at most `cols`), so that
    // memory follows the table, not the stated counts, until the table is known to
    // hold `rows` populations.
    RefLoadNotes notes;
    // Not capped at `cols`, unlike the stored values. The sample reader compares it with its own
    // lines, so that samples as wide as the reference's lines are accepted even when fewer
    // components are read.
    int firstValues = 0;  // the values on the first data line
    // Filled together with `profiles`: entry i of both belongs to the same population.
    std::vector<std::string> ids;
    std::vector<std::vector<float>> profiles;
    while (reader.next(line)) {
        if (line.empty()) continue;
        // The count does not include the current line yet: with `rows` 3, the lines met at counts
        // 0, 1 and 2 are used and the next is extra.
        const bool used = notes.dataLines < rows;
        // A line not used is only looked at for its delimiter and whether it is blank.
        if (!splitter.split(line, format.delim, used ? width + 1 : 1)) {
            // An open quote stops the reading only in a line that is used; past `rows` the line
            // just counts as a data line.
            if (used) throw openQuoteError(reader.label(), reader.lineNumber(), splitter);
            ++notes.dataLines;
            ++notes.extraLines;
            continue;
        }
        // Tested before the line is counted, so a blank line never takes the place of a
        // population.
        if (splitter.blank()) {
            if (notes.blankLines++ == 0) notes.firstBlankLine = reader.lineNumber();
            continue;
        }
        ++notes.dataLines;
        // One line with a second field is enough, and it may be a line beyond `rows`.
        if (splitter.count() > 1) notes.delimiterSeen = true;
        if (!used) {
            ++notes.extraLines;
            continue;
        }
        const auto& fields = splitter.fields();
        // Only a note: the line is still read as a population, and its unreadable values go
        // through the same path as others.
        if (notes.dataLines == 1 && !format.header && looksLikeHeader(fields)) {
            log.notes.push_back(compose("note: ", reader.label(), " line ", std::to_string(reader.lineNumber()),
                                        " looks like a header line (none of its values is a number); if it is one, "
                                        "give ",
                                        settingRef("refheader", "yes")));
        }
        // Entered at most once, since it either sets `cols` to 1 or more or throws. The name is
        // among the filled fields: 26 filled fields give 25 components.
        if (cols == kAllRows) {
            // The first data line says how many components there are.
            cols =
                splitter.filled() > 1 ? static_cast<int>(std::min<std::size_t>(splitter.filled() - 1, INT32_MAX)) : 0;
            if (cols < 1) {
                throw Error(ErrorKind::Input,
                            compose(reader.label(), " line ", std::to_string(reader.lineNumber()),
                                    ": the first data line holds no value after the name, so the number of components "
                                    "cannot be taken from it: check ",
                                    settingRef("delim"), ", or give ", settingRef("components")));
            }
            // Until now the width was SIZE_MAX - 1 rather than SIZE_MAX, so that the `width + 1`
            // handed to the splitter did not wrap to 0.
            width = static_cast<std::size_t>(cols);
        }
        if (isBlankField(fields[0])) {
            throw Error(ErrorKind::Input, reader.label() + " line " + std::to_string(reader.lineNumber()) +
                                              ": the population has no name (the line starts with the delimiter); "
                                              "give every population its name in the first field");
        }
        ids.emplace_back(fields[0]);
        std::vector<float> values;
        readValues(fields, width, values, log.badFields(), name, reader.lineNumber());
        const std::size_t given = splitter.count() - 1;
        // The name is taken off only when something is filled; an unsigned 0 - 1 would wrap and
        // make the line look long.
        const std::size_t filled = splitter.filled() > 0 ? splitter.filled() - 1 : 0;
        if (notes.dataLines == 1) firstValues = static_cast<int>(std::min<std::size_t>(filled, INT32_MAX));
        if (filled > width) {
            if (notes.longLines++ == 0) {
                notes.firstLongLine = reader.lineNumber();
                // Judged on the first long line alone; later ones only raise the counts.
                notes.splitDecimals = looksLikeSplitDecimals(fields, format.delim);
            }
            notes.mostValues = std::max(notes.mostValues, filled);
        }
        // Counts fields, not filled ones: with `width` 25, a line cut into 21 fields gives 20 and
        // is short.
        if (given < width) {
            if (notes.shortLines++ == 0) notes.firstShortLine = reader.lineNumber();
        }
        profiles.push_back(std::move(values));
    }
    // After this the row count check below cannot fail for a table read whole. An empty table
    // gives 0 rows, which loadReference refuses.
    if (allRows) rows = static_cast<int>(std::min<std::int64_t>(notes.dataLines, INT32_MAX));
    if (cols == kAllRows) cols = 0;  // no data line
    if (hasHeader) components = headerNames(splitter, header, format.delim, static_cast<std::size_t>(cols));
    // Reached without a delimiter only when `cols` was stated; otherwise the first data line was
    // refused above. With nothing cut off, the names are the whole lines, so they serve as the
    // examples in the message.
    if (notes.dataLines > 0 && !notes.delimiterSeen) {
        std::vector<std::string_view> lines(ids.begin(), ids.end());
        throw Error(ErrorKind::Input,
                    noDelimiterMessage(reader.label(), format.delim, lines, notes.dataLines, true, true));
    }
    if (notes.dataLines < rows) {
        throw Error(ErrorKind::Input,
                    compose(reader.label(), " has ", std::to_string(notes.dataLines), " data lines but ",
                            settingRef("refpops"), " asks for ", std::to_string(rows), " populations"));
    }
    addNotes(log, reader, notes, rows, cols);
    // Includes the lines beyond `rows`, which lets the caller tell how many were left out.
    if (dataLines) *dataLines = notes.dataLines;

    Reference table;
    table.rows = rows;
    table.cols = cols;
    table.ids = std::move(ids);
    table.components = std::move(components);
    table.lineValues = firstValues;
    // rows is bounded by the lines of the table; rows * cols may still be too large.
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // Asked before allocating, as an allocation may succeed and fail only when the memory is
    // touched. For 1000 populations by 25 components, 25000 floats of 4 bytes are 100000 bytes.
    if (beyondMemory(static_cast<double>(cells) * sizeof(float))) {
        throw Error(ErrorKind::Memory,
                    "out of memory: " + tableSize(rows, cols) + " does not fit in this machine's memory");
    }
    try {
        // The zeros are what a short line's missing values become, since the copy below writes
        // only the values it has.
        table.values.assign(cells, 0.0f);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Memory, "out of memory: " + tableSize(rows, cols) + " does not fit in memory");
    }
    // The row count check guarantees a profile for each i. `profiles` lives until the return, so
    // both copies are held at once here.
    for (int i = 0; i < rows; ++i) {
        const auto& p = profiles[static_cast<std::size_t>(i)];
        for (std::size_t c = 0; c < p.size(); ++c) table.values[c * static_cast<std::size_t>(rows) + i] = p[c];
    }
    return table;
}

}  // namespace tesmar

namespace tesmar {

// Checks the settings before reading anything, then reads the rows and returns them summed by
// population, averaged by population or as they are. Aggregation takes precedence over grouping.
Reference loadReference(LineReader& lines, const std::string& name, const ReferenceOptions& options, InputLog& log) {
    const int populations = options.populations;
    if (populations != kAllRows && populations < 3) {
        throw Error(ErrorKind::Settings,
                    compose("a reference needs at least 3 populations; ",
                            settingRef("refpops", std::to_string(populations)), " asks for fewer"));
    }
    int components = options.components;
    // With 10 populations and no component count this asks for 10; with kAllRows it passes
    // kAllRows on, and the first data line decides.
    if (components == 0) components = populations;  // a square table, or every value of the first line
    if (components != kAllRows && components < 1) {
        throw Error(ErrorKind::Settings,
                    compose("a reference needs at least 1 component; ",
                            settingRef("components", std::to_string(components)), " asks for fewer"));
    }
    try {
        std::int64_t dataLines = 0;
        Reference table = readReference(lines, name, options.format, populations, components, log, &dataLines);
        // Matters when every row is read, as a stated count below 3 was refused above and a table
        // shorter than its stated count fails in readReference.
        if (table.rows < 3) {
            throw Error(ErrorKind::Input, compose(lines.label(), " has ", std::to_string(table.rows),
                                                  " data lines; a reference needs at least 3 populations"));
        }
        // Rows fitted one by one, their best mixtures summed by population.
        if (!options.aggregate.empty()) {
            // Changes the table in place: the rows stay separate and only gain a record of their
            // populations. It must not follow grouping, because it refuses a table that was
            // already grouped.
            aggregateReference(table, options.aggregate, lines.label(), log);
            return table;
        }
        // Rows named Population:individual are grouped when asked to detect it.
        std::string group = options.group;
        bool detected = false;
        // A separator given in the options wins; the names are examined only without one.
        if (group.empty() && options.detectGroup) {
            if (const auto guess = guessGrouping(table.ids)) {
                group = guess->separator;
                detected = true;
            }
        }
        if (group.empty()) {
            // The same guess, made without being asked to act on it, ends as a hint and leaves the
            // rows as they are.
            if (const auto guess = guessGrouping(table.ids)) {
                log.notes.push_back(compose(
                    "note: ", lines.label(), ": most rows are named Population", guess->separator, "individual (",
                    std::to_string(table.rows), " rows of ", std::to_string(guess->populations),
                    " populations before '", guess->separator, "'), and each row is a population of its own; ",
                    "to average each population's rows into one, give ", settingRef("refgroup", guess->keyword)));
            }
            return table;
        }
        // With 100 data lines and 40 rows asked for, 60 rows never reach their population's mean.
        if (dataLines > table.rows) {
            log.notes.push_back(
                compose("note: ", lines.label(), ": ", settingRef("refpops"),
                        " counts the rows read before they are grouped, so ", std::to_string(dataLines - table.rows),
                        " rows were left out; to group every row, give ", settingRef("refpops", "all")));
        }
        // groupReference adds its grouping note first and the notes on joined rows after it, so
        // this index finds the grouping note. An index stays valid when the vector grows, where a
        // reference might not.
        const std::size_t noteAt = log.notes.size();
        Reference grouped = groupReference(table, group, lines.label(), log);
        // The note of the grouping says how it was found.
        if (detected && noteAt < log.notes.size()) {
            log.notes[noteAt] += compose("; detected from the rows' names: give ", settingRef("refgroup", "none"),
                                         " for a population a row");
        }
        return grouped;
    } catch (const std::bad_alloc&) {
        // Covers reading and grouping alike; the line number tells how far the reader had come.
        throw Error(ErrorKind::Memory, "out of memory: " + lines.label() + " up to line " +
                                           std::to_string(lines.lineNumber()) + " does not fit in memory");
    }
}

}  // namespace tesmar
