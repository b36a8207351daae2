#!/usr/bin/env python3
"""User time of whole runs with and without -report (the report's best rows).

Run in a folder that holds the workloads w1 and w2 of bench/make_workload.py:
    bench/make_workload.py 12 12 50 w2 && bench/make_workload.py 36 36 200 w1
    TESMAR=path/to/tesmar bench/best-row-cost.py
"""
import os
import resource
import subprocess
T = os.environ.get("TESMAR", "build/tesmar")
def user(args):
    best = None
    for _ in range(3):
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
        subprocess.run([T] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        u = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime - before
        best = u if best is None else min(best, u)
    return best
for w, pops, opts in (("w2", "12", ["-step", "0.01"]), ("w1", "36", [])):
    base = ["-file", f"{w}/samples.txt", "-ref", f"{w}/reference.txt", "-refpops", pops, "-threads", "1", "-out", f"/tmp/{w}.out"] + opts
    a = user(base)
    b = user(base + ["-report", f"/tmp/{w}.tsv"])
    print(f"{w}: without -report {a:.3f} s, with -report {b:.3f} s, +{(b/a-1)*100:.0f}%")
base = ["-file", "w1/samples.txt", "-ref", "w1/reference.txt", "-refpops", "36", "-threads", "1", "-out", "/tmp/w1.out"]
print("w1 with -report and -top 0:", user(base + ["-report", "/tmp/w1.tsv", "-top", "0"]))
