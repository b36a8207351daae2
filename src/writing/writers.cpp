// The writers of a run's outputs, over the result line, the report and the chart.
#include "tesmar/writers.hpp"

#include <algorithm>

#include "report_file.hpp"
#include "tesmar/records.hpp"
#include "result_line.hpp"
#include "svg_chart.hpp"

namespace tesmar {

std::string resultLine(const std::vector<std::string>& ids, const SampleFit& fit) {
    checkNames(fit, ids.size());
    std::string line;
    appendHead(line, fit.sample, fit.head);
    appendRest(line, ids, fit);
    return line;
}

ResultSink::ResultSink(std::vector<std::string> ids) : ids_(std::move(ids)) {}

void ResultSink::add(std::string& out, const SampleFit& fit) {
    if (!fit.fine.found) return;  // ranked only: no result line
    checkNames(fit, ids_.size());
    appendHead(out, fit.sample, fit.head);
    appendRest(out, ids_, fit);
}

struct ReportSink::Impl {
    ReportWriter writer;
    std::size_t names;
    int pairs;
};

ReportSink::ReportSink(const std::vector<std::string>& ids, int pairs)
    : impl_(std::make_unique<Impl>(Impl{ReportWriter(ids, pairs), ids.size(), pairs})) {}
ReportSink::~ReportSink() = default;
void ReportSink::begin(std::string& out) { out += ReportWriter::header(impl_->pairs); }
void ReportSink::add(std::string& out, const SampleFit& fit) {
    checkNames(fit, impl_->names);
    impl_->writer.appendRows(out, fit);
}

struct BestSink::Impl {
    std::vector<std::string> cells;  // the population names, made safe for a cell
    std::vector<std::string> names;  // the population names as they are
    int pairs;
    bool average = false;
    std::vector<double> shareSums;  // per population, over the samples with a best mixture
    std::int64_t mixtures = 0;      // those samples
};

BestSink::BestSink(const std::vector<std::string>& ids, int pairs, bool average) : impl_(std::make_unique<Impl>()) {
    impl_->cells.reserve(ids.size());
    for (const std::string& id : ids) impl_->cells.push_back(reportCell(id));
    impl_->names = ids;
    impl_->pairs = pairs;
    impl_->average = average;
    if (average) impl_->shareSums.assign(ids.size(), 0.0);
}
BestSink::~BestSink() = default;

void BestSink::begin(std::string& out) {
    out += "sample";
    for (int k = 1; k <= impl_->pairs; ++k) out += "\tpop" + std::to_string(k) + "\tshare" + std::to_string(k);
    out += "\tscore\tdistance\tresult_line_score\trunner_up\trunner_up_score\trunner_up_gap\tclose_call\n";
}

void BestSink::add(std::string& out, const SampleFit& fit) {
    if (!mixturesSearched(fit)) return;  // ranked only
    checkNames(fit, impl_->cells.size());
    out += reportCell(sampleLabel(fit));
    const std::vector<FitEntry> entries = fit.best ? largestFirst(bestEntries(*fit.best)) : std::vector<FitEntry>{};
    const std::size_t pairs = std::max(entries.size(), static_cast<std::size_t>(impl_->pairs));
    for (std::size_t k = 0; k < pairs; ++k) {
        out += '\t';
        if (k < entries.size()) out += impl_->cells[static_cast<std::size_t>(entries[k].pop)];
        out += '\t';
        if (k < entries.size()) out += numberText(entries[k].share);
    }
    out += '\t';
    out += fit.best ? numberText(fit.best->score) : "nan";
    out += '\t';
    out += fit.best ? numberText(static_cast<float>(fit.best->distance)) : "nan";
    out += '\t';
    // Without the band answer (no result line asked for) its cell stays empty.
    if (fit.fine.found) out += numberText(fit.fine.score);
    // The runner-up: its populations and shares in one cell, largest first.
    const RunnerUp* runner = fit.best && fit.best->runnerUp ? &*fit.best->runnerUp : nullptr;
    out += '\t';
    if (runner) out += reportCell(mixtureText(impl_->names, bestEntries(*runner)));
    out += '\t';
    out += runner ? numberText(runner->score) : "nan";
    out += '\t';
    out += runner ? numberText(static_cast<float>(runner->gap)) : "nan";
    out += '\t';
    out += runner && runner->closeCall ? "yes" : "no";
    out += '\n';
    if (impl_->average && fit.best) {
        for (const FitEntry& e : entries) impl_->shareSums[static_cast<std::size_t>(e.pop)] += e.share;
        ++impl_->mixtures;
    }
}

void BestSink::finish(std::string& out) {
    if (!impl_->average || impl_->mixtures == 0) return;
    std::vector<std::pair<float, int>> means;  // mean share, population
    for (std::size_t p = 0; p < impl_->shareSums.size(); ++p) {
        const float mean = static_cast<float>(impl_->shareSums[p] / static_cast<double>(impl_->mixtures));
        if (mean > 0.0f) means.emplace_back(mean, static_cast<int>(p));
    }
    std::stable_sort(means.begin(), means.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    out += "average";
    for (std::size_t k = 0; k < static_cast<std::size_t>(impl_->pairs); ++k) {
        out += '\t';
        if (k < means.size()) out += impl_->cells[static_cast<std::size_t>(means[k].second)];
        out += '\t';
        if (k < means.size()) out += numberText(means[k].first);
    }
    out += "\t\t\t\t\t\t\t\n";  // no score, distance or runner-up
}

struct ChartSink::Impl {
    SvgChart chart;
    std::size_t names;
};

ChartSink::ChartSink(const std::vector<std::string>& ids, ChartAnswer answer)
    : impl_(std::make_unique<Impl>(Impl{SvgChart(ids, answer), ids.size()})) {}
ChartSink::~ChartSink() = default;
void ChartSink::add(std::string& out, const SampleFit& fit) {
    if (!mixturesSearched(fit)) return;
    checkNames(fit, impl_->names);
    impl_->chart.add(out, sampleLabel(fit), fit);
}
void ChartSink::finish(std::string& out) { impl_->chart.finish(out); }
std::string ChartSink::head() const { return impl_->chart.head(); }

}  // namespace tesmar
