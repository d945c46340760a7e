"""Builds the extension tildra._tildra through the project's CMake build
(python/CMakeLists.txt, target tildra_python), which links the library in
statically, and packages it with the Python files of tildra/.

The package is built from this checkout: the library's sources are in the
folder above this one."""

import os
import re
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
HEADER = ROOT / "lib" / "include" / "tildra" / "tildra.h"


def library_version() -> str:
    text = HEADER.read_text(encoding="utf-8")
    return ".".join(re.search(rf"#define TILDRA_VERSION_{part} (\d+)", text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DTILDRA_TESTS=OFF", "-DTILDRA_COMMAND=OFF", "-DTILDRA_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DTILDRA_PYTHON_MODULE_DIR={target.parent}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "tildra_python", "-j", jobs], check=True)
        if not target.exists():
            raise RuntimeError(f"the build did not write {target}")


setup(
    version=library_version(),
    packages=["tildra"],
    package_data={"tildra": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("tildra._tildra", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
