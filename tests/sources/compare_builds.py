#!/usr/bin/env python3
"""The best mixture of any number of sources: two builds of the program that prints
the answers (tests/sources/sources_check.cpp) must give the same populations and the
same shares in thousandths, on generated cases whose optimum is unique.

usage: compare_builds.py 'COMMAND A' 'COMMAND B' [CASES]

Each command is split as a shell splits words (for the WebAssembly build:
'node build/sources_check.js'). The cases are pseudo-random sheets of 6 to 40
populations with 5 to 25 components, admixture-like (percentages) and PCA-like
(points with structure, negative values), for 4 sources up to every population; the
data are continuous, so the optimum is unique. Answers whose rounding to thousandths
sits on a knife edge (a share within 1e-6 of a half thousandth) are left out. The
continuous optimum is compared too and a difference is reported, but only the
populations and the rounded shares must agree."""
import random
import shlex
import subprocess
import sys


def cases(count):
    rng = random.Random(2020)
    out = []
    for k in range(count):
        P = rng.choice([6, 8, 10, 14, 20, 30, 40])
        K = rng.choice([5, 8, 12, 25])
        if k % 2 == 0:
            rows = []
            for i in range(P):
                w = [rng.random() ** 3 for _ in range(K)]
                w[i % K] += 3.0 + 5.0 * rng.random()
                t = sum(w)
                rows.append([round(100.0 * x / t, 2) for x in w])
        else:
            spread = [0.12 / (1.0 + 0.45 * c) for c in range(K)]
            centres = [[rng.gauss(0.0, s) for s in spread] for _ in range(4)]
            rows = [[round(centres[i % 4][c] + rng.gauss(0.0, 0.3 * spread[c]), 6) for c in range(K)]
                    for i in range(P)]
        chosen = rng.sample(range(P), min(P, rng.choice([2, 3, 4, 5, 6])))
        w = [rng.random() + 0.1 for _ in chosen]
        total = sum(w)
        noise = 0.5 if k % 2 == 0 else 0.004
        sample = [round(sum(rows[p][c] * x / total for p, x in zip(chosen, w)) + rng.gauss(0.0, noise), 6)
                  for c in range(K)]
        for N in sorted({4, min(5, P), min(6, P), -1}):
            out.append((P, K, N, rows, sample))
    return out


def text(case):
    P, K, N, rows, sample = case
    lines = [f"{P} {K} {N}"] + [" ".join(repr(v) for v in r) for r in rows]
    lines += [" ".join(repr(v) for v in sample), "0"]
    return "\n".join(lines) + "\n"


def run(command, body):
    result = subprocess.run(shlex.split(command), input=body, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"compare_builds: '{command}' failed: {result.stderr.strip()}")
    return result.stdout.strip().split("\n")


def knife_edge(head):
    fields = head.split()
    count = int(fields[3])
    weights = [float(fields[5 + 2 * k]) for k in range(count)]
    total = sum(weights)
    return any(abs((x / total * 1000.0) % 1.0 - 0.5) < 1e-6 for x in weights)


def main():
    a, b = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    all_cases = cases(count)
    body = "".join(text(c) for c in all_cases)
    lines_a, lines_b = run(a, body), run(b, body)
    if len(lines_a) != len(all_cases) or len(lines_b) != len(all_cases):
        sys.exit(f"compare_builds: {len(lines_a)} and {len(lines_b)} answers for {len(all_cases)} cases")
    failed = compared = continuous = 0
    for case, la, lb in zip(all_cases, lines_a, lines_b):
        head_a, tail_a = la.split("|")
        head_b, tail_b = lb.split("|")
        if head_a != head_b:
            continuous += 1
        if knife_edge(head_a):
            continue
        compared += 1
        # Populations and thousandths; the score and the solve count follow from them.
        mix_a, mix_b = tail_a.split()[:-2], tail_b.split()[:-2]
        if mix_a != mix_b:
            failed += 1
            print(f"FAIL P={case[0]} K={case[1]} N={case[2]}: {tail_a.strip()}  vs  {tail_b.strip()}")
    print(f"{compared} cases compared, {len(all_cases) - compared} on a knife edge; "
          f"{continuous} continuous optima differ in some digit")
    print(f"{compared - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
