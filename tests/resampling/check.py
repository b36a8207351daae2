#!/usr/bin/env python3
"""Intervals by resampling and the fit test, checked against a resampling written here.

usage: check.py TESMAR_PROGRAM

Small references of people (rows Population:Individual) and samples are made here, the
tool runs with -bootstrap, -intervals and -best, and every interval and fit percentile
it writes must be the one computed here independently with numpy:

  - the random numbers: splitmix64, one stream per sample and replicate, started from
    the first value of the stream of the seed xor the sample's place in the table
    (from 0), whose stream's first value xor the replicate's number is the start;
    a whole number below n is the next value modulo n;
  - a replicate: each population's people drawn with replacement (as many as it has,
    in population order) and averaged in double precision, rounded once to float32;
    then a population of the sample's best mixture drawn by its share in thousandths
    (populations ascending), one of its people, and that person's deviation from the
    population's mean (the reference's) added in float32 to the best mixture's profile
    (its shares in thousandths times the means, summed in float64 in ascending
    population order, divided by 1000 and rounded once);
  - each replicate's best mixture of at most two sources found by brute force over
    every pair of populations on the grid of thousandths (the tool's own search is not
    used here);
  - the intervals: numpy's linear quantiles of the replicates' shares (0 where a
    replicate leaves a population out) at (1 - L)/2 and (1 + L)/2, widened to take in
    the same quantiles moved by the sample's share minus the replicates' median (their
    bias) and kept within 0..1; appears: the
    fraction of replicates that give the population a share above 0; rows ordered by
    the sample's share, then appears, then the reference's order;
  - the fit test: at most 200 people, taken one from each population that has any
    left, round after round in the reference's order (all of them when there are no
    more); a population's q people of n its rows floor(k n / q); each fitted against
    the means of the other populations, the percentage whose score is at least the
    sample's.

It also checks that the tables are the same with 1 and 3 threads and when the samples
are fitted in two pieces (-chunk), and the refusals of bad settings."""
import itertools
import os
import subprocess
import sys
import tempfile

import numpy as np

MASK = (1 << 64) - 1
FIT_TEST_PEOPLE = 200  # the most people the fit test fits


class SplitMix:
    def __init__(self, state):
        self.state = state & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n


def replicate_key(seed, sample, replicate):
    return SplitMix(SplitMix(seed).next() ^ sample).next() ^ replicate


def g(x):
    """A value as the tool writes it: 6 significant digits of the float32."""
    return "nan" if np.isnan(x) else "%.6g" % float(np.float32(x))


def best_of_two(T, t, allowed=None):
    """The best mixture of at most two sources: (score, {pop: share in thousandths}).
    T is populations x components (float32), t the sample; the score in double."""
    R = T.shape[0]
    pops = [p for p in range(R) if allowed is None or p in allowed]
    k = np.arange(1001, dtype=np.float64) / 1000.0
    best = None
    T64 = T.astype(np.float64)
    t64 = t.astype(np.float64)
    for p, q in itertools.combinations(pops, 2):
        mix = np.outer(k, T64[p]) + np.outer(1.0 - k, T64[q])
        scores = np.abs(mix - t64).sum(axis=1)
        i = int(np.argmin(scores))
        if best is None or scores[i] < best[0]:
            shares = {}
            if i > 0:
                shares[p] = i
            if i < 1000:
                shares[q] = 1000 - i
            best = (float(scores[i]), shares)
    return best


def make_case(rng, R, C, people):
    """R populations of people (list of counts), C components; rows and names."""
    centres = rng.dirichlet(np.ones(C), size=R)
    rows, names, group = [], [], []
    for p in range(R):
        for i in range(people[p]):
            v = centres[p] + rng.normal(0, 0.03, C)
            rows.append(np.float32(np.abs(v)))
            names.append("P%d:i%d" % (p, i))
            group.append(p)
    return np.array(rows, dtype=np.float32), names, np.array(group)


def table_text(names, rows):
    return "".join(n + "\t" + "\t".join("%.9g" % float(x) for x in r) + "\n" for n, r in zip(names, rows))


