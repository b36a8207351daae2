"""Ctrl-C during a fit: the fit stops between windows of samples, while it waits for a
slow writer, or inside one sample's long search, with KeyboardInterrupt, reads no
further, and the module goes on working."""
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import tesmar
from conftest import mixtures, module_env, random_table, write_table

TOTAL = 20000  # sample lines offered; far more than the fit reads before it stops


def test_keyboard_interrupt_stops_a_fit_between_windows(rng, tmp_path):
    names = [f"P{i}" for i in range(12)]
    rows = random_table(rng, names, 12, "admixture")
    reference = tesmar.Reference(names, rows)
    samples = mixtures(rng, rows, 50, 0.5)
    chunk = "".join(f"s{i}\t" + "\t".join(repr(v) for v in row) + "\n" for i, row in enumerate(samples)).encode()

    # The samples come through a pipe. The writer can open it only once the fit has
    # opened it for reading, so the signal, sent after more than one window of lines
    # (256 samples at most here), arrives while the fit runs. A fit that stopped
    # between windows closes the pipe long before the writer is through.
    fifo = tmp_path / "samples.fifo"
    os.mkfifo(fifo)
    written = []

    def writer():
        fd = os.open(fifo, os.O_WRONLY)
        try:
            for n in range(0, TOTAL, len(samples)):
                os.write(fd, chunk)
                written.append(len(samples))
                if sum(written) == 300:
                    os.kill(os.getpid(), signal.SIGINT)
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            tesmar.fit(reference, fifo, threads=1)
    finally:
        thread.join(timeout=60)
    assert not thread.is_alive()
    assert 300 <= sum(written) < TOTAL

    again = tesmar.fit(reference, (["a", "b"], samples[:2]))
    assert [f.sample for f in again] == ["a", "b"]


@pytest.mark.parametrize("reading", ["samples", "reference", "both-files"])
@pytest.mark.parametrize("writer_does", ["never-opens", "stalls-after-two-samples", "stalls-inside-a-line"])
def test_keyboard_interrupt_arrives_while_a_fifo_stalls(rng, tmp_path, writer_does, reading):
    """The fit (or the reading of a reference) waits for a writer that sends nothing
    more, or never opens the FIFO: Ctrl-C still stops it with KeyboardInterrupt within
    about a second."""
    names = [f"P{i}" for i in range(5)]
    rows = random_table(rng, names, 5, "admixture")
    reference = tesmar.Reference(names, rows)
    fifo = tmp_path / "samples.fifo"
    os.mkfifo(fifo)
    sent = {"never-opens": None,
            "stalls-after-two-samples": "a\t1\t2\t3\t4\t5\nb\t5\t4\t3\t2\t1\n",
            "stalls-inside-a-line": "a\t1\t2\t3\t4\t5\nb\t5\t4"}[writer_does]
    release = threading.Event()
    signalled = []

    def writer():
        fd = os.open(fifo, os.O_WRONLY)
        os.write(fd, sent.encode())
        release.wait(30)
        os.close(fd)

    def interrupt():
        time.sleep(1.0)
        signalled.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threads = [threading.Thread(target=interrupt)]
    if sent is not None:
        threads.append(threading.Thread(target=writer))
    for t in threads:
        t.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            if reading == "samples":
                tesmar.fit(reference, fifo, threads=1)
            elif reading == "reference":
                tesmar.Reference.from_file(fifo)
            else:
                ref_path = write_table(tmp_path / "ref.txt", names, rows)
                tesmar.fit_file(fifo, ref_path, 5)
        stopped = time.monotonic()
    finally:
        release.set()
        for t in threads:
            t.join(timeout=30)
    assert stopped - signalled[0] < 1.0
    assert [f.sample for f in tesmar.fit(reference, (["x"], [rows[0]]))] == ["x"]


# A child interpreter fits one sample whose best mixture of five sources, over 300
# populations, takes far longer than the wait before the signal (tens of seconds to
# minutes, one window of one sample). It prints when the fit starts, then what ended
# it, then whether the module still fits.
LONG_SEARCH_CHILD = r"""
import random, sys, time
import tesmar
rng = random.Random(5)
K, N = 25, 300
rows = []
for _ in range(N):
    w = [rng.random() ** 3 for _ in range(K)]
    w[rng.randrange(K)] += 3 + 4 * rng.random()
    t = sum(w)
    rows.append([round(100 * x / t, 2) for x in w])
names = ["P%d" % i for i in range(N)]
picks = rng.sample(range(N), 6)
shares = [rng.random() + 0.1 for _ in picks]
total = sum(shares)
sample = [sum(rows[p][c] * s / total for p, s in zip(picks, shares)) + rng.gauss(0, 0.5) for c in range(K)]
reference = tesmar.Reference(names, rows)
print("started", flush=True)
try:
    tesmar.fit(reference, (["s"], [sample]), sources=5, choosebest=3, threads=int(sys.argv[1]))
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
again = tesmar.fit(reference, (["x"], [rows[0]]), choosebest=3)
print("alive", again[0].sample, flush=True)
"""


# The same with the replicates of -bootstrap: a reference of people (Population:Individual
# rows grouped by the colon) and more replicates than the test would wait for.
REPLICATES_CHILD = r"""
import random, sys, time
import tesmar
rng = random.Random(6)
K, P, people = 10, 12, 5
names, rows = [], []
for p in range(P):
    centre = [rng.random() for _ in range(K)]
    for j in range(people):
        names.append("P%d:i%d" % (p, j))
        rows.append([c + rng.gauss(0, 0.05) for c in centre])
reference = tesmar.Reference(names, rows)
sample = [sum(rows[5 * a][c] * w for a, w in ((1, 0.6), (7, 0.4))) for c in range(K)]
print("started", flush=True)
try:
    tesmar.fit(reference, (["s"], [sample]), refgroup="colon", bootstrap=10000000, threads=int(sys.argv[1]))
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
again = tesmar.fit(reference, (["x"], [rows[0]]), choosebest=3)
print("alive", again[0].sample, flush=True)
"""


def interrupted_child(script, threads):
    """Runs `script` in a child interpreter, sends it SIGINT two seconds after it says
    "started", and checks that KeyboardInterrupt arrived within 10 s and the module
    still fits after it."""
    child = subprocess.Popen([sys.executable, "-c", script, str(threads)], env=module_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "started"
        time.sleep(2.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    lines = out.split()
    assert child.returncode == 0, err
    assert lines[0] == "interrupted", out + err
    assert float(lines[1]) - sent < 10.0, out
    assert lines[2:] == ["alive", "x"], out


@pytest.mark.parametrize("threads", [1, 2])
def test_keyboard_interrupt_arrives_during_one_long_search(threads):
    """Ctrl-C two seconds into one sample's long search (a best mixture of many sources)
    stops it with KeyboardInterrupt within a few seconds, and the interpreter goes on.
    The bound is generous: what it catches is a search that runs on to its end."""
    interrupted_child(LONG_SEARCH_CHILD, threads)


@pytest.mark.parametrize("threads", [1, 2])
def test_keyboard_interrupt_arrives_during_the_replicates(threads):
    """Likewise two seconds into one sample's replicates (-bootstrap)."""
    interrupted_child(REPLICATES_CHILD, threads)
