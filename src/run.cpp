// A whole run over a sample table, window by window.
#include "windows.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#ifndef __EMSCRIPTEN__
#include <thread>
#endif

#include "driver.hpp"
#include "engine_core.hpp"
#include "piece.hpp"
#include "resampling.hpp"
#include "tesmar/error.hpp"
#include "tesmar/records.hpp"
#include "tesmar/writers.hpp"

namespace tesmar {
namespace {

// When the sample table is read from a pipe, a FIFO or a terminal, a window waits at
// most this long after its first sample for more samples before it is fitted, so that
// results reach their file soon after their samples (a file never waits).
constexpr int kHoldMilliseconds = 250;

// The notes of the sample table, as they arise.
void passNotes(InputLog& log, RunOutput& output) {
    for (Message& note : log.take()) output.note(note.about(Topic::Samples));
}

[[noreturn]] void outOfMemory(const std::string& what) {
    throw Error(ErrorKind::Memory, "out of memory: " + what + " does not fit in memory");
}

std::string linesText(const SampleReader& lines, std::int64_t first, std::int64_t last) {
    return lines.label() + (first == last ? " line " + std::to_string(first)
                                          : " lines " + std::to_string(first) + " to " + std::to_string(last));
}

#ifndef __EMSCRIPTEN__
// How often the run's thread looks in on a window's fits.
constexpr auto kLookInEvery = std::chrono::milliseconds(100);
#endif

// Fits the windows of a run. Where one sample's search may be long (a best mixture of
// more than three sources), the windows are fitted on a thread of their own (the same
// thread for every window, with its own worker threads), while the run's thread looks
// in about every tenth of a second: output.busy() hears how long the window has been
// fitting, and when it answers false the searches under way are asked to stop and the
// run ends with Error(Cancelled). The fits are those of fitter.fit() on the run's
// thread, which fits the windows itself everywhere else, and where that thread or its
// workers cannot be started, and in the page's worker (no threads).
class WatchedFitter {
public:
    explicit WatchedFitter(SampleFitter& fitter)
        : fitter_(fitter), search_(*detail::EngineAccess::core(fitter.engine()).search) {
        const FitSettings& s = fitter.engine().settings();
        watch_ = s.combinatorics && wantsBestMixture(s) &&
                 (needsLinearProgrammes(s.sources) || s.resampling.replicates > 0);
        search_.requestStop(false);
    }
    WatchedFitter(const WatchedFitter&) = delete;
    WatchedFitter& operator=(const WatchedFitter&) = delete;
    ~WatchedFitter() {
#ifndef __EMSCRIPTEN__
        if (thread_.joinable()) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                quit_ = true;
            }
            wake_.notify_all();
            thread_.join();
        }
#endif
        search_.requestStop(false);
    }

    // What follows each window's fit in the same job (the replicates of its samples):
    // it may take long too, and stops as the search does (SearchEngine::stopRequest).
    void then(std::function<void(const std::vector<Sample>&, std::vector<SampleFit>&)> step) {
        then_ = std::move(step);
    }
    // The replicates whose progress busy() hears of: `perSample` for every sample of a
    // window, counted by `resampler`.
    void count(const Resampler* resampler, std::int64_t perSample) {
        resampler_ = resampler;
        perSample_ = perSample;
    }

