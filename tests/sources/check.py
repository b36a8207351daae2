#!/usr/bin/env python3
"""The best mixture of any number of sources, checked against an exhaustive search.

usage: check.py SOURCES_CHECK_PROGRAM

For small sheets (5 to 8 populations) this solves the linear programme of every subset
of populations with scipy.optimize.linprog and takes, for every number of sources N
from 1 to P and for all, the lowest optimum over the subsets of at most N populations.
The program's continuous optimum must lie within 1e-6 (relative) of it, and its proven
bound must not lie above it. Where the optimum is unique (checked by the range of
every share over the optimal faces), the populations and the shares rounded to
thousandths by largest remainder must be the same (up to three sources; with more, the
reported grid point holds only the optimum's populations, scores no higher than that
rounding, and no move of 1 to 5 thousandths from one population to another lowers
its score), and the reported score must be the
single-precision score of those shares, populations in ascending index order
accumulated left to right, computed here with numpy's float32. With an incumbent, the
answer must be the lower-scoring of the two, the incumbent on equal scores.

The cases cover samples inside and outside every mixture, a sample equal to a
population, duplicate populations, all-zero components and populations, exact
mixtures of four and five populations, negative (PCA-like) values and ties. Some cases
come with a penalty on distant sources: each share then costs the penalty times its
population's own score alone against the sample, in the linear programmes here as in
the program's."""
import itertools
import subprocess
import sys

import numpy as np
from scipy.optimize import linprog

REL = 1e-6


def mixture_equalities(A, t, S):
    """The equalities of a mixture of the columns S of A against t, over the variables
    (shares of S, K excesses, K shortfalls): A_S w - excess + shortfall = t, sum w = 1."""
    K = len(t)
    m = len(S)
    Aeq = np.zeros((K + 1, m + 2 * K))
    Aeq[:K, :m] = A[:, S]
    Aeq[:K, m:m + K] = -np.eye(K)
    Aeq[:K, m + K:] = np.eye(K)
    Aeq[K, :m] = 1.0
    beq = np.concatenate([t, [1.0]])
    return Aeq, beq


def solve_subset(A, t, S, cost):
    """The optimum of min sum |A_S w - t| + cost_S . w over w >= 0, sum w = 1:
    (upper, lower, w), where upper is the objective of the returned (feasible) shares
    and lower a bound from the dual vector, both evaluated here in double precision."""
    K = len(t)
    m = len(S)
    cs = cost[S]
    c = np.concatenate([cs, np.ones(2 * K)])
    Aeq, beq = mixture_equalities(A, t, S)
    res = linprog(c, A_eq=Aeq, b_eq=beq, bounds=(0, None), method="highs")
    assert res.status == 0, res.message
    w = np.clip(res.x[:m], 0.0, None)
    w = w / w.sum()
    upper = float(np.abs(A[:, S] @ w - t).sum() + cs @ w)
    y = np.clip(np.asarray(res.eqlin.marginals[:K]), -1.0, 1.0)
    lower = float(min((A[:, S].T @ y) - y @ t + cs))
    # Either sign convention of the marginals: the valid bound is the one that holds.
    y2 = -y
    lower2 = float(min((A[:, S].T @ y2) - y2 @ t + cs))
    lower = max(min(lower, upper), min(lower2, upper))
    return upper, lower, w


def share_range(A, t, S, limit, cost):
    """The lowest and highest share of each member of S over the mixtures of S whose
    objective is at most `limit`."""
    K = len(t)
    m = len(S)
    Aeq, beq = mixture_equalities(A, t, S)
    Aub = np.concatenate([cost[S], np.ones(2 * K)])[None, :]
    lo, hi = [], []
    for k in range(m):
        c = np.zeros(m + 2 * K)
        c[k] = 1.0
        r1 = linprog(c, A_ub=Aub, b_ub=[limit], A_eq=Aeq, b_eq=beq, bounds=(0, None), method="highs")
        r2 = linprog(-c, A_ub=Aub, b_ub=[limit], A_eq=Aeq, b_eq=beq, bounds=(0, None), method="highs")
        if r1.status != 0 or r2.status != 0:
            return None
        lo.append(r1.x[k])
        hi.append(r2.x[k])
    return np.array(lo), np.array(hi)


