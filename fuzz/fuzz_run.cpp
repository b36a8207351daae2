// Fuzzes a whole run: a tiny reference table, the input as the sample file, and
// option values taken from the input.
//
// Input: the first lines are the values of -step, -a1, -a2, -a3, -refpops, -delim,
// -choosebest, -header, -refheader, -combinatorics, -kernel, -components and -top,
// one per line (an input with fewer lines leaves the rest out); the next line holds
// letters that add files: "r" a report (-report), "s" a chart (-svg), "R" a report
// over the sample file, "S" a chart over the reference file, "i" or "f" make the
// result file the sample or the reference file; the rest is the sample
// file. To keep every run short, -refpops is held to the five populations of the
// table, -components to 8, -top to 20, and a -step below 0.01 becomes 0.05.
// Standard output and standard error of the run go to /dev/null; sanitizer reports
// still reach the console.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grid.hpp"
#include "options.hpp"
#include "run.hpp"

namespace {

std::filesystem::path workDir;
std::FILE* devNull = nullptr;

void removeWorkDir() {
    std::error_code ec;
    if (!workDir.empty()) std::filesystem::remove_all(workDir, ec);
}

void writeFile(const std::filesystem::path& p, std::string_view bytes) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Five populations of five admixture-style components; a byte-order mark, a CR LF
// line, an "NA" field and a line with an extra value.
std::string referenceTable(const std::string& d, bool header) {
    std::string t = "\xEF\xBB\xBF";
    if (header) t += "pop" + d + "c1" + d + "c2" + d + "c3" + d + "c4" + d + "c5\n";
    t += "PopA" + d + "0.70" + d + "0.10" + d + "0.10" + d + "0.05" + d + "0.05\n";
    t += "PopB" + d + "0.05" + d + "0.80" + d + "0.05" + d + "0.05" + d + "0.05\r\n";
    t += "PopC" + d + "0.10" + d + "0.10" + d + "0.60" + d + "NA" + d + "0.20\n";
    t += "\n";
    t += "PopD" + d + "0.25" + d + "0.25" + d + "0.25" + d + "0.25" + d + "0" + d + "0.5\n";
    t += "PopE" + d + "0" + d + "0.02" + d + "0.08" + d + "0.3" + d + "0.6";
    return t;
}

std::string_view nextLine(std::string_view& rest, bool& present) {
    const std::size_t nl = rest.find('\n');
    present = !rest.empty();
    if (nl == std::string_view::npos) {
        const std::string_view line = rest;
        rest = {};
        return line;
    }
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tesmar-fuzz-run-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    workDir = tmpl;
    std::atexit(removeWorkDir);
    devNull = std::fopen("/dev/null", "w");
    if (!devNull) std::abort();
    return 0;
}

// The settings of a command line, or nothing when it cannot run.
std::optional<tesmar::RunSettings> resolved(const std::vector<std::string>& switches) {
    try {
        return tesmar::resolveOptions(tesmar::optionsOf(switches), tesmar::Required{});
    } catch (const tesmar::Error&) {
        return std::nullopt;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    static const char* const names[] = {"-step",   "-a1",         "-a2",     "-a3",        "-refpops",
                                        "-delim",  "-choosebest", "-header", "-refheader", "-combinatorics",
                                        "-kernel", "-components", "-top"};
    const std::filesystem::path ref = workDir / "ref.txt", in = workDir / "samples.txt", out = workDir / "result.txt",
                                report = workDir / "report.txt", chart = workDir / "chart.svg";

    // Every file name comes first, so that a fuzzed value that happens to be an option
    // name cannot point the run at a file outside the work directory.
    bool present = false;
    std::string_view extras;
    {
        // The line of extra files follows the option lines; find it without consuming.
        std::string_view probe = rest;
        for (std::size_t i = 0; i < std::size(names); ++i) nextLine(probe, present);
        extras = nextLine(probe, present);
    }
    const auto has = [&](char c) { return extras.find(c) != std::string_view::npos; };
    std::vector<std::string> switches = {"-file",    in.string(),
                                         "-ref",     ref.string(),
                                         "-out",     has('i') ? in.string() : has('f') ? ref.string() : out.string(),
                                         "-threads", "1"};
    if (has('r')) switches.insert(switches.end(), {"-report", report.string()});
    if (has('s')) switches.insert(switches.end(), {"-svg", chart.string()});
    if (has('R')) switches.insert(switches.end(), {"-report", in.string()});
    if (has('S')) switches.insert(switches.end(), {"-svg", ref.string()});
    for (const char* name : names) {
        const std::string_view value = nextLine(rest, present);
        if (!present) break;
        switches.emplace_back(name);
        switches.emplace_back(value);
    }
    nextLine(rest, present);  // the line of extra files

    // Keep the run small: at most the table's populations, no step finer than 0.01.
    // ("all" populations or components, kAllRows, are those of the table.)
    std::optional<tesmar::RunSettings> settings = resolved(switches);
    const auto tooLarge = [](const tesmar::RunSettings& s) {
        return s.reference.populations > 5 || s.reference.components > 8 || s.top > 20 ||
               tesmar::gridStep(s.fit.step) < 10;
    };
    if (settings) {
        for (std::size_t i = 0; i + 1 < switches.size(); i += 2) {
            if (switches[i] == "-refpops" && settings->reference.populations > 5) switches[i + 1] = "5";
            if (switches[i] == "-components" && settings->reference.components > 8) switches[i + 1] = "8";
            if (switches[i] == "-top" && settings->top > 20) switches[i + 1] = "20";
            if (switches[i] == "-step" && tesmar::gridStep(settings->fit.step) < 10) switches[i + 1] = "0.05";
        }
        settings = resolved(switches);
        if (settings && tooLarge(*settings)) return 0;
    }
    const std::string delim = settings ? settings->reference.format.delim : "\t";
    writeFile(ref, referenceTable(delim, settings && settings->reference.format.header));
    writeFile(in, rest);
    std::filesystem::remove(out);
    std::filesystem::remove(report);
    std::filesystem::remove(chart);

    std::FILE* savedOut = stdout;
    std::FILE* savedErr = stderr;
    stdout = devNull;
    stderr = devNull;
    tesmar::tesmar(switches);
    std::fflush(devNull);
    stdout = savedOut;
    stderr = savedErr;
    return 0;
}
