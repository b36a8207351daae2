// Micro-benchmarks of the search kernel: the scalar reference side by side with the
// fast kernel for every instruction set this CPU offers.
//
// The rate counter `pts*comp/s` is grid points x components scored per second (for
// the several-sample kernels, per sample), so that the scalar and the vectorised
// paths, and tables of different widths, compare directly.
//
//   build-bench/bench/tesmar_kernel_bench --benchmark_counters_tabular=true
//   build-bench/bench/tesmar_kernel_bench --benchmark_filter='/36$'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "windows.hpp"
#include "grid.hpp"
#include "driver.hpp"
#include "fast_engine.hpp"
#include "kernel.hpp"
#include "search.hpp"
#include "tesmar/input.hpp"

namespace {

using namespace tesmar;

constexpr float kCoarseStep = 0.05f;  // 231 grid points
constexpr float kBand = 0.1f;         // the default a1 / a3
const int kWidths[] = {12, 36};       // populations = components

// A deterministic square table of percentages, its populations' profiles
// (population-major, as the kernel reads them) and a few samples mixed from it.
struct Workload {
    Reference table;
    std::vector<std::vector<float>> profiles;  // profiles[i][c]
    std::vector<std::vector<float>> samples;   // samples[s][c]

    explicit Workload(int R, int nsamples = 4) {
        std::mt19937 rng(12345u + static_cast<unsigned>(R));
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        table.rows = R;
        table.cols = R;
        table.values.assign(static_cast<std::size_t>(R) * R, 0.0f);
        profiles.assign(R, std::vector<float>(R));
        for (int i = 0; i < R; ++i) {
            std::vector<float> w(R);
            float total = 0.0f;
            for (int c = 0; c < R; ++c) {
                w[c] = u(rng) * u(rng) * u(rng) + (c == i ? 4.0f : 0.0f);
                total += w[c];
            }
            for (int c = 0; c < R; ++c) {
                const float v = static_cast<float>(static_cast<int>(10000.0f * w[c] / total)) / 100.0f;
                table.values[static_cast<std::size_t>(c) * R + i] = v;
                profiles[i][c] = v;
            }
            table.ids.push_back("Pop" + std::to_string(i + 1));
        }
        for (int s = 0; s < nsamples; ++s) {
            std::vector<float> t(R, 0.0f);
            const int a = (3 * s + 1) % R, b = (5 * s + 2) % R, c3 = (7 * s + 4) % R;
            for (int c = 0; c < R; ++c)
                t[c] = 0.5f * profiles[a][c] + 0.3f * profiles[b][c] + 0.2f * profiles[c3][c] + 0.3f * u(rng);
            samples.push_back(std::move(t));
        }
    }
    const float* sample(int s = 0) const { return samples[static_cast<std::size_t>(s)].data(); }
    const float* profile(int i) const { return profiles[static_cast<std::size_t>(i)].data(); }
};

const Workload& workload(int R) {
    static const Workload w12(12), w36(36);
    return R == 12 ? w12 : w36;
}

void setRate(benchmark::State& state, double pointsTimesComponentsPerIteration) {
    state.counters["pts*comp/s"] = benchmark::Counter(
        pointsTimesComponentsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

std::size_t familySize0(int R) { return static_cast<std::size_t>(R) * (R - 1) * (R - 2) / 6; }

// ---- scalar reference ----------------------------------------------------------

// The point score over the whole coarse grid, one scalar call per point (the shares
// precomputed, as the kernel gets them).
void ScalarPointScoreGrid(benchmark::State& state, int R) {
    const Workload& w = workload(R);
    const GridArrays g(gridStep(kCoarseStep), 1);
    for (auto _ : state) {
        float acc = 0.0f;
        for (std::size_t p = 0; p < g.n; ++p)
            acc += pointScore(w.table, w.sample(), 0, 1, 2, g.k[p], g.kk[p], g.kkk[p]);
        benchmark::DoNotOptimize(acc);
    }
    setRate(state, static_cast<double>(g.n) * R);
}

// One scalar search of one triple (combMatrix or combMatrix_finetuning) at `step`; the
// search is a template argument, so that the loop calls it directly.
using ScalarSearch = Fit (*)(const Reference&, const float*, int, int, int, float, float);
template <ScalarSearch search>
void ScalarTripleSearch(benchmark::State& state, int R, float step) {
    const Workload& w = workload(R);
    const Grid g(gridStep(step));
    for (auto _ : state) {
        Fit f = search(w.table, w.sample(), 0, 1, 2, step, kBand);
        benchmark::DoNotOptimize(f);
    }
    setRate(state, static_cast<double>(g.points) * R);
}

// The whole scalar coarse search of one triple: walk, minima, sort, band, averages.
void ScalarCombMatrix(benchmark::State& state, int R) { ScalarTripleSearch<combMatrix>(state, R, kCoarseStep); }

// The search settings of the benchmarks: the grid step, the default band fractions.
FitSettings searchSettings(float step) {
    FitSettings s;
    s.step = step;
    s.a1 = kBand;
    s.a3 = kBand;
    return s;
}

// The scalar coarse stage of one sample over every triple (choosebest 0).
void ScalarCoarseStage(benchmark::State& state, int R) {
    const Workload& w = workload(R);
    const Grid g(gridStep(kCoarseStep));
    const int best[3] = {0, 1, 2};
    const TripleFamily family(0, R, best);
    const ReferenceEngine engine(w.table, searchSettings(kCoarseStep));
    std::vector<CoarseFit> out;
    for (auto _ : state) {
        engine.coarseStage(w.sample(), family, out, 1);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, static_cast<double>(familySize0(R)) * g.points * R);
}

// The scalar fine search of one triple.
void ScalarFine(benchmark::State& state, int R, float step) {
    ScalarTripleSearch<combMatrix_finetuning>(state, R, step);
}

// ---- fast kernel -----------------------------------------------------------------

void KernelScoresTriple(benchmark::State& state, const kernel::Ops* ops, int R) {
    const Workload& w = workload(R);
    const GridArrays g(gridStep(kCoarseStep), ops->width);
    std::vector<float> S(g.npad);
    for (auto _ : state) {
        ops->scoresTriple(w.profile(0), w.profile(1), w.profile(2), w.sample(), static_cast<std::size_t>(R), g.k.data(),
                          g.kk.data(), g.kkk.data(), g.npad, S.data());
        benchmark::DoNotOptimize(S.data());
        benchmark::ClobberMemory();
    }
    setRate(state, static_cast<double>(g.n) * R);
}

// The pair terms of one pair (second and third populations), then the scores of
// `firsts` first populations against `samples` samples from them, as the coarse stage
// of choosebest 0 does: `firsts` is the mean number of first populations per pair,
// (R - 2) / 3. The rate counts every sample's points.
void KernelPairScores(benchmark::State& state, const kernel::Ops* ops, int R, int samples) {
    const Workload& w = workload(R);
    const GridArrays g(gridStep(kCoarseStep), ops->width);
    const std::size_t cols = static_cast<std::size_t>(R);
    const int firsts = (R - 2) / 3 > 0 ? (R - 2) / 3 : 1;
    std::vector<float> X(cols * g.npad), S(g.npad * static_cast<std::size_t>(samples));
    std::vector<const float*> t(samples);
    std::vector<float*> out(samples);
    for (int s = 0; s < samples; ++s) {
        t[s] = w.sample(s);
        out[s] = S.data() + static_cast<std::size_t>(s) * g.npad;
    }
    for (auto _ : state) {
        ops->pairTerms(w.profile(R - 2), w.profile(R - 1), cols, g.kk.data(), g.kkk.data(), g.npad, X.data());
        for (int p = 0; p < firsts; ++p)
            ops->scoresFromPair(X.data(), w.profile(p), t.data(), static_cast<std::size_t>(samples), cols, g.k.data(),
                                g.npad, out.data());
        benchmark::DoNotOptimize(S.data());
        benchmark::ClobberMemory();
    }
    state.counters["firsts"] = firsts;
    setRate(state, static_cast<double>(g.n) * R * firsts * samples);
}

// The whole coarse stage of one sample over every triple (choosebest 0).
void FastCoarseStage(benchmark::State& state, const kernel::Ops* ops, int R, int threads) {
    const Workload& w = workload(R);
    const FastEngine engine(w.table, searchSettings(kCoarseStep), *ops);
    const Grid g(gridStep(kCoarseStep));
    const int best[3] = {0, 1, 2};
    const TripleFamily family(0, R, best);
    std::vector<CoarseFit> out;
    for (auto _ : state) {
        engine.coarseStage(w.sample(), family, out, threads);
        benchmark::DoNotOptimize(out.data());
    }
    setRate(state, static_cast<double>(familySize0(R)) * g.points * R);
}

void FastFine(benchmark::State& state, const kernel::Ops* ops, int R, float step) {
    const Workload& w = workload(R);
    const FastEngine engine(w.table, searchSettings(step), *ops);
    const Grid g(gridStep(step));
    for (auto _ : state) {
        Fit f = engine.fineSearch(w.sample(), 0, 1, 2);
        benchmark::DoNotOptimize(f);
    }
    setRate(state, static_cast<double>(g.points) * R);
}

// ---- sanity: a benchmark of a wrong kernel is worthless ------------------------

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameFit(const Fit& a, const Fit& b) {
    return sameBits(a.score, b.score) && sameBits(a.shares[0], b.shares[0]) && sameBits(a.shares[1], b.shares[1]) &&
           sameBits(a.shares[2], b.shares[2]) && sameBits(a.bandPercent, b.bandPercent) && a.bandCount == b.bandCount;
}

// Checks that the kernel's scores and the engine's fine fits equal the scalar
// reference's bit for bit on the benchmark tables; prints what differs.
bool checkAgainstReference(const kernel::Ops& ops) {
    bool ok = true;
    for (int R : kWidths) {
        const Workload& w = workload(R);
        const GridArrays g(gridStep(kCoarseStep), ops.width);
        std::vector<float> S(g.npad);
        ops.scoresTriple(w.profile(0), w.profile(1), w.profile(2), w.sample(), static_cast<std::size_t>(R), g.k.data(),
                         g.kk.data(), g.kkk.data(), g.npad, S.data());
        for (std::size_t p = 0; p < g.n; ++p) {
            if (!sameBits(S[p], pointScore(w.table, w.sample(), 0, 1, 2, g.k[p], g.kk[p], g.kkk[p]))) {
                std::fprintf(stderr, "MISMATCH: %s scoresTriple, R=%d, point %zu\n", ops.name, R, p);
                ok = false;
                break;
            }
        }
        for (float step : {0.05f, 0.001f}) {
            const FastEngine engine(w.table, searchSettings(step), ops);
            if (!sameFit(engine.fineSearch(w.sample(), 0, 1, 2),
                         combMatrix_finetuning(w.table, w.sample(), 0, 1, 2, step, kBand))) {
                std::fprintf(stderr, "MISMATCH: %s fine search, R=%d, step %g\n", ops.name, R, step);
                ok = false;
            }
        }
    }
    return ok;
}

std::string name(const char* what, const char* isa, int R, const char* extra = nullptr) {
    std::string s = std::string(what) + "/" + isa;
    if (extra) s += std::string("/") + extra;
    return s + "/" + std::to_string(R);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const std::vector<const kernel::Ops*> sets = kernel::available();
    std::string available;
    for (const kernel::Ops* ops : sets) available += std::string(available.empty() ? "" : ", ") + ops->name;
    benchmark::AddCustomContext("instruction sets", available);
    benchmark::AddCustomContext("best instruction set", kernel::best().name);
    benchmark::AddCustomContext("rate", "pts*comp/s = grid points x components (x samples) per second");

    bool ok = true;
    for (const kernel::Ops* ops : sets) ok = checkAgainstReference(*ops) && ok;
    if (!ok) {
        std::fprintf(stderr, "the fast kernel does not match the scalar reference; not benchmarking it\n");
        return 2;
    }

    const int cores = static_cast<int>(std::thread::hardware_concurrency());

    // Grouped by measurement, scalar first, then each instruction set, so that the
    // rates of one measurement stand one under the other.
    for (int R : kWidths) {
        benchmark::RegisterBenchmark(name("PointScoreGrid", "scalar", R).c_str(), ScalarPointScoreGrid, R);
        for (const kernel::Ops* ops : sets)
            benchmark::RegisterBenchmark(name("ScoresTriple", ops->name, R).c_str(), KernelScoresTriple, ops, R);
    }
    for (int R : kWidths) {
        for (int samples : {1, 4}) {
            const std::string extra = std::to_string(samples) + "samples";
            for (const kernel::Ops* ops : sets)
                benchmark::RegisterBenchmark(name("PairTermsScoresFromPair", ops->name, R, extra.c_str()).c_str(),
                                             KernelPairScores, ops, R, samples);
        }
    }
    for (int R : kWidths) {
        benchmark::RegisterBenchmark(name("CombMatrix", "scalar", R).c_str(), ScalarCombMatrix, R);
    }
    for (int R : kWidths) {
        benchmark::RegisterBenchmark(name("CoarseStage", "scalar", R, "1thread").c_str(), ScalarCoarseStage, R)
            ->Unit(benchmark::kMillisecond);
        for (const kernel::Ops* ops : sets)
            benchmark::RegisterBenchmark(name("CoarseStage", ops->name, R, "1thread").c_str(), FastCoarseStage, ops, R,
                                         1)
                ->Unit(benchmark::kMillisecond);
        if (cores > 1) {
            const std::string all = std::to_string(cores) + "threads";
            const kernel::Ops* ops = &kernel::best();
            benchmark::RegisterBenchmark(name("CoarseStage", ops->name, R, all.c_str()).c_str(), FastCoarseStage, ops,
                                         R, cores)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    for (float step : {0.05f, 0.001f}) {
        const char* st = step > 0.01f ? "step0.05" : "step0.001";
        for (int R : kWidths) {
            auto* b = benchmark::RegisterBenchmark(name("FineSearch", "scalar", R, st).c_str(), ScalarFine, R, step);
            if (step < 0.01f) b->Unit(benchmark::kMillisecond);
            for (const kernel::Ops* ops : sets) {
                auto* f =
                    benchmark::RegisterBenchmark(name("FineSearch", ops->name, R, st).c_str(), FastFine, ops, R, step);
                if (step < 0.01f) f->Unit(benchmark::kMillisecond);
            }
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
