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

// ---- Settings as Python names them: refheader=True, components=25, delim="comma".

bool isYesNoSetting(std::string_view name) {
    const tesmar::OptionInfo* o = tesmar::findOption(name);
    return o != nullptr && o->kind == tesmar::OptionKind::YesNo;
}

class PythonWords final : public tesmar::SettingWords {
public:
    std::string name(std::string_view setting) const override {
        // The report of the command line is the rows of each fit here.
        if (setting == "report") return "top > 0, Fit.report";
        if (setting == "best") return "Fit.best";
        return std::string(setting);
    }
    std::string nameWithValue(std::string_view setting, std::string_view value) const override {
        std::string text(setting);
        text += '=';
        if (isYesNoSetting(setting)) {
            text += value == "yes" || value == "YES" ? "True" : "False";
        } else if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
            text += value;
        } else {
            text += '"';
            text += value;
            text += '"';
        }
        return text;
    }
};

const PythonWords kWords;

// ---- Errors: the library's errors become tesmar.Error (a ValueError) with the
// library's message in Python's words, and a `kind`.

PyObject* errorType = nullptr;
PyObject* noteCategory = nullptr;

void raiseError(const tesmar::Error& e) {
    py::object error = py::reinterpret_borrow<py::object>(errorType)(toStr(e.message().text(kWords)));
    error.attr("kind") = tesmar::errorKindName(e.kind());
    PyErr_SetObject(errorType, error.ptr());
}

std::vector<std::string> noteTexts(const std::vector<tesmar::Message>& notes) { return tesmar::texts(notes, kWords); }

// ---- Notes: kept with what they belong to, and issued as warnings of the category
// tesmar.InputNote (a UserWarning) so that a notebook shows them.

// Issued by the package's tesmar._warn, which points them at the caller's line (the
// first frame outside the package).
py::list strList(const std::vector<std::string>& texts);
void warnNotes(const std::vector<std::string>& notes) {
    if (notes.empty()) return;
    py::module_::import("tesmar").attr("_warn")(strList(notes));
}

// Runs `body`; when it fails, the notes gathered so far are issued as warnings before
// the error goes on (the package issues them when the call returns).
template <class Body>
auto warnOnFailure(std::vector<std::string>& notes, Body&& body) {
    try {
        return body();
    } catch (const tesmar::OptionError& e) {
        warnNotes(noteTexts(e.notes()));
        throw;
    } catch (...) {
        warnNotes(notes);
        throw;
    }
}

// ---- Options: Python values in the command line's meanings.

// The option `name` with a Python value: None is not given; True and False are yes
// and no; a number is taken as it is (a float without a trip through text).
void addOption(std::vector<tesmar::Option>& options, std::string_view name, py::handle value) {
    if (value.is_none()) return;
    tesmar::Option option{std::string(name), {}, std::nullopt};
    const auto typeName = [&] { return std::string(py::str(py::type::handle_of(value).attr("__name__"))); };
    if (PyBool_Check(value.ptr())) {
        option.value = value.ptr() == Py_True ? "yes" : "no";
    } else if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
        option.value = toBytes(value);
    } else if (isYesNoSetting(name)) {
        throw py::type_error(std::string(name) + " takes True or False (or the text \"yes\" or \"no\"), not " +
                             typeName());
    } else if (PyIndex_Check(value.ptr())) {
        PyObject* n = PyNumber_Index(value.ptr());
        if (n == nullptr) throw py::error_already_set();
        option.value = std::string(py::str(py::reinterpret_steal<py::object>(n)));
    } else {
        PyObject* f = PyNumber_Float(value.ptr());
        if (f == nullptr) {
            PyErr_Clear();
            throw py::type_error(std::string(name) + " takes a number or text, not " + typeName());
        }
        const py::object number = py::reinterpret_steal<py::object>(f);
        option.number = PyFloat_AsDouble(number.ptr());
        option.value = std::string(py::repr(number));  // for messages
    }
    options.push_back(std::move(option));
}

// Every record carries its sample's best mixture, so it is always searched for.
tesmar::RunSettings resolve(const std::vector<tesmar::Option>& options, tesmar::Required required = {}) {
    required.bestMixture = true;
    return tesmar::resolveOptions(options, required);
}

// ---- Values from Python: a 2-D array or a sequence of rows.

// missing="refuse" or "drop": what becomes of rows that hold a missing value.
tesmar::MissingValues missingValues(py::handle missing) {
    if (PyUnicode_Check(missing.ptr())) {
        const std::string word = py::str(missing);
        if (word == "refuse") return tesmar::MissingValues::Refuse;
        if (word == "drop") return tesmar::MissingValues::Drop;
    }
    throw py::value_error("missing takes \"refuse\" (a missing value is an error) or \"drop\" (rows with missing "
                          "values are left out), not " + std::string(py::repr(missing)));
}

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
            // None is a missing value, as numpy and pandas read it.
            const double d = v.is_none() ? std::nan("") : PyFloat_AsDouble(v.ptr());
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

// A name that stands for a missing label (None, NaN, pandas' NA or NaT): read as
// text it would name a sample "None" or "nan". Its text, or empty for a real name.
std::string missingName(py::handle name) {
    if (PyUnicode_Check(name.ptr()) || PyBytes_Check(name.ptr())) return {};
    if (name.is_none()) return "None";
    if (PyFloat_Check(name.ptr()) && std::isnan(PyFloat_AS_DOUBLE(name.ptr()))) return "NaN";
    const std::string text = toBytes(py::str(name));
    for (const char* missing : {"nan", "NaN", "<NA>", "NaT"})
        if (text == missing) return text;
    return {};
}

