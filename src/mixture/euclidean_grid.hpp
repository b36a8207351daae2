// A sample's best mixture by Euclidean distance: the point of the grid of thousandths,
// over the triples the coarse stage visits, whose mixed profile lies nearest the
// sample, proven nearest without scoring every point.
//
// A point's distance is scored in one fixed order: for c ascending, the difference
// d_c = ((B_c kk + C_c kkk) + A_c k) - t_c in single precision (as every score of the
// tool computes it), then sum += d_c * d_c in double precision (each square is exact
// there). Points are ranked by that sum (the square of the distance reported), the
// earlier triple in call order first among equal sums, then the earlier point in walk
// order (j, then nn), as for the summed absolute difference. The ranking is a
// lexicographic minimum, so the order in which the search visits points does not
// change the answer.
//
// The real squared distance of a triple (A, B, C) at shares (x, y, 1 - x - y) is the
// convex quadratic f = |u x + v y + w|^2 with u = A - C, v = B - C, w = C - t. Its
// coefficients come from the inner products of the populations (kept per engine) and
// of the populations with the sample (per sample), in double precision. For any point
// q of a convex piece P of the allowed points, f >= f(q) + grad f(q) . (p - q) over P,
// whose lowest value lies at a corner of P: a lower bound that holds however far q is
// from the optimum. The search takes the triples by that bound, lowest first; a triple
// whose bound cannot beat the best sum so far is dropped. In a triple kept, each row
// of the triangle (one first share) is a segment along which f is a 1-D convex
// quadratic: rows bounded away are skipped, and a row is walked out from its own
// optimum both ways, its points scored exactly while the quadratic allows them to
// beat the best, and left on a side once a point is beyond the best and the quadratic
// rises further out (by convexity, every point beyond it is farther). Every bound
// allows for the rounding of the single-precision differences and of the double
// quadratic (see euclidean_grid.cpp).
#pragma once

#include <optional>
#include <vector>

#include "mixture/allowed.hpp"
#include "mixture/solver.hpp"
#include "tesmar/fit.hpp"
#include "tesmar/input.hpp"

namespace tesmar {

// The sum of the squared single-precision differences of a grid point of a triple, in
// the order above (NaN or +inf where a value or a difference is not finite).
double squaredDistance(const Reference& table, const float* sample, int one, int two, int three, int j, int nn);

// The best mixture by Euclidean distance of at most `sources` (1, 2 or 3; any other
// value counts as 3) populations of a triple, over the family's triples; `allowed` as
// for GridSearch. No value when every distance is NaN. With a penalty above 0
// (FitSettings::penalty), points are ranked by the penalised objective
// (penalisedObjective of the sum, over each population's own sum at its corner): the
// penalty term is linear in the shares, so it joins the quadratic's linear terms and
// every bound holds as it is. With `runnerUp`, the best mixture's runner-up too
// (BestMixture::runnerUp): the first allowed point, in the same order, that names
// another set of populations (those with a share above 0), by a second search with
// the same bounds that leaves out the points naming the best's set (for a triple of
// exactly that set, its inside: only its edges and corners are walked).
class EuclideanGridSearch final : public MixtureSolver {
public:
    // `limits` as for GridSearch.
    EuclideanGridSearch(const Reference& table, int sources, std::vector<char> allowed = {}, double penalty = 0.0,
                        std::vector<ShareLimit> limits = {}, bool runnerUp = false);
    std::optional<BestMixture> solve(const SampleView& sample, const SolveContext& context) const override;
    // The memory the inner products of a table of `rows` populations hold.
    static double bytes(int rows);

private:
    int rows_;
    int sources_;
    std::vector<char> allowed_;
    double penalty_;
    std::vector<ShareLimit> limits_;
    bool runnerUp_;
    std::vector<double> gram_;       // rows * rows inner products of the profiles
    std::vector<double> magnitude_;  // per population: sum of |value| (+inf when one is not finite)
    std::vector<char> nan_;          // per population: a value is NaN
};

// The memory one search holds per triple of the family, at most.
double euclideanGridBytesPerTriple();

}  // namespace tesmar
