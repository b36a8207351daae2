#!/usr/bin/env python3
"""W1's speed against its anchor, the scalar reference on one thread, in pairs.

W1 is 36 populations x 36 components, 200 samples, defaults (bench/make_workload.py
36 36 200). The anchor is `-kernel reference -threads 1` (the plain scalar searches);
the runs measured are `-kernel K` (default fast) at -threads 2 and at -threads 1. Each
pair runs the anchor and a measured run one after the other (a pair sees one load on
a busy machine); prints the median seconds and the median of the pair-by-pair ratios
anchor / measured, wall-clock and CPU. Every result file must equal the anchor's.

With --floor RATE (grid points x components a second of the coarse walk's kernel on
one thread, from tesmar_kernel_bench's PairTermsScoresFromPair/4samples rows) it also
prints the floor: W1's coarse walk, 200 x 7140 triples x 231 points x 36 components,
at that rate on one and on two threads, and the fraction of it each run reaches, of
the wall-clock time and of the processor time (all threads' together, against the
floor's work on one).

    TESMAR=build/tesmar bench/w1-speed.py [-n PAIRS] [--kernel K] [--floor RATE]
"""
import argparse
import filecmp
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
POPS, COMPS, SAMPLES = 36, 36, 200
TRIPLES = POPS * (POPS - 1) * (POPS - 2) // 6
POINTS = 231  # the grid of step 0.05
WORK = SAMPLES * TRIPLES * POINTS * COMPS


def run(cmd):
    """Wall-clock and CPU (user + system) seconds of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=3, help="pairs of runs per variant (default 3)")
    parser.add_argument("--kernel", default="fast", help="-kernel of the measured runs (default fast)")
    parser.add_argument("--floor", type=float, help="the kernel's rate, grid points x components a second")
    args = parser.parse_args()
    tool = os.environ.get("TESMAR", "build/tesmar")
    if not os.access(tool, os.X_OK):
        sys.exit(f"no tesmar binary at {tool} (set TESMAR)")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "W1")
        subprocess.run([sys.executable, os.path.join(HERE, "make_workload.py"), str(POPS), str(COMPS), str(SAMPLES),
                        folder], stdout=subprocess.DEVNULL, check=True)
        base = [tool, "-file", os.path.join(folder, "samples.txt"), "-ref", os.path.join(folder, "reference.txt"),
                "-refpops", str(POPS), "-components", str(COMPS)]
        anchor_out = os.path.join(work, "anchor.out")
        anchor = base + ["-kernel", "reference", "-threads", "1", "-out", anchor_out]
        print(f"{tool}: W1 ({POPS} x {COMPS}, {SAMPLES} samples, defaults), {args.n} pairs each; anchor "
              "-kernel reference -threads 1; medians")
        if args.floor:
            print(f"floor: {WORK:.4g} point-components at {args.floor:.4g} a second: "
                  f"{WORK / args.floor:.3f} s on one thread, {WORK / args.floor / 2:.3f} s on two")
        print()
        print("| run | anchor, wall (s) | run, wall (s) | anchor / run, wall | anchor, CPU (s) | run, CPU (s) "
              "| anchor / run, CPU |" + (" floor / run, wall | floor / run, CPU |" if args.floor else ""))
        print("|---|---:|---:|---:|---:|---:|---:|" + ("---:|---:|" if args.floor else ""))
        for threads in ("2", "1"):
            out = os.path.join(work, f"run{threads}.out")
            cmd = base + ["-kernel", args.kernel, "-threads", threads, "-out", out]
            run(cmd)  # warm-up
            walls, cpus = ([], []), ([], [])
            for _ in range(args.n):
                for i, c in enumerate((anchor, cmd)):
                    wall, cpu = run(c)
                    walls[i].append(wall)
                    cpus[i].append(cpu)
            if not filecmp.cmp(anchor_out, out, shallow=False):
                sys.exit(f"-threads {threads}: the result file differs from the anchor's")
            wall_ratio = statistics.median(a / b for a, b in zip(*walls))
            cpu_ratio = statistics.median(a / b for a, b in zip(*cpus))
            row = (f"| -kernel {args.kernel} -threads {threads} | {statistics.median(walls[0]):.3f} | "
                   f"{statistics.median(walls[1]):.3f} | {wall_ratio:.1f} | {statistics.median(cpus[0]):.3f} | "
                   f"{statistics.median(cpus[1]):.3f} | {cpu_ratio:.1f} |")
            if args.floor:
                floor = WORK / args.floor
                row += (f" {floor / int(threads) / statistics.median(walls[1]):.2f} |"
                        f" {floor / statistics.median(cpus[1]):.2f} |")
            print(row)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
