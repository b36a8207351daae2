// A whole run over a sample table, window by window.
#include "tesmar/run.hpp"

#include <memory>

#include "tesmar/error.hpp"
#include "tesmar/writers.hpp"

namespace tesmar {
namespace {

void passNotes(InputLog& log, RunOutput& output) {
    for (const std::string& note : log.take()) output.note(note);
}

}  // namespace

std::int64_t runSamples(SampleFitter& fitter, SampleReader& samples, InputLog& log, const RunOptions& options,
                        RunOutput& output) {
    const Reference& table = fitter.engine().reference();
    ResultSink results(table.ids);
    std::unique_ptr<ReportSink> report;
    std::unique_ptr<ChartSink> chart;
    std::string resultText, reportText, chartText;
    if (options.report) {
        report = std::make_unique<ReportSink>(table.ids);
        report->begin(reportText);
        output.report(reportText);
    }
    if (options.chart) chart = std::make_unique<ChartSink>(table.ids);
    passNotes(log, output);

    // A bounded window of samples is read, fitted and written at a time: enough work
    // to keep every thread busy, little enough that results and progress come often.
    const std::size_t windowSize = fitter.windowSize();
    std::vector<Sample> window;
    window.reserve(windowSize);
    std::int64_t done = 0;
    bool more = true;
    while (more) {
        window.clear();
        Sample sample;
        while (window.size() < windowSize && (more = samples.next(sample))) {
            window.push_back(std::move(sample));
            if (!log.notes.empty()) passNotes(log, output);
        }
        if (window.empty()) break;
        const std::vector<SampleFit> fits = fitter.fit(window);
        resultText.clear();
        reportText.clear();
        for (const SampleFit& fit : fits) {
            results.add(resultText, fit);
            if (report) report->add(reportText, fit);
            if (chart) chart->add(chartText, fit);
        }
        if (!resultText.empty()) output.results(resultText);
        if (report && !reportText.empty()) output.report(reportText);
        done += static_cast<std::int64_t>(fits.size());
        if (!output.progress(done, samples.lines().bytesRead())) {
            throw Error(ErrorKind::Cancelled, "the run was cancelled");
        }
    }
    if (chart) {
        chart->finish(chartText);
        output.chart(chartText);
    }
    passNotes(log, output);
    return done;
}

}  // namespace tesmar