def round_thousandths(w):
    """Largest remainder; among equal remainders the earlier share. Returns the
    thousandths and whether a remainder sits within 1e-6 of a rival that the rule
    separates (then the rounding is on a knife edge)."""
    scaled = np.asarray(w, dtype=float) / float(np.sum(w)) * 1000.0
    whole = np.floor(scaled).astype(int)
    rem = scaled - whole
    missing = 1000 - int(whole.sum())
    order = sorted(range(len(w)), key=lambda i: (-rem[i], i))
    for i in order[:missing]:
        whole[i] += 1
    edge = False
    if 0 < missing < len(w):
        edge = abs(rem[order[missing - 1]] - rem[order[missing]]) < 1e-6
    edge = edge or bool(np.any(np.minimum(rem, 1 - rem) < 1e-7))
    return whole, edge


def nearby_problem(case, ref_pops, ref_th, pops, th):
    """Why the grid point (pops, th) is not a grid point of the optimum's populations
    ref_pops that scores no higher than their rounding ref_th and that no move of 1 to
    5 thousandths from one population to another lowers (None when it is)."""
    if not set(pops) <= set(ref_pops):
        return f"populations {pops} beyond the optimum's {ref_pops}"
    full = [th[pops.index(p)] if p in pops else 0 for p in ref_pops]
    here = score32(case.A32, case.t32, ref_pops, full)
    if here > score32(case.A32, case.t32, ref_pops, list(ref_th)):
        return f"{pops} {th} scores above the rounding {list(ref_th)}"
    for i, j in itertools.permutations(range(len(ref_pops)), 2):
        for size in range(1, 6):
            if full[i] < size:
                continue
            moved = list(full)
            moved[i] -= size
            moved[j] += size
            if score32(case.A32, case.t32, ref_pops, moved) < here:
                return f"moving {size} thousandths from {ref_pops[i]} to {ref_pops[j]} lowers {here!r}"
    return None


def score32(A32, t32, pops, thousandths):
    """The tool's score: for each component ascending, the populations' terms added left
    to right in ascending index order, the sample value subtracted, the absolute values
    summed, all in float32."""
    total = np.float32(0.0)
    for c in range(A32.shape[0]):
        mixed = None
        for p, th in zip(pops, thousandths):
            term = np.float32(A32[c, p] * np.float32(th / 1000.0))
            mixed = term if mixed is None else np.float32(mixed + term)
        d = np.float32(mixed - t32[c])
        total = np.float32(total + np.float32(abs(d)))
    return total


class Case:
    def __init__(self, name, rows, sample, unique_expected=None, penalty=0.0):
        self.name = name
        self.A32 = np.asarray(rows, dtype=np.float32).T.copy()  # K x P
        self.t32 = np.asarray(sample, dtype=np.float32)
        self.A = self.A32.astype(float)
        self.t = self.t32.astype(float)
        self.P = self.A.shape[1]
        self.K = self.A.shape[0]
        self.scale = max(float(np.abs(self.A).max()), float(np.abs(self.t).max()), 1e-30)
        # Each population's cost per unit of share: the penalty times its score alone.
        self.penalty = penalty
        self.cost = penalty * np.abs(self.A - self.t[:, None]).sum(axis=0)
        # Every subset once.
        self.subsets = {}
        for size in range(1, self.P + 1):
            for S in itertools.combinations(range(self.P), size):
                self.subsets[S] = solve_subset(self.A, self.t, list(S), self.cost)

    def reference(self, N):
        size = self.P if N == -1 else min(N, self.P)
        cands = {S: v for S, v in self.subsets.items() if len(S) <= size}
        upper = min(v[0] for v in cands.values())
        lower = min(v[1] for v in cands.values())
        return size, cands, upper, lower

    def unique_optimum(self, size, cands, upper):
        """The optimal shares as {population: share} when they are unique, else None."""
        tol = 1e-9 * self.scale + 1e-9 * upper
        optimal = [S for S, v in cands.items() if v[0] <= upper + tol]
        maximal = [S for S in optimal if not any(set(S) < set(T) for T in optimal)]
        found = None
        for S in maximal:
            rng = share_range(self.A, self.t, list(S), upper + tol, self.cost)
            if rng is None:
                return None
            lo, hi = rng
            if np.any(hi - lo > 1e-5):
                return None
            w = {p: (l + h) / 2 for p, l, h in zip(S, lo, hi) if h > 1e-7}
            if found is None:
                found = w
            elif set(found) != set(w) or any(abs(found[p] - w[p]) > 1e-5 for p in w):
                return None
        return found

    def input_text(self, N, incumbent=None):
        rows = self.A32.T
        parts = [f"{self.P} {self.K} {N}"]
        parts += [" ".join(repr(float(v)) for v in r) for r in rows]
        parts.append(" ".join(repr(float(v)) for v in self.t32))
        if incumbent is None:
            parts.append("0")
        else:
            pops, shares, score = incumbent
            parts.append(f"{len(pops)} " + " ".join(map(str, pops)) + " " + " ".join(repr(float(s)) for s in shares)
                         + " " + repr(float(score)))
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
    score = np.float32(float(tl[1 + 2 * rc]))
    return found, value, bound, weights, pops, th, score


