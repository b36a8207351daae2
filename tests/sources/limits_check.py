#!/usr/bin/env python3
"""The best mixture of any number of sources under bounds on the shares, checked against
an exhaustive search.

usage: limits_check.py SOURCES_CHECK_PROGRAM

For small sheets (5 to 8 populations) and bounds on single populations and on groups
(at least, at most, both), this solves for every subset of at most N populations the
linear programme min sum_c |A_S w - t_c| (+ penalty * w . own scores) over w >= 0,
sum w = 1, each group's summed share within its bounds, with scipy.optimize.linprog,
and takes the lowest (for N of 2 and 3 only the continuous optimum is checked, a
search over subsets with many that meet no bound). The program's continuous optimum must lie within 1e-6
(relative) of it, its bound not above it, its shares meet the bounds; where no subset
is feasible it must find nothing. Its mixture on the grid of thousandths must meet
every bound, hold at most N populations of the optimum's, sum to 1000, and score no
lower than the continuous optimum (less the rounding of single precision)."""
import itertools
import subprocess
import sys

import numpy as np
from scipy.optimize import linprog

REL = 1e-6


def solve_subset(A, t, S, cost, limits):
    """The optimum over the columns S under the bounds, or None when none is met."""
    K = len(t)
    m = len(S)
    c = np.concatenate([cost[list(S)], np.ones(2 * K)])
    Aeq = np.zeros((K + 1, m + 2 * K))
    Aeq[:K, :m] = A[:, list(S)]
    Aeq[:K, m:m + K] = -np.eye(K)
    Aeq[:K, m + K:] = np.eye(K)
    Aeq[K, :m] = 1.0
    beq = np.concatenate([t, [1.0]])
    Aub, bub = [], []
    for lower, upper, group in limits:
        row = np.zeros(m + 2 * K)
        for k, p in enumerate(S):
            if p in group:
                row[k] = 1.0
        if lower > 0:
            Aub.append(-row)
            bub.append(-lower / 1000.0)
        if upper < 1000:
            Aub.append(row)
            bub.append(upper / 1000.0)
    res = linprog(c, A_ub=np.array(Aub) if Aub else None, b_ub=np.array(bub) if bub else None, A_eq=Aeq, b_eq=beq,
                  bounds=(0, None), method="highs")
    if res.status == 2:
        return None
    assert res.status == 0, res.message
    return float(res.fun)


def score32(A32, t32, pops, th):
    """The single-precision score of a grid point, populations in the order given."""
    total = np.float32(0.0)
    for c in range(A32.shape[0]):
        mixed = None
        for p, k in zip(pops, th):
            term = np.float32(A32[c, p] * np.float32(k / 1000.0))
            mixed = term if mixed is None else np.float32(mixed + term)
        total = np.float32(total + np.float32(abs(np.float32(mixed - t32[c]))))
    return float(total)


def meets(limits, shares):
    """Whether thousandths (a dict population -> thousandths) meet every bound."""
    return all(lower <= sum(k for p, k in shares.items() if p in group) <= upper for lower, upper, group in limits)


class Case:
    def __init__(self, name, rows, sample, limits, penalty=0.0):
        self.name = name
        self.A32 = np.asarray(rows, dtype=np.float32).T.copy()
        self.t32 = np.asarray(sample, dtype=np.float32)
        self.A = self.A32.astype(float)
        self.t = self.t32.astype(float)
        self.K, self.P = self.A.shape
        self.limits = limits
        self.penalty = penalty
        alone = np.abs(self.A - self.t[:, None]).sum(axis=0)
        self.cost = penalty * alone
        self.by_size = {}
        for size in range(1, self.P + 1):
            for S in itertools.combinations(range(self.P), size):
                v = solve_subset(self.A, self.t, S, self.cost, limits)
                if v is not None:
                    self.by_size[size] = min(self.by_size.get(size, np.inf), v)

    def reference(self, N):
        size = self.P if N == -1 else N
        values = [v for s, v in self.by_size.items() if s <= size]
        return min(values) if values else None

    def input_text(self, N):
        parts = [f"{self.P} {self.K} {N}"]
        parts += [" ".join(repr(float(v)) for v in r) for r in self.A32.T]
        parts.append(" ".join(repr(float(v)) for v in self.t32))
        parts.append("0")
        parts.append(str(len(self.limits)))
        for lower, upper, group in self.limits:
            parts.append(f"{lower} {upper} {len(group)} " + " ".join(map(str, group)))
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
    score = float(tl[1 + 2 * rc])
    return found, value, bound, weights, pops, th, score


