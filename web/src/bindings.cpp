// The page's entry points into the library, for the Web Worker (runs) and the page
// itself (layout guesses, checks of the pasted tables, estimates). Every function
// returns a plain object; errors come back as {kind, message}, never as exceptions.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tesmar/detect.hpp"
#include "tesmar/tesmar.hpp"

using emscripten::val;

namespace {

val errorValue(const char* kind, const std::string& message) {
    val e = val::object();
    e.set("kind", kind);
    e.set("message", message);
    return e;
}

std::string field(const val& options, const char* name, const char* fallback = "") {
    const val v = options[name];
    return v.isUndefined() || v.isNull() ? std::string(fallback) : v.as<std::string>();
}

// Settings as the page names them: the control that holds each, "“Step”" and
// "“Header line” set to yes".
class PageWords final : public tesmar::SettingWords {
public:
    std::string name(std::string_view setting) const override {
        // The best mixture is no control: the table's column of that name shows it.
        if (setting == "best") return "the \u201cBest mixture\u201d column";
        return "\u201c" + label(setting) + "\u201d";
    }
    std::string nameWithValue(std::string_view setting, std::string_view value) const override {
        return name(setting) + " set to " + std::string(value);
    }

private:
    // The page's label of the setting, from the library's table of options.
    static std::string label(std::string_view setting) {
        const tesmar::OptionInfo* o = tesmar::findOption(setting);
        return std::string(o != nullptr && !o->label.empty() ? o->label : setting);
    }
};

const PageWords kWords;

val stringArray(const std::vector<tesmar::Message>& items) {
    val a = val::array();
    for (const tesmar::Message& m : items) a.call<void>("push", m.text(kWords));
    return a;
}

// The settings of a run on the page: the options the page holds, by the command line's
// names and meanings, resolved by the library.
struct PageSettings {
    std::string refName, sampleName;    // the tables' names in notes ("reference.csv")
    std::string refLabel, sampleLabel;  // what notes call them ("reference file 'reference.csv'")
    tesmar::RunSettings run;
};

PageSettings resolve(const val& options) {
    PageSettings p;
    const std::string refFile = field(options, "refname"), sampleFile = field(options, "samplename");
    p.refName = refFile.empty() ? "reference" : refFile;
    p.sampleName = sampleFile.empty() ? "samples" : sampleFile;
    p.refLabel = refFile.empty() ? "the pasted reference" : "reference file '" + refFile + "'";
    p.sampleLabel = sampleFile.empty() ? "the pasted samples" : "sample file '" + sampleFile + "'";
    std::vector<tesmar::Option> given;
    for (const tesmar::OptionInfo& o : tesmar::optionTable()) {
        if (!(o.clients & tesmar::kPage)) continue;
        const std::string name(o.name);
        const val v = options[name];
        if (v.isUndefined() || v.isNull()) continue;
        const std::string text = v.as<std::string>();
        // An empty box: the default ("every line" for the populations).
        if (text.empty()) continue;
        given.push_back(tesmar::Option{name, text, std::nullopt});
    }
    if (field(options, "refpops").empty()) given.push_back(tesmar::Option{"refpops", "all", std::nullopt});
    // The sample file names the result file as the command line names it, and the
    // table of best mixtures, which the page always makes (and so its chart draws the
    // best mixtures, as the command line's does with -best).
    const std::string samplePath = sampleFile.empty() ? "samples.txt" : sampleFile;
    given.push_back(tesmar::Option{"file", samplePath, std::nullopt});
    given.push_back(tesmar::Option{"best", samplePath + ".best.tsv", std::nullopt});
    p.run = tesmar::resolveOptions(given, tesmar::Required{});
    p.run.fit.threads = 1;
    p.run.fit.alternatives = p.run.top;
    return p;
}

// Notes go beside the table they name: {reference: [...], samples: [...]}, the notes
// about the reference beside it and every other one beside the samples.
val notesByTable(const std::vector<tesmar::Message>& notes) {
    val reference = val::array(), samples = val::array();
    for (const tesmar::Message& m : notes) {
        (m.topic() == tesmar::Topic::Reference ? reference : samples).call<void>("push", m.text(kWords));
    }
    val out = val::object();
    out.set("reference", reference);
    out.set("samples", samples);
    return out;
}

// The run of the page's two pasted (or opened) tables.
tesmar::Run pageRun(const PageSettings& p, const std::string& referenceText, const std::string& samplesText) {
    return tesmar::Run(p.run, tesmar::TableInput::text(referenceText, p.refName, p.refLabel),
                       tesmar::TableInput::text(samplesText, p.sampleName, p.sampleLabel));
}

// Notes as they arise.
class NoteOutput final : public tesmar::RunOutput {
public:
    void note(const tesmar::Message& text) override { notes.push_back(text); }
    std::vector<tesmar::Message> notes;
};

// Calls `body`, turning what it throws into an error object set on `out`.
template <class Body>
val guarded(Body&& body) {
    val out = val::object();
    out.set("error", val::null());
    try {
        body(out);
    } catch (const tesmar::Error& e) {
        out.set("error", errorValue(tesmar::errorKindName(e.kind()), e.message().text(kWords)));
    } catch (const std::bad_alloc&) {
        out.set("error", errorValue("memory", "the browser cannot hold this run's memory"));
    } catch (const std::exception& e) {
        out.set("error", errorValue("internal", e.what()));
    }
    return out;
}

// The delimiter keywords the page offers, with what each stands for.
val delimiters() {
    val a = val::array();
    for (const tesmar::DelimiterChoice& c : tesmar::delimiterChoices()) {
        val d = val::object();
        d.set("keyword", c.keyword);
        d.set("delim", c.delim);
        a.call<void>("push", d);
    }
    return a;
}

// The encoding of bytes that are UTF-16 text by the readers' rule ("utf-16le",
// "utf-16be"), or "" for bytes that are not: the page converts such a file to UTF-8.
std::string utf16(const std::string& head) {
    switch (tesmar::utf16Text(head)) {
        case tesmar::Utf16::LittleEndian: return "utf-16le";
        case tesmar::Utf16::BigEndian: return "utf-16be";
        case tesmar::Utf16::No: break;
    }
    return "";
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

// The size of a run of `samples` samples over `populations` populations: its triples and
// grid points per sample, and its cost in all (see SearchSize::cost), for a time
// estimate; and the name of its result file.
void setSize(val& out, const PageSettings& p, int populations, int components, double samples) {
    // The fit settings keep `top` alternatives: the page always makes the report.
    const tesmar::SearchSize size = tesmar::searchSize(p.run.fit, populations, components);
    out.set("triples", size.triples);
    out.set("points", size.points);
    out.set("cost", size.cost * samples);
    out.set("subsetSearch", size.subsetSearch);
    out.set("mayBeLong", size.mayBeLong);
    out.set("resultName", p.run.resultPath);
}

// Reads both tables as a run would, fitting nothing: the notes they give, beside the
// table each names (`notes`), the populations and components read (after grouping)
// and the size of the run. Two things the page offers to mend with one click:
// `grouping` ({separator, keyword, populations, rows, smallest, largest}: the rows of
// the smallest and largest population) when the reference's rows look
// like Population:individual and no grouping is set, and `sideways` ({text, name}: the
// samples as one line named `options.sidewaysname`) when the samples are a result
// pasted one component a line, which the check refuses.
val check(const std::string& referenceText, const std::string& samplesText, const val& options) {
    NoteOutput output;
    val out = guarded([&](val& o) {
        o.set("grouping", val::null());
        o.set("sideways", val::null());
        const PageSettings p = resolve(options);
        output.notes = p.run.notes;
        tesmar::Run run = pageRun(p, referenceText, samplesText);
        // The reference as read: its populations (after grouping) and the rows they
        // came from, and the grouping the rows' names suggest when none is set. Known
        // as soon as the reference is read, samples or not.
        const auto describeReference = [&](const tesmar::Reference& ref) {
            o.set("populations", ref.rows);
            o.set("components", ref.cols);
            o.set("referenceRows", ref.memberRows ? ref.memberRows->rows : ref.rows);
            if (!p.run.reference.group.empty() || !p.run.reference.aggregate.empty()) return;
            if (const auto guess = tesmar::guessGrouping(ref.ids)) {
                val g = val::object();
                g.set("separator", guess->separator);
                g.set("keyword", guess->keyword);
                g.set("populations", static_cast<double>(guess->populations));
                g.set("rows", static_cast<double>(guess->rows));
                g.set("smallest", static_cast<double>(guess->smallest));
                g.set("largest", static_cast<double>(guess->largest));
                o.set("grouping", g);
            }
        };
        std::int64_t count = 0;
        try {
            run.prepare(output);
            count = run.countSamples(output);
        } catch (const tesmar::Error&) {
            if (run.referenceRead()) {
                describeReference(run.reference());
            } else {
                // The run stopped before its engine was built (too large a search, ...):
                // the reference read alone still tells its size and offers the grouping.
                try {
                    tesmar::InputLog log;
                    describeReference(tesmar::readReference(
                        tesmar::TableInput::text(referenceText, p.refName, p.refLabel), p.run, log));
                } catch (const tesmar::Error&) {
                    // The run's own error says what is wrong.
                }
            }
            if (run.referenceRead()) {
                const std::string name = field(options, "sidewaysname", "Me");
                if (auto row = tesmar::sidewaysAsRow(samplesText, p.run.sampleFormat, run.reference().cols, name)) {
                    val sideways = val::object();
                    sideways.set("text", *row);
                    sideways.set("name", name);
                    o.set("sideways", sideways);
                }
            }
            throw;
        }
        const tesmar::Reference& ref = run.reference();
        describeReference(ref);
        for (tesmar::Message& note : run.closingNotes()) output.notes.push_back(std::move(note));
        o.set("sampleCount", static_cast<double>(count));
        setSize(o, p, ref.rows, ref.cols, static_cast<double>(count));
    });
    out.set("notes", notesByTable(output.notes));
    return out;
}

// The size of a run of `samples` samples over `populations` populations of
// `components` values: score evaluations of one component.
val estimate(const val& options, double populations, double components, double samples) {
    return guarded([&](val& out) {
        const PageSettings p = resolve(options);
        out.set("notes", stringArray(p.run.notes));
        setSize(out, p, static_cast<int>(populations), static_cast<int>(components), samples);
    });
}

// The layout of a text as the readers read it with the given delimiter (a keyword or
// the text itself) and header line: its data lines and value fields.
val measure(const std::string& text, const std::string& delim, bool header) {
    return guarded([&](val& out) {
        std::vector<tesmar::Option> given{{"delim", delim, std::nullopt}};
        const tesmar::RunSettings s = tesmar::resolveOptions(given, tesmar::Required{});
        const tesmar::TableMeasure m = tesmar::measureText(text, tesmar::TableFormat{s.sampleFormat.delim, header});
        out.set("rows", static_cast<double>(m.rows));
        out.set("cols", m.cols);
        out.set("consistent", m.consistent);
    });
}

// A mixture's entries as the page shows them: {pops, shares, shareTexts}.
val entriesValue(const std::vector<tesmar::FitEntry>& entries, const std::vector<std::string>& ids) {
    val pops = val::array(), shares = val::array(), shareTexts = val::array();
    for (const tesmar::FitEntry& e : entries) {
        pops.call<void>("push", ids[static_cast<std::size_t>(e.pop)]);
        shares.call<void>("push", e.share);
        shareTexts.call<void>("push", tesmar::percentText(e.share));
    }
    val v = val::object();
    v.set("pops", pops);
    v.set("shares", shares);
    v.set("shareTexts", shareTexts);
    return v;
}

// One fit as the page shows it: the sample, the rows of the report (each mixture's
// populations largest share first, as every reader sees them) and the score of the
// band answer; whether that answer scores worse than the closest single population
// (`worseThanSingle`) and more than 1.5 times the best mixture (`farAboveBest`); and
// whether the best mixture's runner-up makes a close call (`closeCall`). With replicates:
// the intervals of the best mixture's shares (`intervals`), the whisker of each of the
// best row's populations on a bar of its own (`whiskers`, null where it has none), and
// the fit test (`fitPercentileText`, and `fitsPoorly` below 1).
val fitValue(const tesmar::SampleFit& fit, const std::vector<std::string>& ids) {
    val f = val::object();
    f.set("sample", tesmar::sampleLabel(fit));  // a nameless sample as the report names it
    f.set("score", fit.band.score);
    f.set("worseThanSingle", tesmar::worseThanBestSingle(fit));
    f.set("farAboveBest", tesmar::farAboveBest(fit));
    // The best mixture's runner-up (its row is the report's runner_up row): how much
    // worse it scores in percent, and whether that makes a close call.
    const tesmar::RunnerUp* runner = fit.best && fit.best->runnerUp ? &*fit.best->runnerUp : nullptr;
    f.set("closeCall", runner != nullptr && runner->closeCall);
    f.set("runnerUpGapText", runner ? tesmar::numberText(static_cast<float>(runner->gap)) : std::string());
    val rows = val::array();
    for (const tesmar::ReportRow& r : tesmar::reportRows(fit)) {
        val row = val::object();
        row.set("kind", std::string(tesmar::reportKindName(r.kind)));
        row.set("rank", static_cast<double>(r.rank));
        std::vector<tesmar::FitEntry> entries;
        for (std::size_t i = 0; i < r.pops.size(); ++i) entries.push_back(tesmar::FitEntry{r.pops[i], r.shares[i]});
        entries = tesmar::largestFirst(std::move(entries));
        const val mixture = entriesValue(entries, ids);
        row.set("pops", mixture["pops"]);
        row.set("shares", mixture["shares"]);
        row.set("shareTexts", mixture["shareTexts"]);
        row.set("score", r.score);
        row.set("scoreText", tesmar::numberText(r.score));
        if (r.kind == tesmar::ReportRow::Kind::Best && !fit.intervals.empty()) {
            // The page draws each population's share as a bar of its own, from 0.
            val whiskers = val::array();
            for (const tesmar::FitEntry& e : entries) {
                const std::vector<tesmar::ChartWhisker> w = tesmar::chartWhiskers({e}, fit.intervals);
                if (w.empty()) {
                    whiskers.call<void>("push", val::null());
                    continue;
                }
                val v = val::object();
                v.set("from", w[0].from);
                v.set("to", w[0].to);
                whiskers.call<void>("push", v);
            }
            row.set("whiskers", whiskers);
        }
        row.set("distanceText", r.distance ? tesmar::numberText(static_cast<float>(*r.distance)) : std::string());
        rows.call<void>("push", row);
    }
    f.set("rows", rows);
    // The best mixture's Euclidean distance to the sample, as the table of best
    // mixtures writes it.
    f.set("distanceText", fit.best ? tesmar::numberText(static_cast<float>(fit.best->distance)) : std::string());
    val intervals = val::array();
    for (const tesmar::ShareInterval& in : fit.intervals) {
        val v = val::object();
        v.set("pop", ids[static_cast<std::size_t>(in.pop)]);
        v.set("share", in.share);
        v.set("shareText", tesmar::percentText(in.share));
        v.set("low", in.low);
        v.set("high", in.high);
        v.set("lowText", tesmar::percentText(static_cast<float>(in.low)));
        v.set("highText", tesmar::percentText(static_cast<float>(in.high)));
        v.set("appearsText", tesmar::percentText(static_cast<float>(in.appears)));
        intervals.call<void>("push", v);
    }
    f.set("intervals", intervals);
    f.set("fitPercentileText",
          fit.fitPercentile ? tesmar::numberText(static_cast<float>(*fit.fitPercentile)) : std::string());
    f.set("fitsPoorly", tesmar::fitsPoorly(fit));
    return f;
}

// The run's texts and fits, and its notes as they arise.
class PageOutput final : public tesmar::RunOutput {
public:
    PageOutput(val progress, const std::vector<std::string>& ids)
        : progress_(std::move(progress)), ids_(ids), fitList(val::array()) {}
    void fits(std::span<const tesmar::SampleFit> fits) override {
        if (!average) average.emplace(ids_.size());
        for (const tesmar::SampleFit& fit : fits) {
            if (fit.band.found) {
                val f = fitValue(fit, ids_);
                // Summed by population: the people each population gives (-best's people column).
                if (aggregation && fit.best) f.set("peopleText", tesmar::peopleText(*aggregation, *fit.best));
                fitList.call<void>("push", f);
                // The result line's fields, a row of the result file as a table.
                if (resultTable.empty()) appendRow(resultTable, tesmar::resultCellNames());
                appendRow(resultTable, tesmar::resultCells(ids_, fit));
            }
            average->add(fit);
        }
    }
    // How the chart draws every population, by name: its colour, the ink of text on it,
    // and the pattern over the colour ("none", "stripes", ...).
    val stylesByName() const {
        val byName = val::global("Object").call<val>("create", val::null());
        for (std::size_t i = 0; i < ids_.size() && i < styles.size(); ++i) {
            val style = val::object();
            style.set("colour", styles[i].colour);
            style.set("ink", styles[i].ink);
            style.set("pattern", std::string(tesmar::chartPatternName(styles[i].pattern)));
            byName.set(ids_[i], style);
        }
        return byName;
    }
    void results(std::string_view text) override { result.append(text); }
    void report(std::string_view text) override { reportText.append(text); }
    void best(std::string_view text) override { bestText.append(text); }
    void chartBody(std::string_view text) override { chartText.append(text); }
    void chartHead(std::string_view text) override { chartHeadText.assign(text); }
    void note(const tesmar::Message& text) override { notes.push_back(text); }
    bool progress(std::int64_t samples, std::int64_t bytesRead) override {
        if (progress_.typeOf().as<std::string>() == "function") {
            progress_(static_cast<double>(samples), static_cast<double>(bytesRead));
        }
        return true;
    }
    static void appendRow(std::string& text, const std::vector<std::string>& cells) {
        for (std::size_t k = 0; k < cells.size(); ++k) (text += k == 0 ? "" : "\t") += cells[k];
        text += '\n';
    }
    std::string result, resultTable, reportText, bestText, chartText, chartHeadText;
    std::vector<tesmar::PopulationStyle> styles;  // the chart's, by population
    std::vector<tesmar::Message> notes;
    std::optional<tesmar::ShareAverage> average;  // the mean shares of the best mixtures
    std::shared_ptr<const tesmar::Aggregation> aggregation;  // best mixtures summed by population

private:
    val progress_;
    const std::vector<std::string>& ids_;

public:
    val fitList;
};

// A whole run, as the command line makes it with -threads 1 and the given options,
// -report, -best and -svg: the result file, the report, the table of best mixtures
// and the chart (of the best mixtures), every fitted sample's rows (`fits`), the
// styles (colour, ink, pattern) the chart gives the populations, and the notes that end the run
// (`summaryNotes`).
val run(const std::string& referenceText, const std::string& samplesText, const val& options, const val& progress) {
    std::vector<std::string> ids;
    PageOutput output(progress, ids);
    val out = guarded([&](val& o) {
        const PageSettings p = resolve(options);
        output.notes = p.run.notes;
        tesmar::Run run = pageRun(p, referenceText, samplesText);
        run.prepare(output);
        ids = tesmar::answerNames(run.reference());
        output.styles = tesmar::answerStyles(run.reference());
        output.aggregation = run.reference().aggregation;
        tesmar::RunOptions runOptions;
        runOptions.report = true;
        runOptions.best = true;
        runOptions.chart = true;
        runOptions.chartAnswer = p.run.drawBest ? tesmar::ChartAnswer::Best : tesmar::ChartAnswer::Band;
        const std::size_t before = output.notes.size();
        const tesmar::RunSummary summary = run.fit(output, runOptions);
        // The notes on the answers end the run, with the notes on the run that its fit
        // gave (such as a reference without people for the intervals: the check that
        // follows the run renews the notes beside the tables, and would drop them); the
        // others go beside their tables.
        std::vector<tesmar::Message> closing;
        for (std::size_t k = before; k < output.notes.size(); ++k) {
            if (output.notes[k].topic() == tesmar::Topic::Run) closing.push_back(output.notes[k]);
        }
        std::erase_if(output.notes, [&, k = std::size_t{0}](const tesmar::Message& note) mutable {
            return k++ >= before && note.topic() == tesmar::Topic::Run;
        });
        for (tesmar::Message& note : run.closingNotes()) {
            (note.topic() == tesmar::Topic::Run ? closing : output.notes).push_back(std::move(note));
        }
        o.set("summaryNotes", stringArray(closing));
        o.set("samples", static_cast<double>(summary.samples));
        o.set("resultName", p.run.resultPath);
        o.set("bestName", p.run.bestPath);
        // The average row of the table of best mixtures (-average yes): each population's
        // mean share, as entries and as the table's row.
        // The pairs of population and share of that table's rows.
        const int pairs = tesmar::bestPairs(p.run.fit, run.reference().rows, run.reference().cols);
        o.set("bestPairs", pairs);
        if (output.average && output.average->samples() > 0) {
            val average = entriesValue(output.average->means(), ids);
            average.set("samples", static_cast<double>(output.average->samples()));
            average.set("row", tesmar::bestAverageRow(ids, pairs, *output.average));
            o.set("average", average);
        }
    });
    out.set("styles", output.stylesByName());
    out.set("fits", output.fitList);
    out.set("result", output.result);
    out.set("resultTable", output.resultTable);
    out.set("report", output.reportText);
    out.set("best", output.bestText);
    out.set("chart", output.chartHeadText + output.chartText);
    out.set("notes", notesByTable(output.notes));
    return out;
}

std::string version() { return tesmar::version(); }

// The options the page takes, from the library's table: [{name, kind, default, range,
// label, help}], for the controls' labels and first values.
val options() {
    val list = val::array();
    for (const tesmar::OptionInfo& o : tesmar::optionTable()) {
        if (!(o.clients & tesmar::kPage)) continue;
        val entry = val::object();
        entry.set("name", std::string(o.name));
        entry.set("kind", std::string(tesmar::kindName(o.kind)));
        entry.set("default", std::string(o.defaultValue));
        entry.set("range", std::string(o.range));
        entry.set("label", std::string(o.label));
        entry.set("help", std::string(o.help));
        list.call<void>("push", entry);
    }
    return list;
}

}  // namespace

EMSCRIPTEN_BINDINGS(tesmar_page) {
    emscripten::function("delimiters", &delimiters);
    emscripten::function("utf16", &utf16);
    emscripten::function("detect", &detect);
    emscripten::function("measure", &measure);
    emscripten::function("check", &check);
    emscripten::function("estimate", &estimate);
    emscripten::function("run", &run);
    emscripten::function("version", &version);
    emscripten::function("options", &options);
}
