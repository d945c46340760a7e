"""The library's suffixes as compressions of fsspec: each format under its own
name ("frame" and "tildra" for .tdr, "qor_b" for .qorb, ...), so that a
file written through fsspec gets the format its suffix names; any of them
reads every format."""

from __future__ import annotations

from typing import Any, Callable

import fsspec.compression

from . import _tildra
from ._file import TildraFile


def _opener(format: str) -> Callable[..., TildraFile]:
    def open_compressed(infile: Any, mode: str = "rb", **kwargs: Any) -> TildraFile:
        return TildraFile(infile, mode, format=format if "r" not in mode else "auto", **kwargs)

    open_compressed.__name__ = f"open_{format}"
    return open_compressed


def register() -> None:
    for name, suffix in _tildra.formats():
        if name not in fsspec.compression.compr:
            fsspec.compression.register_compression(name, _opener(name), suffix.lstrip("."))
    # The frame is the tildra command's own format: "tildra" names it too.
    if "tildra" not in fsspec.compression.compr:
        fsspec.compression.register_compression("tildra", _opener("frame"), [])
