#!/usr/bin/env python3
"""The nearest mixture (Euclidean distance) of any number of sources, checked against an
exhaustive search.

usage: nearest_check.py NEAREST_CHECK_PROGRAM

For small sheets (5 to 8 populations) this solves, for every subset of the allowed
populations, the least-squares problem with the sum-to-one constraint through its
optimality conditions (a linear system in numpy), keeps the subsets whose shares are
all positive, and takes for every number of sources N the lowest squared distance over
the subsets of at most N populations: some subset of affinely independent profiles
holds the optimum, and there the conditions are necessary and sufficient. With a
penalty P on distant sources the objective gains the linear term P * sum_i w_i d_i,
d_i population i's own squared distance (of its float32 differences to the sample),
and the conditions gain it on their right-hand side. The
program's continuous optimum must lie within 1e-9 (relative, plus rounding of the
data's scale) of it, its bound not above it, and with no limit on sources its mixed
profile must be the reference's (the projection onto the hull is unique).

The mixture on the grid of thousandths must hold only populations of the continuous
optimum, sum to 1000, have the distance computed here with numpy's float32
differences (populations in ascending order, added left to right, squares summed in
double precision), lie no farther than the largest-remainder rounding, and no move of
1 to 5 thousandths from one of its populations to another may bring it nearer by more
than the rounding of single precision (moves are screened in double precision)."""
import itertools
import subprocess
import sys

import numpy as np


def kkt(A, t, S, cost=None):
    """The sum-to-one least-squares shares of the columns S (minimising
    |A w - t|^2 + cost . w), or None when their profiles are affinely dependent."""
    m = len(S)
    AS = A[:, S]
    M = np.zeros((m + 1, m + 1))
    M[:m, :m] = AS.T @ AS
    M[:m, m] = 1.0
    M[m, :m] = 1.0
    linear = AS.T @ t if cost is None else AS.T @ t - 0.5 * cost[list(S)]
    rhs = np.concatenate([linear, [1.0]])
    if m > 1:
        D = AS[:, 1:] - AS[:, :1]
        if np.linalg.matrix_rank(D, tol=1e-9 * max(1.0, np.abs(D).max())) < m - 1:
            return None
    sol = np.linalg.solve(M, rhs)
    return sol[:m]


def distance32(A32, t32, pops, th):
    total = 0.0
    for c in range(A32.shape[0]):
        mixed = None
        for p, k in zip(pops, th):
            if k == 0:
                continue
            term = np.float32(A32[c, p] * np.float32(k / 1000.0))
            mixed = term if mixed is None else np.float32(mixed + term)
        d = float(np.float32(mixed - t32[c]))
        total += d * d
    return total


def round_thousandths(w):
    scaled = np.asarray(w, dtype=float) / float(np.sum(w)) * 1000.0
    whole = np.floor(scaled).astype(int)
    rem = scaled - whole
    missing = 1000 - int(whole.sum())
    for i in sorted(range(len(w)), key=lambda i: (-rem[i], i))[:missing]:
        whole[i] += 1
    return whole


class Case:
    def __init__(self, name, rows, sample, allowed=None, penalty=0.0):
        self.name = name
        self.penalty = penalty
        self.A32 = np.asarray(rows, dtype=np.float32).T.copy()  # K x P
        self.t32 = np.asarray(sample, dtype=np.float32)
        self.A = self.A32.astype(float)
        self.t = self.t32.astype(float)
        self.K, self.P = self.A.shape
        self.allowed = [1] * self.P if allowed is None else list(allowed)
        self.scale = max(float(np.abs(self.A).max()), float(np.abs(self.t).max()), 1e-30)
        # Each population's own squared distance, of its float32 differences.
        self.alone = np.array([sum(float(np.float32(self.A32[c, i] - self.t32[c])) ** 2 for c in range(self.K))
                               for i in range(self.P)])
        self.cost = penalty * self.alone if penalty > 0 else None
        usable = [i for i in range(self.P) if self.allowed[i]]
        self.subsets = {}
        for size in range(1, len(usable) + 1):
            for S in itertools.combinations(usable, size):
                w = kkt(self.A, self.t, list(S), self.cost)
                if w is None or np.any(w <= 0):
                    continue
                r = self.A[:, list(S)] @ w - self.t
                value = float(r @ r) + (0.0 if self.cost is None else float(self.cost[list(S)] @ w))
                self.subsets[S] = (value, w)

    def reference(self, N):
        size = self.P if N == -1 else N
        cands = [(v, S, w) for S, (v, w) in self.subsets.items() if len(S) <= size]
        return min(cands, key=lambda x: x[0])

    def input_text(self, N):
        parts = [f"{self.P} {self.K} {N} {self.penalty!r}"]
        parts += [" ".join(repr(float(v)) for v in r) for r in self.A32.T]
        parts.append(" ".join(repr(float(v)) for v in self.t32))
        parts.append(" ".join(str(a) for a in self.allowed))
        return "\n".join(parts) + "\n"


