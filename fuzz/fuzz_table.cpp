// Fuzzes the table input paths on arbitrary bytes: line reading (LF, CR LF, BOM, NUL,
// a missing last terminator), field splitting at every delimiter form, value
// conversion and the loading of a reference table.
//
// Input: byte 0 picks the delimiter, the header flag and the table size; the rest is
// the file. Checks the invariants the rest of the program relies on and traps when
// one fails.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tesmar/numbers.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "values.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// A read-only FILE over the bytes (fmemopen refuses an empty buffer).
std::FILE* openBytes(const std::string& bytes) {
    static char empty[1];
    if (bytes.empty()) {
        std::FILE* f = fmemopen(empty, 1, "r");
        if (f) std::fgetc(f);  // at the end
        return f;
    }
    return fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
}

std::string delimiterFor(std::uint8_t pick, std::string_view& rest) {
    static const char* const fixed[] = {"\t", " ", ",", ";", ":", "  ", "ab", ", "};
    const unsigned k = pick & 15u;
    if (k < 8) return fixed[k];
    // The delimiter comes from the input: 1 to 3 bytes.
    const std::size_t n = 1 + (k & 3u) % 3;
    if (rest.size() < n) return "\t";
    std::string d(rest.substr(0, n));
    rest.remove_prefix(n);
    return d;
}

void checkNumber(std::string_view field) {
    bool ok = true;
    const float v = tesmar::toFloat(field, &ok);
    check(std::isfinite(v));
    if (!ok) check(v == 0.0f && !std::signbit(v));
    // What the result file writes reads back as a number.
    const std::string written = tesmar::formatFloat(v);
    bool again = false;
    const float back = tesmar::toFloat(written, &again);
    check(again);
    check(std::fabs(back - v) <= std::fabs(v) * 1e-5f);

    bool intOk = true;
    const int i = tesmar::toInt(field, &intOk);
    if (!intOk) check(i == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint8_t flags = data[0];
    const std::string delim = delimiterFor(flags, rest);
    const bool header = (flags & 16u) != 0;
    const int rows = 3 + ((flags >> 5) & 7);  // 3..10
    const int cols = rows;  // the tool's tables are square
    const std::string bytes(rest);

    // Line reading and the per-line paths of the sample loop.
    {
        std::FILE* f = openBytes(bytes);
        if (!f) return 0;
        tesmar::LineReader reader(f, "fuzz");
        tesmar::BadFieldTally tally;
        std::string line;
        std::int64_t lines = 0;
        while (reader.next(line)) {
            ++lines;
            check(reader.lineNumber() == lines);
            check(line.find('\n') == std::string::npos);
            const auto fields = tesmar::splitFields(line, delim);
            check(!fields.empty());
            std::string joined(fields[0]);
            for (std::size_t k = 1; k < fields.size(); ++k) {
                joined += delim;
                joined += fields[k];
            }
            check(joined == line);
            std::vector<float> values;
            const std::size_t given =
                tesmar::readValues(fields, static_cast<std::size_t>(cols), values, tally, "fuzz", reader.lineNumber());
            check(given == fields.size() - 1);
            check(values.size() == std::min<std::size_t>(given, static_cast<std::size_t>(cols)));
            for (float v : values) check(std::isfinite(v));
            for (std::size_t k = 0; k < fields.size() && k < 16; ++k) checkNumber(fields[k]);
        }
        check(reader.bytesRead() == static_cast<std::int64_t>(bytes.size()));
        std::fclose(f);
    }

    // The same bytes as a reference table.
    {
        std::FILE* f = openBytes(bytes);
        if (!f) return 0;
        tesmar::LineReader reader(f, "fuzz");
        tesmar::InputLog log;
        // The data lines: the lines that are not empty, after the header.
        std::int64_t dataLines = 0;
        {
            tesmar::LineReader count = tesmar::LineReader::fromText(bytes, "fuzz");
            std::string line;
            if (header) count.next(line);
            while (count.next(line)) dataLines += line.empty() ? 0 : 1;
        }
        try {
            const tesmar::Reference table =
                tesmar::readReference(reader, "fuzz", tesmar::TableFormat{delim, header}, rows, cols, log);
            check(table.rows == rows && table.cols == cols);
            check(table.ids.size() == static_cast<std::size_t>(rows));
            check(table.values.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
            for (float v : table.values) check(std::isfinite(v));
            check(dataLines >= rows);
        } catch (const tesmar::Error& e) {
            check(e.kind() == tesmar::ErrorKind::Input && dataLines < rows);
        }
        std::fclose(f);
    }
    return 0;
}
