"""One table of options that stop a run, or that are read other than a user may mean,
run through the command line and Python: each says the same in its own words. The
page's check reads the same table (web/test/bad_options.mjs)."""
import json
import warnings
from pathlib import Path

import pytest

import tesmar
from conftest import EXAMPLES

TABLE = json.loads((Path(__file__).resolve().parents[2] / "tests" / "messages" / "bad_options.json").read_text())
SAMPLES = EXAMPLES / "samples.txt"
REFERENCE = EXAMPLES / "reference.txt"


def kernels():
    names = tesmar.kernel_names(False)
    return ", ".join(names[:-1]) + " or " + names[-1] if len(names) > 1 else names[0]


def expected(case, client):
    return case[client].replace("{kernels}", kernels())


@pytest.mark.parametrize("case", TABLE["cases"], ids=[json.dumps(c["options"]) for c in TABLE["cases"]])
def test_every_client_says_it_in_its_words(cli, tmp_path, case):
    options = dict(case["options"])
    refpops = options.pop("refpops", 12)
    run = cli(SAMPLES, REFERENCE, refpops, tmp_path, header="yes", refheader="yes", **options) \
        if "header" not in options else cli(SAMPLES, REFERENCE, refpops, tmp_path, refheader="yes", **options)
    stderr = [line[len("tesmar: "):] for line in run.stderr.decode().splitlines() if line.startswith("tesmar: ")]
    kwargs = {"refheader": True, **({} if "header" in options else {"header": True}), **options}
    if case.get("note"):
        # A note comes first, whether the run then goes on or stops at its tables.
        assert expected(case, "cli") in stderr
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            try:
                tesmar.fit_file(SAMPLES, REFERENCE, refpops, **kwargs)
            except tesmar.Error:
                assert run.returncode == 1
        assert expected(case, "python") in [str(w.message) for w in warned]
    else:
        assert run.returncode == 1
        assert [line for line in stderr if not line.startswith("note: ")][-1] == expected(case, "cli")
        with pytest.raises(tesmar.Error) as info:
            tesmar.fit_file(SAMPLES, REFERENCE, refpops, **kwargs)
        assert str(info.value) == expected(case, "python")
        assert info.value.kind == case["kind"]
