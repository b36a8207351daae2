"""Help that reads like Python: every keyword of fit with its default and meaning in
Python's words, the defaults those of the command line, type hints on the public
functions."""
import inspect
import json
import pydoc
import re
import subprocess

import pytest

import tesmar
from conftest import REPO, cli_path

PUBLIC = [tesmar.fit, tesmar.fit_file, tesmar.to_frame, tesmar.report_frame, tesmar.Reference.__init__,
          tesmar.Reference.from_file, tesmar.to_matrix, tesmar.plot]


def keywords(function):
    return [p for p in inspect.signature(function).parameters.values() if p.kind == p.KEYWORD_ONLY]


def test_help_of_fit_lists_every_keyword_with_its_default():
    text = pydoc.render_doc(tesmar.fit, renderer=pydoc.plaintext)
    doc = inspect.getdoc(tesmar.fit)
    for p in keywords(tesmar.fit):
        assert f"{p.name}={p.default!r}:" in doc, p.name
        line = next(line for line in doc.splitlines() if line.startswith(f"{p.name}={p.default!r}"))
        assert len(line.split(":", 1)[1].strip()) > 10, f"{p.name} has no meaning given"
    assert "header: Union[bool, str] = False" in text


def test_help_uses_pythons_words_not_the_command_lines():
    for function in (tesmar.fit, tesmar.Reference, tesmar.Reference.from_file):
        doc = inspect.getdoc(function)
        assert not re.search(r"(?<![\w\"'])-(step|header|refheader|delim|choosebest|a[123]|threads|refgroup|top)\b",
                             doc), function
        assert not re.search(r"\b(yes|no)\b(?!\")", doc.replace('"yes"', "").replace('"no"', "")), function


def cli_defaults():
    """The defaults the command line's --help states, by option."""
    text = subprocess.run([str(cli_path()), "--help"], capture_output=True, text=True).stdout
    found = {}
    option = None
    for line in text.splitlines():
        m = re.match(r"\s+-(\w+)\b", line)
        if m:
            option = m.group(1)
        m = re.search(r"\(default: ([^)]+)\)", line)
        if m and option:
            found[option] = m.group(1)
    return found


@pytest.mark.parametrize("name", ["step", "choosebest", "a1", "a2", "a3", "header", "delim"])
def test_defaults_are_the_command_lines(name):
    stated = cli_defaults()[name]
    value = inspect.signature(tesmar.fit).parameters[name].default
    as_python = {"no": False, "yes": True}.get(stated)
    if as_python is None:
        as_python = type(value)(stated)
    assert value == as_python


def test_public_functions_have_type_hints():
    for function in PUBLIC:
        signature = inspect.signature(function)
        for p in signature.parameters.values():
            if p.name != "self" and p.kind != p.VAR_KEYWORD:
                assert p.annotation is not inspect.Parameter.empty, f"{function.__qualname__}({p.name})"
        assert signature.return_annotation is not inspect.Signature.empty, function.__qualname__


def test_docstrings_and_version():
    for obj in (tesmar, tesmar.Reference, tesmar.Fit, tesmar.BestMixture, tesmar.result_line, tesmar.report_text,
                tesmar.to_frame, tesmar.report_frame, tesmar.to_matrix, tesmar.plot, tesmar.Matrix):
        assert inspect.getdoc(obj), obj
    version = subprocess.run([str(cli_path()), "--version"], capture_output=True, text=True).stdout.split()
    assert version == ["tesmar", tesmar.__version__]


def table():
    return {o["name"]: o for o in tesmar._tesmar._options()}


def test_keywords_of_fit_are_the_tables_with_its_defaults():
    """fit takes every option the library's table gives it, with the table's default
    (top aside: 0 here, no report rows), and a yes/no option takes True or False."""
    options = table()
    parameters = inspect.signature(tesmar.fit).parameters
    # missing= is fit's own (missing values in frames and arrays); the command line's
    # -missing is an old option it accepts and ignores, which fit does not take.
    keywords_of_fit = {p.name for p in keywords(tesmar.fit) if p.name in options and p.name != "missing"}
    assert "fit" not in options["missing"]["clients"]
    assert keywords_of_fit == {name for name, o in options.items() if "fit" in o["clients"]}
    for name in keywords_of_fit:
        default = options[name]["default"]
        if name == "top":
            assert parameters[name].default == 0
        elif default is None:
            assert parameters[name].default is None, name
        else:
            assert parameters[name].default == default, name
            assert type(parameters[name].default) is type(default), name
        if options[name]["kind"] == "yes/no":
            assert isinstance(default, bool), name