def expected(rows, group, R, samples, sample_names, N, seed, level):
    C = rows.shape[1]
    members = [list(np.nonzero(group == p)[0]) for p in range(R)]
    means = np.zeros((R, C), dtype=np.float32)
    for p in range(R):
        means[p] = np.float32(rows[members[p]].astype(np.float64).sum(axis=0) / len(members[p]))
    # The fit test: up to FIT_TEST_PEOPLE people, round after round one from each
    # population with people left; each against the other populations' means.
    quota = [0] * R
    while sum(quota) < min(FIT_TEST_PEOPLE, rows.shape[0]):
        for p in range(R):
            if quota[p] < len(members[p]) and sum(quota) < FIT_TEST_PEOPLE:
                quota[p] += 1
    people = []
    for p in range(R):
        n, q = len(members[p]), quota[p]
        for k in range(q):
            i = members[p][k * n // q]
            others = [o for o in range(R) if o != p]
            score, _ = best_of_two(means[others], rows[i])
            people.append(score)
    people = np.array(people)
    intervals, percentiles = [], []
    for index, (name, t) in enumerate(zip(sample_names, samples)):
        score, own = best_of_two(means, t)
        percentiles.append(100.0 * np.count_nonzero(people >= score) / len(people))
        order = sorted(own)
        weights = [own[p] for p in order]
        reps = []
        for r in range(N):
            rng = SplitMix(replicate_key(seed, index, r))
            T = np.zeros((R, C), dtype=np.float32)
            for p in range(R):
                n = len(members[p])
                drawn = [members[p][rng.below(n)] for _ in range(n)]
                T[p] = np.float32(rows[drawn].astype(np.float64).sum(axis=0) / n)
            pick = rng.below(sum(weights))
            k = 0
            while pick >= weights[k]:
                pick -= weights[k]
                k += 1
            pop = order[k]
            person = members[pop][rng.below(len(members[pop]))]
            profile = np.zeros(C, dtype=np.float64)
            for p, w in zip(order, weights):
                profile += w * means[p].astype(np.float64)
            profile = (profile / 1000.0).astype(np.float32)
            s = (profile + (rows[person] - means[pop])).astype(np.float32)
            reps.append(best_of_two(T, s)[1])
        seen = set(own) | {p for rep in reps for p in rep}
        found = []
        for p in seen:
            v = np.array([rep.get(p, 0) / 1000.0 for rep in reps])
            share = own.get(p, 0) / 1000.0
            # Moved by the bias: the sample's share (as the tool holds it, in float32)
            # minus the replicates' median; kept within 0..1.
            shift = float(np.float32(share)) - np.quantile(v, 0.5)
            q_low, q_high = np.quantile(v, (1.0 - level) / 2.0), np.quantile(v, (1.0 + level) / 2.0)
            low = min(max(min(q_low, q_low + shift), 0.0), 1.0)
            high = min(max(max(q_high, q_high + shift), 0.0), 1.0)
            appears = np.count_nonzero(v > 0) / N
            found.append((-share, -appears, p, share, low, high, appears))
        found.sort()
        for _, _, p, share, low, high, appears in found:
            intervals.append("\t".join([name, "P%d" % p, g(share), g(low), g(high), g(appears)]))
    return intervals, percentiles


def run(tool, args, cwd):
    return subprocess.run([tool] + args, cwd=cwd, capture_output=True, text=True)


def read_lines(path):
    with open(path) as f:
        return f.read().splitlines()


def main():
    tool = os.path.abspath(sys.argv[1])
    failures = []
    rng = np.random.default_rng(28)
    # population counts, people per population, components, samples, replicates, seed, level
    cases = [
        (5, [3, 4, 2, 5, 3], 4, 4, 40, 1, 0.95),
        (6, [2, 6, 3, 3, 4, 1], 5, 5, 25, 12345678901234567890, 0.8),
        # More people than the fit test takes: 70, 40, 20, 60 and 10 of them.
        (5, [150, 40, 20, 60, 10], 4, 2, 8, 99, 0.9),
    ]
    with tempfile.TemporaryDirectory() as d:
        for number, (R, people, C, S, N, seed, level) in enumerate(cases):
            rows, names, group = make_case(rng, R, C, people)
            members = [np.nonzero(group == p)[0] for p in range(R)]
            means = np.array([rows[m].astype(np.float64).mean(axis=0) for m in members])
            samples = []
            for s in range(S):
                w = rng.dirichlet(np.ones(2))
                a, b = rng.choice(R, 2, replace=False)
                samples.append(np.float32(np.abs(w[0] * means[a] + w[1] * means[b] + rng.normal(0, 0.02, C))))
            sample_names = ["S%d" % s for s in range(S)]
            with open(os.path.join(d, "ref.txt"), "w") as f:
                f.write(table_text(names, rows))
            with open(os.path.join(d, "samples.txt"), "w") as f:
                f.write(table_text(sample_names, samples))
            samples = [np.float32(np.array(["%.9g" % float(x) for x in s], dtype=np.float64)) for s in samples]
            rows32 = np.float32(np.array([["%.9g" % float(x) for x in r] for r in rows], dtype=np.float64))
            want, percentiles = expected(rows32, group, R, samples, sample_names, N, seed, level)
            base = ["-file", "samples.txt", "-ref", "ref.txt", "-refpops", "all",
                    "-refgroup", "colon", "-sources", "2", "-bootstrap", str(N), "-seed", str(seed),
                    "-level", repr(level)]
            tables = {}
            for threads in ["1", "3"]:
                p = run(tool, base + ["-threads", threads, "-intervals", "iv.txt", "-best", "best.txt"], d)
                if p.returncode != 0:
                    failures.append("case %d: the tool failed: %s" % (number, p.stderr))
                    continue
                tables[threads] = (read_lines(os.path.join(d, "iv.txt")), read_lines(os.path.join(d, "best.txt")))
            if "1" not in tables:
                continue
            got, best = tables["1"]
            if got[0] != "sample\tpopulation\tshare\tlow\thigh\tappears":
                failures.append("case %d: header %r" % (number, got[0]))
            if got[1:] != want:
                failures.append("case %d: intervals differ:\n got: %s\nwant: %s" %
                                (number, "\n      ".join(got[1:]), "\n      ".join(want)))
            header = best[0].split("\t")
            if header[-1] != "fit_percentile":
                failures.append("case %d: -best's last column is %r" % (number, header[-1]))
            got_pct = [row.split("\t")[-1] for row in best[1:]]
            if got_pct != [g(x) for x in percentiles]:
                failures.append("case %d: fit_percentile %s, want %s" % (number, got_pct, [g(x) for x in percentiles]))
            if tables.get("3") != tables["1"]:
                failures.append("case %d: 3 threads give other tables than 1" % number)
            # Two pieces put together are the whole run's table.
            pieces = []
            for piece in ["1/2", "2/2"]:
                p = run(tool, base + ["-chunk", piece, "-out", "piece.out", "-intervals", "piece.txt"], d)
                if p.returncode != 0:
                    failures.append("case %d: piece %s failed: %s" % (number, piece, p.stderr))
                    break
                pieces += read_lines(os.path.join(d, "piece.txt")) if os.path.exists(os.path.join(d, "piece.txt")) else []
                if os.path.exists(os.path.join(d, "piece.txt")):
                    os.remove(os.path.join(d, "piece.txt"))
            if pieces != got:
                failures.append("case %d: the pieces' tables put together differ from the whole run's" % number)

        # Without -bootstrap, -best is as it was: no fit_percentile column.
        p = run(tool, ["-file", "samples.txt", "-ref", "ref.txt", "-refpops", "all", "-refgroup", "colon",
                       "-best", "plain.txt"], d)
        if p.returncode != 0 or "fit_percentile" in read_lines(os.path.join(d, "plain.txt"))[0]:
            failures.append("a run without -bootstrap: %s" % p.stderr)
        # A reference of averages only: a note, and no intervals (an empty table).
        p = run(tool, ["-file", "samples.txt", "-ref", "ref.txt", "-refpops", "all", "-refgroup", "none",
                       "-bootstrap", "5", "-intervals", "none.txt", "-best", "none-best.txt"], d)
        none = os.path.join(d, "none.txt")
        if (p.returncode != 0 or "Population:Individual" not in p.stderr or p.stderr.count("-bootstrap gives") != 1
                or (os.path.exists(none) and read_lines(none))
                or any(not row.endswith("\t") for row in read_lines(os.path.join(d, "none-best.txt"))[1:])):
            failures.append("a reference without people: %s" % p.stderr)
        # Settings refused before any output, with the fix named.
        with open(os.path.join(d, "keep.out"), "w") as f:
            f.write("kept\n")
        refused = [
            (["-bootstrap", "0"], "-bootstrap 200"),
            (["-bootstrap", "-3"], "-bootstrap 200"),
            (["-bootstrap", "many"], "-bootstrap 200"),
            (["-bootstrap", "2000000000"], "fewer replicates"),
            (["-bootstrap", "5", "-level", "1"], "between 0 and 1"),
            (["-bootstrap", "5", "-level", "0"], "between 0 and 1"),
            (["-bootstrap", "5", "-level", "-0.5"], "between 0 and 1"),
            (["-bootstrap", "5", "-level", "x"], "between 0 and 1"),
            (["-bootstrap", "5", "-seed", "-1"], "-seed 1"),
            (["-intervals", "iv2.txt"], "-bootstrap 200"),
        ]
        for extra, fix in refused:
            p = run(tool, ["-file", "samples.txt", "-ref", "ref.txt", "-refpops", "all", "-refgroup", "colon",
                           "-out", "keep.out"] + extra, d)
            if p.returncode != 1 or fix not in p.stderr or read_lines(os.path.join(d, "keep.out")) != ["kept"]:
                failures.append("%s: status %d, %r" % (" ".join(extra), p.returncode, p.stderr))
            if os.path.exists(os.path.join(d, "iv2.txt")):
                failures.append("%s left an intervals file" % " ".join(extra))
    for f in failures:
        print(f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