    std::vector<SampleFit> fit(const std::vector<Sample>& window, RunOutput& output, std::int64_t done) {
#ifdef __EMSCRIPTEN__
        (void)output;
        (void)done;
        return job(window);
#else
        if (!watch_ || !started()) return job(window);
        using Clock = std::chrono::steady_clock;
        const auto began = Clock::now();
        const std::int64_t counted = resampler_ ? resampler_->replicatesDone() : 0;
        const std::int64_t replicates = perSample_ * static_cast<std::int64_t>(window.size());
        std::unique_lock<std::mutex> lock(mutex_);
        job_ = &window;
        finished_ = false;
        wake_.notify_all();
        bool stopping = false;
        while (!wake_.wait_for(lock, kLookInEvery, [this] { return finished_; })) {
            if (stopping) continue;
            lock.unlock();
            const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
            bool goOn = false;
            try {
                goOn = true;
                if (resampler_ && replicates > 0) {
                    const std::int64_t finished = std::min(resampler_->replicatesDone() - counted, replicates);
                    goOn = output.replicates(finished, replicates, replicatesText(finished, replicates));
                }
                goOn = output.busy(done, static_cast<std::int64_t>(window.size()), seconds) && goOn;
            } catch (...) {
                search_.requestStop(true);
                lock.lock();
                wake_.wait(lock, [this] { return finished_; });
                throw;
            }
            lock.lock();
            if (!goOn) {
                stopping = true;
                search_.requestStop(true);
            }
        }
        const std::exception_ptr error = std::exchange(error_, nullptr);
        std::vector<SampleFit> fits = std::move(fits_);
        fits_.clear();
        lock.unlock();
        if (stopping) throw Error(ErrorKind::Cancelled, "the run was cancelled");
        if (error) std::rethrow_exception(error);
        return fits;
#endif
    }

private:
    std::vector<SampleFit> job(const std::vector<Sample>& window) {
        std::vector<SampleFit> fits = fitter_.fit(window);
        if (then_) then_(window, fits);
        return fits;
    }

#ifndef __EMSCRIPTEN__
    // Whether the fitting thread runs, started on the first call with its workers.
    bool started() {
        if (thread_.joinable()) return true;
        if (failed_) return false;
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            failed_ = true;
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return ready_ || failed_; });
        if (!failed_) return true;
        lock.unlock();
        thread_.join();
        return false;
    }

    void serve() {
        bool ok = true;
        try {
            startThreads(fitter_.engine().threads());
        } catch (const Error&) {
            ok = false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        (ok ? ready_ : failed_) = true;
        wake_.notify_all();
        if (!ok) return;
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_ != nullptr; });
            if (quit_) return;
            const std::vector<Sample>& window = *std::exchange(job_, nullptr);
            lock.unlock();
            std::vector<SampleFit> fits;
            std::exception_ptr error;
            try {
                fits = job(window);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            fits_ = std::move(fits);
            error_ = error;
            finished_ = true;
            wake_.notify_all();
        }
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::vector<Sample>* job_ = nullptr;
    bool ready_ = false, failed_ = false, finished_ = false, quit_ = false;
    std::vector<SampleFit> fits_;
    std::exception_ptr error_;
#endif
    const Resampler* resampler_ = nullptr;
    std::int64_t perSample_ = 0;
    SampleFitter& fitter_;
    const SearchEngine& search_;
    bool watch_ = false;
    std::function<void(const std::vector<Sample>&, std::vector<SampleFit>&)> then_;
};

// A mixture of rows as a mixture of their populations: each population's share the sum
// of its rows' shares in thousandths (the grid's own, so that sums stay exact), in the
// order the populations first appear in it, with the rows it takes.
template <class Mixture>
void sumByPopulation(Mixture& m, const Reference& table) {
    const Aggregation& a = *table.aggregation;
    std::vector<int> pops, thousandths, people;
    for (const FitEntry& e : bestEntries(m)) {
        const int g = a.of[static_cast<std::size_t>(e.pop)];
        const auto at = std::find(pops.begin(), pops.end(), table.rows + g);
        const long t = std::lround(static_cast<double>(e.share) * 1000.0);
        if (at == pops.end()) {
            pops.push_back(table.rows + g);
            thousandths.push_back(static_cast<int>(t));
            people.push_back(1);
        } else {
            const std::size_t k = static_cast<std::size_t>(at - pops.begin());
            thousandths[k] += static_cast<int>(t);
            ++people[k];
        }
    }
    m.pops = std::move(pops);
    m.shares.clear();
    for (const int t : thousandths) m.shares.push_back(static_cast<float>(t / 1000.0));
    m.people = std::move(people);
}

// Every best mixture of the fits summed by population, when the reference asks for it.
void sumByPopulation(std::vector<SampleFit>& fits, const Reference& table) {
    if (!table.aggregation) return;
    for (SampleFit& fit : fits) {
        if (!fit.best) continue;
        sumByPopulation(*fit.best, table);
        if (fit.best->runnerUp) sumByPopulation(*fit.best->runnerUp, table);
    }
}

}  // namespace