def parse(line):
    head, tail = line.split("|")
    h = head.split()
    found, value, bound, count = int(h[0]), float(h[1]), float(h[2]), int(h[3])
    weights = {int(h[4 + 2 * k]): float(h[5 + 2 * k]) for k in range(count)}
    tl = tail.split()
    rc = int(tl[0])
    pops = [int(tl[1 + 2 * k]) for k in range(rc)]
    th = [int(tl[2 + 2 * k]) for k in range(rc)]
    distance = float(tl[1 + 2 * rc])
    objective = float(tl[3 + 2 * rc])
    return found, value, bound, weights, pops, th, distance, objective


def make_cases():
    rng = np.random.default_rng(27)
    cases = []
    for k in range(8):
        P, K = 5 + k % 4, 3 + k
        R = rng.uniform(0, 1, size=(P, K))
        w = rng.dirichlet(np.ones(P))
        t = w @ R + rng.normal(0, 0.05, K)
        cases.append(Case(f"random {P}x{K} near the hull", R, t))
        cases.append(Case(f"random {P}x{K} far outside", R, rng.uniform(-1, 2, K)))
    # Admixture-like profiles (each row sums to 1) and a sample that is an exact
    # mixture of four and of five populations.
    for m in (4, 5):
        P, K = 8, 7
        R = rng.dirichlet(np.ones(K), size=P)
        w = np.zeros(P)
        w[rng.choice(P, m, replace=False)] = rng.dirichlet(np.ones(m))
        cases.append(Case(f"exact mixture of {m}", R, w @ R))
    R = rng.dirichlet(np.ones(6), size=7)
    cases.append(Case("a sample equal to a population", R, R[3]))
    cases.append(Case("duplicate populations", np.vstack([R, R[2:4]]), 0.5 * R[2] + 0.5 * R[5]))
    Z = R.copy()
    Z[:, 0] = 0.0
    Z[4] = 0.0
    cases.append(Case("a zero component and a zero population", Z, rng.dirichlet(np.ones(6))))
    # Negative (PCA-like) coordinates, with a few populations excluded.
    R = rng.normal(0, 0.05, size=(8, 5))
    cases.append(Case("PCA-like", R, rng.normal(0, 0.03, 5)))
    cases.append(Case("PCA-like, some excluded", R, rng.normal(0, 0.03, 5), allowed=[1, 0, 1, 1, 0, 1, 1, 1]))
    # Populations on a line: many subsets hold the same optimum.
    line = np.array([[0.1 * i, 1 - 0.1 * i, 0.5] for i in range(6)])
    cases.append(Case("collinear populations", line, np.array([0.25, 0.8, 0.4])))
    # A penalty on distant sources: random sheets, admixture-like profiles with an
    # exact mixture of four, PCA-like coordinates with some excluded, and a penalty so
    # large that the nearest single population wins.
    for k, penalty in enumerate((0.05, 0.25, 1.0)):
        P, K = 6 + k, 4 + k
        R = rng.uniform(0, 1, size=(P, K))
        cases.append(Case(f"random {P}x{K}, penalty {penalty}", R,
                          rng.dirichlet(np.ones(P)) @ R + rng.normal(0, 0.05, K), penalty=penalty))
    R = rng.dirichlet(np.ones(7), size=8)
    w = np.zeros(8)
    w[[1, 3, 4, 6]] = rng.dirichlet(np.ones(4))
    cases.append(Case("exact mixture of 4, penalty 0.5", R, w @ R, penalty=0.5))
    R = rng.normal(0, 0.05, size=(8, 5))
    cases.append(Case("PCA-like, some excluded, penalty 0.3", R, rng.normal(0, 0.03, 5),
                      allowed=[1, 1, 0, 1, 1, 1, 0, 1], penalty=0.3))
    cases.append(Case("random 6x4, penalty 50", rng.uniform(0, 1, size=(6, 4)), rng.uniform(0, 1, 4), penalty=50.0))
    return cases


