"""The module's fits against the command line's files: the result lines joined, and the
report, byte for byte; the notes word for word."""
import pytest

import tesmar
from conftest import EXAMPLES, g, neutral, joined, mixtures, random_table, write_table

SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"


@pytest.mark.parametrize("step", ["0.05", "0.1", "0.025", "0.033"])
@pytest.mark.parametrize("choosebest", [0, 1, 2, 3])
def test_shipped_example(cli, tmp_path, choosebest, step):
    run = cli(SAMPLES, REFERENCE, 12, tmp_path, header="yes", refheader="yes", choosebest=choosebest, step=step)
    assert run.returncode == 0, run.stderr
    assert run.results.count(b"\n") == 30

    reference = tesmar.Reference.from_file(REFERENCE, header=True, refpops=12)
    fits = tesmar.fit(reference, SAMPLES, header=True, step=float(step), choosebest=choosebest)
    assert joined(fits) == run.results

    fits = tesmar.fit_file(str(SAMPLES), str(REFERENCE), "12", header="yes", refheader=True, step=step,
                           choosebest=str(choosebest))
    assert joined(fits) == run.results
    assert neutral(fits.notes) == run.notes
    # Nothing about the input; at most the note on answers worse than a single population.
    assert all("band answer of the result line" in note for note in run.notes)


@pytest.mark.parametrize("top", [1, 3, 12])
def test_report_rows(cli, tmp_path, top):
    run = cli(SAMPLES, REFERENCE, 12, tmp_path, report=True, header="yes", refheader="yes", top=top, step="0.04")
    assert run.returncode == 0, run.stderr
    fits = tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True, top=top, step=0.04)
    assert tesmar.report_text(fits).encode() == run.report
    assert joined(fits) == run.results

    reference = tesmar.Reference.from_file(REFERENCE, header=True)
    via_fit = tesmar.fit(reference, SAMPLES, header=True, top=top, step=0.04)
    assert tesmar.report_text(via_fit) == tesmar.report_text(fits)
    kinds = [r.kind for r in via_fit[0].report]
    assert kinds == ["single"] * top + ["mix"] * top + ["fit", "best", "runner_up"]
    final = via_fit[0].report[-3]
    assert (final.populations, final.proportions, final.score) == (
        via_fit[0].populations, via_fit[0].proportions, via_fit[0].score)


def test_no_report_rows_without_top():
    reference = tesmar.Reference.from_file(REFERENCE, header=True)
    fits = tesmar.fit(reference, SAMPLES, header=True)
    assert all(f.report is None for f in fits)
    assert tesmar.fit_file(SAMPLES, REFERENCE, 12, header=True, refheader=True)[0].report is None


# Generated tables: (id, kind of profiles, populations, components or None for
# -refpops, delimiter option, delimiter text, sample header, reference header,
# line end, further options).
CASES = [
    ("tab", "admixture", 8, None, "tab", "\t", False, False, "\n", {}),
    ("comma-headers-pca", "pca", 10, 6, "comma", ",", True, True, "\n", {"step": "0.02", "a1": "0.2"}),
    ("space", "admixture", 6, None, "space", " ", True, False, "\n", {"choosebest": 2, "a2": "0.3"}),
    ("semicolon-crlf", "pca", 7, 12, "semicolon", ";", False, True, "\r\n",
     {"choosebest": 1, "step": "0.1", "a3": "0"}),
    ("colon-upper", "admixture", 9, None, "COLON", ":", False, False, "\n", {"choosebest": 3, "a1": "1"}),
    ("two-characters", "pca", 5, 4, "::", "::", True, True, "\n", {"step": "0.04", "threads": 1}),
    ("tab-upper-fine", "admixture", 4, 3, "TAB", "\t", True, False, "\n", {"step": "0.01", "a2": "0.05"}),
    ("comma-decimal-step", "pca", 6, 9, "semicolon", ";", False, False, "\n", {"step": "0,07", "choosebest": 0}),
]


