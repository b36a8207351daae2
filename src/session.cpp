// The run object: the one path from resolved settings and two inputs to fitted samples
// that every client takes.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <optional>
#include <variant>

#include "tesmar/error.hpp"
#include "tesmar/detect.hpp"
#include "tesmar/run.hpp"
#include "table_checks.hpp"
#include "text.hpp"
#include "windows.hpp"

namespace tesmar {

namespace {

struct FromFile {
    std::string path;
};
struct FromText {
    std::string text, name, label;
};
struct FromValues {
    std::vector<std::string> names;
    std::vector<double> values;
    std::size_t columns = 0;
    std::string label;
    std::vector<std::string> columnNames;
    MissingValues missing = MissingValues::Refuse;
};
struct FromReference {
    std::shared_ptr<const Reference> reference;
};

// A value given as a number: what single precision cannot hold reads as 0 and is
// tallied, as a field that is not a number (a missing value is refused or its row
// left out before: see missingRows).
float givenValue(double v, BadFieldTally& tally, const std::string& place) {
    if (std::isnan(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        tally.addAt(place, text);
        return 0.0f;
    }
    return static_cast<float>(v);
}

std::string cellPlace(const char* row, const std::string& name, std::size_t column) {
    return std::string(row) + " '" + name + "' column " + std::to_string(column + 1);
}


void passNotes(InputLog& log, RunOutput& output, Topic topic) {
    for (Message& note : log.take()) output.note(note.about(topic));
}

// The bytes of a table's start that its layout is detected from.
constexpr std::size_t kLayoutHeadBytes = std::size_t{1} << 20;

// A table's layout where the settings leave it to the table (detectLayout), with one
// note saying what was detected; `format` is changed to it.
void detectTableLayout(const LineReader& lines, TableFormat& format, bool delimGiven, bool headerGiven,
                       bool reference, InputLog& log) {
    if (delimGiven && headerGiven) return;
    std::optional<LayoutDetection> detected;
    try {
        const std::optional<std::string> head = lines.head(kLayoutHeadBytes);
        if (!head) return;  // read as given: a pipe's lines cannot be read twice
        detected = detectLayout(*head, format, delimGiven, headerGiven, lines.label(), reference);
    } catch (const std::bad_alloc&) {
        // The guess is a convenience: without memory for it the table is read as the
        // settings say, and the reading names what it cannot hold.
        return;
    }
    const LayoutDetection& d = *detected;
    format = d.format;
    if (!d.delimDetected && !d.headerDetected) return;
    const char* delimOption = reference ? "refdelim" : "delim";
    const char* headerOption = reference ? "refheader" : "header";
    Message note = compose("note: ", lines.label(), ": ");
    if (d.delimDetected) {
        note += compose(keywordOf(format.delim), "-separated");
        if (!headerGiven) note += format.header ? " with a header line" : ", without a header line";
    } else {
        note += "a header line";
    }
    note += " (detected; give ";
    if (d.delimDetected && !headerGiven) {
        note += compose(settingRef(delimOption), " and ", settingRef(headerOption), " to set them)");
    } else {
        note += compose(settingRef(d.delimDetected ? delimOption : headerOption), " to set it)");
    }
    log.notes.push_back(std::move(note));
}

}  // namespace

struct TableInput::Data {
    std::variant<FromFile, FromText, FromValues, FromReference> source;
};

TableInput::TableInput(std::unique_ptr<Data> data) : d_(std::move(data)) {}
TableInput::TableInput(TableInput&&) noexcept = default;
TableInput& TableInput::operator=(TableInput&&) noexcept = default;
TableInput::~TableInput() = default;

TableInput TableInput::file(std::string path) {
    return TableInput(std::make_unique<Data>(Data{FromFile{std::move(path)}}));
}
TableInput TableInput::text(std::string text, std::string name, std::string label) {
    return TableInput(std::make_unique<Data>(Data{FromText{std::move(text), std::move(name), std::move(label)}}));
}
TableInput TableInput::values(std::vector<std::string> names, std::vector<double> values, std::size_t columns,
                              std::string label, std::vector<std::string> columnNames, MissingValues missing) {
    if (values.size() != names.size() * columns) {
        throw Error(ErrorKind::Input, std::to_string(names.size()) + " names of " + std::to_string(columns) +
                                          " values each need " + std::to_string(names.size() * columns) +
                                          " values, not " + std::to_string(values.size()));
    }
    if (!columnNames.empty() && columnNames.size() != columns) {
        throw Error(ErrorKind::Input, std::to_string(columnNames.size()) + " component names for " +
                                          std::to_string(columns) + " columns of values");
    }
    return TableInput(std::make_unique<Data>(
        Data{FromValues{std::move(names), std::move(values), columns, std::move(label), std::move(columnNames),
                        missing}}));
}
TableInput TableInput::reference(std::shared_ptr<const Reference> reference) {
    if (!reference) throw Error(ErrorKind::Input, "no reference given");
    return TableInput(std::make_unique<Data>(Data{FromReference{std::move(reference)}}));
}

namespace {

// Rows given as values that hold a missing value (NaN), by `v.missing`: the first such
// row refused by its name and column, with how many there are and the ways out; or
// every such row left out, with a note saying how many. `row` names one row
// ("sample"), `rows` several.
void missingRows(FromValues& v, const char* row, const char* rows, InputLog& log) {
    std::size_t count = 0, first = 0, firstColumn = 0;
    std::vector<bool> holed(v.names.size(), false);
    for (std::size_t i = 0; i < v.names.size(); ++i) {
        for (std::size_t c = 0; c < v.columns; ++c) {
            if (!std::isnan(v.values[i * v.columns + c])) continue;
            if (count == 0) first = i, firstColumn = c;
            holed[i] = true;
            ++count;
            break;
        }
    }
    if (count == 0) return;
    std::string place = std::string(row) + " '" + v.names[first] + "' has no value in column " +
                        std::to_string(firstColumn + 1);
    if (firstColumn < v.columnNames.size()) place += " ('" + v.columnNames[firstColumn] + "')";
    const std::string others = count == 1 ? std::string()
                                          : " (" + std::to_string(count) + " " + rows + " have missing values)";
    if (v.missing == MissingValues::Refuse) {
        throw Error(ErrorKind::Input,
                    compose(v.label, ": ", place, others, "; a missing value is not read as 0: fill it in, or give ",
                            settingRef("missing", "drop"), " to leave out the ", rows, " with missing values"));
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < v.names.size(); ++i) {
        if (holed[i]) continue;
        if (kept != i) {
            v.names[kept] = std::move(v.names[i]);
            std::copy(v.values.begin() + static_cast<std::ptrdiff_t>(i * v.columns),
                      v.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * v.columns),
                      v.values.begin() + static_cast<std::ptrdiff_t>(kept * v.columns));
        }
        ++kept;
    }
    v.names.resize(kept);
    v.values.resize(kept * v.columns);
    log.notes.push_back(compose("note: ", v.label, ": ", std::to_string(count), " ", count == 1 ? row : rows,
                                " with missing values left out (", settingRef("missing", "drop"), "; first: ", place,
                                ")"));
}

// Rows given as values, as a reference: the value rule, then the grouping asked for.
Reference referenceFromValues(FromValues& v, const ReferenceOptions& options, InputLog& log) {
    missingRows(v, "population", "populations", log);
    std::vector<float> profiles(v.values.size());
    for (std::size_t i = 0; i < v.names.size(); ++i)
        for (std::size_t c = 0; c < v.columns; ++c)
            profiles[i * v.columns + c] =
                givenValue(v.values[i * v.columns + c], log.badFields(), cellPlace("population", v.names[i], c));
    if (v.columns > static_cast<std::size_t>(INT32_MAX)) throw Error(ErrorKind::Input, "too many components");
    Reference table = makeReference(std::move(v.names), profiles, static_cast<int>(v.columns));
    table.components = std::move(v.columnNames);
    if (!options.aggregate.empty()) {
        aggregateReference(table, options.aggregate, v.label, log);
        return table;
    }
    if (options.group.empty()) return table;
    return groupReference(table, options.group, v.label, log);
}

// Rows given as values, as samples of `components` values.
std::vector<Sample> samplesFromValues(FromValues& v, int components, InputLog& log) {
    if (!v.names.empty() && v.columns != static_cast<std::size_t>(components)) {
        throw Error(ErrorKind::Input, "the samples have " + std::to_string(v.columns) + " values each; the reference has " +
                                          std::to_string(components) + " components");
    }
    missingRows(v, "sample", "samples", log);
    std::vector<Sample> samples(v.names.size());
    for (std::size_t i = 0; i < v.names.size(); ++i) {
        samples[i].id = std::move(v.names[i]);
        samples[i].values.resize(v.columns);
        for (std::size_t c = 0; c < v.columns; ++c)
            samples[i].values[c] =
                givenValue(v.values[i * v.columns + c], log.badFields(), cellPlace("sample", samples[i].id, c));
    }
    return samples;
}

}  // namespace

namespace {

// The lines of a table input, when it is read line by line; `what` names a file in
// messages ("sample file").
void openLines(TableInput::Data& input, const char* what, std::optional<LineReader>& lines, std::string& name) {
    if (auto* f = std::get_if<FromFile>(&input.source)) {
        lines.emplace(LineReader::open(f->path, what));
        name = f->path;
    } else if (auto* t = std::get_if<FromText>(&input.source)) {
        lines.emplace(LineReader::fromText(std::move(t->text), t->label));
        name = t->name;
    }
}

// The one path by which a reference is read, whoever asks: from its lines (opened
// here unless `lines` holds them already), from values, or as given. With `layout`,
// what its settings leave to the table is detected first (options.format follows).
Reference referenceOf(TableInput::Data& input, std::optional<LineReader>& lines, std::string& name,
                      ReferenceOptions& options, const RunSettings* layout, InputLog& log,
                      const std::function<bool()>& keepWaiting) {
    if (auto* v = std::get_if<FromValues>(&input.source)) return referenceFromValues(*v, options, log);
    if (auto* r = std::get_if<FromReference>(&input.source)) {
        if (options.aggregate.empty() || r->reference->aggregation) return *r->reference;
        Reference table = *r->reference;
        aggregateReference(table, options.aggregate, "the reference given", log);
        return table;
    }
    if (!lines) openLines(input, "reference file", lines, name);
    if (layout != nullptr && layout->detectLayout) {
        options.detectGroup = !layout->given.refgroup;
        detectTableLayout(*lines, options.format, layout->given.refdelim, layout->given.refheader, true, log);
    }
    lines->setWaitCheck(keepWaiting);
    Reference table = loadReference(*lines, name, options, log);
    lines->setWaitCheck({});
    return table;
}

}  // namespace

Reference readReference(TableInput input, const ReferenceOptions& options, InputLog& log,
                        const std::function<bool()>& keepWaiting) {
    std::optional<LineReader> lines;
    std::string name;
    ReferenceOptions given = options;
    return referenceOf(input.data(), lines, name, given, nullptr, log, keepWaiting);
}

Message referenceRowsNote(const RunSettings& settings) {
    try {
        LineReader lines = LineReader::open(settings.referencePath, "reference file");
        const TableMeasure m = measureTable(lines, settings.reference.format);
        if (m.rows < 3) return {};
        const std::string rows = std::to_string(m.rows);
        Message note = compose("note: ", lines.label(), " has ", rows, " data lines: give ", settingRef("refpops", "all"),
                               " to use every one (or ", settingRef("refpops", rows));
        if (m.cols > 0 && m.cols != m.rows) {
            note += compose(", with ", settingRef("components", "all"), " for its ", std::to_string(m.cols),
                            " values a line");
        }
        note += ")";
        return note.about(Topic::Reference);
    } catch (const std::exception&) {
        return {};  // nothing more to say than the refusal
    }
}

Reference readReference(TableInput input, const RunSettings& settings, InputLog& log,
                        const std::function<bool()>& keepWaiting) {
    std::optional<LineReader> lines;
    std::string name;
    ReferenceOptions options = settings.reference;
    return referenceOf(input.data(), lines, name, options, &settings, log, keepWaiting);
}

namespace {

// What fitting against every individual row costs each sample, when that is slow: the
// searches over triples grow with the cube (-choosebest 0), the square (1) or linearly
// (2) in the rows, the search over subsets of more than three sources steeply. Empty
// when it is quick.
Message individualsCostNote(const FitSettings& fit, const Reference& table) {
    if (!fit.combinatorics) return {};
    const SearchSize size = searchSize(fit, table.rows, table.cols);
    const std::string rows = std::to_string(table.rows) + " rows";
    if (size.mayBeLong) {
        return compose("note: ", settingRef("sources", std::to_string(fit.sources)), " over ", rows,
                       " searches subsets of rows, which may take minutes for each sample; ",
                       settingRef("sources", "all"), " with ", settingRef("choosebest", "3"),
                       " takes a fraction of a second, or give ", settingRef("timelimit", "SECONDS"),
                       " for the best found within it");
    }
    // 896,000 triples (-choosebest 1 over 1340 rows of 25 components) took 5 seconds a
    // sample on one thread of a loaded machine.
    if (size.triples > 1e5) {
        const double seconds = size.triples * 5.6e-6;
        const std::string time = seconds < 2.0 ? std::string("about a second on one thread")
                                               : "about " + std::to_string(std::llround(seconds)) +
                                                     " seconds on one thread";
        return compose("note: ", settingRef("choosebest", std::to_string(fit.choosebest)), " over ", rows,
                       " searches ", std::to_string(static_cast<std::int64_t>(size.triples)),
                       " triples for each sample, ", time, " a sample or more; ", settingRef("sources", "all"),
                       " with ", settingRef("choosebest", "3"),
                       " finds the best mixture of any number of rows in a fraction of a second");
    }
    return {};
}

}  // namespace

std::string pieceTableText(const PieceInfo& piece) {
    return "piece\tpieces\tfirst_sample\tsamples\tfingerprint\n" + std::to_string(piece.index) + "\t" +
           std::to_string(piece.pieces) + "\t" + std::to_string(piece.first + 1) + "\t" + std::to_string(piece.count) +
           "\t" + piece.fingerprint + "\n";
}

struct Run::State {
    RunSettings settings;
    TableInput referenceInput, samplesInput;
    // The tables read line by line, once open.
    std::optional<LineReader> referenceLines, sampleLines;
    std::string referenceName, sampleName;
    InputLog log;
    std::optional<SampleFitter> fitter;
    std::optional<SampleReader> samples;
    std::optional<PieceInfo> piece;
    bool opened = false, prepared = false, fitted = false;
    RunSummary summary;

