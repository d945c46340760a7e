"""TildraFile and open(): compressed files as file objects, in the manner of
lzma.LZMAFile and lzma.open."""

from __future__ import annotations

import bisect
import builtins
import io
import os
import sys
from typing import IO, Any, BinaryIO, Optional, Union

import _compression

from . import _tildra

# Compressed bytes read from the underlying file at a time.
READ_SIZE = 128 * 1024

_MODES = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb", "a": "ab", "ab": "ab"}

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class _FrameReader(io.RawIOBase):
    """The content of frames that fill a file, by random access: a read
    restores the blocks that hold its bytes (as many blocks at a time as
    there are threads) and keeps them for the reads that follow; seek and
    tell only move the position."""

    def __init__(self, source: _tildra.FrameSource, threads: int) -> None:
        self._source = source
        self._blocks = source.blocks()
        self._starts = [offset for offset, _ in self._blocks]
        self._size = source.content_size
        self._window = max(1, threads or os.cpu_count() or 1)
        self._pos = 0
        self._kept_at = 0
        self._kept = memoryview(b"")

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def readinto(self, b: Any) -> int:
        if self._pos >= self._size:
            return 0
        if not self._kept_at <= self._pos < self._kept_at + len(self._kept):
            first = bisect.bisect_right(self._starts, self._pos) - 1
            last = min(first + self._window, len(self._blocks)) - 1
            start = self._blocks[first][0]
            end = self._blocks[last][0] + self._blocks[last][1]
            self._kept = memoryview(self._source.read(start, end - start))
            self._kept_at = start
        at = self._pos - self._kept_at
        with memoryview(b) as view, view.cast("B") as out:
            n = min(len(out), len(self._kept) - at)
            out[:n] = self._kept[at:at + n]
        self._pos += n
        return n

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        self._pos = min(max(offset, 0), self._size)
        return self._pos

    def tell(self) -> int:
        return self._pos


def _frame_source(fp: BinaryIO, threads: int) -> Optional[_tildra.FrameSource]:
    """A source for random access when `fp` is a file of frames alone, read
    from its start; None otherwise (the stream reader then reads it)."""
    try:
        if not fp.seekable() or fp.tell() != 0:
            return None
        head = fp.read(4)
        fp.seek(0)
    except (OSError, ValueError, AttributeError):
        return None
    if _tildra.detect_format(head) != "frame":
        return None
    try:
        fd = fp.fileno()
    except (OSError, AttributeError, io.UnsupportedOperation):
        fd = None
    try:
        return _tildra.FrameSource(fd if fd is not None else fp, threads)
    except (_tildra.TildraError, ValueError):
        # Not frames alone, or damaged at the end: read forward, where the
        # error is found at its place.
        return None