def make_case(tmp_path, rng, kind, pops, components, delim_text, header, refheader, line_end):
    k = components or pops
    names = [f"Pop{i}" for i in range(pops)]
    names[2] = "Pop\u00e9\u4e2d"  # UTF-8 beyond ASCII
    if delim_text != " ":
        names[1] = "Pop with spaces"
    rows = random_table(rng, names, k, kind)
    samples = mixtures(rng, rows, 23, 0.01 if kind == "pca" else 0.5)
    sample_names = [f"S{i:02d}" for i in range(len(samples))]
    sample_names[3] = b"Fran\xe7ais"  # Latin-1 bytes, not UTF-8: kept as they are
    head = ["ID"] + [f"C{c}" for c in range(k)]
    ref_path = write_table(tmp_path / "ref.txt", names, rows, delim_text, head if refheader else None, line_end)
    sam_path = write_table(tmp_path / "samples.txt", sample_names, samples, delim_text, head if header else None,
                           line_end)
    return names, rows, sample_names, samples, ref_path, sam_path


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_generated(cli, tmp_path, rng, case):
    _, kind, pops, components, delim, delim_text, header, refheader, line_end, options = case
    names, rows, sample_names, samples, ref_path, sam_path = make_case(
        tmp_path, rng, kind, pops, components, delim_text, header, refheader, line_end)
    yes = {True: "yes", False: "no"}
    cli_options = dict(options, delim=delim, header=yes[header], refheader=yes[refheader])
    if components:
        cli_options["components"] = components
    run = cli(sam_path, ref_path, pops, tmp_path, **cli_options)
    assert run.returncode == 0, run.stderr
    assert run.results.count(b"\n") == len(samples)

    # The command line's run, option texts as they are.
    by_file = tesmar.fit_file(sam_path, ref_path, pops, **cli_options)
    assert joined(by_file) == run.results
    assert neutral(by_file.notes) == run.notes

    # The same through a reference read on its own and fit().
    reference = tesmar.Reference.from_file(ref_path, delim=delim, header=refheader, refpops=pops,
                                           components=components)
    fit_options = {name: (float(value.replace(",", ".")) if name in ("step", "a1", "a2", "a3") else value)
                   for name, value in options.items()}
    fits = tesmar.fit(reference, sam_path, delim=delim, header=header, **fit_options)
    assert joined(fits) == run.results

    # Arrays in: the same names and numbers as the files hold.
    in_memory = tesmar.fit(tesmar.Reference(names, rows), (sample_names, samples), **fit_options)
    assert joined(in_memory) == run.results
    assert [f.sample for f in in_memory] == [f.sample for f in fits]


def test_notes_of_a_short_sample_line(cli, tmp_path, rng):
    """Missing values count as 0 with the command line's note; a field that is not a
    number is counted in its end-of-run note."""
    rows = random_table(rng, range(5), 5, "admixture")
    ref_path = write_table(tmp_path / "ref.txt", [f"P{i}" for i in range(5)], rows)
    (tmp_path / "samples.txt").write_text("A\t1\t2\t3\nB\t1\tNA\t3\t4\t5\n\nC\t5\t4\t3\t2\t1\n")
    run = cli(tmp_path / "samples.txt", ref_path, 5, tmp_path)
    assert run.returncode == 0
    assert len([n for n in run.notes if "band answer of the result line" not in n]) == 2
    with pytest.warns(tesmar.InputNote) as warned:
        fits = tesmar.fit_file(tmp_path / "samples.txt", ref_path, 5)
    assert neutral(fits.notes) == run.notes
    assert neutral([str(w.message) for w in warned]) == run.notes
    assert joined(fits) == run.results


