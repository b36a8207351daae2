// The writers of a run's outputs, over the result line, the report and the chart.
#include "tesmar/writers.hpp"

#include "report_file.hpp"
#include "result_line.hpp"
#include "svg_chart.hpp"
#include "tesmar/records.hpp"

namespace tesmar {

// The names are checked first because the steps after it index `ids` without a bounds check.
std::string resultLine(const std::vector<std::string>& ids, const SampleFit& fit) {
    checkNames(fit, ids.size());
    std::string line;
    appendHead(line, fit.sample, fit.head);
    appendRest(line, ids, fit);
    return line;
}

ResultSink::ResultSink(std::vector<std::string> ids) : ids_(std::move(ids)) {}

// Checking before appending means that a bad index throws with `out` unchanged.
void ResultSink::add(std::string& out, const SampleFit& fit) {
    if (!fit.fine.found) return;  // ranked only: no result line
    checkNames(fit, ids_.size());
    appendHead(out, fit.sample, fit.head);
    appendRest(out, ids_, fit);
}

// The count of names is kept beside the writer for checkNames, which needs no more than that.
struct ReportSink::Impl {
    ReportWriter writer;
    std::size_t names;
};

ReportSink::ReportSink(const std::vector<std::string>& ids)
    : impl_(std::make_unique<Impl>(Impl{ReportWriter(ids), ids.size()})) {}
// Defaulted here, where Impl is complete, as the unique_ptr needs to delete it.
ReportSink::~ReportSink() = default;
void ReportSink::begin(std::string& out) { out += ReportWriter::kHeader; }
// A fit that was ranked only is not skipped, unlike in the other sinks: it still has its single
// rows.
void ReportSink::add(std::string& out, const SampleFit& fit) {
    checkNames(fit, impl_->names);
    impl_->writer.appendRows(out, fit);
}

struct ChartSink::Impl {
    SvgChart chart;
    std::size_t names;
};

ChartSink::ChartSink(const std::vector<std::string>& ids, ChartAnswer answer)
    : impl_(std::make_unique<Impl>(Impl{SvgChart(ids, answer), ids.size()})) {}
ChartSink::~ChartSink() = default;
// The chart gets sampleLabel's text, so a nameless sample is labelled as it is in the report.
void ChartSink::add(std::string& out, const SampleFit& fit) {
    if (!fit.fine.found) return;
    checkNames(fit, impl_->names);
    impl_->chart.add(out, sampleLabel(fit), fit);
}
void ChartSink::finish(std::string& out) { impl_->chart.finish(out); }
std::string ChartSink::head() const { return impl_->chart.head(); }

}  // namespace tesmar
