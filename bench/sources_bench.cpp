// The best mixture of any number of sources, one sample after another on one thread,
// over a reference sheet and a sample sheet (comma-separated with header lines, as
// make_pca_workload.py writes them). Time the whole program from outside, e.g.
//
//   /usr/bin/time -v build-bench/bench/tesmar_sources_bench REF.csv SAMPLES.csv 4
//
// and divide by the number of samples (start-up and reading included). With
// --stats it prints each sample's answer, simplex solves and subsets looked at.
//
// usage: tesmar_sources_bench REFERENCE SAMPLES SOURCES|all [--stats]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "sources.hpp"
#include "tesmar/input.hpp"

int main(int argc, char** argv) {
    using namespace tesmar;
    if (argc < 4) {
        std::fprintf(stderr, "usage: tesmar_sources_bench REFERENCE SAMPLES SOURCES|all [--stats]\n");
        return 2;
    }
    const std::string which = argv[3];
    const int sources = which == "all" ? kAllSources : std::atoi(which.c_str());
    const bool stats = argc > 4 && std::string(argv[4]) == "--stats";
    try {
        const TableFormat format{",", true};
        InputLog log;
        LineReader shape = LineReader::open(argv[1], "reference file");
        const TableShape measured = measureTable(shape, format);
        LineReader refLines = LineReader::open(argv[1], "reference file");
        const int rows = static_cast<int>(measured.dataLines);
        const int cols = static_cast<int>(measured.firstValues);
        const Reference table = readReference(refLines, argv[1], format, rows, cols, log);
        LineReader sampleLines = LineReader::open(argv[2], "sample file");
        SampleReader samples(sampleLines, argv[2], format, cols, log);
        Sample sample;
        long long count = 0, programmes = 0, nodes = 0;
        double checksum = 0.0;
        while (samples.next(sample)) {
            SourcesStats s;
            const BestMixture best = bestOfSources(table, sample.values.data(), sources, nullptr, &s);
            ++count;
            programmes += s.linearProgrammes;
            nodes += s.nodes;
            checksum += best.score;
            if (stats) {
                std::printf("%s %.6g lps %lld nodes %lld cuts %lld:", sample.id.c_str(), best.score,
                            static_cast<long long>(s.linearProgrammes), static_cast<long long>(s.nodes),
                            static_cast<long long>(s.cuts));
                for (std::size_t k = 0; k < best.pops.size(); ++k)
                    std::printf(" %s %.3f", table.ids[best.pops[k]].c_str(), best.shares[k]);
                std::printf("\n");
            }
        }
        std::printf(
            "%lld samples, %d populations x %d components, sources %s: %lld simplex solves, %lld subsets, "
            "score sum %.6g\n",
            count, rows, cols, which.c_str(), programmes, nodes, checksum);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tesmar_sources_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
