// The reference table: read from a table or built from arrays.
#include <new>

#include "system.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "values.hpp"

namespace tesmar {
namespace {

// What a pass over the reference table noticed.
struct RefLoadNotes {
    // Counted before the test against `rows`, so it covers the ignored lines as well.
    std::int64_t dataLines = 0;   // data lines in the table
    std::int64_t extraLines = 0;  // data lines beyond `rows`, ignored
    std::int64_t longLines = 0;   // lines with more value fields than `cols`
    std::int64_t firstLongLine = 0;
    std::int64_t shortLines = 0;  // lines with fewer value fields than `cols`
    std::int64_t firstShortLine = 0;
    std::int64_t singleFieldLines = 0;  // lines without a delimiter at all
};

// Call it after the whole table is read, since the counts of the reader and of `notes` are only
// complete then. Each first-line number is used only when its count is above 0.
void addNotes(InputLog& log, const LineReader& reader, const RefLoadNotes& notes, int rows, int cols) {
    const std::string& label = reader.label();
    if (notes.extraLines > 0) {
        log.notes.push_back("note: " + label + " has " + std::to_string(notes.dataLines) +
                            " data lines; only the first " + std::to_string(rows) + " are used");
    }
    if (notes.shortLines > 0) {
        std::string note = "note: " + label + " has " + std::to_string(notes.shortLines) + " line(s) with fewer than " +
                           std::to_string(cols) + " values (first: line " + std::to_string(notes.firstShortLine) +
                           "); the missing values count as 0";
        // Equal counts mean that every data line was cut and came out as a single field, which
        // points to a wrong delimiter rather than to missing values.
        if (notes.singleFieldLines == notes.dataLines) note += "; no line holds the delimiter: check -delim";
        log.notes.push_back(std::move(note));
    }
    if (reader.innerCarriageReturns() > 0) log.notes.push_back(carriageReturnNote(reader));
    if (notes.longLines > 0) {
        log.notes.push_back("note: " + label + " has " + std::to_string(notes.longLines) + " line(s) with more than " +
                            std::to_string(cols) + " values (first: line " + std::to_string(notes.firstLongLine) +
                            "); the extra values are ignored");
    }
}

std::string tableSize(int rows, int cols) {
    return "a reference table of " + std::to_string(rows) + " populations by " + std::to_string(cols) +
           " components";
}

}  // namespace

// Takes the profiles population by population and stores them component by component, the layout
// the rest of the program reads. The checks come first, so the copy below cannot run past either
// array.
Reference makeReference(std::vector<std::string> names, const std::vector<float>& profiles, int components) {
    const std::size_t rows = names.size();
    if (rows < 3) throw Error(ErrorKind::Input, "a reference needs at least 3 populations");
    // Tested before the casts to std::size_t below, where a negative count would become a huge
    // one.
    if (components < 1) throw Error(ErrorKind::Input, "a reference needs at least 1 component");
    if (profiles.size() != rows * static_cast<std::size_t>(components)) {
        throw Error(ErrorKind::Input, std::to_string(rows) + " populations of " + std::to_string(components) +
                                          " components need " +
                                          std::to_string(rows * static_cast<std::size_t>(components)) +
                                          " values, not " + std::to_string(profiles.size()));
    }
    // Has to come before the cast to int, which could not hold a larger count.
    if (rows > static_cast<std::size_t>(INT32_MAX)) throw Error(ErrorKind::Input, "too many populations");
    Reference table;
    table.rows = static_cast<int>(rows);
    table.cols = components;
    table.ids = std::move(names);
    table.values.resize(profiles.size());
    const std::size_t cols = static_cast<std::size_t>(components);
    // With 3 populations and 2 components, component 1 of population 0 moves from profiles[1] to
    // values[3], and component 0 of population 1 from profiles[2] to values[1].
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t c = 0; c < cols; ++c) table.values[c * rows + i] = profiles[i * cols + c];
    return table;
}

