// The page's entry points into the library, for the Web Worker (runs) and the page
// itself (layout guesses, checks of the pasted tables, estimates). Every function
// returns a plain object; errors come back as {kind, message}, never as exceptions.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tesmar/detect.hpp"
#include "tesmar/numbers.hpp"
#include "tesmar/tesmar.hpp"

using emscripten::val;

namespace {

val errorValue(const char* kind, const std::string& message) {
    val e = val::object();
    e.set("kind", kind);
    e.set("message", message);
    return e;
}

val stringArray(const std::vector<std::string>& items) {
    val a = val::array();
    for (const std::string& s : items) a.call<void>("push", s);
    return a;
}

std::string field(const val& options, const char* name, const char* fallback = "") {
    const val v = options[name];
    return v.isUndefined() || v.isNull() ? std::string(fallback) : v.as<std::string>();
}

// The delimiter keywords of the command line (-delim, -refdelim, -refgroup); other text
// is taken as it is, and nothing stands for a tab.
std::string delimiter(const std::string& value) { return value.empty() ? "\t" : tesmar::separatorFromKeyword(value); }

// The run's settings from the page's option texts, read as the command line reads the
// same texts given as option values.
struct PageSettings {
    std::string refName, sampleName;    // the tables' names in notes ("reference.csv")
    std::string refLabel, sampleLabel;  // what notes call them ("reference file 'reference.csv'")
    tesmar::TableFormat sampleFormat;
    tesmar::TableFormat refFormat;
    int refpops = 0;
    int components = 0;
    int top = 10;
    std::string refgroup;  // reference rows grouped by the text before it ("": no grouping)
    tesmar::FitSettings fit;
};

PageSettings resolve(const val& options) {
    PageSettings p;
    const std::string refFile = field(options, "refname"), sampleFile = field(options, "samplename");
    p.refName = refFile.empty() ? "reference" : refFile;
    p.sampleName = sampleFile.empty() ? "samples" : sampleFile;
    p.refLabel = refFile.empty() ? "the pasted reference" : "reference file '" + refFile + "'";
    p.sampleLabel = sampleFile.empty() ? "the pasted samples" : "sample file '" + sampleFile + "'";
    const std::string delim = field(options, "delim", "tab");
    const std::string refdelim = field(options, "refdelim");
    p.sampleFormat.delim = delimiter(delim);
    p.refFormat.delim = delimiter(refdelim.empty() ? delim : refdelim);
    const auto yes = [](const std::string& v) { return v == "yes" || v == "YES"; };
    p.sampleFormat.header = yes(field(options, "header", "no"));
    p.refFormat.header = yes(field(options, "refheader", "no"));

    p.refpops = tesmar::toInt(field(options, "refpops"));
    if (p.refpops <= 2) throw tesmar::Error(tesmar::ErrorKind::Settings, "You have less than 3 ref populations");
    const std::string components = field(options, "components");
    p.components = p.refpops;
    if (!components.empty()) {
        bool ok = false;
        p.components = tesmar::toInt(components, &ok);
        if (!ok || p.components < 1) {
            throw tesmar::Error(tesmar::ErrorKind::Settings,
                                "components '" + components + "' is not a number of components; give 1 or more");
        }
    }
    const std::string top = field(options, "top");
    if (!top.empty()) {
        bool ok = false;
        p.top = tesmar::toInt(top, &ok);
        if (!ok || p.top < 0) {
            throw tesmar::Error(tesmar::ErrorKind::Settings,
                                "top '" + top + "' is not a number of rows; give 0 or more");
        }
    }
    const std::string step = field(options, "step");
    if (!step.empty()) p.fit.step = tesmar::toFloat(step);
    const std::string choosebest = field(options, "choosebest");
    if (!choosebest.empty()) p.fit.choosebest = tesmar::toInt(choosebest);
    for (auto [name, value] : {std::pair{"a1", &p.fit.a1}, std::pair{"a2", &p.fit.a2}, std::pair{"a3", &p.fit.a3}}) {
        const std::string text = field(options, name);
        if (!text.empty()) *value = tesmar::toFloat(text);
    }
    const std::string refgroup = field(options, "refgroup");
    if (!refgroup.empty()) p.refgroup = delimiter(refgroup);
    p.fit.threads = 1;
    p.fit.kernel = field(options, "kernel", "fast");  // for benchmarks: "reference", "generic", ...
    p.fit.alternatives = p.top;
    return p;
}

// Calls `body`, turning what it throws into an error object set on `out`.
template <class Body>
val guarded(Body&& body) {
    val out = val::object();
    out.set("error", val::null());
    try {
        body(out);
    } catch (const tesmar::Error& e) {
        out.set("error", errorValue(tesmar::errorKindName(e.kind()), e.what()));
    } catch (const std::bad_alloc&) {
        out.set("error", errorValue("memory", "the browser cannot hold this run's memory"));
    } catch (const std::exception& e) {
        out.set("error", errorValue("internal", e.what()));
    }
    return out;
}

val detect(const std::string& text) {
    const tesmar::TableGuess g = tesmar::guessFormat(text);
    val out = val::object();
    out.set("delim", g.delimName);
    out.set("header", g.header);
    out.set("rows", static_cast<double>(g.rows));
    out.set("cols", g.cols);
    out.set("consistent", g.consistent);
    out.set("numericShare", g.numericShare);
    out.set("crlfLines", static_cast<double>(g.crlfLines));
    return out;
}

// Reads both tables as a run would, fitting nothing: the notes each one gives.
val check(const std::string& referenceText, const std::string& samplesText, const val& options) {
    return guarded([&](val& out) {
        out.set("reference", val::array());
        out.set("samples", val::array());
        const PageSettings p = resolve(options);
        tesmar::InputLog log;
        auto refLines = tesmar::LineReader::fromText(referenceText, p.refLabel);
        tesmar::Reference ref = tesmar::readReference(refLines, p.refName, p.refFormat, p.refpops, p.components, log);
        if (!p.refgroup.empty()) ref = tesmar::groupReference(ref, p.refgroup, refLines.label(), log);
        out.set("reference", stringArray(log.take()));
        auto sampleLines = tesmar::LineReader::fromText(samplesText, p.sampleLabel);
        tesmar::SampleReader samples(sampleLines, p.sampleName, p.sampleFormat, p.components, log);
        tesmar::Sample sample;
        std::int64_t count = 0;
        while (samples.next(sample)) ++count;
        std::vector<std::string> notes = log.take();
        const std::string bad = log.badFieldNote();
        if (!bad.empty()) notes.push_back(bad);
        out.set("samples", stringArray(notes));
        out.set("sampleCount", static_cast<double>(count));
        out.set("populations", ref.rows);
    });
}

// The work of a run: score evaluations of one component (triples of the coarse stage
// and the fine triple, times grid points, times components, times samples).
val estimate(const val& options, double samples) {
    return guarded([&](val& out) {
        const PageSettings p = resolve(options);
        const int choosebest = p.fit.choosebest < 0 ? 0 : p.fit.choosebest > 3 ? 3 : p.fit.choosebest;
        const double triples = static_cast<double>(tesmar::tripleCount(choosebest, p.refpops));
        const int intstep = tesmar::gridStep(p.fit.step);
        const double m = intstep >= 1 ? 1000 / intstep : 0;
        const double points = (m + 1) * (m + 2) / 2;
        out.set("triples", triples);
        out.set("points", points);
        out.set("work", (triples + 1) * points * p.components * samples);
    });
}

// The run's texts, and its notes as they arise.
class PageOutput final : public tesmar::RunOutput {
public:
    explicit PageOutput(val progress) : progress_(std::move(progress)) {}
    void results(std::string_view text) override { result.append(text); }
    void report(std::string_view text) override { reportText.append(text); }
    void chart(std::string_view text) override { chartText.append(text); }
    void note(const std::string& text) override { notes.push_back(text); }
    bool progress(std::int64_t samples, std::int64_t bytesRead) override {
        if (progress_.typeOf().as<std::string>() == "function") {
            progress_(static_cast<double>(samples), static_cast<double>(bytesRead));
        }
        return true;
    }
    std::string result, reportText, chartText;
    std::vector<std::string> notes;

private:
    val progress_;
};

// A whole run, as the command line makes it with -threads 1 and the given options,
// -report and -svg: the result file, the report and the chart.
val run(const std::string& referenceText, const std::string& samplesText, const val& options, const val& progress) {
    PageOutput output(progress);
    val out = guarded([&](val& o) {
        const PageSettings p = resolve(options);
        tesmar::InputLog log;
        auto refLines = tesmar::LineReader::fromText(referenceText, p.refLabel);
        tesmar::Reference ref = tesmar::readReference(refLines, p.refName, p.refFormat, p.refpops, p.components, log);
        if (!p.refgroup.empty()) ref = tesmar::groupReference(ref, p.refgroup, refLines.label(), log);
        for (std::string& note : log.take()) output.notes.push_back(std::move(note));
        tesmar::SampleFitter fitter(tesmar::Engine(std::move(ref), p.fit));
        auto sampleLines = tesmar::LineReader::fromText(samplesText, p.sampleLabel);
        tesmar::SampleReader samples(sampleLines, p.sampleName, p.sampleFormat, p.components, log);
        tesmar::RunOptions runOptions;
        runOptions.report = true;
        runOptions.chart = true;
        const tesmar::RunSummary summary = tesmar::runSamples(fitter, samples, log, runOptions, output);
        const std::string bad = log.badFieldNote();
        if (!bad.empty()) output.notes.push_back(bad);
        o.set("summaryNote", tesmar::summaryNote(summary));
        o.set("samples", static_cast<double>(summary.samples));
        o.set("worseThanSingle", static_cast<double>(summary.worseThanSingle));
        o.set("kernel", fitter.engine().kernelName());
    });
    out.set("result", output.result);
    out.set("report", output.reportText);
    out.set("chart", output.chartText);
    out.set("notes", stringArray(output.notes));
    return out;
}

std::string version() { return tesmar::version(); }

}  // namespace

EMSCRIPTEN_BINDINGS(tesmar_page) {
    emscripten::function("detect", &detect);
    emscripten::function("check", &check);
    emscripten::function("estimate", &estimate);
    emscripten::function("run", &run);
    emscripten::function("version", &version);
}
