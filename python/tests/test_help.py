"""Help that reads like Python: every keyword of fit with its default and meaning in
Python's words, the defaults those of the command line, type hints on the public
functions."""
import inspect
import pydoc
import re
import subprocess

import pytest

import tesmar
from conftest import cli_path

PUBLIC = [tesmar.fit, tesmar.fit_file, tesmar.to_frame, tesmar.report_frame, tesmar.Reference.__init__,
          tesmar.Reference.from_file]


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
    as_python = {"no": False, "yes": True, "tab": "\t"}.get(stated)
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
                tesmar.to_frame, tesmar.report_frame):
        assert inspect.getdoc(obj), obj
    version = subprocess.run([str(cli_path()), "--version"], capture_output=True, text=True).stdout.split()
    assert version == ["tesmar", tesmar.__version__]
