// The Python module over the library: references from files or arrays, fits of
// samples from files or arrays, the result line and the report as the command line
// writes them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options.hpp"
#include "tesmar/tesmar.hpp"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// ---- Text between Python and the library. Identifiers and paths keep their bytes:
// text read from a table is decoded from UTF-8 with surrogate escapes, so that bytes
// that are not UTF-8 come back out unchanged (as Python does for file names).

py::str toStr(std::string_view text) {
    PyObject* o = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (o == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(o);
}

// A str (encoded back with surrogate escapes) or bytes as they are.
std::string toBytes(py::handle text) {
    if (PyBytes_Check(text.ptr())) return std::string(PyBytes_AS_STRING(text.ptr()), PyBytes_GET_SIZE(text.ptr()));
    PyObject* b = PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape");
    if (b == nullptr) throw py::error_already_set();
    const py::bytes owner = py::reinterpret_steal<py::bytes>(b);
    return std::string(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b));
}

// A name given from Python: str or bytes, anything else as str() writes it.
std::string nameText(py::handle name) {
    if (PyUnicode_Check(name.ptr()) || PyBytes_Check(name.ptr())) return toBytes(name);
    return toBytes(py::str(name));
}

// A path: str, bytes or os.PathLike, in the file system's encoding.
std::string pathText(py::handle path) {
    PyObject* p = PyOS_FSPath(path.ptr());
    if (p == nullptr) throw py::error_already_set();
    py::object fs = py::reinterpret_steal<py::object>(p);
    if (PyBytes_Check(fs.ptr())) return toBytes(fs);
    PyObject* b = PyUnicode_EncodeFSDefault(fs.ptr());
    if (b == nullptr) throw py::error_already_set();
    const py::bytes owner = py::reinterpret_steal<py::bytes>(b);
    return std::string(PyBytes_AS_STRING(b), PyBytes_GET_SIZE(b));
}

// A single-precision result as a Python float: the shortest decimal that reads back
// as the same single-precision value (0.35f gives 0.35, not 0.3499999940395355), so
// numpy.float32(v) is the exact value.
double toPyFloat(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    double d = 0.0;
    std::from_chars(buf, end, d);
    return d;
}

// ---- Errors: the library's errors become tesmar.Error (a ValueError) with the
// message the command line prints after its "tesmar: " prefix, and a `kind`.

PyObject* errorType = nullptr;
PyObject* noteCategory = nullptr;

// The message of an error. The start-up errors of option resolution carry their text
// for standard output instead ("You have less than 3 ref populations\n").
std::string errorMessage(const tesmar::Error& e) {
    std::string message = e.what();
    if (const auto* option = dynamic_cast<const tesmar::OptionError*>(&e); option != nullptr && message.empty()) {
        message = option->stdoutText();
        while (!message.empty() && message.back() == '\n') message.pop_back();
    }
    return message;
}

void raiseError(const tesmar::Error& e) {
    py::object error = py::reinterpret_borrow<py::object>(errorType)(toStr(errorMessage(e)));
    error.attr("kind") = tesmar::errorKindName(e.kind());
    PyErr_SetObject(errorType, error.ptr());
}

// ---- Notes: kept with what they belong to, and issued as warnings of the category
// tesmar.InputNote (a UserWarning) so that a notebook shows them.

void warnNotes(const std::vector<std::string>& notes) {
    if (notes.empty()) return;
    const py::object warn = py::module_::import("warnings").attr("warn");
    // Level 1 is the Python code that called in: the user's line.
    for (const std::string& note : notes) warn(toStr(note), py::handle(noteCategory), 1);
}

// ---- Option values: the command line's text, or the number or boolean it means.

bool isYesNoOption(std::string_view name) { return name == "header" || name == "refheader" || name == "combinatorics"; }