def test_reference_notes(cli, tmp_path, rng):
    rows = random_table(rng, range(6), 4, "pca")
    ref_path = write_table(tmp_path / "ref.txt", [f"P{i}" for i in range(6)], rows)
    sam_path = write_table(tmp_path / "s.txt", ["A"], [rows[0]])
    run = cli(sam_path, ref_path, 4, tmp_path)  # 6 data lines, 4 used; 4 values per line, 4 used
    assert run.returncode == 0
    about_reference = [n for n in run.notes if "band answer of the result line" not in n]
    assert about_reference
    with pytest.warns(tesmar.InputNote):
        reference = tesmar.Reference.from_file(ref_path, refpops=4)
    assert neutral(reference.notes) == about_reference
    with pytest.warns(tesmar.InputNote):
        fits = tesmar.fit_file(sam_path, ref_path, 4)
    assert neutral(fits.notes) == run.notes
    assert neutral(fits.reference.notes) == about_reference


@pytest.mark.parametrize("pieces", [1, 4, 7])
def test_chunks(cli, tmp_path, pieces):
    """-chunk I/N: each piece as the command line writes it; the pieces joined are the
    whole run."""
    options = dict(header="yes", refheader="yes", choosebest=1)
    whole = tesmar.fit_file(SAMPLES, REFERENCE, 12, **options)
    joined_pieces = b""
    for i in range(1, pieces + 1):
        run = cli(SAMPLES, REFERENCE, 12, tmp_path, chunk=f"{i}/{pieces}", **options)
        assert run.returncode == 0, run.stderr
        piece = tesmar.fit_file(SAMPLES, REFERENCE, 12, chunk=f"{i}/{pieces}", **options)
        assert joined(piece) == run.results
        joined_pieces += joined(piece)
    assert joined_pieces == joined(whole)


def test_grouped_reference(cli, tmp_path, rng):
    """-refgroup: rows of individuals averaged into populations, as the command line does."""
    names = [f"Pop{i % 4}:ind{i}" for i in range(12)]
    rows = random_table(rng, names, 5, "admixture")
    ref_path = write_table(tmp_path / "ref.txt", names, rows)
    sam_path = write_table(tmp_path / "s.txt", ["A", "B"], rows[:2])
    run = cli(sam_path, ref_path, 12, tmp_path, components=5, refgroup="colon")
    assert run.returncode == 0, run.stderr
    fits = tesmar.fit_file(sam_path, ref_path, 12, components=5, refgroup="colon")
    assert joined(fits) == run.results
    assert neutral(fits.notes) == run.notes
    assert any("12 rows became 4 populations" in note for note in fits.notes)


def test_header_names_that_differ(cli, tmp_path, rng):
    """Both header lines given, naming the components in another order: the command
    line's note, word for word, from both fit() and fit_file()."""
    rows = random_table(rng, range(4), 3, "admixture")
    (tmp_path / "ref.txt").write_text("id\tK1\tK2\tK3\n" + "".join(
        f"P{i}\t" + "\t".join(f"{v:.3f}" for v in r) + "\n" for i, r in enumerate(rows)))
    (tmp_path / "s.txt").write_text("id\tK1\tK3\tK2\nA\t" + "\t".join(f"{v:.3f}" for v in rows[0]) + "\n")
    run = cli(tmp_path / "s.txt", tmp_path / "ref.txt", 4, tmp_path, components=3, header="yes", refheader="yes")
    assert run.returncode == 0, run.stderr
    differ = [n for n in run.notes if "K2" in n or "K3" in n]
    assert differ, run.notes
    fits = tesmar.fit_file(tmp_path / "s.txt", tmp_path / "ref.txt", 4, components=3, header=True, refheader=True)
    assert neutral(fits.notes) == run.notes
    reference = tesmar.Reference.from_file(tmp_path / "ref.txt", header=True, refpops=4, components=3)
    with pytest.warns(tesmar.InputNote):
        by_fit = tesmar.fit(reference, tmp_path / "s.txt", header=True)
    assert differ[0] in by_fit.notes


