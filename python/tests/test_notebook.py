"""The demo notebook (examples/python/tesmar-demo.ipynb): kept small with its outputs
cleared, and it runs: cell by cell here, and with Jupyter's nbconvert where Debian's
jupyter-nbconvert is installed."""
import json
import shutil
import subprocess

import pytest

from conftest import EXAMPLES, module_env

NOTEBOOK = EXAMPLES / "python" / "tesmar-demo.ipynb"


def cells():
    return json.loads(NOTEBOOK.read_text(encoding="utf-8"))["cells"]


def test_the_notebook_is_small_and_its_outputs_cleared():
    assert NOTEBOOK.stat().st_size < 20_000
    code = [c for c in cells() if c["cell_type"] == "code"]
    assert code, "no code cell"
    assert all(c["outputs"] == [] and c["execution_count"] is None for c in code)


def test_the_notebook_runs_cell_by_cell(monkeypatch):
    pytest.importorskip("pandas")
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as pyplot

    import tesmar

    monkeypatch.chdir(NOTEBOOK.parent)
    space = {}
    for cell in cells():
        if cell["cell_type"] == "code":
            exec(compile("".join(cell["source"]), str(NOTEBOOK), "exec"), space)  # noqa: S102 - our own notebook
    try:
        # It fits the shipped example and draws it: 30 samples, a bar each.
        assert space["matrix"].shape[0] == 30
        assert len(space["ax"].get_xticklabels()) == 30
        assert isinstance(space["fits"][0], tesmar.Fit)
    finally:
        pyplot.close("all")


def test_the_notebook_runs_in_jupyter(tmp_path):
    nbconvert = shutil.which("jupyter-nbconvert")
    if nbconvert is None:
        pytest.skip("Debian's jupyter-nbconvert is not installed (apt-get install jupyter-nbconvert "
                    "python3-ipykernel); the notebook is run cell by cell above instead")
    env = module_env()
    env["MPLBACKEND"] = "Agg"
    done = subprocess.run([nbconvert, "--to", "notebook", "--execute", "--output-dir", str(tmp_path),
                           "--ExecutePreprocessor.timeout=300", str(NOTEBOOK)],
                          cwd=NOTEBOOK.parent, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr[-2000:]
    ran = json.loads((tmp_path / NOTEBOOK.name).read_text(encoding="utf-8"))["cells"]
    outputs = [o for c in ran if c["cell_type"] == "code" for o in c["outputs"]]
    assert not [o for o in outputs if o.get("output_type") == "error"]
    assert any("image/png" in o.get("data", {}) for o in outputs), "no chart drawn"
