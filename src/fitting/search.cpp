/*
 * Scores mixtures of three populations over a grid of share triples and reduces the scores to one
 * fit or one lowest point. The two searches differ in their candidates: one keeps the local minima
 * met along the walk, the other takes each grid point. Both hand averageBand one list of scores to
 * sort and another kept in walk order beside the shares. Walk order is part of the result, since
 * minima come from comparing successive points and single-precision sums depend on the order of
 * their terms.
 */
#include "search.hpp"
#include "grid.hpp"

#include <algorithm>
#include <cmath>

namespace tesmar {

// The product is truncated, not rounded: 0.05f is stored slightly above 0.05 and gives 50, while
// 0.01f is stored slightly below 0.01 and gives 9.
int gridStep(float step) {
    const double thousandths = static_cast<double>(step) * 1000.0;
    if (!(thousandths >= 1.0)) return 0;  // also catches NaN
    // Keeps the cast below within int range; a step of 1001 passes 1000 at once, so the walk
    // visits only (0, 0).
    if (thousandths >= 1001.0) return 1001;
    return static_cast<int>(thousandths);
}

Grid::Grid(int step) : intstep(step), m(1000 / step) {
    // Rows shrink by one point each, from m + 1 down to 1: for a step of 50, m is 20 and 21 * 22 /
    // 2 = 231.
    points = static_cast<std::size_t>(m + 1) * static_cast<std::size_t>(m + 2) / 2;
}

float pointScore(const Reference& table, const float* sample, int one, int two, int three, float k, float kk,
                 float kkk) {
    float total = 0.0f;
    for (int c = 0; c < table.cols; ++c) {
        float d = pointDifference(table, sample, c, one, two, three, k, kk, kkk);
        // A NaN fails this test and carries into the total, so one NaN component makes the whole
        // score NaN.
        if (d < 0) d = -d;
        total = total + d;
    }
    return total;
}

double differenceLength(const std::vector<float>& differences) {
    double sum = 0.0;
    for (const float d : differences) sum += static_cast<double>(d) * static_cast<double>(d);
    return std::sqrt(sum);
}

namespace {

// The band over the sorted candidate scores and the average of the candidates whose
// score is at or below the first score beyond the band. `Mins` holds every candidate
// score `copies` times.
Fit averageBand(std::vector<float>& Mins, const std::vector<float>& Mins2, const std::vector<float>& minP1,
                const std::vector<float>& minP2, const std::vector<float>& minP3, float consider_limit) {
    std::sort(Mins.begin(), Mins.end(), nanLastLess);
    const float lowest = Mins.front();
    const float delta = Mins.back() - lowest;
    // With scores 10, 11, 13, 30 and a fraction of 0.1 the limit is 12: two scores lie in the
    // band, the threshold becomes 13, and three candidates are averaged. A NaN score sorts last
    // and makes the limit NaN, so the band is empty and only candidates equal to the lowest score
    // are averaged.
    const float limit = delta * consider_limit + lowest;

    Fit fit;
    fit.found = true;
    std::size_t fractPcount = 0;
    while (fractPcount < Mins.size() && Mins[fractPcount] <= limit) ++fractPcount;
    fit.bandCount = static_cast<int>(fractPcount);
    // Copies cancel out here, as they are in both the count and the size, but they stay in
    // bandCount.
    fit.bandPercent = (static_cast<float>(fit.bandCount) / static_cast<float>(Mins.size())) * 100;

    const bool cutOff = fractPcount < Mins.size();
    const float threshold = cutOff ? Mins[fractPcount] : 0.0f;
    float sumScore = 0.0f, sumP1 = 0.0f, sumP2 = 0.0f, sumP3 = 0.0f;
    int count = 0;
    for (std::size_t e = 0; e < Mins2.size(); ++e) {
        if (!cutOff || Mins2[e] <= threshold) {
            sumScore = sumScore + Mins2[e];
            sumP1 = sumP1 + minP1[e];
            sumP2 = sumP2 + minP2[e];
            sumP3 = sumP3 + minP3[e];
            ++count;
        }
    }
    const float n = static_cast<float>(count);
    fit.score = sumScore / n;
    fit.shares[0] = sumP1 / n;
    fit.shares[1] = sumP2 / n;
    fit.shares[2] = sumP3 / n;
    return fit;
}

}  // namespace

Fit combMatrix(const Reference& table, const float* sample, int one, int two, int three, float step,
               float consider_limit) {
    consider_limit = clampFraction(consider_limit);
    const int intstep = gridStep(step);

    std::vector<float> Mins, Mins2, minP1, minP2, minP3;
    float totold = 0.0f, slope = 0.0f, oldslope = 0.0f;
    int count = 0;
    float k = 0.0f, kk = 0.0f, kkk = 0.0f;
    // Captures the shares by reference, so a call stores whatever the walk has last assigned to
    // them.
    auto record = [&](float score) {
        Mins.push_back(score);
        Mins2.push_back(score);
        minP1.push_back(k);
        minP2.push_back(kk);
        minP3.push_back(kkk);
    };

    walkGrid(intstep, [&](int j, int nn) {
        const int nnn = 1000 - j - nn;
        k = share(j);
        kk = share(nn);
        kkk = share(nnn);
        const float S = pointScore(table, sample, one, two, three, k, kk, kkk);
        // At the first point totold is still 0, so slope is the score itself, not a change. Hence
        // the first point has its own test at count 1, and the fall-then-rise test starts at count
        // 2.
        slope = S - totold;
        // The score recorded is the previous point's (the local minimum); the shares
        // are the current point's, one step past the minimum.
        if (count == 1 && slope > 0) record(totold);
        if (count >= 2 && slope > 0 && oldslope < 0) record(totold);
        totold = S;
        oldslope = slope;
        ++count;
    });
    // A walk that ends falling records its last point with its own shares.
    if (slope < 0) record(totold);

    // Happens, for example, on a one-point grid, where slope is the score minus 0 and so never
    // negative. averageBand needs at least one score.
    if (Mins.empty()) {
        Fit none;
        none.score = none.shares[0] = none.shares[1] = none.shares[2] = -1.0f;
        none.found = false;
        return none;
    }
    return averageBand(Mins, Mins2, minP1, minP2, minP3, consider_limit);
}

LowestPoint lowestPoint(const Reference& table, const float* sample, int one, int two, int three, int intstep) {
    LowestPoint best;
    walkGrid(intstep, [&](int j, int nn) {
        const float k = share(j), kk = share(nn), kkk = share(1000 - j - nn);
        const float S = pointScore(table, sample, one, two, three, k, kk, kkk);
        // Without S == S a NaN at the first point would be kept for good, since no score compares
        // below it.
        if (S == S && (!best.found || S < best.score)) best = LowestPoint{true, S, k, kk, kkk};
    });
    return best;
}

Fit combMatrix_finetuning(const Reference& table, const float* sample, int one, int two, int three, float step,
                          float consider_limit) {
    consider_limit = clampFraction(consider_limit);
    const int intstep = gridStep(step);

    std::vector<float> Mins, Mins2, minP1, minP2, minP3;
    walkGrid(intstep, [&](int j, int nn) {
        const int nnn = 1000 - j - nn;
        const float k = share(j), kk = share(nn), kkk = share(nnn);
        const float S = pointScore(table, sample, one, two, three, k, kk, kkk);
        // Every score counts twice in the band count.
        Mins.push_back(S);
        // Mins2 gets the score once, so the averages are not weighted twice: 231 points give 462
        // entries in Mins.
        Mins.push_back(S);
        Mins2.push_back(S);
        minP1.push_back(k);
        minP2.push_back(kk);
        minP3.push_back(kkk);
    });
    return averageBand(Mins, Mins2, minP1, minP2, minP3, consider_limit);
}

}  // namespace tesmar
