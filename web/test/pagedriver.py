"""Drives the page in headless Chromium through its fixed hooks: serves web/dist/ on
127.0.0.1, pastes tables, sets options, runs and reads the outputs. Shared by the
browser tests and the page benchmark."""

import contextlib
import os
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("TESMAR_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("TESMAR_CHROMEDRIVER", "/usr/bin/chromedriver")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def serve(directory):
    """Serves `directory` with `python3 -m http.server --bind 127.0.0.1 PORT`; yields
    the base URL."""
    port = _free_port()
    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", str(port)],
                              cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > end or server.poll() is not None:
                    raise RuntimeError("the static server did not start")
                time.sleep(0.05)
        yield f"http://127.0.0.1:{port}/"
    finally:
        server.terminate()
        server.wait()


@contextlib.contextmanager
def chromium(width=1280, height=1000):
    profile = tempfile.TemporaryDirectory(prefix="tesmar-chromium-")
    opts = Options()
    opts.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={profile.name}", f"--window-size={width},{height}",
                 *os.environ.get("TESMAR_CHROMIUM_FLAGS", "").split()):
        opts.add_argument(flag)
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=opts)
    try:
        yield driver
    finally:
        driver.quit()
        profile.cleanup()


class Page:
    def __init__(self, driver, url):
        self.d = driver
        self.url = url

    def open(self, timeout=60):
        self.d.get(self.url)
        self.wait(lambda: self.js("return !document.getElementById('run').disabled"), timeout, "the page to load")

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def wait(self, condition, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            value = condition()
            if value:
                return value
            time.sleep(0.03)
        raise TimeoutError(f"timed out waiting for {what}")

    def paste(self, reference, samples):
        """Sets both text areas as a paste would (input events follow)."""
        self.js("""
            for (const [id, text] of [['reference', arguments[0]], ['samples', arguments[1]]]) {
              const a = document.getElementById(id);
              a.value = text;
              a.dispatchEvent(new Event('input', {bubbles: true}));
            }""", reference, samples)

    def open_files(self, reference_path, samples_path):
        """Loads both tables through the page's file inputs, bytes as they are, and waits
        until the page has read them (a file is read in a worker, not into the box)."""
        for which, path in (("reference", reference_path), ("samples", samples_path)):
            if path is not None:
                self.d.find_element("id", f"{which}-open").send_keys(path)
        self.wait(lambda: all(self.table_state(w) in ("ready", "error")
                              for w, p in (("reference", reference_path), ("samples", samples_path))
                              if p is not None and os.path.getsize(p) > 0), 60, "the files to be read")

    def table_state(self, which):
        """The state of a table's card: empty, reading, ready or error."""
        return self.js("return document.getElementById(arguments[0] + '-card').dataset.state", which)

    def set_options(self, **values):
        """Sets hooks by id: refpops, components, step, choosebest, a1, a2, a3, top,
        delim, refdelim, header, refheader, refgroup, sources, metric, penalty, require,
        aggregate, bootstrap, seed, level. Missing ones are reset to
        the page's defaults. `sources` takes the command line's values (1, 2, 3, a
        larger number or all): a number above 3 is chosen as "more…" and typed into
        #sources-count."""
        defaults = {"refpops": "", "components": "", "step": "0.05", "choosebest": "0", "a1": "0.1",
                    "a2": "0.1", "a3": "0.1", "top": "10", "delim": "auto", "refdelim": "auto",
                    "header": "auto", "refheader": "auto", "refgroup": "", "sources": "3", "metric": "l1",
                    "penalty": "0", "require": "", "aggregate": "", "bootstrap": "", "seed": "1", "level": "0.95"}
        defaults.update({k: str(v) for k, v in values.items()})
        sources = defaults.pop("sources")
        if sources.isdigit() and int(sources) > 3:
            defaults["sources"], defaults["sources-count"] = "more", sources
        else:
            defaults["sources"], defaults["sources-count"] = sources, "4"
        self.js("""
            for (const [id, v] of Object.entries(arguments[0])) {
              const e = document.getElementById(id);
              e.value = v;
              e.dispatchEvent(new Event('change', {bubbles: true}));
            }""", defaults)

    def click(self, element_id):
        self.js("document.getElementById(arguments[0]).click()", element_id)

    def state(self):
        return self.js("return document.getElementById('status').dataset.state")

    def run(self, timeout=600):
        """Clicks #run and waits for the end; returns the state, the two files and the
        messages."""
        # A click through the DOM: the layout may still move (notes appear above the
        # button), and a pointer click aimed before such a move would miss.
        self.js("document.getElementById('status').dataset.state = 'idle';"
                " document.getElementById('run').click()")
        state = self.wait(lambda: (s := self.state()) in ("done", "error", "confirm") and s, timeout, "the run")
        return {
            "state": state,
            "result": self.js("return document.getElementById('result-file').textContent"),
            "report": self.js("return document.getElementById('report-file').textContent"),
            "best": self.js("return document.getElementById('best-file').textContent"),
            "errors": self.js("return document.getElementById('errors').textContent"),
            "status": self.js("return document.getElementById('status').textContent"),
        }

    def screenshot(self, path, width=1280):
        """The whole page, as tall as it is."""
        self.d.set_window_size(width, 800)
        time.sleep(0.2)
        height = self.js("return Math.ceil(document.documentElement.scrollHeight)")
        self.d.set_window_size(width, min(max(height, 800), 16000))
        time.sleep(0.3)
        self.d.save_screenshot(path)