def make_cases():
    rng = np.random.default_rng(20)
    cases = []

    def rows(P, K, lo=0.0, hi=100.0):
        return rng.uniform(lo, hi, size=(P, K)).astype(np.float32)

    for k in range(6):
        P, K = 6 + k % 3, 4 + k
        R = rows(P, K)
        w = rng.dirichlet(np.ones(P))
        t = (w @ R + rng.normal(0, 3.0, K)).astype(np.float32)
        cases.append(Case(f"random{k}", R, t))
    for k in range(3):
        P, K = 7, 6 + k
        R = rows(P, K)
        cases.append(Case(f"equal_to_population{k}", R, R[k + 1].copy()))
    for k in range(3):
        P, K = 6 + k, 5
        R = rows(P, K)
        t = (R.max(axis=0) + 10.0 + 5.0 * k).astype(np.float32)
        cases.append(Case(f"outside_every_mixture{k}", R, t))
    for k in range(3):
        P, K = 7, 6
        R = rows(P, K)
        R[3 + k % 3] = R[1]
        if k == 2:
            R[6] = R[1]
        w = rng.dirichlet(np.ones(P))
        t = (w @ R + rng.normal(0, 2.0, K)).astype(np.float32)
        cases.append(Case(f"duplicate_populations{k}", R, t))
    for k in range(3):
        P, K = 7, 7
        R = rows(P, K)
        R[:, 2] = 0.0
        if k >= 1:
            R[4] = 0.0
        w = rng.dirichlet(np.ones(P))
        t = (w @ R + rng.normal(0, 2.0, K)).astype(np.float32)
        t[2] = 0.0 if k != 2 else 5.0
        cases.append(Case(f"all_zero_columns{k}", R, t))
    for k, support in enumerate([4, 5]):
        P, K = 8, 9
        R = rows(P, K)
        w = np.zeros(P)
        w[:support] = rng.dirichlet(np.ones(support))
        t = (w @ R).astype(np.float32)
        cases.append(Case(f"exact_mixture_of_{support}", R, t))
    for k in range(3):
        P, K = 8, 10
        centres = rng.normal(0, 0.05, size=(3, K))
        R = (centres[rng.integers(0, 3, P)] + rng.normal(0, 0.01, size=(P, K))).astype(np.float32)
        w = rng.dirichlet(np.ones(P) * 0.5)
        t = (w @ R + rng.normal(0, 0.004, K)).astype(np.float32)
        cases.append(Case(f"pca_like{k}", R, t))
    R = rng.integers(0, 4, size=(6, 4)).astype(np.float32)
    t = np.array([1, 2, 1, 2], dtype=np.float32)
    cases.append(Case("integer_ties", R, t))
    # A penalty on distant sources: mixtures near and far from the sample, PCA-like.
    for k, penalty in enumerate([0.05, 0.25, 1.0, 0.5]):
        P, K = 6 + k % 3, 5 + k
        R = rows(P, K)
        w = rng.dirichlet(np.ones(P))
        t = (w @ R + rng.normal(0, 3.0, K)).astype(np.float32)
        cases.append(Case(f"penalty{penalty}_random{k}", R, t, penalty=penalty))
    for k, penalty in enumerate([0.1, 0.5]):
        P, K = 8, 10
        centres = rng.normal(0, 0.05, size=(3, K))
        R = (centres[rng.integers(0, 3, P)] + rng.normal(0, 0.01, size=(P, K))).astype(np.float32)
        w = rng.dirichlet(np.ones(P) * 0.5)
        t = (w @ R + rng.normal(0, 0.004, K)).astype(np.float32)
        cases.append(Case(f"penalty{penalty}_pca_like{k}", R, t, penalty=penalty))
    return cases


