// The public engine: settings checked, the kernel chosen, the search engine made.
#include "engine.hpp"

#include <algorithm>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

#include "driver.hpp"
#include "engine_core.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "mixture/allowed.hpp"
#include "mixture/solver.hpp"
#include "mixture/subset_lp.hpp"
#include "parallel.hpp"
#include "search.hpp"
#include "system.hpp"
#include "tesmar/error.hpp"
#include "tesmar/options.hpp"
#include "grid.hpp"

namespace tesmar {
namespace {

// A reference built by hand must hold what its sizes say.
void checkReference(const Reference& r) {
    // The two size checks come first because later steps rely on them: a triple needs three
    // different populations, and the casts to std::size_t below need counts that are not negative.
    if (r.rows < 3) throw Error(ErrorKind::Input, "a reference needs at least 3 populations");
    if (r.cols < 1) throw Error(ErrorKind::Input, "a reference needs at least 1 component");
    if (r.ids.size() != static_cast<std::size_t>(r.rows)) {
        throw Error(ErrorKind::Input, "a reference of " + std::to_string(r.rows) + " populations has " +
                                          std::to_string(r.ids.size()) + " names");
    }
    // The product is taken in std::size_t, so a large table cannot overflow int: 70,000 by 40,000
    // is 2.8e9 cells, more than a 32-bit int holds.
    const std::size_t cells = static_cast<std::size_t>(r.rows) * static_cast<std::size_t>(r.cols);
    if (r.values.size() != cells) {
        throw Error(ErrorKind::Input, "a reference of " + std::to_string(r.rows) + " populations by " +
                                          std::to_string(r.cols) + " components needs " + std::to_string(cells) +
                                          " values, not " + std::to_string(r.values.size()));
    }
}

// The coarse results of one sample are held at once: refuse a search that cannot be.
void checkTripleSearch(const FitSettings& s, int R, int threads) {
    // The count is held as a double, so that multiplying it by the bytes per triple cannot
    // overflow. With every triple of 100 populations searched, that is 161,700 triples and about
    // 5.2 million bytes.
    const double triples = static_cast<double>(tripleCount(s.choosebest, R));
    const double bytes = triples * 32.0;  // a coarse result and a candidate score per triple
    // The fixed limit applies however much memory the machine has; at 32 bytes each, 2e9 triples
    // would take 64e9 bytes.
    if (triples > 2e9 || beyondMemory(bytes)) {
        char count[64];
        std::snprintf(count, sizeof count, "%.3g", triples);
        throw Error(ErrorKind::Memory,
                    compose("out of memory: ", settingRef("choosebest", std::to_string(s.choosebest)), " over ",
                            std::to_string(R), " populations searches ", count, " triples per sample (",
                            memoryText(bytes), "), more than this machine can hold; use a higher ",
                            settingRef("choosebest"), threads > 1 ? ", fewer threads" : "", " or fewer populations"));
    }
}

// Both memory errors of the Engine constructor use this wording: the estimate that is too large
// and the allocation that fails.
std::string engineWhat(const Reference& table, int intstep, std::size_t points) {
    return "the search engine for " + std::to_string(table.rows) + " populations by " + std::to_string(table.cols) +
           " components over a grid of " + std::to_string(points) + " points (step " + std::to_string(intstep) +
           " thousandths)";
}

// The fast engine holds the table again in its own layout, the grid in walk order,
// and per thread the scores of a walk and its records. For the best mixture, either
// engine holds what its solver keeps of the table.
double engineBytes(const Reference& table, const FitSettings& s, std::size_t points, int threads) {
    // The sum is done in doubles, so an enormous request gives a large estimate instead of a
    // wrapped one.
    const double cells = static_cast<double>(table.rows) * static_cast<double>(table.cols);
    double bytes = 0.0;
    if (s.combinatorics) bytes += mixtureSolverTableBytes(table, s);
    if (s.kernel == "reference") return bytes;
    // The 64 extra points leave room for the grid's padding to whole vectors.
    const double grid = static_cast<double>(points) + 64;
    // Three grids are shared (the shares k, kk and kkk) and three belong to each thread (scores,
    // record scores, and record points, whose 32-bit entries are as large as a float). With 1,000
    // cells, 5,000 points and 8 threads: (1,000 + 15,192 + 121,536) * 4 = 550,912 bytes.
    return bytes + (cells + 3 * grid + static_cast<double>(threads) * 3 * grid) * sizeof(float);
}

}  // namespace

// Starts the worker threads now, before any output is touched: an OpenMP runtime
// that cannot start a thread ends the process, so threads of our own find out first
// whether there is memory for their stacks.
void startThreads(int threads) {
#ifdef _OPENMP
    if (threads <= 1) return;
    std::vector<std::thread> probe;
    try {
        // Reserving first means that no thread is running yet if this allocation fails, and that
        // the vector does not grow while threads are being added.
        probe.reserve(static_cast<std::size_t>(threads - 1));
        // The calling thread counts as one, so 8 threads need 7 more.
        for (int i = 1; i < threads; ++i) probe.emplace_back([] {});
    } catch (const std::system_error&) {
        // Destroying a std::thread that is still joinable ends the process, so those already
        // started are joined before the error leaves.
        for (std::thread& t : probe) t.join();
        throw Error(ErrorKind::Memory, "out of memory: cannot start " + std::to_string(threads) +
                                           " threads (their stacks do not fit); use fewer threads");
    } catch (const std::bad_alloc&) {
        for (std::thread& t : probe) t.join();
        throw Error(ErrorKind::Memory, "out of memory: cannot start " + std::to_string(threads) + " threads");
    }
    // The probes are joined, which releases their stacks, before the empty region makes the OpenMP
    // runtime start its own threads.
    for (std::thread& t : probe) t.join();
    TESMAR_OMP(parallel num_threads(threads)){}
#else
    (void)threads;
#endif
}

namespace {

// Sets `name` to the kernel actually picked, which for "fast" is the name of the best instruction
// set. The engine keeps a reference to `table`, so the caller must pass a table that outlives it.
std::unique_ptr<SearchEngine> makeSearchEngine(const Reference& table, const FitSettings& s, std::string& name) {
    if (s.kernel == "reference") {
        name = "reference";
        return std::make_unique<ReferenceEngine>(table, s);
    }
    // Unknown names are refused before the lookup, so a null `ops` below can only mean a known
    // instruction set that cannot run here.
    refuseUnknownKernel(s.kernel);
    const kernel::Ops* ops = s.kernel == "fast" ? &kernel::best() : kernel::byName(s.kernel.c_str());
    if (!ops) {
        throw Error(ErrorKind::Unsupported,
                    compose("this CPU cannot run the instruction set that ", settingRef("kernel"), " asks for"));
    }
    name = ops->name;
    return std::make_unique<FastEngine>(table, s, *ops);
}

}  // namespace

void refuseUnknownKernel(const std::string& name) {
    // The comparison is with every instruction set built in, runnable or not, so that a known one
    // this CPU lacks gets its own error in makeSearchEngine.
    const std::vector<std::string> known = kernelNames(false);
    if (name == "fast" || name == "reference" || std::find(known.begin(), known.end(), name) != known.end()) return;
    std::string list = "fast, reference";
    // The last name is joined with "or": two names A and B give "fast, reference, A or B".
    for (std::size_t i = 0; i < known.size(); ++i) list += (i + 1 == known.size() ? " or " : ", ") + known[i];
    throw Error(ErrorKind::Settings, compose(settingRef("kernel"), " '", name, "' is unknown; use ", list));
}

std::vector<std::string> kernelNames(bool runnableOnly) {
    std::vector<std::string> names;
    for (const kernel::Ops* ops : runnableOnly ? kernel::available() : kernel::all()) names.emplace_back(ops->name);
    return names;
}

int hardwareThreads() {
#ifdef _OPENMP
    return std::max(1, omp_get_num_procs());
#else
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
#endif
}

int effectiveThreads(int threads) { return threads > 0 ? threads : hardwareThreads(); }

// Settings and sizes are checked before anything large is allocated, and `core_` is set last, so a
// throw at any step leaves no half-made engine. `s` is another name for `settings`: the clamped
// values written through it are the ones moved into the core.
Engine::Engine(Reference reference, FitSettings settings) {
    FitSettings& s = settings;
    if (gridStep(s.step) < 1) {
        throw Error(ErrorKind::Settings,
                    "the step gives a grid step below one thousandth; use a step of 0.001 or more");
    }
    if (gridStep(s.step) > 1000) {
        throw Error(ErrorKind::Settings, "the step is more than the whole mixture; use a step of 0.001 to 1");
    }
    // Only a NaN differs from itself. It is refused here because, unlike a fraction outside the
    // range, it has no nearest valid value to be clamped to.
    if (s.a1 != s.a1 || s.a2 != s.a2 || s.a3 != s.a3) {
        throw Error(ErrorKind::Settings, "a band fraction is not a number; give fractions from 0 to 1");
    }
    // This must come before the checks on sources and allowed populations, which rely on the
    // table's sizes and names.
    checkReference(reference);
    // kAllSources is a marker and not a count, so it is exempt from both the lower and the upper
    // bound.
    if (s.sources != kAllSources && s.sources < 1) {
        throw Error(ErrorKind::Settings, compose(settingRef("sources"), " '", std::to_string(s.sources),
                                                 "' is not a number of sources; give 1 or more, or all"));
    }
    if (s.sources != kAllSources && s.sources > reference.rows) {
        throw Error(ErrorKind::Settings,
                    compose(settingRef("sources"), " '", std::to_string(s.sources), "' is more than the ",
                            std::to_string(reference.rows), " populations of the reference; give at most ",
                            std::to_string(reference.rows), ", or all"));
    }
    allowedPopulations(reference, s);  // refuses names that are no population's
    // The nearest mixture by Euclidean distance needs no linear programmes.
    if (needsLinearProgrammes(s.sources) && s.metric != Metric::Euclidean) requireSourcesSolver();
    if (s.threads < 0 || s.threads > kMaxThreads) {
        throw Error(ErrorKind::Settings,
                    "a thread count must be 1 to " + std::to_string(kMaxThreads) + ", or 0 for every core");
    }
    s.choosebest = choosebestLevel(s.choosebest);
    s.a1 = clampFraction(s.a1);
    s.a2 = clampFraction(s.a2);
    s.a3 = clampFraction(s.a3);

    const int intstep = gridStep(s.step);
    // This Grid is a temporary, made only to learn the number of points for the memory estimate.
    const std::size_t points = Grid(intstep).points;
    const int threads = effectiveThreads(s.threads);
    const double bytes = engineBytes(reference, s, points, threads);
    if (beyondMemory(bytes)) {
        throw Error(ErrorKind::Memory, "out of memory: " + engineWhat(reference, intstep, points) + " needs " +
                                           memoryText(bytes) + ", more than this machine can hold");
    }
    auto core = std::make_shared<detail::EngineCore>();
    try {
        // The table moves to its final place before the search engine is made, because the engine
        // binds to `core->table` by reference. From here on `reference` and `settings` are moved
        // from, so the code below reads the core's members.
        core->table = std::move(reference);
        core->settings = std::move(settings);
        core->threads = threads;
        core->search = makeSearchEngine(core->table, core->settings, core->kernel);
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::Memory,
                    "out of memory: " + engineWhat(core->table, intstep, points) + " does not fit in memory");
    }
    startThreads(threads);
    // Without combinatorics no triples are searched, so their number does not matter.
    if (core->settings.combinatorics) checkTripleSearch(core->settings, core->table.rows, threads);
    core_ = std::move(core);
}

const Reference& Engine::reference() const { return core_->table; }
const FitSettings& Engine::settings() const { return core_->settings; }
std::string Engine::kernelName() const { return core_->kernel; }
int Engine::threads() const { return core_->threads; }

}  // namespace tesmar
