// The writers of a run's outputs, over the result line, the report and the chart.
#include "tesmar/writers.hpp"

#include <algorithm>
#include <optional>

#include "numbers.hpp"
#include "report_file.hpp"
#include "tesmar/records.hpp"
#include "result_line.hpp"
#include "svg_chart.hpp"
#include "text.hpp"

namespace tesmar {

// Turns fitted samples into text: the result line, the report, the tables of best mixtures and of
// intervals, and the chart. Every writer appends to a string the caller owns. A sink with a header
// has begin, then takes one SampleFit per add; where something is left for the end, an average row
// or the chart's last block, finish writes it. Population numbers in a fit index the reference's
// names, so checkNames runs with their count before a name is looked up. Fits without the answer a
// table needs are passed over, or get a row with empty and nan cells.
std::string resultLine(const std::vector<std::string>& ids, const SampleFit& fit) {
    checkNames(fit, ids.size());
    std::string line;
    appendHead(line, fit.sample, fit.lineHead);
    appendRest(line, ids, fit);
    return line;
}

// The order must stay that of resultCells: three cells from the head, six for the entries, then
// the tail. The list is built on the first call and lives until the program ends, so the reference
// returned stays valid.
const std::vector<std::string>& resultCellNames() {
    static const std::vector<std::string> names = {"sample", "fractP1", "fractPcount1", "pop1",   "share1",
                                                   "pop2",   "share2",  "pop3",         "share3", "score",
                                                   "fractP2", "fractPcount2"};
    return names;
}

std::vector<std::string> resultCells(const std::vector<std::string>& ids, const SampleFit& fit) {
    checkNames(fit, ids.size());
    std::string id;
    appendOneLine(id, fit.sample);
    std::vector<std::string> cells = {std::move(id), formatFloat(fit.lineHead.bandPercent),
                                      std::to_string(fit.lineHead.bandCount)};
    ResultRest rest = restCells(ids, fit);
    // Three pairs of population and share make six cells. Padding here keeps the tail in place:
    // the score is at index 9 (3 + 6) whether or not the line has entries.
    rest.entries.resize(6);  // a line without entries: empty cells
    for (std::string& c : rest.entries) cells.push_back(std::move(c));
    for (std::string& c : rest.tail) cells.push_back(std::move(c));
    return cells;
}

ResultSink::ResultSink(std::vector<std::string> ids) : ids_(std::move(ids)) {}

// Writes what resultLine writes, but straight into `out` and only for a fit with a band answer;
// resultLine leaves that test to its caller.
void ResultSink::add(std::string& out, const SampleFit& fit) {
    if (!fit.band.found) return;  // ranked only: no result line
    checkNames(fit, ids_.size());
    appendHead(out, fit.sample, fit.lineHead);
    appendRest(out, ids_, fit);
}

// The number of names and the number of pairs are kept beside the writer because add needs the
// first for checkNames and begin the second for the header.
struct ReportSink::Impl {
    ReportWriter writer;
    std::size_t names;
    int pairs;
};

ReportSink::ReportSink(const std::vector<std::string>& ids, int pairs)
    : impl_(std::make_unique<Impl>(Impl{ReportWriter(ids, pairs), ids.size(), pairs})) {}
// Defined here, where Impl is complete: a unique_ptr cannot delete a type that is only declared.
// The other sinks with an Impl do the same.
ReportSink::~ReportSink() = default;
void ReportSink::begin(std::string& out) { out += ReportWriter::header(impl_->pairs); }
void ReportSink::add(std::string& out, const SampleFit& fit) {
    checkNames(fit, impl_->names);
    impl_->writer.appendRows(out, fit);
}

ShareAverage::ShareAverage(std::size_t populations) : sums_(populations, 0.0) {}

// A sample without a best mixture changes neither the sums nor the divisor. One that counts adds
// nothing for populations it lacks, which acts as a share of 0: with A at 0.6 in one sample and
// absent from a second, A's mean is 0.3.
void ShareAverage::add(const SampleFit& fit) {
    if (!mixturesSearched(fit) || !fit.best) return;
    checkNames(fit, sums_.size());
    for (const FitEntry& e : largestFirst(bestEntries(*fit.best))) sums_[static_cast<std::size_t>(e.pop)] += e.share;
    ++samples_;
}

std::vector<FitEntry> ShareAverage::means() const {
    std::vector<FitEntry> means;
    // Returning early avoids a division by zero, and the empty list makes appendAverageRow write
    // no row.
    if (samples_ == 0) return means;
    for (std::size_t p = 0; p < sums_.size(); ++p) {
        // The sums stay in double and are narrowed once at the end, so that rounding does not
        // build up over many samples.
        const float mean = static_cast<float>(sums_[p] / static_cast<double>(samples_));
        if (mean > 0.0f) means.push_back(FitEntry{static_cast<int>(p), mean});
    }
    // Stable, so populations with equal means keep their order in the reference and the row comes
    // out the same each time.
    std::stable_sort(means.begin(), means.end(), [](const FitEntry& x, const FitEntry& y) { return x.share > y.share; });
    return means;
}

namespace {

// The average row over `means`, the names made safe for a cell by `cell`.
template <class Cell>
void appendAverageRow(std::string& out, int pairs, const std::vector<FitEntry>& means, int trailing, Cell&& cell) {
    if (means.empty()) return;
    out += "average";
    // Exactly `pairs` pairs are written, to fit the header. Missing ones become empty cells and
    // means beyond them are left out: with 2 pairs and means 0.5, 0.3 and 0.2, the row shows the
    // first two.
    for (std::size_t k = 0; k < static_cast<std::size_t>(pairs); ++k) {
        out += '\t';
        if (k < means.size()) out += cell(means[k].pop);
        out += '\t';
        if (k < means.size()) out += numberText(means[k].share);
    }
    // One tab for each of the seven columns from score to close_call in BestSink::begin; a column
    // added there needs another tab here.
    out += "\t\t\t\t\t\t\t";  // no score, distance or runner-up
    out.append(static_cast<std::size_t>(trailing), '\t');  // nor objective or fit_percentile
    out += '\n';
}

}  // namespace

std::string bestAverageRow(const std::vector<std::string>& ids, int pairs, const ShareAverage& average,
                          bool objective) {
    std::string out;
    // Leaves room for the objective column alone after close_call. The names are made safe one by
    // one as they are looked up, since this function has no prepared list like BestSink's.
    appendAverageRow(out, pairs, average.means(), objective ? 1 : 0,
                     [&ids](int pop) { return reportCell(ids[static_cast<std::size_t>(pop)]); });
    return out;
}

struct BestSink::Impl {
    std::vector<std::string> cells;  // the population names, made safe for a cell
    // Needed unescaped for the runner-up: mixtureText joins several names into one text, and
    // reportCell is then applied once to the whole.
    std::vector<std::string> names;  // the population names as they are
    int pairs;
    // Empty unless an average row was asked for; add and finish test it.
    std::optional<ShareAverage> average;
    bool objective = false;
    bool percentile = false;
    // Null when rows are not summed into populations, and then the table has no people column.
    std::shared_ptr<const Aggregation> aggregation;
};

BestSink::BestSink(const std::vector<std::string>& ids, int pairs, bool average, bool objective, bool percentile,
                   std::shared_ptr<const Aggregation> aggregation)
    : impl_(std::make_unique<Impl>()) {
    impl_->aggregation = std::move(aggregation);
    impl_->objective = objective;
    impl_->percentile = percentile;
    impl_->cells.reserve(ids.size());
    for (const std::string& id : ids) impl_->cells.push_back(reportCell(id));
    impl_->names = ids;
    impl_->pairs = pairs;
    if (average) impl_->average.emplace(ids.size());
}
BestSink::~BestSink() = default;

// The optional columns come in the order objective, fit_percentile, people. The add method must
// write its cells in the same order and under the same conditions, and finish must count them.
void BestSink::begin(std::string& out) {
    out += "sample";
    for (int k = 1; k <= impl_->pairs; ++k) out += "\tpop" + std::to_string(k) + "\tshare" + std::to_string(k);
    out += "\tscore\tdistance\tresult_line_score\trunner_up\trunner_up_score\trunner_up_gap\tclose_call";
    if (impl_->objective) out += "\tobjective";
    if (impl_->percentile) out += "\tfit_percentile";
    if (impl_->aggregation) out += "\tpeople";
    out += '\n';
}

void BestSink::add(std::string& out, const SampleFit& fit) {
    if (!mixturesSearched(fit)) return;  // ranked only
    checkNames(fit, impl_->cells.size());
    out += reportCell(sampleLabel(fit));
    const std::vector<FitEntry> entries = fit.best ? largestFirst(bestEntries(*fit.best)) : std::vector<FitEntry>{};
    // At least `pairs` pairs are written, so a short mixture still reaches the score column: with
    // 3 pairs and one population, two pairs of empty cells follow it.
    const std::size_t pairs = std::max(entries.size(), static_cast<std::size_t>(impl_->pairs));
    for (std::size_t k = 0; k < pairs; ++k) {
        out += '\t';
        if (k < entries.size()) out += impl_->cells[static_cast<std::size_t>(entries[k].pop)];
        out += '\t';
        if (k < entries.size()) out += numberText(entries[k].share);
    }
    out += '\t';
    // A searched sample without a best mixture keeps its row: its pairs are empty and its numbers
    // read nan.
    out += fit.best ? numberText(fit.best->score) : "nan";
    out += '\t';
    out += fit.best ? numberText(static_cast<float>(fit.best->distance)) : "nan";
    out += '\t';
    // Without the band answer (no result line asked for) its cell stays empty.
    if (fit.band.found) out += numberText(fit.band.score);
    // The runner-up: its populations and shares in one cell, largest first.
    const RunnerUp* runner = fit.best && fit.best->runnerUp ? &*fit.best->runnerUp : nullptr;
    out += '\t';
    if (runner) out += reportCell(mixtureText(impl_->names, bestEntries(*runner)));
    out += '\t';
    out += runner ? numberText(runner->score) : "nan";
    out += '\t';
    out += runner ? numberText(static_cast<float>(runner->gap)) : "nan";
    out += '\t';
    // The && binds before the ?:, so a row without a runner-up says "no".
    out += runner && runner->closeCall ? "yes" : "no";
    if (impl_->objective) {
        out += '\t';
        out += fit.best ? numberText(static_cast<float>(fit.best->objective)) : "nan";
    }
    if (impl_->percentile) {
        out += '\t';
        // A missing percentile leaves the cell empty, unlike the nan of a missing score.
        if (fit.fitPercentile) out += numberText(static_cast<float>(*fit.fitPercentile));
    }
    if (impl_->aggregation) {
        out += '\t';
        if (fit.best) out += reportCell(peopleText(*impl_->aggregation, *fit.best));
    }
    out += '\n';
    // A row of nan may be passed on too; ShareAverage::add leaves it out of the mean by itself.
    if (impl_->average) impl_->average->add(fit);
}

void BestSink::finish(std::string& out) {
    if (!impl_->average) return;
    // Each optional column adds one trailing tab, so with objective and people but no percentile
    // the count is 2. The lambda returns a reference to spare a copy of the prepared name.
    appendAverageRow(out, impl_->pairs, impl_->average->means(),
                     int{impl_->objective} + int{impl_->percentile} + int{impl_->aggregation != nullptr},
                     [this](int pop) -> const std::string& { return impl_->cells[static_cast<std::size_t>(pop)]; });
}

IntervalSink::IntervalSink(const std::vector<std::string>& ids) {
    cells_.reserve(ids.size());
    for (const std::string& id : ids) cells_.push_back(reportCell(id));
}

void IntervalSink::begin(std::string& out) { out += "sample\tpopulation\tshare\tlow\thigh\tappears\n"; }

// One row per interval, in the order the fit holds them; a sample without intervals leaves no
// trace in the table.
void IntervalSink::add(std::string& out, const SampleFit& fit) {
    if (fit.intervals.empty()) return;
    checkNames(fit, cells_.size());
    const std::string sample = reportCell(sampleLabel(fit));
    for (const ShareInterval& in : fit.intervals) {
        out += sample;
        out += '\t';
        out += cells_[static_cast<std::size_t>(in.pop)];
        out += '\t';
        out += numberText(in.share);
        out += '\t';
        out += numberText(static_cast<float>(in.low));
        out += '\t';
        out += numberText(static_cast<float>(in.high));
        out += '\t';
        out += numberText(static_cast<float>(in.appears));
        out += '\n';
    }
}

struct ChartSink::Impl {
    SvgChart chart;
    std::size_t names;
};

ChartSink::ChartSink(const std::vector<std::string>& ids, ChartAnswer answer)
    : impl_(std::make_unique<Impl>(Impl{SvgChart(ids, answer), ids.size()})) {}
ChartSink::ChartSink(const std::vector<std::string>& ids, std::vector<PopulationStyle> styles, ChartAnswer answer)
    : impl_(std::make_unique<Impl>(Impl{SvgChart(ids, std::move(styles), answer), ids.size()})) {}
ChartSink::~ChartSink() = default;
// Text reaches `out` only when a bar opens a new block: with 40 rows to a block, the 41st bar
// brings out the first 40.
void ChartSink::add(std::string& out, const SampleFit& fit) {
    if (!mixturesSearched(fit)) return;
    checkNames(fit, impl_->names);
    impl_->chart.add(out, sampleLabel(fit), fit);
}
void ChartSink::finish(std::string& out) { impl_->chart.finish(out); }
// Its text belongs before the body although it is complete only after finish, so the caller has to
// keep the two apart until then.
std::string ChartSink::head() const { return impl_->chart.head(); }

}  // namespace tesmar