// Reads to the end of the table, so the reader must stand at its start, and a later pass needs to
// start there again. Empty lines are skipped as in readReference, so that both count the same data
// lines.
TableShape measureTable(LineReader& reader, const TableFormat& format) {
    TableShape shape;
    std::string line;
    if (format.header) reader.next(line);
    while (reader.next(line)) {
        if (line.empty()) continue;
        // Only the first data line is cut, the others are just counted. Its identifier is taken
        // off: "A,1,2,3" cut at commas has 4 fields and gives 3 values. Without data lines,
        // firstValues keeps its initial value.
        if (shape.dataLines++ == 0) {
            shape.firstValues = static_cast<std::int64_t>(splitFields(line, format.delim).size()) - 1;
        }
    }
    return shape;
}

// Works in two stages: the lines are gathered as one small vector per population, then copied into
// a single array ordered by component once the number of lines is known to suffice.
Reference readReference(LineReader& reader, const std::string& name, const TableFormat& format, int rows, int cols,
                        InputLog& log) {
    std::string line;
    if (format.header) reader.next(line);

    // The values of each population as the table gives them (at most `cols`), so that
    // memory follows the table, not the stated counts, until the table is known to
    // hold `rows` populations.
    RefLoadNotes notes;
    std::vector<std::string> ids;
    std::vector<std::vector<float>> profiles;
    while (reader.next(line)) {
        if (line.empty()) continue;
        ++notes.dataLines;
        // Lines past `rows` are counted but not cut, so a bad number or an open quote in them
        // raises neither a note nor an error.
        if (notes.dataLines > rows) {
            ++notes.extraLines;
            continue;
        }
        const auto fields = splitFields(line, format.delim);
        ids.emplace_back(fields[0]);
        std::vector<float> values;
        const std::size_t given =
            readValues(fields, static_cast<std::size_t>(cols), values, log.badFields, name, reader.lineNumber());
        // `given` counts the fields on the line, not the values stored, so it can exceed `cols`
        // while `values` cannot.
        if (given > static_cast<std::size_t>(cols)) {
            if (notes.longLines++ == 0) notes.firstLongLine = reader.lineNumber();
        }
        if (given < static_cast<std::size_t>(cols)) {
            if (notes.shortLines++ == 0) notes.firstShortLine = reader.lineNumber();
            // No value field means the line was a single field, the identifier alone.
            if (given == 0) ++notes.singleFieldLines;
        }
        profiles.push_back(std::move(values));
    }
    // Past this check `profiles` holds exactly `rows` entries, which the copy at the end relies on
    // when it indexes by population.
    if (notes.dataLines < rows) {
        throw Error(ErrorKind::Input, reader.label() + " has " + std::to_string(notes.dataLines) +
                                          " data lines but -refpops asks for " + std::to_string(rows) +
                                          " populations");
    }
    addNotes(log, reader, notes, rows, cols);

    Reference table;
    table.rows = rows;
    table.cols = cols;
    table.ids = std::move(ids);
    // rows is bounded by the lines of the table; rows * cols may still be too large.
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    // The byte count is worked out as a double, so that multiplying by the size of a float cannot
    // wrap. Asking first matters because some systems grant an allocation they cannot back and
    // fail only when it is written.
    if (beyondMemory(static_cast<double>(cells) * sizeof(float))) {
        throw Error(ErrorKind::Memory, "out of memory: " + tableSize(rows, cols) + " does not fit in this machine's memory");
    }
    try {
        // The zeros are what missing values end up as, since the copy below writes only the values
        // a line had.
        table.values.assign(cells, 0.0f);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Memory, "out of memory: " + tableSize(rows, cols) + " does not fit in memory");
    }
    for (int i = 0; i < rows; ++i) {
        const auto& p = profiles[static_cast<std::size_t>(i)];
        // readValues stored at most `cols` values, so c stays inside the table. With 3 rows and 2
        // columns, a row 1 holding only 0.5 sets values[1] and leaves values[4] at 0.
        for (std::size_t c = 0; c < p.size(); ++c) table.values[c * static_cast<std::size_t>(rows) + i] = p[c];
    }
    return table;
}

}  // namespace tesmar
