"""The linear programmes of a best mixture of more than three sources, short of
memory: the module raises tesmar.Error (kind "memory"), never ends the interpreter,
and nothing of the solver's reaches standard output."""
import subprocess
import sys

import pytest

from conftest import module_env

# A child interpreter: a 500 x 200 sheet, its address space limited to what it holds
# once the arrays are made plus the megabytes given.
CHILD = r"""
import resource, sys
import numpy as np
import tesmar
rng = np.random.default_rng(7)
reference = ([f"P{i}" for i in range(500)], rng.random((500, 200)).astype(np.float32))
samples = (["S0", "S1"], rng.random((2, 200)).astype(np.float32))
size = 0
for line in open("/proc/self/status"):
    if line.startswith("VmSize:"):
        size = int(line.split()[1]) * 1024
limit = size + (int(sys.argv[1]) << 20)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    fits = tesmar.fit(reference, samples, sources="all", choosebest=3, threads=1)
    print("fitted", len(fits))
except tesmar.Error as e:
    print("error", e.kind, e)
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="address-space limits and /proc are Linux's")
def test_short_of_memory_the_solver_raises_and_prints_nothing():
    outcomes = []
    for megabytes in (4, 6, 8, 10, 12, 14, 16, 24, 64):
        run = subprocess.run([sys.executable, "-c", CHILD, str(megabytes)], env=module_env(), capture_output=True,
                             text=True, timeout=300)
        assert run.returncode == 0, f"{megabytes} MB: status {run.returncode}: {run.stdout}{run.stderr}"
        lines = run.stdout.splitlines()
        assert len(lines) == 1, f"{megabytes} MB: {run.stdout}"
        assert lines[0] == "fitted 2" or lines[0] == "MemoryError" or lines[0].startswith("error memory out of memory: "), \
            f"{megabytes} MB: {lines[0]}"
        outcomes.append(lines[0].split()[0])
    assert "error" in outcomes and "fitted" in outcomes, outcomes