def test_help_of_fit_and_fit_file_come_from_the_table():
    options = table()
    doc = inspect.getdoc(tesmar.fit)
    for name, o in options.items():
        if "fit" in o["clients"] and name != "top":
            first = o["help"].split()[0]
            line = next(line for line in doc.splitlines() if line.startswith(f"{name}="))
            assert first in line, (name, line)
    text = " ".join(inspect.getdoc(tesmar.fit_file).split())
    listed = ", ".join(name for name, o in options.items() if "fit_file" in o["clients"]) + "."
    assert listed in text


def test_yes_no_options_of_the_table_take_booleans(tmp_path):
    """Every yes/no option of the table takes True or False and refuses a number in
    Python's words; header=True and header="yes" read the header line alike."""
    ref = tmp_path / "ref.txt"
    ref.write_text("A\t0.9\t0.05\t0.05\nB\t0.05\t0.9\t0.05\nC\t0.05\t0.05\t0.9\n")
    samples = tmp_path / "s.txt"
    samples.write_text("id\tk1\tk2\tk3\ns1\t0.5\t0.3\t0.2\n")
    yes_no = [name for name, o in table().items() if o["kind"] == "yes/no" and "fit_file" in o["clients"]]
    assert {"header", "refheader", "combinatorics"} <= set(yes_no)
    for name in yes_no:
        with pytest.raises(TypeError, match=f"{name} takes True or False"):
            tesmar.fit_file(samples, ref, 3, **{name: 1})
    for given in (True, "yes"):
        assert [f.sample for f in tesmar.fit_file(samples, ref, 3, header=given)] == ["s1"]


def test_an_unknown_keyword_is_a_type_error(tmp_path):
    with pytest.raises(TypeError):
        tesmar.fit((["A", "B", "C"], [[1, 0, 0], [0, 1, 0], [0, 0, 1]]), (["s"], [[1, 0, 0]]), rankby="Papuan")
    with pytest.raises(TypeError, match="unexpected option 'rankby'"):
        tesmar.fit_file(tmp_path / "s.txt", tmp_path / "ref.txt", 3, rankby=0.1)


def written(name, function):
    """A function's signature as the README writes it: defaults without annotations,
    texts in double quotes."""
    parts, starred = [], False
    for p in inspect.signature(function).parameters.values():
        if p.kind == p.KEYWORD_ONLY and not starred:
            parts.append("*")
            starred = True
        if p.kind == p.VAR_KEYWORD:
            parts.append("**" + p.name)
        elif p.default is p.empty:
            parts.append(p.name)
        else:
            default = json.dumps(p.default) if isinstance(p.default, str) else repr(p.default)
            parts.append(f"{p.name}={default}")
    return f"{name}({', '.join(parts)})"


@pytest.mark.parametrize("name, function", [
    ("fit", tesmar.fit), ("fit_file", tesmar.fit_file), ("Reference.from_file", tesmar.Reference.from_file),
    ("to_frame", tesmar.to_frame), ("report_frame", tesmar.report_frame), ("to_matrix", tesmar.to_matrix),
    ("plot", tesmar.plot), ("result_line", tesmar.result_line), ("report_text", tesmar.report_text)])
def test_the_readme_writes_the_signatures_as_they_are(name, function):
    """The README's table of what the module offers gives every function's signature
    with its defaults, the options' defaults those of the library's table."""
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    rows = re.findall(r"^\| `(%s\([^`]*\))`" % re.escape(name), readme, re.M)
    assert rows, f"the README's table has no row for {name}"
    if function in (tesmar.result_line, tesmar.report_text):  # compiled: no signature to inspect
        assert rows == [f"{name}({'fit' if name == 'result_line' else 'fits'})"]
        return
    assert rows == [written(name, function)]


def test_dir_shows_the_public_names():
    assert dir(tesmar) == sorted(tesmar.__all__)
    for name in tesmar.__all__:
        assert hasattr(tesmar, name), name
    for private in ("Any", "os", "sys", "warnings", "Optional", "Union"):
        assert private not in dir(tesmar)
    namespace = {}
    exec("from tesmar import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(tesmar.__all__)
