// The settings of a run, resolved from options. Every client gives its options by the
// command line's names (without the dash) and values as the command line takes them,
// and gets the same settings, notes and errors; it words the settings named in them
// in its own terms (see message.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "fit.hpp"
#include "input.hpp"

namespace tesmar {

// One option: the command line's name without its dash ("step", "refheader") and the
// value as the command line takes it ("0.01", "yes", "comma").
struct Option {
    std::string name;
    std::string value;
    // A number given as a number, for the settings that take a fraction (step, a1, a2,
    // a3): taken as it is, without a trip through text; `value` is then its text for
    // messages.
    std::optional<double> number;
};

// What an option's value is.
enum class OptionKind {
    YesNo,        // yes or no (YES, NO)
    Number,       // a number, read in single precision
    WholeNumber,  // a whole number (some also take all)
    Text,         // any text (a delimiter, a separator, a piece I/N)
    File,         // a file's path
    Choice,       // one of the words in `range`
};

// The kind in words: "yes/no", "number", "whole number", "text", "file", "choice".
std::string_view kindName(OptionKind kind);

// Which clients take an option.
enum OptionClient : unsigned {
    kCommandLine = 1u << 0,  // the command line
    kPythonFit = 1u << 1,    // a keyword of Python's tesmar.fit
    kPythonFile = 1u << 2,   // a keyword of Python's tesmar.fit_file
    kPage = 1u << 3,         // the page (its controls, by the command line's names)
};

// Where the command line's help lists an option.
enum class OptionGroup { Required, Files, Search, Reports, Running };

// One option as every client presents it. The help text names no client's spelling of
// another setting unless the option is the command line's alone.
struct OptionInfo {
    std::string_view name;  // the command line's name without its dash ("refheader")
    OptionKind kind;
    std::string_view defaultValue;  // the value a run takes when it is not given, as the
                                    // command line writes it ("0.05", "no", "tab"); "" when
                                    // there is none or it follows from other settings
    std::string_view defaultText;   // the default in words when defaultValue does not say it
                                    // ("SAMPLES.out", "none"); "" to show defaultValue
    std::string_view range;         // the values taken: "0.001 to 1", "3 or more, or all";
                                    // for a choice, its words separated by '|'
    std::string_view label;         // the page's name for it ("" when the page has none)
    std::string_view help;          // what it does, in one line (no default)
    std::string_view placeholder;   // the value in the command line's help ("FILE", "yes")
    OptionGroup group;
    unsigned clients;  // OptionClient bits
};

// Every option, in the order the command line's help lists them. The command line's
// --help, the names it recognises, Python's keywords, defaults and help, and the page's
// labels and first values come from it; an option is added by a row here and its
// reading in resolveOptions() (and a row in the README's table and an entry in the
// manual, which tests hold to this table).
const std::vector<OptionInfo>& optionTable();
// The option of that name (without its dash), or null.
const OptionInfo* findOption(std::string_view name);
// Every option name, in the order of optionTable().
const std::vector<std::string>& optionNames();
bool isOption(std::string_view name);

// The most worker threads a run takes.
inline constexpr int kMaxThreads = 256;

// What a run is made of. Files are the command line's; other clients give their
// tables otherwise and leave them empty.
struct RunSettings {
    std::string samplesPath;      // file
    std::string resultPath;       // out (default: the sample file's name with ".out")
    std::string referencePath;    // ref
    std::string reportPath;       // report ("": none)
    std::string chartPath;        // svg ("": none)
    std::string bestPath;         // best: the table of best mixtures ("": none)
    std::string pieceInfoPath;    // chunkinfo: the piece's record (PieceInfo) as a table ("": none)
    std::string intervalsPath;    // intervals: the table of intervals by resampling ("": none)
    bool bestAverage = false;     // average: the table of best mixtures ends with the mean shares
    bool drawBest = false;        // draw: the chart shows the best mixtures (else the band answers);
                                  // by default when the table of best mixtures is asked for
    TableFormat sampleFormat;     // delim, header
    ReferenceOptions reference;   // refdelim (else delim), refheader, refpops, components, refgroup
    int top = 10;                 // rows of each kind per sample in the report
    std::int64_t chunkIndex = 0;  // chunk I/N: fit only piece I of N (0: every sample)
    std::int64_t chunkCount = 0;
    FitSettings fit;  // choosebest, step, a1, a2, a3, threads, kernel, combinatorics, sources,
                      // exclude, only;
                      // alternatives is `top` when a report is asked for
    // Notes on values taken other than as the user may have meant ("header 'Yes' is
    // read as no").
    std::vector<Message> notes;
    // The tables' layout settings the options gave (delim gives the reference's
    // delimiter too; refgroup none says that every row is a population).
    struct Given {
        bool delim = false, header = false, refdelim = false, refheader = false, refgroup = false;
    };
    Given given;
    // Read the tables as the page does: the layout settings not given are detected
    // from the tables (Run::prepare; the command line and Python's fit_file set it).
    bool detectLayout = false;
};

// Which settings a client must be given.
struct Required {
    bool samplesPath = false;    // file
    bool referencePath = false;  // ref
    bool refpops = false;        // refpops (otherwise every data line is a population)
    // Whether the client shows every fit's best mixture whatever the output files (as
    // Python's records do); otherwise it is searched for only when an output shows it.
    bool bestMixture = false;
};

// A run that cannot go ahead as asked. Three of them are the start-up errors of the
// command line, which it reports in its own words: no sample file, no reference file,
// fewer than 3 populations (or none asked for).
class OptionError : public Error {
public:
    enum class Startup { None, NoSampleFile, NoReferenceFile, FewPopulations };
    OptionError(Startup startup, const Message& message) : Error(ErrorKind::Settings, message), startup_(startup) {}
    Startup startup() const { return startup_; }
    // The notes on the settings resolved before the one that failed.
    const std::vector<Message>& notes() const { return notes_; }
    void setNotes(std::vector<Message> notes) { notes_ = std::move(notes); }

private:
    Startup startup_;
    std::vector<Message> notes_;
};

// Resolves the options; when a name is given twice, the first counts. Options not
// given take their defaults; numbers that are out of range are clamped where the
// command line clamps them and refused (OptionError) where it refuses them. An option
// name not in optionNames() is refused too.
RunSettings resolveOptions(const std::vector<Option>& options, const Required& required);

}  // namespace tesmar
