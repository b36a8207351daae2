"""The build step of the Python package (see pyproject.toml): the compiled part
tesmar._tesmar is the CMake build's target tesmar_python, built for the interpreter
that runs the build, and copied into the package."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def version():
    """The library's version: the project's in CMakeLists.txt."""
    found = re.search(r"project\(tesmar VERSION ([0-9][0-9.]*)", (ROOT / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("CMakeLists.txt names no version of the project tesmar")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the extension with CMake (a Release build of the library and the module,
    without the command line and the tests) in the build folder of setuptools."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        # pip shows this, and CMake's "[ 42%] Building ..." lines, with pip install -v.
        print("tesmar: building the library and the module with CMake: a few minutes on two cores "
              "(CMake's lines below show the progress)", file=sys.stderr, flush=True)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DTESMAR_PYTHON=ON", "-DTESMAR_BUILD_TESTS=OFF", "-DTESMAR_BUILD_CLI=OFF",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "tesmar_python", "-j", jobs], check=True)
        built = sorted((build / "python" / "tesmar").glob("_tesmar*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the CMake build left {len(built)} compiled modules in {build / 'python' / 'tesmar'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=version(),
    ext_modules=[Extension("tesmar._tesmar", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the CMake build folders (build*/), not inside the developers' build/.
    options={"build": {"build_base": "build-python"}},
)