// The command-line text of `value` for option `name`; nullopt for None (not given).
std::optional<std::string> optionText(std::string_view name, py::handle value) {
    if (value.is_none()) return std::nullopt;
    if (PyBool_Check(value.ptr())) return std::string(value.ptr() == Py_True ? "yes" : "no");
    if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return toBytes(value);
    if (isYesNoOption(name)) {
        throw py::type_error(std::string(name) + " takes True or False (or the text \"yes\" or \"no\"), not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    if (PyIndex_Check(value.ptr())) {
        PyObject* n = PyNumber_Index(value.ptr());
        if (n == nullptr) throw py::error_already_set();
        return std::string(py::str(py::reinterpret_steal<py::object>(n)));
    }
    // A float is written as Python's repr writes it, the shortest text that reads back
    // as the same double: the command line reads that text as this very double.
    PyObject* f = PyNumber_Float(value.ptr());
    if (f == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " takes a number or text, not " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    return std::string(py::repr(py::reinterpret_steal<py::object>(f)));
}

// A switch list as the command line collects it, resolved by the command line's rules.
class Switches {
public:
    void add(std::string_view name, py::handle value) {
        if (auto text = optionText(name, value)) addText(name, std::move(*text));
    }
    void addText(std::string_view name, std::string text) {
        list_.push_back("-" + std::string(name));
        list_.push_back(std::move(text));
    }
    bool has(std::string_view name) const {
        const std::string option = "-" + std::string(name);
        for (std::size_t i = 0; i < list_.size(); i += 2)
            if (list_[i] == option) return true;
        return false;
    }
    // Resolved with stand-ins for the file names and the population count when they
    // are not part of what is asked (a stand-in is never read).
    tesmar::Settings resolve() const {
        std::vector<std::string> all = list_;
        for (const char* name : {"-file", "-ref"}) {
            if (!has(name + 1)) {
                all.push_back(name);
                all.push_back("(unused)");
            }
        }
        if (!has("refpops")) {
            all.push_back("-refpops");
            all.push_back("3");
        }
        return tesmar::resolveOptions(all);
    }

private:
    std::vector<std::string> list_;
};

// ---- Values from Python: a 2-D array or a sequence of rows.

struct Matrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> data;  // row-major
};

Matrix toMatrix(py::handle values, const char* what) {
    Matrix m;
    if (py::hasattr(values, "__array__") || py::hasattr(values, "__array_interface__")) {
        const py::module_ np = py::module_::import("numpy");
        const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            np.attr("asarray")(values, "dtype"_a = "float64"));
        if (!array) throw py::error_already_set();
        if (array.ndim() != 2 && array.size() == 0) return m;
        if (array.ndim() != 2) {
            throw py::value_error(std::string(what) + " must be 2-D (one row per " +
                                  (std::string(what) == "reference values" ? "population" : "sample") + "), not " +
                                  std::to_string(array.ndim()) + "-D");
        }
        m.rows = static_cast<std::size_t>(array.shape(0));
        m.cols = static_cast<std::size_t>(array.shape(1));
        m.data.assign(array.data(), array.data() + array.size());
        return m;
    }
    for (py::handle row : values) {
        std::size_t cols = 0;
        for (py::handle v : row) {
            const double d = PyFloat_AsDouble(v.ptr());
            if (d == -1.0 && PyErr_Occurred()) {
                PyErr_Clear();
                throw py::type_error(std::string(what) + ": row " + std::to_string(m.rows + 1) + " holds " +
                                     std::string(py::repr(v)) + ", which is not a number");
            }
            m.data.push_back(d);
            ++cols;
        }
        if (m.rows == 0) m.cols = cols;
        if (cols != m.cols) {
            throw py::value_error(std::string(what) + ": row " + std::to_string(m.rows + 1) + " has " +
                                  std::to_string(cols) + " values, row 1 has " + std::to_string(m.cols));
        }
        ++m.rows;
    }
    return m;
}

std::vector<std::string> toNames(py::handle names) {
    if (PyUnicode_Check(names.ptr()) || PyBytes_Check(names.ptr())) {
        throw py::type_error("names must be a sequence of names, not one text");
    }
    std::vector<std::string> out;
    for (py::handle name : names) out.push_back(nameText(name));
    return out;
}

