"""Progress of long fits: a callback after every window of samples, or a tqdm bar."""
import re
import sys

import pytest

import tesmar
from conftest import EXAMPLES, mixtures, random_table, write_table

pytestmark = pytest.mark.filterwarnings("ignore:.*band answer of the result line:tesmar.InputNote")


@pytest.fixture
def many(rng, tmp_path):
    """A reference, 700 samples (several windows), and the same samples as a file."""
    names = [f"P{i}" for i in range(6)]
    rows = random_table(rng, names, 5, "admixture")
    samples = mixtures(rng, rows, 700, 0.5)
    sample_names = [f"s{i}" for i in range(len(samples))]
    path = write_table(tmp_path / "s.txt", sample_names, samples)
    return tesmar.Reference(names, rows), (sample_names, samples), path


@pytest.mark.parametrize("source", ["memory", "file"])
def test_the_callback_follows_the_fit(many, source):
    reference, pair, path = many
    calls = []
    fits = tesmar.fit(reference, pair if source == "memory" else path, threads=1,
                      progress=lambda fitted, fraction: calls.append((fitted, fraction)))
    assert len(fits) == 700
    assert len(calls) >= 3
    counts = [c for c, _ in calls]
    fractions = [f for _, f in calls]
    assert counts == sorted(counts) and counts[-1] == 700
    assert fractions == sorted(fractions) and fractions[-1] == 1.0
    if source == "memory":
        assert fractions == [c / 700 for c in counts]
    else:
        size = path.stat().st_size
        assert all(0 < f <= 1 for f in fractions)
        assert fractions[0] < counts[0] / 700 + 2 * 80 / size  # about the share of the lines read


def test_fit_file_reports_progress_too():
    calls = []
    tesmar.fit_file(EXAMPLES / "samples.txt", EXAMPLES / "reference.txt", 12, header=True, refheader=True,
                    progress=lambda *args: calls.append(args))
    assert calls[-1] == (30, 1.0)


def test_an_exception_in_the_callback_stops_the_fit(many):
    reference, pair, _ = many
    calls = []

    def stop(fitted, fraction):
        calls.append(fitted)
        raise RuntimeError("enough")

    with pytest.raises(RuntimeError, match="enough"):
        tesmar.fit(reference, pair, threads=1, progress=stop)
    assert len(calls) == 1 and calls[0] < 700
    assert len(tesmar.fit(reference, (pair[0][:3], pair[1][:3]))) == 3


def test_progress_true_shows_a_tqdm_bar(many, capsys):
    pytest.importorskip("tqdm")
    reference, pair, _ = many
    tesmar.fit(reference, pair, progress=True)
    err = capsys.readouterr().err
    assert "tesmar" in err and "100%" in err and "700 samples" in err
    # The count stands with the times, as tqdm's own rate does: "[00:01<00:00, 700 samples]".
    assert re.search(r"\[[^\]]*<[^\]]*, 700 samples\]", err) and "| ," not in err, err


def test_progress_true_without_tqdm(many, monkeypatch):
    reference, pair, _ = many
    monkeypatch.setitem(sys.modules, "tqdm.auto", None)
    with pytest.raises(ImportError, match="python3-tqdm"):
        tesmar.fit(reference, pair, progress=True)


def test_progress_takes_a_function(many):
    reference, pair, _ = many
    with pytest.raises(TypeError, match="progress takes"):
        tesmar.fit(reference, pair, progress="yes")


def test_the_callback_hears_from_a_long_window(rng):
    """One sample whose best mixture of four sources takes long (random populations,
    the sample at their centre): the callback is called while that window fits, with
    the figures of the last report (nothing fitted yet), not only when it ends."""
    import random
    local = random.Random(3)
    rows = [[round(local.random(), 4) for _ in range(25)] for _ in range(100)]
    names = [f"R{i}" for i in range(100)]
    sample = [sum(r[c] for r in rows) / 100 for c in range(25)]
    calls = []
    fits = tesmar.fit(tesmar.Reference(names, rows), (["s"], [sample]), sources=4, choosebest=3, threads=1,
                      progress=lambda fitted, fraction: calls.append((fitted, fraction)))
    assert len(fits) == 1
    assert calls[-1] == (1, 1.0)
    assert len(calls) >= 2
    assert set(calls[:-1]) == {(0, 0.0)}
