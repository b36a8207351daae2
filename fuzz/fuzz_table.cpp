// Fuzzes the table input paths on arbitrary bytes: line reading (LF, CR LF, BOM, NUL,
// a missing last terminator), field splitting at every delimiter form (quoted fields
// included), value conversion and the loading of a reference table.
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

#include "readers.hpp"
#include "numbers.hpp"
#include "reference.hpp"
#include "tesmar/error.hpp"
#include "tesmar/input.hpp"
#include "text.hpp"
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

    // A table value reads as an option value does, or is one of the forms only tables
    // take (a percent sign, a Unicode minus).
    bool valueOk = true;
    const float value = tesmar::toValue(field, &valueOk);
    check(std::isfinite(value));
    if (!valueOk) check(value == 0.0f && !std::signbit(value) && !ok);
    if (ok) check(valueOk && value == v);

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
    const int cols = rows;                    // the tool's tables are square
    const std::string bytes(rest);

    // Line reading and the per-line paths of the sample loop.
    {
        std::FILE* f = openBytes(bytes);
        if (!f) return 0;
        tesmar::LineReader reader(f, "fuzz");
        tesmar::BadFieldTally tally;
        tesmar::FieldSplitter splitter;
        const std::size_t keep = static_cast<std::size_t>(cols) + 1;
        std::string line;
        std::int64_t lines = 0;
        // A NUL byte stops the reading: no text holds one.
        const bool binary = bytes.find('\0') != std::string::npos;
        try {
            while (reader.next(line)) {
                ++lines;
                check(reader.lineNumber() == lines);
                check(line.find('\n') == std::string::npos);
                const bool quoting = line.find('"') != std::string::npos && delim.find('"') == std::string::npos;
                if (!splitter.split(line, delim, keep)) {
                    // Only a quoted field can be left open, and the whole split says so too.
                    check(quoting);
                    bool threw = false;
                    try {
                        tesmar::splitFields(line, delim);
                    } catch (const tesmar::Error&) {
                        threw = true;
                    }
                    check(threw);
                    continue;
                }
                const auto& fields = splitter.fields();
                check(!fields.empty() && fields.size() <= keep && fields.size() <= splitter.count());
                check(splitter.filled() <= splitter.count());
                // The fields kept are the first of all the fields.
                const std::vector<std::string> all = tesmar::splitFields(line, delim);
                check(all.size() == splitter.count());
                for (std::size_t k = 0; k < fields.size(); ++k) check(all[k] == fields[k]);
                if (!quoting) {
                    std::string joined(all[0]);
                    for (std::size_t k = 1; k < all.size(); ++k) {
                        joined += delim;
                        joined += all[k];
                    }
                    check(joined == line);
                }
                std::vector<float> values;
                const std::size_t given = tesmar::readValues(fields, static_cast<std::size_t>(cols), values, tally,
                                                             "fuzz", reader.lineNumber());
                check(given == fields.size() - 1);
                check(values.size() == std::min<std::size_t>(given, static_cast<std::size_t>(cols)));
                for (float v : values) check(std::isfinite(v));
                for (std::size_t k = 0; k < fields.size() && k < 16; ++k) checkNumber(fields[k]);
            }
            check(!binary);
            check(reader.bytesRead() == static_cast<std::int64_t>(bytes.size()));
        } catch (const tesmar::Error& e) {
            check(binary && e.kind() == tesmar::ErrorKind::Input);
        }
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
        try {
            tesmar::LineReader count = tesmar::LineReader::fromText(bytes, "fuzz");
            std::string line;
            if (header) count.next(line);
            while (count.next(line)) dataLines += line.empty() ? 0 : 1;
        } catch (const tesmar::Error& e) {
            // A workbook, a PDF or UTF-16 text, going by the first bytes.
            check(e.kind() == tesmar::ErrorKind::Input);
            std::fclose(f);
            return 0;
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
            // Too few data lines, none holding the delimiter, or a quote left open.
            check(e.kind() == tesmar::ErrorKind::Input);
        }
        std::fclose(f);
    }

    // The same bytes as a sample table: every sample has `cols` finite values, in file
    // order; a refusal is an input error.
    {
        std::FILE* f = openBytes(bytes);
        if (!f) return 0;
        tesmar::LineReader reader(f, "fuzz");
        tesmar::InputLog log;
        tesmar::SampleReader samples(reader, "fuzz", tesmar::TableFormat{delim, header}, cols, log);
        try {
            std::int64_t last = 0;
            for (tesmar::Sample sample; samples.next(sample);) {
                check(sample.values.size() == static_cast<std::size_t>(cols));
                for (float v : sample.values) check(std::isfinite(v));
                check(reader.lineNumber() >= last);
                last = reader.lineNumber();
            }
        } catch (const tesmar::Error& e) {
            check(e.kind() == tesmar::ErrorKind::Input);
        }
        std::fclose(f);
    }
    return 0;
}