// Values read as a table's fields are read: a value that single precision cannot hold
// (not a number, infinite, beyond its range) counts as 0 and is tallied for a note.
struct BadValues {
    std::int64_t count = 0;
    std::string first;
    float take(double v, const std::string& where) {
        if (std::isnan(v) || std::fabs(v) > static_cast<double>(FLT_MAX)) {
            if (count++ == 0) first = where;
            return 0.0f;
        }
        return static_cast<float>(v);
    }
    void addNote(std::vector<std::string>& notes) const {
        if (count == 0) return;
        notes.push_back("note: " + std::to_string(count) +
                        " value(s) were not numbers (or were out of range) and were read as 0 (first: " + first + ")");
    }
};

std::string cellName(const char* table, const std::string& name, std::size_t column) {
    return std::string(table) + " '" + name + "' column " + std::to_string(column + 1);
}

// ---- The reference.

struct PyReference {
    std::shared_ptr<const tesmar::Reference> table;
    std::vector<std::string> notes;
};

PyReference referenceFromArrays(py::handle names, py::handle values) {
    std::vector<std::string> ids = toNames(names);
    const Matrix m = toMatrix(values, "reference values");
    if (m.rows != ids.size()) {
        throw py::value_error(std::to_string(ids.size()) + " names for " + std::to_string(m.rows) +
                              " rows of reference values");
    }
    BadValues bad;
    std::vector<float> profiles(m.data.size());
    for (std::size_t i = 0; i < m.rows; ++i)
        for (std::size_t c = 0; c < m.cols; ++c)
            profiles[i * m.cols + c] = bad.take(m.data[i * m.cols + c], cellName("population", ids[i], c));
    if (m.cols > static_cast<std::size_t>(INT32_MAX)) throw py::value_error("too many components");
    PyReference ref;
    ref.table = std::make_shared<const tesmar::Reference>(
        tesmar::makeReference(std::move(ids), profiles, static_cast<int>(m.cols)));
    bad.addNote(ref.notes);
    return ref;
}

// The reference table's populations and components when they are not given: every
// data line is a population, and the first one's values are the components.
tesmar::TableShape tableShape(const std::string& path, const tesmar::TableFormat& format, bool countValues) {
    tesmar::LineReader reader = tesmar::LineReader::open(path, "reference file");
    const tesmar::TableShape shape = tesmar::measureTable(reader, format);
    if (countValues && shape.dataLines > 0 && shape.firstValues < 1) {
        throw tesmar::Error(tesmar::ErrorKind::Input,
                            reader.label() +
                                ": the first data line holds no value after the name: check delim, or "
                                "give components");
    }
    if (shape.dataLines < 3) {
        throw tesmar::Error(tesmar::ErrorKind::Input, reader.label() + " has " + std::to_string(shape.dataLines) +
                                                          " data lines; a reference needs at least 3 populations");
    }
    return shape;
}

PyReference referenceFromFile(py::handle path, py::handle delim, py::handle header, py::handle refpops,
                              py::handle components) {
    Switches sw;
    sw.addText("ref", pathText(path));
    sw.add("delim", delim);
    sw.add("refheader", header);
    sw.add("components", components);
    if (!refpops.is_none()) {
        sw.add("refpops", refpops);
    } else {
        const tesmar::Settings format = sw.resolve();
        tesmar::TableShape shape;
        {
            py::gil_scoped_release release;
            shape = tableShape(format.Refname, tesmar::TableFormat{format.Delim, format.refheaderyes == 1},
                               components.is_none());
        }
        if (shape.dataLines > INT32_MAX) throw py::value_error("too many populations");
        sw.addText("refpops", std::to_string(shape.dataLines));
        if (components.is_none()) sw.addText("components", std::to_string(shape.firstValues));
    }
    const tesmar::Settings s = sw.resolve();
    tesmar::InputLog log;
    PyReference ref;
    {
        py::gil_scoped_release release;
        tesmar::LineReader reader = tesmar::LineReader::open(s.Refname, "reference file");
        ref.table = std::make_shared<const tesmar::Reference>(tesmar::readReference(
            reader, s.Refname, tesmar::TableFormat{s.Delim, s.refheaderyes == 1}, s.rows, s.cols, log));
    }
    ref.notes = log.take();
    if (const std::string note = log.badFieldNote(); !note.empty()) ref.notes.push_back(note);
    return ref;
}

// ---- Fits.

using Ids = std::shared_ptr<const std::vector<std::string>>;