class _StreamReader(io.RawIOBase):
    """The restored bytes of every stream in a file object, one after another,
    read forward; a seek backwards starts again from the first stream."""

    def __init__(self, fp: BinaryIO, wanted: Optional[str], threads: int) -> None:
        self._fp = fp
        self._wanted = wanted
        self._threads = threads
        self._start = fp.tell() if fp.seekable() else 0
        self._rewind_state()

    def _rewind_state(self) -> None:
        self._decompressor: Optional[_tildra.Decompressor] = None
        self._leftover = b""  # restored bytes not handed out yet
        self._pos = 0
        self._size = -1
        self._eof = False
        self._streams = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def _next_stream(self, raw: bytes) -> None:
        """Starts the next stream on `raw`, its first compressed bytes."""
        if self._streams > 0 and _tildra.detect_format(raw[:4]) is None:
            raise _tildra.DamagedError(
                "the data after a compressed stream are neither its check nor another stream")
        self._decompressor = _tildra.Decompressor(self._wanted, self._threads)
        self._streams += 1

    def _fill(self, size: int) -> bytes:
        """Up to `size` restored bytes; b"" at the end of the last stream."""
        while True:
            d = self._decompressor
            if d is None or d.eof:
                raw = d.unused_data if d is not None else b""
                if not raw:
                    raw = self._fp.read(READ_SIZE)
                if not raw:
                    return b""
                while len(raw) < 4 and self._streams > 0:
                    # A signature cut by the read: enough bytes to see it whole.
                    more = self._fp.read(READ_SIZE)
                    if not more:
                        break
                    raw += more
                self._next_stream(raw)
                data = self._decompressor.decompress(raw, size)
            elif d.needs_input:
                raw = self._fp.read(READ_SIZE)
                data = d.decompress(raw, size) if raw else d.flush()
            else:
                data = d.decompress(b"", size)
            if data:
                return data

    def read(self, size: int = -1) -> bytes:
        if size is None or size < 0:
            return self.readall()
        if size == 0 or self._eof:
            return b""
        if self._leftover:
            data, self._leftover = self._leftover[:size], self._leftover[size:]
        else:
            data = self._fill(size)
            if len(data) > size:  # flush() hands out all it has
                data, self._leftover = data[:size], data[size:]
        if not data:
            self._eof = True
            self._size = self._pos
            return b""
        self._pos += len(data)
        return data

    def readall(self) -> bytes:
        chunks = []
        while data := self.read(sys.maxsize):
            chunks.append(data)
        return b"".join(chunks)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE * 8):
                    pass
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if offset < self._pos:
            self._fp.seek(self._start)
            size = self._size
            self._rewind_state()
            self._size = size
        offset = max(offset, 0) - self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE * 8, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self) -> int:
        return self._pos

    def close(self) -> None:
        self._decompressor = None
        super().close()