def test_names_with_line_breaks_are_written_on_one_line(cli, tmp_path, rng):
    """A tab, carriage return or line feed inside a name is a space in the result line,
    as in the report's cells. The command line reads tabs and carriage returns inside
    names of a comma-separated table (a line feed ends its line): its result file and
    report are the module's; a name with a line feed gives the line of the same name
    with a space."""
    rows = random_table(rng, range(4), 3, "admixture")
    ref_names = ["Pop\tA", "Pop\rB", "Pop C", "Pop D"]
    sample_names = ["s\t1", "s\r2", "s 3"]
    samples = [rows[0], rows[1], rows[3]]
    ref_path = write_table(tmp_path / "ref.csv", ref_names, rows, ",")
    sam_path = write_table(tmp_path / "s.csv", sample_names, samples, ",")
    run = cli(sam_path, ref_path, 4, tmp_path, report=True, delim="comma", top=2, components=3)
    assert run.returncode == 0, run.stderr
    assert run.results.count(b"\n") == 3 and b"\t" not in run.results and b"\r" not in run.results

    fits = tesmar.fit(tesmar.Reference(ref_names, rows), (sample_names, samples), top=2)
    assert joined(fits) == run.results
    assert tesmar.report_text(fits).encode() == run.report
    line_fed = tesmar.fit(tesmar.Reference(["Pop\nA", "Pop\nB", "Pop C", "Pop D"], rows),
                          (["s\n1", "s\n2", "s 3"], samples), top=2)
    assert joined(line_fed) == run.results
    assert [tesmar.result_line(f).count("\n") for f in line_fed] == [1, 1, 1]
    assert [f.sample for f in line_fed] == ["s\n1", "s\n2", "s 3"]  # the records keep the names


@pytest.mark.parametrize("sources", [1, 2, 3, 4, "all"])
def test_best_mixtures_are_the_command_lines(cli, tmp_path, rng, sources):
    """The best mixture of every sample, of every number of sources, is the command
    line's (-best): the same populations, largest share first, the same shares, score,
    distance and band answer's score."""
    names = [f"P{i}" for i in range(7)]
    rows = random_table(rng, names, 6, "pca")
    samples = mixtures(rng, rows, 12, 0.002)
    ref_path = write_table(tmp_path / "ref.txt", names, rows)
    sam_path = write_table(tmp_path / "s.txt", [f"s{i}" for i in range(12)], samples)
    run = cli(sam_path, ref_path, 7, tmp_path, components=6, sources=sources)
    assert run.returncode == 0, run.stderr
    table = (tmp_path / "cli-best.tsv").read_text().splitlines()
    header = table[0].split("\t")
    fits = tesmar.fit(tesmar.Reference(names, rows), ([f"s{i}" for i in range(12)], samples), sources=sources)
    frame = tesmar.to_frame(fits)
    for line in table[1:]:
        cells = dict(zip(header, line.split("\t")))
        row = frame.loc[cells["sample"]]
        slots = sum(1 for h in header if h.startswith("pop"))
        pairs = [(cells[f"pop{k}"], cells[f"share{k}"]) for k in range(1, slots + 1) if cells[f"pop{k}"]]
        got = [(row[f"best_pop{k}"], g(row[f"best_share{k}"])) for k in range(1, len(pairs) + 1)]
        assert got == pairs
        assert (g(row.best_score), g(row.best_distance), g(row.band_score)) == \
            (cells["score"], cells["distance"], cells["result_line_score"])
        # The runner-up, after today's columns.
        assert header[-4:] == ["runner_up", "runner_up_score", "runner_up_gap", "close_call"]
        assert (row.runner_up, g(row.runner_up_score), g(row.runner_up_gap), "yes" if row.close_call else "no") == \
            (cells["runner_up"], cells["runner_up_score"], cells["runner_up_gap"], cells["close_call"])