std::string replicatesText(std::int64_t done, std::int64_t total) {
    if (done >= total) return "replicates done";
    return "replicate " + std::to_string(std::max<std::int64_t>(done, 0) + 1) + " of " + std::to_string(total);
}

RunSummary runSamples(SampleFitter& fitter, SampleReader& samples, InputLog& log, const RunOptions& options,
                      RunOutput& output) {
    const Reference& table = fitter.engine().reference();
    const FitSettings& settings = fitter.engine().settings();
    const SampleReader& lines = samples;
    if (options.chart && options.chartAnswer == ChartAnswer::Best) {
        if (!wantsBestMixture(settings)) {
            throw Error(ErrorKind::Settings,
                        "a chart of best mixtures needs the fits to find them: ask for the best mixture "
                        "(FitSettings::bestMixture)");
        }
    }
    samples.expectReference(table);
    // While the table's writer is slow, the output is asked whether to go on waiting;
    // the question is withdrawn when the run ends, however it ends.
    std::int64_t done = 0;
    samples.setWaitCheck([&output, &done] { return output.waiting(done); });
    struct WaitCheckGuard {
        SampleReader& samples;
        ~WaitCheckGuard() { samples.setWaitCheck({}); }
    } guard{samples};
    // A piece of the samples: the sample before it is fitted unwritten, so that the
    // band statistics it carries over are those of a run over every sample.
    if (Sample before; samples.skipBeforePiece(before)) fitter.fit(before);
    // The names of the fits' populations: with the best mixtures' populations when they
    // are summed by population.
    const std::vector<std::string> names = answerNames(table);
    ResultSink results(names);
    std::unique_ptr<ReportSink> report;
    std::unique_ptr<ChartSink> chart;
    std::string resultText, reportText, chartText;
    // The report's header waits for the first window's texts, so that a run that fails
    // before them leaves every output as it was.
    std::string reportHeld;
    if (options.report) {
        report = std::make_unique<ReportSink>(names, bestPairs(settings, table.rows, table.cols));
        if (samples.firstPiece()) report->begin(reportHeld);
    }
    std::unique_ptr<BestSink> best;
    std::string bestText, bestHeld;
    if (options.best) {
        if (!wantsBestMixture(settings)) {
            throw Error(ErrorKind::Settings, "a table of best mixtures needs a fitter that finds them (bestMixture)");
        }
        best = std::make_unique<BestSink>(names, bestPairs(settings, table.rows, table.cols),
                                          options.bestAverage, settings.penalty > 0.0,
                                          settings.resampling.replicates > 0, table.aggregation);
        if (samples.firstPiece()) best->begin(bestHeld);
    }
    if (options.chart) chart = std::make_unique<ChartSink>(names, answerStyles(table), options.chartAnswer);
    // Intervals by resampling, and the fit test, whose people are fitted once here.
    std::optional<Resampler> resampler;
    std::unique_ptr<IntervalSink> intervals;
    std::string intervalText, intervalHeld;
    if (settings.resampling.replicates > 0) {
        resampler.emplace(table, settings, fitter.engine().threads());
        if (!resampler->hasPeople()) output.note(Resampler::noPeopleNote().about(Topic::Run));
    } else if (options.intervals) {
        throw Error(ErrorKind::Settings, compose("a table of intervals needs replicates: give ", settingRef("bootstrap"),
                                                 " N too"));
    }
    if (options.intervals && resampler->hasPeople()) {
        intervals = std::make_unique<IntervalSink>(table.ids);
        if (samples.firstPiece()) intervals->begin(intervalHeld);
    }
    // Where the piece starts in the table: each sample's replicates follow from its place.
    const std::int64_t firstIndex = std::max<std::int64_t>(0, samples.pieceFirst());
    passNotes(log, output);

    // A bounded window of samples is read, fitted and written at a time: enough work
    // to keep every thread busy, little enough that results and progress come often.
    using Clock = std::chrono::steady_clock;
    const std::size_t windowSize = fitter.windowSize();
    std::vector<Sample> window;
    window.reserve(windowSize);
    RunSummary summary;
    WatchedFitter watched(fitter);
    if (resampler) {
        if (resampler->hasPeople()) watched.count(&*resampler, settings.resampling.replicates);
        // Each window's samples' replicates, in the same job as their fit: a request to
        // stop ends them between replicates.
        const std::atomic<bool>& stop = detail::EngineAccess::core(fitter.engine()).search->stopRequest();
        watched.then([&resampler, &done, &stop, firstIndex](const std::vector<Sample>& window,
                                                            std::vector<SampleFit>& fits) {
            for (std::size_t i = 0; i < fits.size(); ++i)
                resampler->add(fits[i], window[i].values.data(), firstIndex + done + static_cast<std::int64_t>(i),
                               &stop);
        });
    }
    bool more = true;
    while (more) {
        window.clear();
        Sample sample;
        const std::size_t want = windowSize;
        Clock::time_point firstRead;
        std::int64_t firstLine = 0;
        while (window.size() < want) {
            if (!window.empty()) {
                // Samples in hand are not held back waiting for a slow writer.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      firstRead + std::chrono::milliseconds(kHoldMilliseconds) - Clock::now())
                                      .count();
                if (!samples.ready(left > 0 ? static_cast<int>(left) : 0)) break;
            }
            try {
                more = samples.next(sample);
                if (!more) break;
                window.push_back(std::move(sample));
            } catch (const std::bad_alloc&) {
                outOfMemory(linesText(lines, lines.lineNumber(), lines.lineNumber()));
            }
            if (window.size() == 1) {
                firstRead = Clock::now();
                firstLine = lines.lineNumber();
            }
            if (!log.notes.empty()) passNotes(log, output);
        }
        if (window.empty()) break;
        std::vector<SampleFit> fits = watched.fit(window, output, done);
        sumByPopulation(fits, table);
        for (const SampleFit& fit : fits)
            if (fitsPoorly(fit) && summary.poorFits++ == 0)
                summary.firstPoorFit = sampleLabel(fit);
        output.fits(fits);
        resultText.clear();
        reportText.clear();
        bestText.clear();
        intervalText.clear();
        chartText.clear();
        bool charting = false;
        try {
            for (const SampleFit& fit : fits) {
                if (worseThanBestSingle(fit)) ++summary.worseThanSingle;
                if (fit.best && !fit.best->proven) {
                    const double gap = fit.best->score - fit.best->bound;
                    if (summary.unproven == 0 || gap > summary.unprovenScore - summary.unprovenBound) {
                        summary.unprovenScore = fit.best->score;
                        summary.unprovenBound = fit.best->bound;
                    }
                    ++summary.unproven;
                    if (fit.best->outOfProgrammes) ++summary.outOfProgrammes;
                }
                if (farAboveBest(fit)) ++summary.farAboveBest;
                if (options.results) results.add(resultText, fit);
                if (report) report->add(reportText, fit);
                if (best) best->add(bestText, fit);
                if (intervals) intervals->add(intervalText, fit);
                if (chart) {
                    charting = true;
                    chart->add(chartText, fit);
                    charting = false;
                }
            }
        } catch (const std::bad_alloc&) {
            const std::string where = linesText(lines, firstLine, lines.lineNumber());
            if (charting) outOfMemory("the chart of the samples up to " + where);
            outOfMemory("the result lines and report rows of " + where);
        }
        if (!resultText.empty()) output.results(resultText);
        // A table's text of the window, after the header it held back until now.
        const auto withHeld = [](std::string& held, std::string& text) {
            if (!held.empty()) {
                text.insert(0, held);
                std::string().swap(held);
            }
            return !text.empty();
        };
        if (report && withHeld(reportHeld, reportText)) output.report(reportText);
        if (best && withHeld(bestHeld, bestText)) output.best(bestText);
        if (intervals && withHeld(intervalHeld, intervalText)) output.intervals(intervalText);
        // The chart's blocks that filled in this window.
        if (!chartText.empty()) output.chartBody(chartText);
        done += static_cast<std::int64_t>(fits.size());
        if (!output.progress(done, lines.bytesRead())) {
            throw Error(ErrorKind::Cancelled, "the run was cancelled");
        }
    }
    if (!reportHeld.empty()) output.report(reportHeld);
    if (best) best->finish(bestHeld);
    if (!bestHeld.empty()) output.best(bestHeld);
    if (!intervalHeld.empty()) output.intervals(intervalHeld);
    if (chart) {
        chartText.clear();
        std::string head;
        try {
            chart->finish(chartText);
            head = chart->head();
        } catch (const std::bad_alloc&) {
            outOfMemory("the chart of " + std::to_string(done) + " samples");
        }
        output.chartBody(chartText);
        output.chartHead(head);
    }
    passNotes(log, output);
    summary.samples = done;
    summary.bestMixtures = wantsBestMixture(settings);
    summary.euclidean = summary.bestMixtures && settings.metric == Metric::Euclidean;
    return summary;
}