def main():
    program = sys.argv[1]
    failures = 0
    checked = 0
    for case in make_cases():
        for N in list(range(1, case.P + 1)) + [-1]:
            out = subprocess.run([program], input=case.input_text(N), capture_output=True, text=True, check=True)
            found, value, bound, weights, pops, th, distance, objective = parse(out.stdout.strip())
            ref, S, w = case.reference(N)
            tol = (1e-9 * case.scale * case.scale * case.K + 1e-9 * ref) * (1.0 + case.penalty)
            problems = []
            if not found:
                problems.append("no optimum found")
            if abs(value - ref) > tol:
                problems.append(f"value {value!r} against {ref!r}")
            if bound > ref + tol:
                problems.append(f"bound {bound!r} above {ref!r}")
            if any(not case.allowed[p] for p in weights):
                problems.append("a population that is not allowed takes a share")
            cap = case.P if N == -1 else N
            if len(weights) > cap:
                problems.append(f"{len(weights)} populations for {N} sources")
            if N == -1 and case.penalty == 0:
                mixed = sum(case.A[:, p] * x for p, x in weights.items()) - case.t
                refmixed = case.A[:, list(S)] @ w - case.t
                if np.abs(mixed - refmixed).max() > 1e-6 * case.scale:
                    problems.append("the mixed profile is not the projection")
            if N == -1 or N >= 4:
                opt = sorted(weights)
                if not set(pops) <= set(opt) or sum(th) != 1000:
                    problems.append(f"grid point {pops} {th} is not of the optimum's populations")
                else:
                    full = [th[pops.index(p)] if p in pops else 0 for p in opt]
                    d2 = distance32(case.A32, case.t32, opt, full)

                    def measured(point):
                        """What the grid point is placed by: its squared distance, with
                        a penalty its penalised objective."""
                        value = distance32(case.A32, case.t32, opt, point)
                        if case.penalty > 0:
                            value += case.penalty * sum(float(np.float32(k / 1000.0)) * case.alone[p]
                                                        for p, k in zip(opt, point) if k)
                        return value
                    if abs(d2 - distance * distance) > 1e-12 * max(d2, 1e-300) + 1e-300:
                        problems.append(f"distance {distance!r} against {np.sqrt(d2)!r}")
                    if case.penalty > 0:
                        term = sum(float(np.float32(k / 1000.0)) * case.alone[p] for p, k in zip(opt, full) if k)
                        want = d2 + case.penalty * term
                        if abs(objective - want) > 1e-12 * want + 1e-300:
                            problems.append(f"objective {objective!r} against {want!r}")
                    here = measured(full)
                    rounded = measured(list(round_thousandths([weights[p] for p in opt])))
                    if here > rounded:
                        problems.append("the grid point lies farther than the rounding")
                    # The single-precision differences err by a few roundings of the
                    # data's scale each; their squares' sum by about twice their size
                    # times that.
                    err = 8 * 2.0 ** -24 * case.scale
                    screening = 2 * err * np.sqrt(d2) * np.sqrt(case.K) + case.K * err * err
                    # With a penalty, the term's shares are single-precision values too.
                    screening += 4 * 2.0 ** -24 * case.penalty * float(case.alone.max())
                    for i, j in itertools.permutations(range(len(opt)), 2):
                        for size in range(1, 6):
                            if full[i] < size:
                                continue
                            moved = list(full)
                            moved[i] -= size
                            moved[j] += size
                            # Moves are screened in double precision: one may come
                            # nearer by the rounding of single precision only.
                            other = measured(moved)
                            if other < here - screening:
                                problems.append(f"moving {size} from {opt[i]} to {opt[j]} comes nearer: "
                                                f"{other!r} < {here!r}")
            checked += 1
            if problems:
                failures += 1
                print(f"FAIL {case.name}, sources {N}: " + "; ".join(problems))
    print(f"{checked} cases checked, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
