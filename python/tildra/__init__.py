"""Tildra's compressed formats, in the shape of the standard library's
compression modules (zlib, bz2, lzma, gzip).

    import tildra
    packed = tildra.compress(b"some bytes")           # one call
    tildra.decompress(packed) == b"some bytes"

    with tildra.open("notes.txt.tdr", "wt", encoding="utf-8") as f:
        f.write("a file written line by line\\n")    # a file object

    c = tildra.Compressor("qor_b")                     # incremental
    packed = c.compress(b"part one, ") + c.compress(b"part two") + c.flush()

The formats are those of the library (tildra.formats()): frames ("frame",
suffix .tdr, what "auto" writes), whose blocks are coded on several threads
and read by random access, and the classic streams "qor_b", "qor_a" and
"zarn". Files are the tildra command's: frames, or a classic stream with the
check the command appends after it; several one after another restore as
one.

Errors of the data are TildraError and its subclasses FormatError,
DamagedError and OutOfMemoryError, with the library's message; wrong
arguments are TypeError and ValueError as in the standard library.

When fsspec is installed, importing tildra registers the suffixes .tdr,
.qorb, .qora and .zarn as compressions of fsspec, so that
fsspec.open("x.csv.tdr", "rt", compression="infer") and Dask's readers
restore them. tildra.dask has the calls for a Dask cluster: read_blocks
(one large frame restored by the whole cluster) and compress_files.
"""

from __future__ import annotations

from typing import Any, Optional

from . import _tildra
from ._file import TildraFile, formats, open
from ._tildra import (
    BLOCK_SIZE_DEFAULT,
    BLOCK_SIZE_MAX,
    BLOCK_SIZE_MIN,
    Compressor,
    Decompressor,
    DamagedError,
    FormatError,
    FrameSource,
    OutOfMemoryError,
    TildraError,
)

__all__ = [
    "Compressor",
    "Decompressor",
    "DamagedError",
    "FormatError",
    "FrameSource",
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


def compress(data: Any, format: str = "auto", threads: int = 1, block_size: Optional[int] = None, *,
             check: bool = True) -> bytes:
    """Compresses the bytes-like `data`.

    `format` "auto" (or "frame") writes a frame: the data cut into blocks of
    `block_size` bytes (None for the library's default, 4 MiB), each coded
    on its own in qor_b, or in zarn where qor_b does not make it smaller, or
    stored where neither does, with a check per block and a seek table, `threads` blocks at once (0: one per
    processor core; the bytes never depend on it). A coding of
    tildra.formats() ("qor_b", "qor_a", "zarn") writes one classic stream,
    followed by the check that the tildra command appends unless `check` is
    False (then the bytes are the classic programs').
    """
    return _tildra.compress(data, format, check, threads, block_size)


def decompress(data: Any, format: Optional[str] = None, *, threads: int = 1) -> bytes:
    """Restores every frame and stream of the bytes-like `data`, one after
    another.

    A classic stream may be followed by its check, which is verified; a
    frame's blocks are checked as they are restored, `threads` at once.
    `format` None accepts any format; a name requires that one. Raises
    FormatError when the data are not of a known format, and DamagedError
    when they are cut off or damaged, or followed by anything but a check
    or another stream (the error's `block` names a frame's damaged block).
    """
    return _tildra.decompress(data, format, threads)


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