std::vector<Message> summaryNotes(const RunSummary& summary) {
    std::vector<Message> notes;
    if (summary.worseThanSingle > 0) {
        notes.push_back(compose("note: for ", std::to_string(summary.worseThanSingle), " of ",
                                std::to_string(summary.samples),
                                " samples the band answer of the result line scores worse than the sample's best "
                                "single population (it follows the band of good mixtures, not the lowest score); ",
                                summary.euclidean
                                    ? compose("the best mixture (", settingRef("best"),
                                              ") is the mixture of each sample nearest by Euclidean distance")
                                : summary.bestMixtures ? compose("the best mixture (", settingRef("best"),
                                                                 ") is the lowest-scoring mixture of each sample")
                                                     : compose(settingRef("best", "FILE"),
                                                               " writes the lowest-scoring mixture of each sample")));
    }
    if (summary.farAboveBest > 0) {
        notes.push_back(compose("note: for ", std::to_string(summary.farAboveBest), " of ",
                                std::to_string(summary.samples),
                                " samples the band answer of the result line scores more than 1.5 times the best "
                                "mixture (",
                                settingRef("best"), "): read the best mixture first"));
    }
    if (summary.euclidean && summary.samples > 0) {
        notes.push_back(compose("note: the best mixtures are the nearest by Euclidean distance (",
                                settingRef("metric", "euclidean"),
                                "): their distance is the lowest of the grid of thousandths, and their score is "
                                "the summed absolute difference of the same mixture, not the lowest score"));
    }
    if (summary.poorFits > 0) {
        notes.push_back(compose("note: ", std::to_string(summary.poorFits), " of ", std::to_string(summary.samples),
                                " samples (first: '", summary.firstPoorFit,
                                "') fit their best mixtures worse than 99 % of the reference's people fit the other "
                                "populations (fit_percentile below 1): their sources are missing something"));
    }
    if (summary.unproven > 0) {
        // The limit that ended the searches: the clock, the count of linear programmes, or both.
        const bool byTime = summary.outOfProgrammes < summary.unproven, byCount = summary.outOfProgrammes > 0;
        const Message limits = byTime && byCount ? compose(settingRef("timelimit"), " or ", settingRef("lplimit"))
                               : byTime          ? compose(settingRef("timelimit"))
                                                 : compose(settingRef("lplimit"));
        notes.push_back(compose("note: for ", std::to_string(summary.unproven), " of ", std::to_string(summary.samples),
                                " samples the search for the best mixture did not finish its proof within ", limits,
                                byCount ? " (the linear programmes a sample's search may solve)" : "",
                                ": their best mixtures are the best found, not proven best (the widest gap: one "
                                "scores ",
                                numberText(summary.unprovenScore), " and no mixture scores below ",
                                numberText(static_cast<float>(summary.unprovenBound)), "); give a larger ", limits,
                                " for proven answers"));
    }
    return notes;
}

Piece samplePiece(std::int64_t samples, std::int64_t index, std::int64_t pieces) {
    // In 128 bits: index * samples may pass 64 bits for absurd piece counts.
    __extension__ using Wide = unsigned __int128;
    const auto bound = [&](std::int64_t i) {
        return static_cast<std::int64_t>(static_cast<Wide>(i) * static_cast<Wide>(samples) / static_cast<Wide>(pieces));
    };
    Piece piece;
    piece.first = bound(index - 1);
    piece.count = bound(index) - piece.first;
    return piece;
}

}  // namespace tesmar
