// The public engine: settings checked, the kernel chosen, the search engine made.
#include "tesmar/engine.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "driver.hpp"
#include "engine_core.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "parallel.hpp"
#include "search.hpp"
#include "system.hpp"
#include "tesmar/error.hpp"

namespace tesmar {
namespace {

constexpr int kMaxThreads = 256;

// The coarse results of one sample are held at once: refuse a search that cannot be.
void checkTripleSearch(const FitSettings& s, int R) {
    // Doubles keep the product below from wrapping: 1000 populations with choosebest 0 give
    // 166,167,000 triples, or about 8 GB at 48 bytes each.
    const double triples = static_cast<double>(tripleCount(s.choosebest, R));
    const double bytes = triples * 48.0;  // a coarse result and its triple, with room
    // The limit on the count applies even where memory would hold more.
    if (triples > 2e9 || beyondMemory(bytes)) {
        char count[64];
        std::snprintf(count, sizeof count, "%.3g", triples);
        throw Error(ErrorKind::Memory, "-choosebest " + std::to_string(s.choosebest) + " over " + std::to_string(R) +
                                           " populations searches " + count +
                                           " triples per sample, more than this machine can hold; use a higher "
                                           "-choosebest or fewer populations");
    }
}

// Also writes to `name` the kernel that was really picked, so the setting "fast" is reported under
// that kernel's own name. The search engine stays bound to `table`, so the caller must pass one
// that outlives it.
std::unique_ptr<SearchEngine> makeSearchEngine(const Reference& table, const FitSettings& s, std::string& name) {
    if (s.kernel == "reference") {
        name = "reference";
        return std::make_unique<ReferenceEngine>(table, s);
    }
    const kernel::Ops* ops = s.kernel == "fast" ? &kernel::best() : kernel::byName(s.kernel.c_str());
    if (!ops) {
        throw Error(ErrorKind::Unsupported, "this CPU cannot run the instruction set that -kernel asks for");
    }
    name = ops->name;
    return std::make_unique<FastEngine>(table, s, *ops);
}

}  // namespace

std::vector<std::string> kernelNames(bool runnableOnly) {
    std::vector<std::string> names;
    for (const kernel::Ops* ops : runnableOnly ? kernel::available() : kernel::all()) names.emplace_back(ops->name);
    return names;
}

int hardwareThreads() {
#ifdef _OPENMP
    return std::max(1, omp_get_num_procs());
#else
    // hardware_concurrency may return 0 when the count is unknown; the maximum turns that into one
    // thread.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
#endif
}

int effectiveThreads(int threads) { return threads > 0 ? threads : hardwareThreads(); }

// A bad step, thread count or reference throws, while choosebest and the three fractions are
// quietly pulled into range: a choosebest of 7 becomes 3. The work is done on a local core and
// core_ is set last, so a throw leaves no half-built engine behind.
Engine::Engine(Reference reference, FitSettings settings) {
    FitSettings& s = settings;
    if (gridStep(s.step) < 1) {
        throw Error(ErrorKind::Settings, "the step gives a grid step below one thousandth; use a step of 0.001 or more");
    }
    if (s.threads < 0 || s.threads > kMaxThreads) {
        throw Error(ErrorKind::Settings, "a thread count must be 1 to 256, or 0 for every core");
    }
    // fitSample takes the first three ranked populations without a further check.
    if (reference.rows < 3) throw Error(ErrorKind::Input, "a reference needs at least 3 populations");
    s.choosebest = std::clamp(s.choosebest, 0, 3);
    s.a1 = clampFraction(s.a1);
    s.a2 = clampFraction(s.a2);
    s.a3 = clampFraction(s.a3);

    auto core = std::make_shared<detail::EngineCore>();
    core->table = std::move(reference);
    core->settings = std::move(settings);
    core->threads = effectiveThreads(core->settings.threads);
    // Must follow the move of the table into the core: the search engine is bound to that object,
    // not to the constructor's argument.
    core->search = makeSearchEngine(core->table, core->settings, core->kernel);
    if (core->settings.combinatorics) checkTripleSearch(core->settings, core->table.rows);
    core_ = std::move(core);
}

const Reference& Engine::reference() const { return core_->table; }
const FitSettings& Engine::settings() const { return core_->settings; }
std::string Engine::kernelName() const { return core_->kernel; }
int Engine::threads() const { return core_->threads; }

}  // namespace tesmar