def main():
    program = sys.argv[1]
    failures = []
    checked_unique = 0
    checked = 0
    for case in make_cases():
        Ns = list(range(1, case.P + 1)) + [-1]
        runs = []
        for N in Ns:
            runs.append((N, None))
        # An incumbent: the best single population at share 1, with its float32 score,
        # and one that scores too well to beat.
        single = min(range(case.P), key=lambda i: case.subsets[(i,)][0])
        s_score = score32(case.A32, case.t32, [single], [1000])
        for N in (4, -1):
            # (An incumbent's objective with a penalty is the program's own: not given here.)
            if (N == -1 or N <= case.P) and not case.penalty:
                runs.append((N, ([single], [1.0], s_score)))
                runs.append((N, ([single], [1.0], np.float32(0.0) if case.reference(N)[2] > 0 else s_score)))
        text = "".join(case.input_text(N, inc) for N, inc in runs)
        command = [program] + (["--penalty", repr(case.penalty)] if case.penalty else [])
        out = subprocess.run(command, input=text, capture_output=True, text=True)
        if out.returncode != 0:
            failures.append(f"{case.name}: program failed: {out.stderr.strip()}")
            continue
        lines = out.stdout.strip().split("\n")
        assert len(lines) == len(runs), (case.name, len(lines), len(runs))
        for (N, inc), line in zip(runs, lines):
            checked += 1
            tag = f"{case.name} N={'all' if N == -1 else N}{' with incumbent' if inc else ''}"
            found, value, bound, weights, pops, th, score = parse(line)
            size, cands, upper, lower = case.reference(N)
            floor = 1e-9 * case.scale
            # The score the program reports is the float32 score of its own rounded shares.
            if pops:
                if sorted(pops) != pops or any(x <= 0 for x in th) or sum(th) != 1000 or len(pops) > size:
                    failures.append(f"{tag}: mixture not in form: {pops} {th}")
                    continue
                expect = score32(case.A32, case.t32, pops, th)
                if inc is not None and pops == inc[0]:
                    expect = np.float32(inc[2])
                if not (expect == score or (np.isnan(expect) and np.isnan(score))):
                    failures.append(f"{tag}: score {score!r}, float32 score of its shares {expect!r}")
            if inc is None:
                if not found:
                    failures.append(f"{tag}: nothing found")
                    continue
                if value > upper * (1 + REL) + floor or value < lower * (1 - REL) - floor:
                    failures.append(f"{tag}: optimum {value!r}, exhaustive search {lower!r}..{upper!r}")
                if bound > upper * (1 + REL) + floor:
                    failures.append(f"{tag}: bound {bound!r} above the optimum {upper!r}")
                if len(weights) > size:
                    failures.append(f"{tag}: {len(weights)} populations, at most {size} allowed")
                held = np.array(list(weights.values()))
                realised = float(np.abs(case.A[:, list(weights)] @ held - case.t).sum() + case.cost[list(weights)] @ held)
                if abs(realised - value) > 1e-9 * max(value, case.scale):
                    failures.append(f"{tag}: shares give {realised!r}, reported {value!r}")
                unique = case.unique_optimum(size, cands, upper)
                if unique is not None:
                    checked_unique += 1
                    ref_pops = sorted(unique)
                    ref_th, edge = round_thousandths([unique[p] for p in ref_pops])
                    keep = [(p, x) for p, x in zip(ref_pops, ref_th) if x > 0]
                    if any(abs(weights.get(p, 0.0) - unique.get(p, 0.0)) > 1e-5 for p in set(weights) | set(unique)):
                        failures.append(f"{tag}: shares {weights}, unique optimum {unique}")
                    elif size <= 3:
                        if not edge and ([p for p, _ in keep] != pops or [x for _, x in keep] != th):
                            failures.append(f"{tag}: rounded {pops} {th}, expected {keep}")
                    elif not edge:
                        # More than three sources: the grid point near the rounding.
                        problem = nearby_problem(case, ref_pops, ref_th, pops, th)
                        if problem:
                            failures.append(f"{tag}: {problem}")
            else:
                # Whichever of the two scores lower; the incumbent on equal scores.
                ipops, _, iscore = inc
                unique = case.unique_optimum(size, cands, upper)
                if unique is None:
                    continue
                ref_pops = sorted(unique)
                ref_th, edge = round_thousandths([unique[p] for p in ref_pops])
                keep = [(p, x) for p, x in zip(ref_pops, ref_th) if x > 0]
                if edge:
                    continue
                kscore = score32(case.A32, case.t32, [p for p, _ in keep], [x for _, x in keep])
                if (pops, th) == (ipops, [1000]):
                    # The incumbent stands: the grid point found scores no lower, and it
                    # scores no higher than the rounding.
                    if kscore < iscore:
                        failures.append(f"{tag}: the incumbent ({iscore!r}) stands against a rounding "
                                        f"that scores {kscore!r}")
                elif not score < iscore:
                    failures.append(f"{tag}: {pops} {th} scores {score!r}, not below the incumbent {iscore!r}")
                else:
                    problem = nearby_problem(case, ref_pops, ref_th, pops, th)
                    if problem:
                        failures.append(f"{tag}: {problem}")
    for f in failures:
        print("FAIL", f)
    print(f"{checked} answers checked, {checked_unique} against a unique optimum")
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