// The names of a sequence; `rows`: they name rows (samples or populations), and a
// missing one is refused naming its row.
std::vector<std::string> toNames(py::handle names, bool rows = false) {
    if (PyUnicode_Check(names.ptr()) || PyBytes_Check(names.ptr())) {
        throw py::type_error("names must be a sequence of names, not one text");
    }
    std::vector<std::string> out;
    for (py::handle name : names) {
        if (const std::string missing = rows ? missingName(name) : std::string(); !missing.empty()) {
            throw py::value_error("row " + std::to_string(out.size() + 1) + " has no name (its name is " + missing +
                                  "): give every row a name; a frame's names are its index "
                                  "(frame.set_index(column)) or, with a default index, its first column");
        }
        out.push_back(nameText(name));
    }
    return out;
}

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

// While a table read without the interpreter lock waits for a slow writer (or its
// opening waits for the writer of a FIFO), a pending signal (Ctrl-C) stops the read
// (Error(Cancelled)); its exception (KeyboardInterrupt) stays set for
// raiseIfSignalled(), called where the lock is held again.
bool noSignal() {
    py::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() == 0;
}
void raiseIfSignalled() {
    if (PyErr_Occurred() != nullptr || PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// ---- The reference.

// What the notes and errors call a reference given from Python.
const std::string kGivenReference = "the reference given";

struct PyReference {
    std::shared_ptr<const tesmar::Reference> table;
    std::vector<std::string> notes;
};

// A reference from names and a 2-D array; `components` names the columns (None: the
// columns are not named).
PyReference referenceFromArrays(py::handle names, py::handle values, py::handle components, py::handle missing) {
    const tesmar::MissingValues rule = missingValues(missing);
    std::vector<std::string> ids = toNames(names, true);
    Matrix m = toMatrix(values, "reference values");
    if (m.rows != ids.size()) {
        throw py::value_error(std::to_string(ids.size()) + " names for " + std::to_string(m.rows) +
                              " rows of reference values");
    }
    std::vector<std::string> columnNames;
    if (!components.is_none()) {
        columnNames = toNames(components);
        if (columnNames.size() != m.cols) {
            throw py::value_error(std::to_string(columnNames.size()) + " component names for " +
                                  std::to_string(m.cols) + " columns of reference values");
        }
    }
    tesmar::InputLog log;
    PyReference ref;
    ref.table = std::make_shared<const tesmar::Reference>(tesmar::readReference(
        tesmar::TableInput::values(std::move(ids), std::move(m.data), m.cols, kGivenReference, std::move(columnNames),
                                   rule),
        tesmar::ReferenceOptions{}, log));
    ref.notes = noteTexts(log.take());
    if (const tesmar::Message note = log.badFieldNote(); !note.empty()) ref.notes.push_back(note.text(kWords));
    return ref;
}

// Reads the reference table of `s` as the command line reads it; the notes of the
// reading go into `log`.

PyReference referenceFromFile(py::handle path, py::handle delim, py::handle header, py::handle refpops,
                              py::handle components, py::handle refgroup) {
    std::vector<tesmar::Option> options{{"ref", pathText(path), {}}};
    addOption(options, "delim", delim);
    addOption(options, "refheader", header);
    addOption(options, "refpops", refpops.is_none() ? py::str("all") : refpops);
    addOption(options, "components", components);
    addOption(options, "refgroup", refgroup);
    const tesmar::RunSettings s = resolve(options);
    tesmar::RunSettings settings = s;
    settings.detectLayout = true;  // the command line's reading of sheets
    tesmar::InputLog log;
    PyReference ref;
    try {
        py::gil_scoped_release release;
        ref.table = std::make_shared<const tesmar::Reference>(
            tesmar::readReference(tesmar::TableInput::file(s.referencePath), settings, log, noSignal));
    } catch (const tesmar::Error&) {
        raiseIfSignalled();
        throw;
    }
    ref.notes = noteTexts(s.notes);
    for (std::string& note : noteTexts(log.take())) ref.notes.push_back(std::move(note));
    if (const tesmar::Message note = log.badFieldNote(); !note.empty()) ref.notes.push_back(note.text(kWords));
    return ref;
}

// The reference's rows grouped by the library's rule: by the text before the separator
// `refgroup` (as refgroup=":" reads a table), or by `groups`, one group name per row.
PyReference groupReference(const PyReference& rows, py::handle refgroup, py::handle groups) {
    tesmar::InputLog log;
    PyReference grouped;
    grouped.notes = rows.notes;
    if (!groups.is_none()) {
        const std::vector<std::string> names = toNames(groups);
        py::gil_scoped_release release;
        grouped.table =
            std::make_shared<const tesmar::Reference>(tesmar::groupReference(*rows.table, names, kGivenReference, log));
    } else {
        std::vector<tesmar::Option> options;
        addOption(options, "refgroup", refgroup);
        const tesmar::RunSettings s = resolve(options);
        for (std::string& note : noteTexts(s.notes)) grouped.notes.push_back(std::move(note));
        if (s.reference.group.empty()) return rows;
        py::gil_scoped_release release;
        grouped.table = std::make_shared<const tesmar::Reference>(
            tesmar::groupReference(*rows.table, s.reference.group, kGivenReference, log));
    }
    for (std::string& note : noteTexts(log.take())) grouped.notes.push_back(std::move(note));
    return grouped;
}

// An option's default as a Python value: True or False for yes and no, a float for a
// number (the single-precision value the run takes), an int for a whole number, else
// the text ("tab").
py::object defaultValue(const tesmar::OptionInfo& o) {
    const std::string_view text = o.defaultValue;
    switch (o.kind) {
        case tesmar::OptionKind::YesNo: return py::bool_(text == "yes");
        case tesmar::OptionKind::Number: {
            float value = 0.0f;
            std::from_chars(text.data(), text.data() + text.size(), value);
            return py::float_(toPyFloat(value));
        }
        case tesmar::OptionKind::WholeNumber: {
            int value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            return py::int_(value);
        }
        default: return toStr(text);
    }
}

// The library's defaults of the options that the package's functions take, as Python
// values: {"step": 0.05, "header": False, "delim": "tab", ...}. Options whose default
// follows from other settings are absent.
py::dict defaults() {
    py::dict d;
    for (const tesmar::OptionInfo& o : tesmar::optionTable()) {
        if (!(o.clients & (tesmar::kPythonFit | tesmar::kPythonFile)) || o.defaultValue.empty()) continue;
        d[toStr(o.name)] = defaultValue(o);
    }
    return d;
}

// The table of options, for the package's signatures and help: one dict per option,
// with its kind ("yes/no", "number", "whole number", "text", "file", "choice") and
// the clients that take it ("cli", "fit", "fit_file", "page").
py::list optionTable() {
    py::list table;
    for (const tesmar::OptionInfo& o : tesmar::optionTable()) {
        py::list clients;
        if (o.clients & tesmar::kCommandLine) clients.append("cli");
        if (o.clients & tesmar::kPythonFit) clients.append("fit");
        if (o.clients & tesmar::kPythonFile) clients.append("fit_file");
        if (o.clients & tesmar::kPage) clients.append("page");
        py::dict entry;
        entry["name"] = toStr(o.name);
        entry["kind"] = toStr(tesmar::kindName(o.kind));
        entry["default"] = o.defaultValue.empty() ? py::object(py::none()) : defaultValue(o);
        entry["range"] = toStr(o.range);
        entry["help"] = toStr(o.help);
        entry["clients"] = clients;
        table.append(entry);
    }
    return table;
}

// ---- Fits.

using Ids = std::shared_ptr<const std::vector<std::string>>;

struct ReportRow {
    std::string kind;
    std::size_t rank;
    std::vector<std::string> populations;
    std::vector<float> proportions;
    float score;
    std::optional<double> distance;  // the Euclidean distance to the sample (tesmar::ReportRow)
};

// A sample's best mixture: its populations with a share above 0 and their shares,
// largest first (tesmar::largestFirst), its score and the Euclidean distance of its
// profile to the sample.
// Its runner-up (tesmar::RunnerUp): the best mixture of another set of populations.
struct RunnerUpRecord {
    std::vector<std::string> populations;
    std::vector<float> proportions;
    float score = 0.0f;
    double distance = 0.0;
    double gap = 0.0;
    bool closeCall = false;
    std::string text;  // the table of best mixtures' cell (tesmar::mixtureText)
};
struct BestRecord {
    std::vector<std::string> populations;
    std::vector<float> proportions;
    float score = 0.0f;
    std::optional<double> distance;
    std::optional<double> objective;  // with a penalty: the penalised objective
    std::optional<RunnerUpRecord> runnerUp;
    // Summed by population (aggregate): for each population, the rows the mixture
    // takes of it and the population's rows, and the text of the table's people column.
    std::optional<std::vector<std::pair<int, int>>> people;
    std::string peopleText;
};
constexpr bool kBestDistance = true;

struct FitRecord {
    tesmar::SampleFit fit;
    Ids ids;
    bool report = false;  // the report's rows were asked for
    int pairs = 3;        // the population/share pairs of the report's rows
    // With aggregate: the populations the best mixtures are summed into.
    std::shared_ptr<const tesmar::Aggregation> aggregation = nullptr;

    std::optional<BestRecord> best() const {
        if (!fit.best) return std::nullopt;
        BestRecord b;
        const bool summed = aggregation && fit.best->people.size() == fit.best->pops.size();
        if (summed) b.people.emplace();
        for (const tesmar::FitEntry& e : tesmar::largestFirst(tesmar::bestEntries(*fit.best))) {
            b.populations.push_back((*ids)[static_cast<std::size_t>(e.pop)]);
            b.proportions.push_back(e.share);
            if (summed) {
                const auto k = static_cast<std::size_t>(
                    std::find(fit.best->pops.begin(), fit.best->pops.end(), e.pop) - fit.best->pops.begin());
                const auto g = static_cast<std::size_t>(e.pop) - aggregation->of.size();
                b.people->emplace_back(fit.best->people[k], aggregation->people[g]);
            }
        }
        if (summed) b.peopleText = tesmar::peopleText(*aggregation, *fit.best);
        b.score = fit.best->score;
        b.distance = fit.best->distance;
        if (fit.best->penalised) b.objective = fit.best->objective;
        if (const std::optional<tesmar::RunnerUp>& r = fit.best->runnerUp) {
            RunnerUpRecord u;
            const std::vector<tesmar::FitEntry> entries = tesmar::bestEntries(*r);
            for (const tesmar::FitEntry& e : tesmar::largestFirst(entries)) {
                u.populations.push_back((*ids)[static_cast<std::size_t>(e.pop)]);
                u.proportions.push_back(e.share);
            }
            u.score = r->score;
            u.distance = r->distance;
            u.gap = r->gap;
            u.closeCall = r->closeCall;
            u.text = tesmar::mixtureText(*ids, entries);
            b.runnerUp = std::move(u);
        }
        return b;
    }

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
    // The rows the report writes for this sample, in its order.
    std::vector<ReportRow> reportRows() const {
        std::vector<ReportRow> rows;
        for (const tesmar::ReportRow& r : tesmar::reportRows(fit)) {
            ReportRow row{tesmar::reportKindName(r.kind), r.rank, {}, r.shares, r.score, r.distance};
            for (int pop : r.pops) row.populations.push_back((*ids)[static_cast<std::size_t>(pop)]);
            rows.push_back(std::move(row));
        }
        return rows;
    }
};

// Collects a run's fits. Between windows, and about every tenth of a second while a
// window's fits take long, it reports progress to the Python callable `progress` (if
// any) as progress(samples_fitted, fraction_done), fraction_done None when the size of
// the input is unknown (during a long window, the figures of the last report: the
// callback hears that the run is alive); while the run waits for a slow writer, while a
// window's fits take long, and between windows, a pending signal (Ctrl-C) stops the
// run, and so does an exception raised by `progress`.
class RecordOutput final : public tesmar::RunOutput {
public:
    // `samples`: the number of samples in memory, or -1 for a table of `totalBytes`
    // bytes (-1: size unknown).
    RecordOutput(py::object progress, std::int64_t samples, std::int64_t totalBytes)
        : progress_(std::move(progress)), samples_(samples), totalBytes_(totalBytes) {}
    ~RecordOutput() override {
        py::gil_scoped_acquire acquire;
        progress_ = py::object();
        lastFraction_ = py::object();
        error_.reset();
    }

    void fits(std::span<const tesmar::SampleFit> fits) override {
        for (const tesmar::SampleFit& fit : fits) {
            if (!fit.band.found) continue;  // ranked only: no result line
            collected.push_back(fit);
            collected.back().bestList = {};  // the whole ranking, which no record shows
        }
    }
    void note(const tesmar::Message& text) override { notes.push_back(text.text(kWords)); }
    bool progress(std::int64_t samples, std::int64_t bytesRead) override {
        py::gil_scoped_acquire acquire;
        try {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            if (!progress_.is_none()) {
                py::object fraction = py::none();
                if (samples_ >= 0) {
                    fraction =
                        py::float_(samples_ > 0 ? static_cast<double>(samples) / static_cast<double>(samples_) : 1.0);
                } else if (totalBytes_ > 0) {
                    fraction =
                        py::float_(std::min(1.0, static_cast<double>(bytesRead) / static_cast<double>(totalBytes_)));
                }
                progress_(samples, fraction);
                lastFraction_ = fraction;
            }
        } catch (py::error_already_set& e) {
            error_.emplace(std::move(e));
            return false;
        }
        return true;
    }
    bool waiting(std::int64_t) override {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) {
            error_.emplace();
            return false;
        }
        return true;
    }
    // While a window's fits take long (one sample's search over many subsets of
    // populations, or its replicates): a pending signal stops the run within about a
    // tenth of a second, and the callback hears the figures of its last report again;
    // while replicates run, a fraction that moves with them (samples in memory only: a
    // file's share is known between windows).
    bool replicates(std::int64_t done, std::int64_t total, std::string_view) override {
        replicatesDone_ = done;
        replicatesTotal_ = total;
        return true;
    }
    bool busy(std::int64_t samples, std::int64_t fitting, double) override {
        if (!waiting(0)) return false;
        py::gil_scoped_acquire acquire;
        try {
            if (!progress_.is_none()) {
                if (replicatesTotal_ > 0 && samples_ > 0) {
                    const double window = static_cast<double>(fitting) * static_cast<double>(replicatesDone_) /
                                          static_cast<double>(replicatesTotal_);
                    replicatesTotal_ = 0;
                    lastFraction_ = py::float_(
                        std::min(1.0, (static_cast<double>(samples) + window) / static_cast<double>(samples_)));
                } else if (lastFraction_.is_none() && (samples_ >= 0 || totalBytes_ > 0)) {
                    lastFraction_ = py::float_(0.0);
                }
                progress_(samples, lastFraction_);
            }
        } catch (py::error_already_set& e) {
            error_.emplace(std::move(e));
            return false;
        }
        return true;
    }
    void setTotalBytes(std::int64_t totalBytes) { totalBytes_ = totalBytes; }
    // The exception that stopped the run (the KeyboardInterrupt), raised again.
    void raiseIfStopped() {
        if (error_) {
            py::error_already_set e = std::move(*error_);
            error_.reset();
            throw e;
        }
    }

    std::vector<tesmar::SampleFit> collected;
    std::vector<std::string> notes;

private:
    py::object progress_;
    py::object lastFraction_ = py::none();  // the fraction of the last report (None: none yet, or unknown)
    std::int64_t samples_;
    std::int64_t totalBytes_;
    std::int64_t replicatesDone_ = 0, replicatesTotal_ = 0;  // of the window, at the last look
    std::optional<py::error_already_set> error_;
};

// Runs `run` without the interpreter lock; returns the records of the fitted samples
// in order and adds the run's notes to `notes` (those of reading the tables, then those
// of the samples, then the closing notes). `reference`, when given, receives the
// reference as fitted with the notes of reading the tables.
py::list runAll(tesmar::Run& run, bool report, std::vector<std::string>& notes, const py::object& progress,
                std::int64_t samples, PyReference* reference = nullptr) {
    RecordOutput output(progress, samples, -1);
    try {
        py::gil_scoped_release release;
        run.prepare(output);
        output.setTotalBytes(run.sampleBytes());
    } catch (const tesmar::Error&) {
        for (std::string& note : output.notes) notes.push_back(std::move(note));
        output.raiseIfStopped();  // the KeyboardInterrupt
        // Opening a FIFO waits for its writer: a signal that interrupts the wait is
        // raised (Ctrl-C: KeyboardInterrupt) rather than reported as a failure to open.
        raiseIfSignalled();
        throw;
    }
    for (std::string& note : output.notes) notes.push_back(std::move(note));
    output.notes.clear();
    if (reference != nullptr) {
        reference->table = std::make_shared<const tesmar::Reference>(run.reference());
        reference->notes = notes;
    }
    try {
        py::gil_scoped_release release;
        tesmar::RunOptions options;
        options.results = false;
        run.fit(output, options);
    } catch (const tesmar::Error&) {
        output.raiseIfStopped();  // the KeyboardInterrupt, or what the callback raised
        throw;
    }
    for (std::string& note : output.notes) notes.push_back(std::move(note));
    for (const tesmar::Message& note : run.closingNotes()) notes.push_back(note.text(kWords));
    const Ids ids = std::make_shared<const std::vector<std::string>>(tesmar::answerNames(run.reference()));
    py::list records;
    const int pairs = tesmar::bestPairs(run.fitSettings(), run.reference().rows, run.reference().cols);
    for (tesmar::SampleFit& fit : output.collected)
        records.append(FitRecord{std::move(fit), ids, report, pairs, run.reference().aggregation});
    return records;
}

bool isPath(py::handle obj) {
    return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || py::hasattr(obj, "__fspath__");
}

// The fit settings of a Python call: the report's rows are kept when `top` is given
// above 0 (every record carries its sample's best mixture: see resolve).
tesmar::FitSettings fitSettings(const tesmar::RunSettings& s, bool topGiven) {
    tesmar::FitSettings settings = s.fit;
    settings.alternatives = topGiven && s.top > 0 ? s.top : -1;
    return settings;
}

// tesmar._fit: the records and the notes of the samples.
py::tuple fitSamples(const PyReference& reference, py::handle samples, py::handle step, py::handle choosebest,
                     py::handle a1, py::handle a2, py::handle a3, py::handle threads, py::handle top, py::handle delim,
                     py::handle header, py::handle sources, py::handle metric, py::handle penalty, py::handle exclude,
                     py::handle only, py::handle require, py::handle bootstrap, py::handle seed, py::handle level,
                     py::handle aggregate, py::handle missing, const py::object& progress) {
    const tesmar::MissingValues rule = missingValues(missing);
    std::vector<tesmar::Option> options;
    addOption(options, "step", step);
    addOption(options, "sources", sources);
    addOption(options, "metric", metric);
    addOption(options, "penalty", penalty);
    addOption(options, "exclude", exclude);
    addOption(options, "only", only);
    addOption(options, "require", require);
    addOption(options, "aggregate", aggregate);
    addOption(options, "bootstrap", bootstrap);
    addOption(options, "seed", seed);
    addOption(options, "level", level);
    addOption(options, "choosebest", choosebest);
    addOption(options, "a1", a1);
    addOption(options, "a2", a2);
    addOption(options, "a3", a3);
    addOption(options, "threads", threads);
    addOption(options, "top", top);
    const bool fromFile = isPath(samples);
    if (fromFile) {
        options.push_back(tesmar::Option{"file", pathText(samples), {}});
        addOption(options, "delim", delim);
        addOption(options, "header", header);
    }
    std::vector<std::string> notes;
    return warnOnFailure(notes, [&] {
        const tesmar::RunSettings s = resolve(options);
        const bool report = !top.is_none() && s.top > 0;

        notes = noteTexts(s.notes);
        tesmar::RunSettings settings = s;
        settings.fit = fitSettings(s, report);
        std::optional<tesmar::TableInput> input;
        std::int64_t count = -1;
        if (fromFile) {
            input.emplace(tesmar::TableInput::file(s.samplesPath));
        } else {
            // A pair (names, values), or from the package a triple with the columns' labels.
            const std::size_t size = py::isinstance<py::sequence>(samples) ? py::len(samples) : 0;
            if (size != 2 && size != 3) {
                throw py::type_error("samples must be a path, a DataFrame, a Series or a pair (names, values)");
            }
            const auto pair = py::reinterpret_borrow<py::sequence>(samples);
            std::vector<std::string> labels;
            if (size == 3 && !pair[2].is_none()) labels = toNames(pair[2]);
            std::vector<std::string> names = toNames(pair[0], true);
            Matrix m = toMatrix(pair[1], "sample values");
            if (m.rows != names.size()) {
                throw py::value_error(std::to_string(names.size()) + " names for " + std::to_string(m.rows) +
                                      " rows of sample values");
            }
            count = static_cast<std::int64_t>(names.size());
            if (labels.size() != m.cols) labels.clear();
            input.emplace(tesmar::TableInput::values(std::move(names), std::move(m.data), m.cols, "the samples given",
                                                     std::move(labels), rule));
        }
        tesmar::Run run(std::move(settings), tesmar::TableInput::reference(reference.table), std::move(*input));
        py::list records = runAll(run, report, notes, progress, count);
        return py::make_tuple(records, strList(notes));
    });
}

// The options that fit_file takes: every one but the tables and the output files,
// which are its arguments or left to the caller.
bool fitFileOption(const std::string& name) {
    const tesmar::OptionInfo* o = tesmar::findOption(name);
    return o != nullptr && (o->clients & tesmar::kPythonFile);
}

std::string fitFileOptions() {
    std::string list;
    for (const std::string& name : tesmar::optionNames()) {
        if (!fitFileOption(name)) continue;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

// tesmar._fit_file: the command line's run without its console report. Returns the
// records, the notes (those of the reference first, then those of the samples, then
// the tally of fields that were not numbers, as the command line prints them) and the
// reference read.
py::tuple fitFile(py::handle samplesPath, py::handle referencePath, py::handle refpops, const py::dict& kwargs,
                  const py::object& progress) {
    std::vector<tesmar::Option> options{{"file", pathText(samplesPath), {}}, {"ref", pathText(referencePath), {}}};
    addOption(options, "refpops", refpops.is_none() ? py::str("all") : refpops);
    for (const auto& [key, value] : kwargs) {
        const std::string name = py::str(key);
        if (!fitFileOption(name)) {
            throw py::type_error("fit_file() got an unexpected option '" + name + "'; it takes " + fitFileOptions());
        }
        addOption(options, name, value);
    }
    std::vector<std::string> notes;
    return warnOnFailure(notes, [&] {
        const tesmar::RunSettings s = resolve(options);
        const bool report = kwargs.contains("top") && s.top > 0;
        notes = noteTexts(s.notes);

        tesmar::RunSettings settings = s;
        settings.fit = fitSettings(s, report);
        settings.detectLayout = true;  // the command line's reading of sheets
        tesmar::Run run(std::move(settings), tesmar::TableInput::file(s.referencePath),
                        tesmar::TableInput::file(s.samplesPath));
        PyReference reference;
        py::list records = runAll(run, report, notes, progress, -1, &reference);
        return py::make_tuple(records, strList(notes), reference);
    });
}

std::string resultLine(const FitRecord& record) { return tesmar::resultLine(*record.ids, record.fit); }

// The report file's text for these fits: its header line and every fit's rows.
std::string reportText(const std::vector<const FitRecord*>& records) {
    std::string text;
    std::unique_ptr<tesmar::ReportSink> sink;
    const std::vector<std::string>* sinkIds = nullptr;
    // As many pairs as the widest fit's settings hold (three for best mixtures of up
    // to three sources).
    int pairs = 3;
    for (const FitRecord* record : records) pairs = std::max(pairs, record->pairs);
    tesmar::ReportSink({}, pairs).begin(text);
    for (const FitRecord* record : records) {
        if (record->ids.get() != sinkIds) {
            sinkIds = record->ids.get();
            sink = std::make_unique<tesmar::ReportSink>(*sinkIds, pairs);
        }
        sink->add(text, record->fit);
    }
    return text;
}

// Chart styles as Python tuples (colour, ink, pattern name).
py::list styleList(const std::vector<tesmar::PopulationStyle>& styles) {
    py::list out;
    for (const tesmar::PopulationStyle& st : styles)
        out.append(py::make_tuple(st.colour, st.ink, tesmar::chartPatternName(st.pattern)));
    return out;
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

    // The reference table; the package's tesmar.Reference holds one and presents it.
    py::class_<PyReference>(m, "ReferenceTable")
        .def_property_readonly("names", [](const PyReference& r) { return strList(r.table->ids); })
        .def_property_readonly("components", [](const PyReference& r) { return r.table->cols; })
        .def_property_readonly("component_names", [](const PyReference& r) { return strList(r.table->components); })
        .def_property_readonly("values",
                               [](const PyReference& r) {
                                   py::list rows;
                                   for (int i = 0; i < r.table->rows; ++i) {
                                       py::list row;
                                       for (int c = 0; c < r.table->cols; ++c)
                                           row.append(toPyFloat(r.table->value(c, i)));
                                       rows.append(row);
                                   }
                                   return rows;
                               })
        .def_property_readonly("notes", [](const PyReference& r) { return strList(r.notes); })
        .def_property_readonly("styles", [](const PyReference& r) { return styleList(tesmar::populationStyles(*r.table)); })
        .def("__len__", [](const PyReference& r) { return r.table->rows; });
    // The chart's styles of populations known only by name, and its split of a bar.
    m.def("_styles", [](const std::vector<std::string>& names) { return styleList(tesmar::populationStyles(names)); },
          "names"_a);
    m.def(
        "_chart_parts",
        [](const std::vector<float>& shares) {
            std::vector<tesmar::FitEntry> entries;
            for (std::size_t i = 0; i < shares.size(); ++i) entries.push_back({static_cast<int>(i), shares[i]});
            const tesmar::ChartParts parts = tesmar::chartParts(std::move(entries));
            py::list other;
            for (const tesmar::FitEntry& e : parts.other) other.append(e.pop);
            return py::make_tuple(other, toPyFloat(parts.otherShare));
        },
        "shares"_a);
    // Where the chart draws the intervals of a bar's parts, stacked in the order given:
    // (index, from, to) for each part that gets a whisker (the library's rule,
    // chartWhiskers). `intervals`: (low, high) of each part, or None.
    m.def(
        "_chart_whiskers",
        [](const std::vector<float>& shares, const std::vector<std::optional<std::pair<double, double>>>& intervals) {
            std::vector<tesmar::FitEntry> drawn;
            std::vector<tesmar::ShareInterval> known;
            for (std::size_t i = 0; i < shares.size(); ++i) {
                drawn.push_back({static_cast<int>(i), shares[i]});
                if (i < intervals.size() && intervals[i])
                    known.push_back({static_cast<int>(i), shares[i], intervals[i]->first, intervals[i]->second, 0.0});
            }
            py::list out;
            for (const tesmar::ChartWhisker& w : tesmar::chartWhiskers(drawn, known))
                out.append(py::make_tuple(w.pop, w.from, w.to));
            return out;
        },
        "shares"_a, "intervals"_a);
    m.attr("_CHART_OTHER_SHARE") = toPyFloat(tesmar::kChartOtherShare);
    m.attr("_CHART_OTHER_COLOUR") = tesmar::kChartOtherColour;
    m.def("_reference_from_arrays", &referenceFromArrays, "names"_a, "values"_a, "components"_a,
          "missing"_a = "refuse");
    m.def("_read_reference", &referenceFromFile, "path"_a, "delim"_a, "header"_a, "refpops"_a, "components"_a,
          "refgroup"_a);
    m.def("_group_reference", &groupReference, "reference"_a, "refgroup"_a, "groups"_a);
    m.def("_defaults", &defaults);
    m.def("_options", &optionTable);
    m.attr("_BEST_DISTANCE") = kBestDistance;

    py::class_<ReportRow>(m, "ReportRow", "One row of the report of alternatives.")
        .def_property_readonly(
            "kind", [](const ReportRow& r) { return r.kind; },
            "'single', 'mix', 'fit', 'best', 'objective', 'runner_up' or 'fit_test' (with bootstrap: no "
            "populations, the score is the fit percentile)")
        .def_readonly("rank", &ReportRow::rank)
        .def_property_readonly("populations", [](const ReportRow& r) { return strList(r.populations); })
        .def_property_readonly("proportions", [](const ReportRow& r) { return floatList(r.proportions); })
        .def_property_readonly("score", [](const ReportRow& r) { return toPyFloat(r.score); },
                               "The L1 score (the summed absolute difference to the sample).")
        .def_property_readonly(
            "distance",
            [](const ReportRow& r) -> py::object {
                if (!r.distance) return py::none();
                return py::float_(toPyFloat(*r.distance));
            },
            "The Euclidean distance to the sample of a single population, the best mixture and its runner-up; "
            "None for the other rows.")
        .def("__repr__", [](const ReportRow& r) {
            return py::str("ReportRow(kind={!r}, rank={}, populations={!r}, proportions={!r}, score={!r})")
                .format(r.kind, r.rank, strList(r.populations), floatList(r.proportions), toPyFloat(r.score));
        });

    py::class_<RunnerUpRecord>(m, "RunnerUp",
                               "The best mixture that names another set of populations than the best mixture.")
        .def_property_readonly(
            "populations", [](const RunnerUpRecord& r) { return strList(r.populations); },
            "Its populations with a proportion above 0, largest first.")
        .def_property_readonly("proportions", [](const RunnerUpRecord& r) { return floatList(r.proportions); })
        .def_property_readonly("score", [](const RunnerUpRecord& r) { return toPyFloat(r.score); })
        .def_readonly("distance", &RunnerUpRecord::distance,
                      "The Euclidean distance of the mixed profile to the sample.")
        .def_readonly("gap", &RunnerUpRecord::gap,
                      "How much worse it scores than the best mixture, in percent.")
        .def_readonly("close_call", &RunnerUpRecord::closeCall, "Whether the gap is below closecall.")
        .def_readonly("text", &RunnerUpRecord::text, "Populations and shares in one text, largest first.")
        .def("__repr__", [](const RunnerUpRecord& r) {
            return py::str("RunnerUp(populations={!r}, proportions={!r}, score={!r}, gap={!r})")
                .format(strList(r.populations), floatList(r.proportions), toPyFloat(r.score), r.gap);
        });

    py::class_<BestRecord>(m, "BestMixture", "A sample's best mixture: the mixture with the lowest score.")
        .def_property_readonly(
            "populations", [](const BestRecord& b) { return strList(b.populations); },
            "Its populations with a proportion above 0.")
        .def_property_readonly("proportions", [](const BestRecord& b) { return floatList(b.proportions); })
        .def_property_readonly("score", [](const BestRecord& b) { return toPyFloat(b.score); })
        .def_property_readonly(
            "distance",
            [](const BestRecord& b) -> py::object {
                if (!b.distance) return py::none();
                return py::float_(toPyFloat(*b.distance));
            },
            "The Euclidean distance of the mixed profile to the sample (None where the library gives none).")
        .def_property_readonly(
            "objective",
            [](const BestRecord& b) -> py::object {
                if (!b.objective) return py::none();
                return py::float_(*b.objective);
            },
            "With penalty > 0: the penalised objective the best mixture minimises (its score, or squared distance "
            "with metric='euclidean', plus the penalty term); None without a penalty.")
        .def_property_readonly(
            "people",
            [](const BestRecord& b) -> py::object {
                if (!b.people) return py::none();
                py::list out;
                for (const auto& [used, of] : *b.people) out.append(py::make_tuple(used, of));
                return out;
            },
            "With aggregate: for each population (in the order of populations), a pair (people, of): the rows "
            "of that population the individuals' mixture takes, and the population's rows; None without.")
        .def_property_readonly(
            "people_text", [](const BestRecord& b) { return toStr(b.peopleText); },
            "With aggregate: the table of best mixtures' people cell (\"French: 3 of 26, Basque: 2 of 24\"); "
            "empty without.")
        .def_readonly("runner_up", &BestRecord::runnerUp,
                      "Its runner-up (tesmar.RunnerUp), or None where no other set of populations scores as a "
                      "number.")
        .def("__repr__", [](const BestRecord& b) {
            return py::str("BestMixture(populations={!r}, proportions={!r}, score={!r})")
                .format(strList(b.populations), floatList(b.proportions), toPyFloat(b.score));
        });

    py::class_<FitRecord>(m, "Fit", R"doc(
One fitted sample: its band answer (the result line's populations, proportions, score
and band statistics) and its best mixture.
)doc")
        .def_property_readonly("sample", [](const FitRecord& f) { return toStr(f.fit.sample); })
        .def_property_readonly("populations", &FitRecord::populations,
                               "The populations with a proportion above 0, as the result line lists them.")
        .def_property_readonly("proportions", &FitRecord::proportions)
        .def_property_readonly("score", [](const FitRecord& f) { return toPyFloat(f.fit.band.score); })
        .def_property_readonly("fractP1", [](const FitRecord& f) { return toPyFloat(f.fit.lineHead.bandPercent); })
        .def_property_readonly("fractPcount1", [](const FitRecord& f) { return f.fit.lineHead.bandCount; })
        .def_property_readonly("fractP2", [](const FitRecord& f) { return toPyFloat(f.fit.band.bandPercent); })
        .def_property_readonly("fractPcount2", [](const FitRecord& f) { return f.fit.band.bandCount; })
        .def_property_readonly(
            "best", [](const FitRecord& f) { return f.best(); },
            "The best mixture (tesmar.BestMixture), or None when the library gave none for this fit.")
        .def_property_readonly(
            "report",
            [](const FitRecord& f) -> py::object {
                if (!f.report) return py::none();
                return py::cast(f.reportRows());
            },
            "The report's rows for this sample (with top > 0), else None.")
        .def_property_readonly(
            "summed_populations",
            [](const FitRecord& f) -> py::object {
                if (!f.aggregation) return py::none();
                return strList(f.aggregation->names);
            },
            "With aggregate: every population the reference's rows are summed into, in the order they first "
            "appear; None without.")
        .def_property_readonly(
            "fit_percentile",
            [](const FitRecord& f) -> py::object {
                if (!f.fit.fitPercentile) return py::none();
                return py::float_(*f.fit.fitPercentile);
            },
            "With bootstrap: the percentage of the reference's people that fit the other populations no better "
            "than this sample fits its best mixture, else None.")
        .def_property_readonly(
            "intervals",
            [](const FitRecord& f) {
                py::list out;
                for (const tesmar::ShareInterval& in : f.fit.intervals) {
                    out.append(py::make_tuple(toStr((*f.ids)[static_cast<std::size_t>(in.pop)]),
                                              toPyFloat(in.share), in.low, in.high, in.appears));
                }
                return out;
            },
            "With bootstrap: (population, share, low, high, appears) for every population of the best mixture "
            "or of a replicate's, as the command line's -intervals table lists them; else empty.")
        .def("__repr__", [](const FitRecord& f) {
            return py::str("Fit(sample={!r}, populations={!r}, proportions={!r}, score={!r})")
                .format(toStr(f.fit.sample), f.populations(), f.proportions(), toPyFloat(f.fit.band.score));
        });

    m.def("_fit", &fitSamples, "reference"_a, "samples"_a, "step"_a, "choosebest"_a, "a1"_a, "a2"_a, "a3"_a,
          "threads"_a, "top"_a, "delim"_a, "header"_a, "sources"_a, "metric"_a, "penalty"_a, "exclude"_a, "only"_a,
          "require"_a, "bootstrap"_a, "seed"_a, "level"_a, "aggregate"_a, "missing"_a, "progress"_a);
    m.def("_fit_file", &fitFile, "samples_path"_a, "reference_path"_a, "refpops"_a, "options"_a, "progress"_a);
    m.def(
        "result_line", [](const FitRecord& f) { return toStr(resultLine(f)); }, "fit"_a,
        "The fit's line of the result file, as the command line writes it (ending in a line feed). A tab, carriage "
        "return or line feed inside a name is written as a space, as in the report.");
    m.def(
        "report_text",
        [](py::iterable fits) {
            std::vector<py::object> keep;
            std::vector<const FitRecord*> records;
            for (py::handle f : fits) {
                if (!py::isinstance<FitRecord>(f)) {
                    throw py::type_error("report_text takes Fit records (from tesmar.fit or tesmar.fit_file), not " +
                                         std::string(py::str(py::type::handle_of(f).attr("__name__"))));
                }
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