struct ReportRow {
    std::string kind;
    std::size_t rank;
    std::vector<std::string> populations;
    std::vector<float> proportions;
    float score;
};

struct FitRecord {
    tesmar::SampleFit fit;
    Ids ids;
    bool report = false;  // the report's rows were asked for

    py::list populations() const {
        py::list out;
        for (const tesmar::FitEntry& e : tesmar::fitEntries(fit))
            out.append(toStr((*ids)[static_cast<std::size_t>(e.pop)]));
        return out;
    }
    py::list proportions() const {
        py::list out;
        for (const tesmar::FitEntry& e : tesmar::fitEntries(fit)) out.append(toPyFloat(e.share));
        return out;
    }
    // The rows the report writes for this sample, in its order: single, mix, fit, best.
    std::vector<ReportRow> reportRows() const {
        std::vector<ReportRow> rows;
        const tesmar::Alternatives& alt = fit.alternatives;
        const std::size_t singles = std::min(alt.singles.size(), alt.singleScores.size());
        for (std::size_t k = 0; k < singles; ++k) {
            rows.push_back(
                {"single", k + 1, {(*ids)[static_cast<std::size_t>(alt.singles[k])]}, {1.0f}, alt.singleScores[k]});
        }
        for (std::size_t k = 0; k < alt.mixtures.size(); ++k) {
            const tesmar::Mixture& mix = alt.mixtures[k];
            ReportRow row{"mix", k + 1, {}, {}, mix.score};
            for (int i = 0; i < 3; ++i) {
                row.populations.push_back((*ids)[static_cast<std::size_t>(mix.pops[i])]);
                row.proportions.push_back(mix.shares[i]);
            }
            rows.push_back(std::move(row));
        }
        ReportRow last{"fit", 1, {}, {}, fit.fine.score};
        for (const tesmar::FitEntry& e : tesmar::fitEntries(fit)) {
            last.populations.push_back((*ids)[static_cast<std::size_t>(e.pop)]);
            last.proportions.push_back(e.share);
        }
        rows.push_back(std::move(last));
        if (fit.best) {
            const tesmar::BestMixture& b = *fit.best;
            ReportRow best{"best", 1, {}, {}, b.score};
            for (std::size_t i = 0; i < b.pops.size() && i < b.shares.size(); ++i) {
                if (!(b.shares[i] > 0)) continue;
                best.populations.push_back((*ids)[static_cast<std::size_t>(b.pops[i])]);
                best.proportions.push_back(b.shares[i]);
            }
            rows.push_back(std::move(best));
        }
        return rows;
    }
};

py::list strList(const std::vector<std::string>& texts) {
    py::list out;
    for (const std::string& t : texts) out.append(toStr(t));
    return out;
}

py::list floatList(const std::vector<float>& values) {
    py::list out;
    for (float v : values) out.append(toPyFloat(v));
    return out;
}

// Where the samples of a fit come from: a table read line by line, or samples given
// whole. next() runs without the interpreter lock.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    virtual bool next(tesmar::Sample& sample) = 0;
};

class TableSource final : public SampleSource {
public:
    TableSource(const std::string& path, const tesmar::TableFormat& format, int components, tesmar::InputLog& log)
        : lines_(tesmar::LineReader::open(path, "sample file")), reader_(lines_, path, format, components, log) {}
    // Opens the samples of an already open reader (the command line opens both tables
    // before it reads either).
    TableSource(tesmar::LineReader lines, const std::string& path, const tesmar::TableFormat& format, int components,
                tesmar::InputLog& log)
        : lines_(std::move(lines)), reader_(lines_, path, format, components, log) {}
    bool next(tesmar::Sample& sample) override { return reader_.next(sample); }
    tesmar::SampleReader& reader() { return reader_; }

private:
    tesmar::LineReader lines_;
    tesmar::SampleReader reader_;
};

class ArraySource final : public SampleSource {
public:
    explicit ArraySource(std::vector<tesmar::Sample> samples) : samples_(std::move(samples)) {}
    bool next(tesmar::Sample& sample) override {
        if (next_ == samples_.size()) return false;
        sample = std::move(samples_[next_++]);
        return true;
    }

private:
    std::vector<tesmar::Sample> samples_;
    std::size_t next_ = 0;
};

