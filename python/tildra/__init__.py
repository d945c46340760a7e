"""Tildra's compressed formats, in the shape of the standard library's
compression modules (zlib, bz2, lzma, gzip).

    import tildra
    packed = tildra.compress(b"some bytes")           # one call
    tildra.decompress(packed) == b"some bytes"

    with tildra.open("notes.txt.qorb", "wt", encoding="utf-8") as f:
        f.write("a file written line by line\\n")    # a file object

    c = tildra.Compressor("qor_b")                     # incremental
    packed = c.compress(b"part one, ") + c.compress(b"part two") + c.flush()

The formats are those of the library (tildra.formats()): "qor_b", "qor_a"
and "zarn"; "auto" picks one for the data. Files are the tildra command's:
a classic stream and the check the command appends after it, and several
such streams one after another restore as one.

Errors of the data are TildraError and its subclasses FormatError,
DamagedError and OutOfMemoryError, with the library's message; wrong
arguments are TypeError and ValueError as in the standard library.

When fsspec is installed, importing tildra registers the suffixes .qorb,
.qora and .zarn (and .tdr) as compressions of fsspec, so that
fsspec.open("x.csv.qorb", "rt", compression="infer") and Dask's readers
restore them. tildra.dask has the calls for a Dask cluster.
"""

from __future__ import annotations

from typing import Any, Optional

from . import _tildra
from ._file import TildraFile, formats, open
from ._tildra import (
    Compressor,
    Decompressor,
    DamagedError,
    FormatError,
    OutOfMemoryError,
    TildraError,
)

__all__ = [
    "Compressor",
    "Decompressor",
    "DamagedError",
    "FormatError",
    "OutOfMemoryError",
    "TildraError",
    "TildraFile",
    "compress",
    "decompress",
    "detect_format",
    "formats",
    "open",
    "suffix_of",
]

__version__ = _tildra.version()

# The suffix of each format's files.
_SUFFIXES = dict(_tildra.formats())


def compress(data: Any, format: str = "auto", *, check: bool = True) -> bytes:
    """Compresses the bytes-like `data` into one stream.

    `format` is "auto" (qor_b, or zarn when qor_b does not shrink the first
    MiB, as the tildra command chooses) or one of tildra.formats(). With
    `check` (the default) the stream is followed by the check that the
    tildra command appends (size and XXH3-64 hashes); without it the bytes
    are those of the classic programs zarn, qor_a and qor_b.
    """
    return _tildra.compress(data, format, check)


def decompress(data: Any, format: Optional[str] = None) -> bytes:
    """Restores every stream of the bytes-like `data`, one after another.

    Each stream may be followed by its check, which is verified. `format`
    None accepts any of the library's formats; a name requires that one.
    Raises FormatError when the data are not of a known format, and
    DamagedError when they are cut off or damaged, or followed by anything
    but a check or another stream.
    """
    return _tildra.decompress(data, format)


def detect_format(data: Any) -> Optional[str]:
    """The name of the format whose signature `data` starts with, or None."""
    return _tildra.detect_format(data)


def suffix_of(format: str) -> str:
    """The suffix of a file of `format` (".qorb" for "qor_b")."""
    try:
        return _SUFFIXES[format]
    except KeyError:
        raise ValueError(f"unknown format {format!r}") from None


def _register_fsspec() -> None:
    try:
        from . import _fsspec
    except ImportError:  # fsspec is not installed
        return
    _fsspec.register()


_register_fsspec()