def make_cases():
    rng = np.random.default_rng(2027)
    cases = []
    for k in range(6):
        P, K = 5 + k % 4, 3 + k
        R = rng.uniform(0, 1, size=(P, K))
        t = rng.dirichlet(np.ones(P)) @ R + rng.normal(0, 0.03, K)
        pops = rng.permutation(P)
        limits = [
            # one population at least 0.15, a group of two at most 0.3, another between
            (150, 1000, [int(pops[0])]),
            (0, 300, [int(pops[1]), int(pops[2])]),
        ]
        if k % 2:
            limits.append((200, 600, [int(pops[3]), int(pops[4]), int(pops[0])]))
        cases.append(Case(f"random {P}x{K}, {len(limits)} bounds", R, t, limits, penalty=0.2 if k % 3 == 2 else 0.0))
    # Bounds that need four populations: each of four at least 0.2.
    R = rng.dirichlet(np.ones(6), size=7)
    cases.append(Case("four populations each at least 0.2", R, R[0],
                      [(200, 1000, [1]), (200, 1000, [2]), (200, 1000, [3]), (200, 1000, [4])]))
    # A sample equal to a population that a bound caps, and a share fixed exactly.
    cases.append(Case("the sample's own population capped", R, R[5], [(0, 400, [5]), (250, 250, [2])]))
    # Overlapping groups.
    R = rng.uniform(0, 1, size=(6, 4))
    cases.append(Case("overlapping groups", R, rng.uniform(0, 1, 4),
                      [(300, 1000, [0, 1]), (0, 500, [1, 2, 3]), (100, 1000, [3, 4])]))
    return cases


def main():
    program = sys.argv[1]
    failures = 0
    checked = 0
    for case in make_cases():
        for N in [2, 3, 4, 5, -1]:
            if N != -1 and N > case.P:
                continue
            args = [program, "--limits"] + (["--penalty", repr(case.penalty)] if case.penalty else [])
            out = subprocess.run(args, input=case.input_text(N), capture_output=True, text=True, check=True)
            found, value, bound, weights, pops, th, score = parse(out.stdout.strip())
            ref = case.reference(N)
            problems = []
            if ref is None:
                if found:
                    problems.append("a mixture where no subset meets the bounds")
            else:
                tol = REL * max(ref, 1e-3)
                if not found:
                    problems.append("no optimum found")
                elif abs(value - ref) > tol:
                    problems.append(f"value {value!r} against {ref!r}")
                if bound > ref + tol:
                    problems.append(f"bound {bound!r} above {ref!r}")
                for lower, upper, group in case.limits:
                    s = sum(w for p, w in weights.items() if p in group)
                    if s < lower / 1000.0 - 1e-7 or s > upper / 1000.0 + 1e-7:
                        problems.append(f"continuous shares {weights} break {lower}..{upper} of {group}")
                cap = case.P if N == -1 else N
                if len(weights) > cap:
                    problems.append(f"{len(weights)} populations for {N} sources")
                grid = dict(zip(pops, th))
                if 1 < N < 4:
                    pass  # the continuous optimum only: the grid of three is the grid search's
                elif len(pops) > cap or sum(th) != 1000 or not set(pops) <= set(weights):
                    problems.append(f"grid point {grid} is not of the optimum's populations")
                elif not meets(case.limits, grid):
                    problems.append(f"grid point {grid} breaks a bound")
                else:
                    s32 = score32(case.A32, case.t32, pops, th)
                    if abs(s32 - score) > 1e-6 * max(s32, 1e-30):
                        problems.append(f"score {score!r} against {s32!r}")
                    # Without a penalty the grid point scores no lower than the
                    # continuous optimum, less the rounding of single precision.
                    if case.penalty == 0 and score < ref * (1 - 1e-5):
                        problems.append(f"grid score {score!r} below the optimum {ref!r}")
            checked += 1
            if problems:
                failures += 1
                print(f"FAIL {case.name}, sources {N}: " + "; ".join(problems))
    print(f"{checked} cases checked, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
