// A sample's best mixture: the lowest point score of the grid of thousandths over the
// triples the coarse stage visits, found exactly without scoring every point.
//
// The score at real shares (x, y, z) of a triple (A, B, C) is the convex, piecewise
// linear function g = sum over c of |r_c| with r_c = A_c x + B_c y + C_c z - t_c. For
// any u with every |u_c| <= 1, g >= sum over c of u_c r_c, a linear function whose
// lowest value over a polygon lies at one of its corners; so a region of the triangle
// gets a lower bound from a few corner values. The search keeps the best grid point
// found so far (at first the lowest point of the coarse stage) and visits regions,
// lowest bound first: a region whose bound shows it cannot hold a better point is
// dropped, a small one has its points scored exactly, any other is split in four.
// Every bound is moved down by the largest gap that single-precision rounding can open
// between a computed score and the real function, so that it holds for the scores
// themselves; where the data are not finite, the triple's points are scored one by one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mixture/allowed.hpp"
#include "mixture/solver.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// What the search needs of the reference, computed once per engine: every profile in
// double precision, population by population, each population's summed magnitude, and
// (for tables small enough) the summed absolute difference of every pair.
class PopulationNorms {
public:
    PopulationNorms() = default;
    explicit PopulationNorms(const Reference& table);
    // The memory the norms of a table of `rows` populations by `cols` components hold.
    static double bytes(int rows, int cols);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    const double* profile(int p) const { return profiles_.data() + static_cast<std::size_t>(p) * cols_; }
    // Sum over c of |T[c][p]|: +inf or NaN when a value of p is not finite.
    double magnitude(int p) const { return magnitude_[static_cast<std::size_t>(p)]; }
    // Whether a value of p is NaN (every score with p in the triple is then NaN).
    bool holdsNaN(int p) const { return nan_[static_cast<std::size_t>(p)] != 0; }
    // Whether every value of p is finite.
    bool finite(int p) const { return magnitude(p) < kInfinity; }
    // Sum over c of |T[c][p] - T[c][q]|, rounded up a little.
    double distance(int p, int q) const;

private:
    static constexpr double kInfinity = 1.0e300;
    int rows_ = 0;
    int cols_ = 0;
    std::vector<double> profiles_;
    std::vector<double> magnitude_;
    std::vector<double> distance_;  // rows * rows, or empty: computed when asked
    std::vector<char> nan_;
};

// The memory the search may hold per triple of the family, at most.
double gridSearchBytesPerTriple();

// The best mixture of one sample with at most `sources` populations of a triple (1, 2,
// or 3; any other value counts as 3) over the family's triples, given the coarse
// stage's results for them (each triple's `lowest` is used when the engine records
// it). No value when every score is NaN. The reference's norms are computed once, when
// the solver is made. With `runnerUp`, the best mixture's runner-up too
// (BestMixture::runnerUp: the first allowed point of another set of populations, by a
// second search). With a penalty above 0 (FitSettings::penalty), the point with the
// lowest penalised objective (penalisedObjective, over aloneScores), found the same way:
// the penalty term is linear in the shares, so every bound adds its lowest value over
// the region's corners.
class GridSearch final : public MixtureSolver {
public:
    // `allowed`: a flag per population that may take a share (allowedPopulations), or
    // empty for every population.
    // `limits`: bounds on the shares (shareLimits) that every point counted must meet;
    // the lower bounds hold over any part of a triple, so they stay valid.
    GridSearch(const Reference& table, int sources, std::vector<char> allowed = {}, bool runnerUp = true,
               double penalty = 0.0, std::vector<ShareLimit> limits = {});
    std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const override;

private:
    PopulationNorms norms_;
    int sources_;
    std::vector<char> allowed_;
    bool runnerUp_;
    double penalty_;
    std::vector<ShareLimit> limits_;
};

}  // namespace tesmar