// Fits every sample of `source`, window by window, without the interpreter lock while
// a window is read and fitted; a pending signal (Ctrl-C) stops the run between
// windows with its exception (KeyboardInterrupt). Returns the records of the fitted
// samples in order.
py::list fitAll(tesmar::SampleFitter& fitter, SampleSource& source, bool report, std::int64_t maxSamples = -1,
                tesmar::RunSummary* summary = nullptr) {
    const Ids ids = std::make_shared<const std::vector<std::string>>(fitter.engine().reference().ids);
    const std::size_t windowSize = fitter.windowSize();
    py::list records;
    std::vector<tesmar::Sample> window;
    window.reserve(windowSize);
    std::int64_t done = 0;
    bool more = true;
    while (more) {
        std::size_t want = windowSize;
        if (maxSamples >= 0) {
            if (done >= maxSamples) break;
            want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(want), maxSamples - done));
        }
        std::vector<tesmar::SampleFit> fits;
        {
            py::gil_scoped_release release;
            window.clear();
            tesmar::Sample sample;
            while (window.size() < want && (more = source.next(sample))) window.push_back(std::move(sample));
            if (!window.empty()) fits = fitter.fit(window);
        }
        done += static_cast<std::int64_t>(fits.size());
        for (tesmar::SampleFit& fit : fits) {
            if (summary && tesmar::worseThanBestSingle(fit)) ++summary->worseThanSingle;
            if (!fit.fine.found) continue;  // ranked only: no result line
            fit.bestList = {};              // the whole ranking, which no record shows
            records.append(FitRecord{std::move(fit), ids, report});
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (summary) summary->samples = done;
    return records;
}

std::vector<tesmar::Sample> samplesFromArrays(py::handle names, py::handle values, int components,
                                              std::vector<std::string>& notes) {
    std::vector<std::string> ids = toNames(names);
    const Matrix m = toMatrix(values, "sample values");
    if (m.rows != ids.size()) {
        throw py::value_error(std::to_string(ids.size()) + " names for " + std::to_string(m.rows) +
                              " rows of sample values");
    }
    if (m.rows > 0 && m.cols != static_cast<std::size_t>(components)) {
        throw py::value_error("the samples have " + std::to_string(m.cols) + " values each; the reference has " +
                              std::to_string(components) + " components");
    }
    BadValues bad;
    std::vector<tesmar::Sample> samples(m.rows);
    for (std::size_t i = 0; i < m.rows; ++i) {
        samples[i].id = std::move(ids[i]);
        samples[i].values.resize(m.cols);
        for (std::size_t c = 0; c < m.cols; ++c)
            samples[i].values[c] = bad.take(m.data[i * m.cols + c], cellName("sample", samples[i].id, c));
    }
    bad.addNote(notes);
    return samples;
}

bool isPath(py::handle obj) {
    return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || py::hasattr(obj, "__fspath__");
}

// tesmar._fit: the records and the notes of the samples.
py::tuple fitSamples(const PyReference& reference, py::handle samples, py::handle step, py::handle choosebest,
                     py::handle a1, py::handle a2, py::handle a3, py::handle threads, py::handle top, py::handle delim,
                     py::handle header) {
    Switches sw;
    sw.add("step", step);
    sw.add("choosebest", choosebest);
    sw.add("a1", a1);
    sw.add("a2", a2);
    sw.add("a3", a3);
    sw.add("threads", threads);
    sw.add("top", top);
    const bool fromFile = isPath(samples);
    if (fromFile) {
        sw.addText("file", pathText(samples));
        sw.add("delim", delim);
        sw.add("header", header);
    }
    const tesmar::Settings s = sw.resolve();
    tesmar::FitSettings settings = s.fitSettings();
    const bool report = sw.has("top") && s.top > 0;
    settings.alternatives = report ? s.top : -1;

    const int components = reference.table->cols;
    tesmar::InputLog log;
    std::vector<std::string> notes;
    std::unique_ptr<SampleSource> source;
    if (fromFile) {
        py::gil_scoped_release release;
        auto table =
            std::make_unique<TableSource>(s.Filename, tesmar::TableFormat{s.Delim, s.headeryes == 1}, components, log);
        // Header lines that name the components differently get the command line's note.
        table->reader().expectComponents(reference.table->components);
        source = std::move(table);
    } else {
        if (!py::isinstance<py::sequence>(samples) || py::len(samples) != 2) {
            throw py::type_error("samples must be a path or a pair (names, values)");
        }
        const auto pair = py::reinterpret_borrow<py::sequence>(samples);
        source = std::make_unique<ArraySource>(samplesFromArrays(pair[0], pair[1], components, notes));
    }
    std::optional<tesmar::Engine> engine;
    {
        py::gil_scoped_release release;
        engine.emplace(*reference.table, settings);
    }
    tesmar::SampleFitter fitter(*engine);
    py::list records = fitAll(fitter, *source, report);
    for (std::string& note : log.take()) notes.push_back(std::move(note));
    if (const std::string note = log.badFieldNote(); !note.empty()) notes.push_back(note);
    return py::make_tuple(records, strList(notes));
}

