"""Ctrl-C during a fit: the fit stops between windows of samples with
KeyboardInterrupt, reads no further, and the module goes on working."""
import os
import signal
import threading

import pytest

import tesmar
from conftest import mixtures, random_table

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
