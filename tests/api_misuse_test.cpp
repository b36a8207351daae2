// The public API given arguments it cannot use: every entry point refuses them with
// tesmar::Error and a kind, never a crash, a hang or another exception (run under the
// sanitizers in CI).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "windows.hpp"
#include "readers.hpp"
#include "tesmar/detect.hpp"
#include "tesmar/tesmar.hpp"

namespace tesmar {
namespace {

// The values form a 3 by 3 identity table, one component per population, so it reads the same by
// rows or by columns. The engine accepts it with default settings, which lets each case below
// break exactly one thing.
Reference three() { return makeReference({"A", "B", "C"}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 3); }

// A fit that succeeds, for the sinks and resultLine to refuse for reasons of their own. It covers
// three populations, so name lists of any other length mismatch it, and default settings leave it
// without a best mixture.
SampleFit fitOfThree() {
    SampleFitter fitter(Engine(three(), FitSettings{}));
    return fitter.fit(Sample{"s", {0.5f, 0.25f, 0.25f}, 0});
}

// Building an engine over three() changed by `change`, with the default settings.
std::function<void()> engineOverReference(std::function<void(Reference&)> change) {
    // The change is captured by value because the returned function runs later, in the test's
    // loop, after this parameter is gone. The table is built afresh inside, so no case sees
    // another's damage.
    return [change] {
        Reference r = three();
        change(r);
        // Constructing the engine is the whole check: the error must come from here, before any
        // sample is fitted.
        Engine e(r, FitSettings{});
    };
}

// Building an engine over three() with the default settings changed by `change`.
std::function<void()> engineWithSettings(std::function<void(FitSettings&)> change) {
    return [change] {
        FitSettings s;
        change(s);
        Engine e(three(), s);
    };
}

// Loading a reference table of three rows of one value with `options`.
std::function<void()> loadThreeRows(ReferenceOptions options) {
    // The options are copied into the function for its later call. The log and the reader live
    // only during that call, so cases share no reading state.
    return [options] {
        InputLog log;
        LineReader lines = LineReader::fromText("A\t1\nB\t2\nC\t3\n", "t");
        loadReference(lines, "t", options, log);
    };
}

TEST(ApiMisuse, EveryEntryPointRefusesWithAnError) {
    struct Case {
        const char* what;
        std::function<void()> call;
        ErrorKind kind;
    };
    // The kind depends on where the bad value enters. A negative component count set in a finished
    // Reference is an Input error, while the same mistake in ReferenceOptions or given to a
    // SampleReader is a Settings error.
    const Case cases[] = {
        {"a reference whose values are fewer than its sizes",
         engineOverReference([](Reference& r) { r.values.resize(5); }), ErrorKind::Input},
        {"a reference without names", engineOverReference([](Reference& r) { r.ids.clear(); }), ErrorKind::Input},
        {"a reference of negative components", engineOverReference([](Reference& r) { r.cols = -3; }),
         ErrorKind::Input},
        {"a step that is not a number", engineWithSettings([](FitSettings& s) { s.step = std::nanf(""); }),
         ErrorKind::Settings},
        {"a step above one", engineWithSettings([](FitSettings& s) { s.step = 2; }), ErrorKind::Settings},
        {"a band fraction that is not a number", engineWithSettings([](FitSettings& s) { s.a2 = std::nanf(""); }),
         ErrorKind::Settings},
        {"a negative thread count", engineWithSettings([](FitSettings& s) { s.threads = -1; }), ErrorKind::Settings},
        {"an unknown kernel", engineWithSettings([](FitSettings& s) { s.kernel = "sse9"; }), ErrorKind::Settings},
        {"a sample shorter than the components",
         [] {
             // The engine itself is valid here. Only the sample is wrong, with one value against
             // three components, so the refusal must come from fit().
             SampleFitter f(Engine(three(), FitSettings{}));
             f.fit(Sample{"s", {1}, 0});
         },
         ErrorKind::Input},
        {"a result line with too few names", [] { resultLine({"A"}, fitOfThree()); }, ErrorKind::Input},
        {"a report with too few names",
         [] {
             ReportSink sink({"A", "B"});
             std::string out;
             sink.add(out, fitOfThree());
         },
         ErrorKind::Input},
        {"a chart with too few names",
         [] {
             ChartSink sink({});
             std::string out;
             sink.add(out, fitOfThree());
         },
         ErrorKind::Input},
        {"a chart's head before its end",
         [] {
             (void)ChartSink({"A", "B", "C"}).head();
         },
         ErrorKind::Settings},
        {"a chart of best mixtures of a fit without one",
         [] {
             // Three names match the three populations, which rules out the name-count refusal of
             // the case above. What remains is that the fit holds no best mixture to draw.
             ChartSink sink({"A", "B", "C"}, ChartAnswer::Best);
             std::string out;
             sink.add(out, fitOfThree());
         },
         ErrorKind::Settings},
        {"a line reader without a file", [] { LineReader r(nullptr, "none"); }, ErrorKind::Io},
        {"a sample table with an empty delimiter",
         [] {
             // The line carries a name and three values, as the component count of 3 asks, so the
             // empty delimiter is the only thing left to refuse.
             InputLog log;
             LineReader lines = LineReader::fromText("s\t1\t2\t3\n", "t");
             SampleReader r(lines, "t", TableFormat{"", false}, 3, log);
         },
         ErrorKind::Settings},
        {"a reference table with an empty delimiter",
         loadThreeRows(ReferenceOptions{TableFormat{"", false}, kAllRows, 0, ""}), ErrorKind::Settings},
        {"a measure with an empty delimiter", [] { measureText("a\t1\n", TableFormat{"", false}); },
         ErrorKind::Settings},
        {"a sample table of negative components",
         [] {
             InputLog log;
             LineReader lines = LineReader::fromText("s\t1\n", "t");
             SampleReader r(lines, "t", TableFormat{}, -2, log);
         },
         ErrorKind::Settings},
        {"samples in memory of no component", [] { SampleReader r(std::vector<Sample>{}, 0); }, ErrorKind::Settings},
        {"a reference of negative components", loadThreeRows(ReferenceOptions{TableFormat{}, 3, -5, ""}),
         ErrorKind::Settings},
        {"a reference of two populations", loadThreeRows(ReferenceOptions{TableFormat{}, 2, 1, ""}),
         ErrorKind::Settings},
        {"a piece of no pieces",
         [] {
             // The reader is built validly, with three values for three components, so the error
             // has to come from choosePiece() and its count of 0.
             SampleReader r(std::vector<Sample>{Sample{"s", {1, 2, 3}, 0}}, 3);
             r.choosePiece("", 1, 0);
         },
         ErrorKind::Settings},
        {"an option that does not exist", [] { resolveOptions({{"stepp", "1", std::nullopt}}, Required{}); },
         ErrorKind::Settings},
        {"arrays of the wrong size", [] { makeReference({"A", "B", "C"}, {1, 2}, 1); }, ErrorKind::Input},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call returns normally. ADD_FAILURE records the failure without
            // leaving the loop, so one run reports every entry point that accepts bad arguments.
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what << ": " << e.what();
            EXPECT_STRNE(e.what(), "") << c.what;
        } catch (const std::exception& e) {
            // Another standard exception, such as std::bad_alloc from a negative size turned into
            // a huge one, lands here and fails the case by name instead of ending the whole test.
            ADD_FAILURE() << c.what << ": not a tesmar::Error: " << e.what();
        }
    }
}

}  // namespace
}  // namespace tesmar
