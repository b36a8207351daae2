"""The example script a user copies runs, and writes the command line's result file."""
import subprocess
import sys

from conftest import EXAMPLES, REPO, module_env


def test_fit_example_runs(cli, tmp_path):
    script = REPO / "examples" / "python" / "fit_example.py"
    proc = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=module_env(), capture_output=True,
                          text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("12 populations, 12 components: English, Lithuanian")
    run = cli(EXAMPLES / "samples.txt", EXAMPLES / "reference.txt", 12, tmp_path, header="yes", refheader="yes")
    assert (tmp_path / "samples.txt.out").read_bytes() == run.results