class TildraFile(_compression.BaseStream):
    """A file object of compressed data (an io.BufferedIOBase).

    TildraFile(filename, mode="r", *, format="auto", check=True, threads=1, block_size=None)

    `filename` is a file name (str, bytes or os.PathLike) or a file object to
    read from or write to. `mode` is "r" (read), "w" (write, truncating),
    "x" (create, failing if the file exists) or "a" (append a new stream),
    with or without "b".

    Reading restores every frame and stream of the file one after another,
    in any of the library's formats (`format` other than "auto" requires
    that one); each check is verified, and anything but a check or another
    stream after a stream is DamagedError. A file of frames alone, opened at
    its start on a file that can seek, is read by random access: seek() and
    tell() go through the seek tables, and a read restores only the blocks
    that hold its bytes, `threads` at a time (0: one per processor core).
    Other files are read forward; a seek backwards restores again from the
    start.

    Writing compresses into one frame ("auto" or "frame": blocks of
    `block_size` bytes, `threads` at once) or one classic stream (a coding's
    name, with the check that the tildra command appends unless `check` is
    False).
    """

    def __init__(self, filename: Union[PathLike, IO[bytes]], mode: str = "r", *, format: str = "auto",
                 check: bool = True, threads: int = 1, block_size: Optional[int] = None) -> None:
        self._fp: Optional[BinaryIO] = None
        self._closefp = False
        self._mode = ""
        if mode not in _MODES:
            raise ValueError(f"invalid mode: {mode!r}")
        mode = _MODES[mode]
        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = builtins.open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename  # type: ignore[assignment]
        else:
            raise TypeError("filename must be a str, bytes, os.PathLike or file object")
        self._name = getattr(self._fp, "name", None) if self._closefp else getattr(filename, "name", None)
        if mode == "rb":
            self._mode = "rb"
            wanted = None if format == "auto" else format
            if wanted is not None and wanted not in formats():
                raise ValueError(f"unknown format {format!r}")
            source = _frame_source(self._fp, threads) if wanted in (None, "frame") else None  # type: ignore[arg-type]
            raw: io.RawIOBase
            if source is not None:
                raw = _FrameReader(source, threads)
            else:
                raw = _StreamReader(self._fp, wanted, threads)  # type: ignore[arg-type]
            self._buffer: Optional[io.BufferedReader] = io.BufferedReader(raw, READ_SIZE)
            self._compressor: Optional[_tildra.Compressor] = None
        else:
            self._mode = "wb"
            self._compressor = _tildra.Compressor(format, check, threads, block_size)
            self._buffer = None
            self._pos = 0

    @property
    def name(self) -> Any:
        self._check_not_closed()
        return self._name

    @property
    def mode(self) -> str:
        return self._mode

    @property
    def closed(self) -> bool:
        return self._fp is None

    def close(self) -> None:
        """Flushes and closes the file; closing twice does nothing."""
        if self._fp is None:
            return
        try:
            if self._mode == "rb":
                if self._buffer is not None:
                    self._buffer.close()
                    self._buffer = None
            elif self._compressor is not None:
                self._fp.write(self._compressor.flush())
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False

    def fileno(self) -> int:
        self._check_not_closed()
        return self._fp.fileno()  # type: ignore[union-attr]

    def seekable(self) -> bool:
        return self.readable() and self._buffer.seekable()  # type: ignore[union-attr]

    def readable(self) -> bool:
        self._check_not_closed()
        return self._mode == "rb"

    def writable(self) -> bool:
        self._check_not_closed()
        return self._mode == "wb"

    def peek(self, size: int = -1) -> bytes:
        """The buffered restored bytes, at least one unless at the end, without
        moving the position."""
        self._check_can_read()
        return self._buffer.peek(size)  # type: ignore[union-attr]

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to `size` restored bytes; all the rest for a negative size or None."""
        self._check_can_read()
        return self._buffer.read(size)  # type: ignore[union-attr]

    def read1(self, size: int = -1) -> bytes:
        """Up to `size` restored bytes, with at most one read of the file."""
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)  # type: ignore[union-attr]

    def readinto(self, b: Any) -> int:
        self._check_can_read()
        return self._buffer.readinto(b)  # type: ignore[union-attr]

    def readinto1(self, b: Any) -> int:
        self._check_can_read()
        return self._buffer.readinto1(b)  # type: ignore[union-attr]

    def readline(self, size: Optional[int] = -1) -> bytes:
        """The next line, its b"\\n" included; b"" at the end."""
        self._check_can_read()
        return self._buffer.readline(size)  # type: ignore[union-attr]

    def __iter__(self) -> "TildraFile":
        self._check_can_read()
        return self

    def __next__(self) -> bytes:
        line = self.readline()
        if not line:
            raise StopIteration
        return line

    def write(self, data: Any) -> int:
        """Compresses the bytes-like `data`; returns its length in bytes."""
        self._check_can_write()
        with memoryview(data) as view:
            length = view.nbytes
        self._fp.write(self._compressor.compress(data))  # type: ignore[union-attr]
        self._pos += length
        return length

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Moves to a position of the restored data. Backward seeks restore the
        file again from its start."""
        self._check_can_seek()
        return self._buffer.seek(offset, whence)  # type: ignore[union-attr]

    def tell(self) -> int:
        """The position in the restored data."""
        self._check_not_closed()
        if self._mode == "rb":
            return self._buffer.tell()  # type: ignore[union-attr]
        return self._pos


def formats() -> list:
    """The names of the library's formats, in its order."""
    return [name for name, _ in _tildra.formats()]


def open(filename: Union[PathLike, IO[bytes]], mode: str = "rb", *, format: str = "auto", check: bool = True,
         threads: int = 1, block_size: Optional[int] = None, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None) -> Union[TildraFile, io.TextIOWrapper]:
    """Opens a compressed file in binary or text mode, as lzma.open does.

    `mode` is "r", "rb", "w", "wb", "x", "xb", "a" or "ab" for binary files
    (a TildraFile), "rt", "wt", "xt" or "at" for text (an io.TextIOWrapper
    with `encoding`, `errors` and `newline`). `format`, `check`, `threads`
    and `block_size` are those of TildraFile.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError(f"invalid mode: {mode!r}")
    else:
        if encoding is not None:
            raise ValueError("argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("argument 'newline' not supported in binary mode")
    binary = TildraFile(filename, mode.replace("t", ""), format=format, check=check, threads=threads,
                        block_size=block_size)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary, encoding, errors, newline)
    return binary