// The command line's options that fit_file takes: every one but the tables and the
// output files, which are its arguments or left to the caller.
bool fitFileOption(const std::string& name) {
    static const char* const excluded[] = {"file", "ref", "refpops", "out", "report", "svg"};
    for (const char* e : excluded)
        if (name == e) return false;
    const auto& names = tesmar::optionNames();
    return std::find(names.begin(), names.end(), "-" + name) != names.end();
}

std::string fitFileOptions() {
    std::string list;
    for (const std::string& option : tesmar::optionNames()) {
        const std::string name = option.substr(1);
        if (!fitFileOption(name)) continue;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

// The piece of the sample table that `chunk` (I/N) asks for, as the command line
// takes it ({0, -1}: the whole table).
tesmar::Piece chunkPiece(const tesmar::Settings& s, const tesmar::LineReader& samples) {
    if (s.chunkCount == 0) return tesmar::Piece{0, -1};
    return tesmar::tablePiece(s.Filename, samples, tesmar::TableFormat{s.Delim, s.headeryes == 1}, s.cols, s.chunkIndex,
                              s.chunkCount);
}

// tesmar._fit_file: the command line's run without its console report. Returns the
// records, the notes (those of the reference first, then those of the samples, then
// the tally of fields that were not numbers, as the command line prints them) and the
// reference read.
py::tuple fitFile(py::handle samplesPath, py::handle referencePath, py::handle refpops, const py::dict& options) {
    Switches sw;
    sw.addText("file", pathText(samplesPath));
    sw.addText("ref", pathText(referencePath));
    if (refpops.is_none()) throw py::type_error("fit_file() needs refpops, the number of reference populations");
    sw.add("refpops", refpops);
    for (const auto& [key, value] : options) {
        const std::string name = py::str(key);
        if (!fitFileOption(name)) {
            throw py::type_error("fit_file() got an unexpected option '" + name + "'; it takes " + fitFileOptions());
        }
        sw.add(name, value);
    }
    const tesmar::Settings s = sw.resolve();
    tesmar::FitSettings settings = s.fitSettings();
    const bool report = sw.has("top") && s.top > 0;
    settings.alternatives = report ? s.top : -1;

    tesmar::InputLog log;
    PyReference reference;
    std::unique_ptr<TableSource> source;
    std::optional<tesmar::SampleFitter> fitter;
    tesmar::Piece piece{0, -1};
    {
        py::gil_scoped_release release;
        tesmar::LineReader refLines = tesmar::LineReader::open(s.Refname, "reference file");
        tesmar::LineReader sampleLines = tesmar::LineReader::open(s.Filename, "sample file");
        tesmar::Reference table = tesmar::readReference(
            refLines, s.Refname, tesmar::TableFormat{s.Delim, s.refheaderyes == 1}, s.rows, s.cols, log);
        if (!s.Refgroup.empty()) table = tesmar::groupReference(table, s.Refgroup, refLines.label(), log);
        reference.table = std::make_shared<const tesmar::Reference>(std::move(table));
        fitter.emplace(tesmar::Engine(*reference.table, settings));
        piece = chunkPiece(s, sampleLines);
        source = std::make_unique<TableSource>(std::move(sampleLines), s.Filename,
                                               tesmar::TableFormat{s.Delim, s.headeryes == 1}, s.cols, log);
        source->reader().expectComponents(reference.table->components);
        if (piece.count >= 0) tesmar::continueAt(*fitter, source->reader(), piece.first);
    }
    std::vector<std::string> notes = log.take();
    reference.notes = notes;
    tesmar::RunSummary summary;
    py::list records = fitAll(*fitter, *source, report, piece.count, &summary);
    for (std::string& note : log.take()) notes.push_back(std::move(note));
    if (const std::string note = log.badFieldNote(); !note.empty()) notes.push_back(note);
    if (const std::string note = tesmar::summaryNote(summary); !note.empty()) notes.push_back(note);
    return py::make_tuple(records, strList(notes), reference);
}

std::string resultLine(const FitRecord& record) { return tesmar::resultLine(*record.ids, record.fit); }

// The report file's text for these fits: its header line and every fit's rows.
std::string reportText(const std::vector<const FitRecord*>& records) {
    std::string text;
    std::unique_ptr<tesmar::ReportSink> sink;
    const std::vector<std::string>* sinkIds = nullptr;
    tesmar::ReportSink({}).begin(text);
    for (const FitRecord* record : records) {
        if (record->ids.get() != sinkIds) {
            sinkIds = record->ids.get();
            sink = std::make_unique<tesmar::ReportSink>(*sinkIds);
        }
        sink->add(text, record->fit);
    }
    return text;
}

std::string referenceRepr(const PyReference& r) {
    return "<tesmar.Reference: " + std::to_string(r.table->rows) + " populations, " + std::to_string(r.table->cols) +
           " components>";
}

}  // namespace

PYBIND11_MODULE(_tesmar, m) {
    m.doc() = "The compiled part of the tesmar package (use the package, tesmar).";
    m.attr("__version__") = tesmar::version();

    static py::exception<tesmar::Error> error(m, "Error", PyExc_ValueError);
    errorType = error.ptr();
    error.doc() =
        "An input or setting that cannot be used. str(e) is the command line's message (without its 'tesmar: ' "
        "prefix); e.kind is 'input', 'io', 'settings', 'memory' or 'unsupported'.";
    noteCategory = PyErr_NewExceptionWithDoc(
        "tesmar.InputNote", "A note about what was read: values read as 0, lines or values ignored, ...",
        PyExc_UserWarning, nullptr);
    if (noteCategory == nullptr) throw py::error_already_set();
    m.attr("InputNote") = py::reinterpret_borrow<py::object>(noteCategory);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const tesmar::Error& e) {
            raiseError(e);
        }
    });

    py::class_<PyReference>(m, "Reference", R"doc(
The reference populations: names and profiles (one row of component values per
population).

Reference(names, values): `values` is a 2-D sequence or array, one row per name.
Values that single precision cannot hold (NaN, inf, beyond its range) are read as 0
with a note, as the command line reads a field that is not a number.
)doc")
        .def(py::init([](py::handle names, py::handle values) {
                 PyReference r = referenceFromArrays(names, values);
                 warnNotes(r.notes);
                 return r;
             }),
             "names"_a, "values"_a)
        .def_static(
            "from_file",
            [](py::handle path, py::handle delim, py::handle header, py::handle refpops, py::handle components) {
                PyReference r = referenceFromFile(path, delim, header, refpops, components);
                warnNotes(r.notes);
                return r;
            },
            "path"_a, "delim"_a = "tab", "header"_a = false, "refpops"_a = py::none(), "components"_a = py::none(),
            R"doc(
Reads a reference table as the command line reads it (-ref, -delim, -refheader,
-refpops, -components).

refpops: the populations to read, the first data lines (at least 3); None reads every
data line. components: the values to read per population; None means refpops when
refpops is given (the command line's rule), else the value count of the first data
line. delim: "tab", "space", "colon", "semicolon", "comma" or the delimiter itself.
header: True (or "yes") drops the first line.
)doc")
        .def_property_readonly("names", [](const PyReference& r) { return strList(r.table->ids); })
        .def_property_readonly("components", [](const PyReference& r) { return r.table->cols; })
        .def_property_readonly(
            "values",
            [](const PyReference& r) {
                py::list rows;
                for (int i = 0; i < r.table->rows; ++i) {
                    py::list row;
                    for (int c = 0; c < r.table->cols; ++c) row.append(toPyFloat(r.table->value(c, i)));
                    rows.append(row);
                }
                return rows;
            },
            "The profiles, one list of component values per population.")
        .def_property_readonly(
            "notes", [](const PyReference& r) { return strList(r.notes); },
            "What reading noticed, as the command line's notes.")
        .def("__len__", [](const PyReference& r) { return r.table->rows; })
        .def("__repr__", &referenceRepr);

    py::class_<ReportRow>(m, "ReportRow", "One row of the report of alternatives.")
        .def_property_readonly(
            "kind", [](const ReportRow& r) { return r.kind; }, "'single', 'mix', 'fit' or 'best'")
        .def_readonly("rank", &ReportRow::rank)
        .def_property_readonly("populations", [](const ReportRow& r) { return strList(r.populations); })
        .def_property_readonly("proportions", [](const ReportRow& r) { return floatList(r.proportions); })
        .def_property_readonly("score", [](const ReportRow& r) { return toPyFloat(r.score); })
        .def("__repr__", [](const ReportRow& r) {
            return py::str("ReportRow(kind={!r}, rank={}, populations={!r}, proportions={!r}, score={!r})")
                .format(r.kind, r.rank, strList(r.populations), floatList(r.proportions), toPyFloat(r.score));
        });

    py::class_<FitRecord>(m, "Fit", "One fitted sample.")
        .def_property_readonly("sample", [](const FitRecord& f) { return toStr(f.fit.sample); })
        .def_property_readonly("populations", &FitRecord::populations,
                               "The populations with a proportion above 0, as the result line lists them.")
        .def_property_readonly("proportions", &FitRecord::proportions)
        .def_property_readonly("score", [](const FitRecord& f) { return toPyFloat(f.fit.fine.score); })
        .def_property_readonly("fractP1", [](const FitRecord& f) { return toPyFloat(f.fit.head.bandPercent); })
        .def_property_readonly("fractPcount1", [](const FitRecord& f) { return f.fit.head.bandCount; })
        .def_property_readonly("fractP2", [](const FitRecord& f) { return toPyFloat(f.fit.fine.bandPercent); })
        .def_property_readonly("fractPcount2", [](const FitRecord& f) { return f.fit.fine.bandCount; })
        .def_property_readonly(
            "report",
            [](const FitRecord& f) -> py::object {
                if (!f.report) return py::none();
                return py::cast(f.reportRows());
            },
            "The report's rows for this sample (with top > 0), else None.")
        .def("__repr__", [](const FitRecord& f) {
            return py::str("Fit(sample={!r}, populations={!r}, proportions={!r}, score={!r})")
                .format(toStr(f.fit.sample), f.populations(), f.proportions(), toPyFloat(f.fit.fine.score));
        });

    m.def("_fit", &fitSamples, "reference"_a, "samples"_a, "step"_a, "choosebest"_a, "a1"_a, "a2"_a, "a3"_a,
          "threads"_a, "top"_a, "delim"_a, "header"_a);
    m.def("_fit_file", &fitFile, "samples_path"_a, "reference_path"_a, "refpops"_a, "options"_a);
    m.def(
        "result_line", [](const FitRecord& f) { return toStr(resultLine(f)); }, "fit"_a,
        "The fit's line of the result file, as the command line writes it (ending in a line feed).");
    m.def(
        "report_text",
        [](py::iterable fits) {
            std::vector<py::object> keep;
            std::vector<const FitRecord*> records;
            for (py::handle f : fits) {
                keep.push_back(py::reinterpret_borrow<py::object>(f));
                records.push_back(&f.cast<const FitRecord&>());
            }
            return toStr(reportText(records));
        },
        "fits"_a,
        "The report file that the command line writes with -report for these fits (made with top > 0): the header "
        "line and every fit's rows.");
    m.def(
        "kernel_names", [](bool runnable) { return tesmar::kernelNames(runnable); }, "runnable"_a = true,
        "The instruction sets of the fast kernel that this build holds and this CPU runs, best first.");
}
