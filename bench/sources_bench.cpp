// The best mixture of any number of sources, one sample after another on one thread,
// over a reference sheet and a sample sheet (comma-separated with header lines, as
// make_pca_workload.py writes them). Time the whole program from outside, e.g.
//
//   /usr/bin/time -v build-bench/bench/tesmar_sources_bench REF.csv SAMPLES.csv 4
//
// and divide by the number of samples (start-up and reading included). With
// --stats it prints each sample's answer, simplex solves and subsets looked at. With
// --mip it solves the same problem with GLPK's own branch and cut instead (binary
// variables z_i >= w_i, sum z_i <= N, relative gap 1e-7) and prints each optimum, for
// comparison: the search over subsets was chosen over it on these figures.
//
// usage: tesmar_sources_bench REFERENCE SAMPLES SOURCES|all [--stats | --mip]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "readers.hpp"
#include "reference.hpp"
#include "mixture/subset_lp.hpp"
#include "tesmar/detect.hpp"
#include "tesmar/input.hpp"

#ifdef TESMAR_HAVE_GLPK
#include <glpk.h>

namespace {

// The cardinality-limited problem as one mixed-integer programme: columns w (P), z (P,
// binary), u and v (K each); rows: the K components, sum w = 1, w_i - z_i <= 0, and
// sum z <= N.
double mipOptimum(const tesmar::Reference& table, const float* sample, int N) {
    const int P = table.rows, K = table.cols;
    glp_prob* lp = glp_create_prob();
    glp_set_obj_dir(lp, GLP_MIN);
    glp_add_cols(lp, 2 * P + 2 * K);
    glp_add_rows(lp, K + 1 + P + 1);
    std::vector<int> ia(1), ja(1);
    std::vector<double> ar(1);
    auto add = [&](int r, int c, double v) {
        ia.push_back(r);
        ja.push_back(c);
        ar.push_back(v);
    };
    for (int c = 0; c < K; ++c) {
        glp_set_row_bnds(lp, c + 1, GLP_FX, sample[c], sample[c]);
        for (int i = 0; i < P; ++i)
            if (table.value(c, i) != 0.0f) add(c + 1, i + 1, table.value(c, i));
        add(c + 1, 2 * P + 1 + c, -1.0);
        add(c + 1, 2 * P + K + 1 + c, 1.0);
    }
    glp_set_row_bnds(lp, K + 1, GLP_FX, 1.0, 1.0);
    for (int i = 0; i < P; ++i) {
        add(K + 1, i + 1, 1.0);
        glp_set_row_bnds(lp, K + 2 + i, GLP_UP, 0.0, 0.0);
        add(K + 2 + i, i + 1, 1.0);
        add(K + 2 + i, P + 1 + i, -1.0);
        add(K + 2 + P, P + 1 + i, 1.0);
        glp_set_col_bnds(lp, i + 1, GLP_LO, 0.0, 0.0);
        glp_set_col_kind(lp, P + 1 + i, GLP_BV);
    }
    glp_set_row_bnds(lp, K + 2 + P, GLP_UP, 0.0, N);
    for (int c = 0; c < 2 * K; ++c) {
        glp_set_col_bnds(lp, 2 * P + 1 + c, GLP_LO, 0.0, 0.0);
        glp_set_obj_coef(lp, 2 * P + 1 + c, 1.0);
    }
    glp_load_matrix(lp, static_cast<int>(ia.size()) - 1, ia.data(), ja.data(), ar.data());
    glp_iocp parm;
    glp_init_iocp(&parm);
    parm.msg_lev = GLP_MSG_OFF;
    parm.presolve = GLP_ON;
    parm.mip_gap = 1e-7;
    const int rc = glp_intopt(lp, &parm);
    const double value = rc == 0 && glp_mip_status(lp) == GLP_OPT ? glp_mip_obj_val(lp) : -1.0;
    glp_delete_prob(lp);
    return value;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    using namespace tesmar;
    if (argc < 4) {
        std::fprintf(stderr, "usage: tesmar_sources_bench REFERENCE SAMPLES SOURCES|all [--stats]\n");
        return 2;
    }
    const std::string which = argv[3];
    const int sources = which == "all" ? kAllSources : std::atoi(which.c_str());
    const bool stats = argc > 4 && std::string(argv[4]) == "--stats";
    const bool mip = argc > 4 && std::string(argv[4]) == "--mip";
    try {
        const TableFormat format{",", true};
        InputLog log;
        LineReader shape = LineReader::open(argv[1], "reference file");
        const TableMeasure measured = measureTable(shape, format);
        LineReader refLines = LineReader::open(argv[1], "reference file");
        const int rows = static_cast<int>(measured.rows);
        const int cols = measured.cols;
        const Reference table = readReference(refLines, argv[1], format, rows, cols, log);
        LineReader sampleLines = LineReader::open(argv[2], "sample file");
        SampleReader samples(sampleLines, argv[2], format, cols, log);
        Sample sample;
        long long count = 0, programmes = 0, nodes = 0;
        double checksum = 0.0;
        while (samples.next(sample)) {
            if (mip) {
#ifdef TESMAR_HAVE_GLPK
                const double value = mipOptimum(table, sample.values.data(), sources == kAllSources ? rows : sources);
                std::printf("%s %.9g\n", sample.id.c_str(), value);
                ++count;
                continue;
#else
                std::fprintf(stderr, "tesmar_sources_bench: --mip needs a build with GLPK\n");
                return 2;
#endif
            }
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