    State(RunSettings s, TableInput reference, TableInput samples)
        : settings(std::move(s)), referenceInput(std::move(reference)), samplesInput(std::move(samples)) {}
};

Run::Run(RunSettings settings, TableInput reference, TableInput samples)
    : s_(std::make_unique<State>(std::move(settings), std::move(reference), std::move(samples))) {}
Run::Run(Run&&) noexcept = default;
Run& Run::operator=(Run&&) noexcept = default;
Run::~Run() = default;

void Run::open() {
    if (s_->opened) return;
    State& s = *s_;
    // Both inputs are opened before anything is read, so that a mistyped name stops
    // the run before any output is touched.
    openLines(s.referenceInput.data(), "reference file", s.referenceLines, s.referenceName);
    openLines(s.samplesInput.data(), "sample file", s.sampleLines, s.sampleName);
    s.opened = true;
}

std::FILE* Run::referenceFile() const { return s_->referenceLines ? s_->referenceLines->file() : nullptr; }
std::FILE* Run::samplesFile() const { return s_->sampleLines ? s_->sampleLines->file() : nullptr; }

void Run::prepare(RunOutput& output) {
    if (s_->prepared) return;
    open();
    State& s = *s_;
    InputLog& log = s.log;
    // The reference: read (and grouped), its notes passed on once it is read.
    Reference table = referenceOf(s.referenceInput.data(), s.referenceLines, s.referenceName, s.settings.reference,
                                  &s.settings, log, [&output] { return output.waiting(0); });
    if (table.aggregation) {
        if (Message note = individualsCostNote(s.settings.fit, table); !note.empty()) log.notes.push_back(note);
    }
    passNotes(log, output, Topic::Reference);
    s.fitter.emplace(Engine(std::move(table), s.settings.fit));
    // Memory for at least one sample's search is one of the checks before any output.
    s.fitter->windowSize();
    const Reference& reference = s.fitter->engine().reference();
    const int components = reference.cols;
    if (s.sampleLines) {
        if (s.settings.detectLayout) {
            detectTableLayout(*s.sampleLines, s.settings.sampleFormat, s.settings.given.delim, s.settings.given.header,
                              false, log);
        }
        s.samples.emplace(*s.sampleLines, s.sampleName, s.settings.sampleFormat, components, log);
    } else {
        auto& v = std::get<FromValues>(s.samplesInput.data().source);
        s.samples.emplace(samplesFromValues(v, components, log), components);
    }
    if (s.settings.chunkCount > 0) {
        // The piece is counted in a pass of its own over the sample file.
        const auto* f = std::get_if<FromFile>(&s.samplesInput.data().source);
        if (f == nullptr) {
            throw Error(ErrorKind::Settings,
                        compose("a piece of the samples (", settingRef("chunk"), ") needs a sample file to count"));
        }
        s.samples->choosePiece(f->path, s.settings.chunkIndex, s.settings.chunkCount);
        PieceInfo piece;
        piece.index = s.settings.chunkIndex;
        piece.pieces = s.settings.chunkCount;
        piece.first = s.samples->pieceFirst();
        piece.count = s.samples->pieceCount();
        piece.fingerprint = s.samples->fingerprint();
        piece.table = s.samples->label();
        s.piece = piece;
        output.piece(piece);
    }
    // The sample table's first lines are looked at before any output is touched.
    s.samples->expectReference(reference);
    s.samples->setWaitCheck([&output] { return output.waiting(0); });
    try {
        s.samples->start();
    } catch (...) {
        s.samples->setWaitCheck({});
        throw;
    }
    s.samples->setWaitCheck({});
    passNotes(log, output, Topic::Samples);
    s.prepared = true;
}

const Reference& Run::reference() const {
    if (!s_->fitter) throw Error(ErrorKind::Settings, "the run is not prepared: call prepare() first");
    return s_->fitter->engine().reference();
}
const FitSettings& Run::fitSettings() const {
    if (!s_->fitter) throw Error(ErrorKind::Settings, "the run is not prepared: call prepare() first");
    return s_->fitter->engine().settings();
}
const std::optional<PieceInfo>& Run::piece() const { return s_->piece; }
std::int64_t Run::sampleBytes() const { return s_->sampleLines ? s_->sampleLines->totalBytes() : -1; }

bool Run::referenceRead() const { return s_->fitter.has_value(); }

std::int64_t Run::countSamples(RunOutput& output) {
    prepare(output);
    State& s = *s_;
    if (s.fitted) throw Error(ErrorKind::Settings, "the run has read its samples already");
    s.fitted = true;
    std::int64_t count = 0;
    Sample sample;
    while (s.samples->next(sample)) ++count;
    passNotes(s.log, output, Topic::Samples);
    return count;
}

RunSummary Run::fit(RunOutput& output, const RunOptions& options) {
    prepare(output);
    State& s = *s_;
    if (s.fitted) throw Error(ErrorKind::Settings, "the run has fitted its samples already: a run fits once");
    s.fitted = true;
    s.summary = runSamples(*s.fitter, *s.samples, s.log, options, output);
    return s.summary;
}

std::vector<Message> Run::closingNotes() const {
    std::vector<Message> notes;
    // The tally of unusable values is shown beside the samples; the notes on the
    // answers are about the run.
    if (Message badFields = s_->log.badFieldNote(); !badFields.empty()) {
        notes.push_back(std::move(badFields.about(Topic::Samples)));
    }
    for (Message& note : summaryNotes(s_->summary)) notes.push_back(std::move(note.about(Topic::Run)));
    return notes;
}

}  // namespace tesmar
