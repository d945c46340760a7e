"""tildra on a Dask cluster (needs dask and distributed).

    from distributed import Client
    import tildra.dask

    client = Client(...)
    lines = tildra.dask.read_blocks("big.log.tdr")          # a dask.bag of lines
    lines.filter(lambda line: "ERROR" in line).count().compute()
    tildra.dask.compress_files(client, ["a.log", "b.log"])   # a.log.tdr, ...

read_blocks makes one partition of each group of blocks of a frame, which
the worker that computes it restores by random access, so that the whole
cluster restores one large file. compress_files spreads many files over the
workers, each compressed by one worker and written atomically beside its
input, with Dask's progress bar.

The workers read compressed files through fsspec (dask.dataframe.read_csv
and dask.bag.read_text with compression="infer") once tildra is imported in
them: register(client) imports it in every worker of a running cluster, and
`dask worker --preload tildra` (or LocalCluster(preload=["tildra"])) in
workers yet to start.
"""

from __future__ import annotations

import os
import tempfile
from typing import Any, Iterable, List, Optional, Union

try:
    import distributed
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError("tildra.dask needs Dask's distributed package (python3-distributed)") from error

from . import _tildra, suffix_of

try:
    import dask.bag
    from dask import delayed
except ImportError as error:  # pragma: no cover - depends on the machine
    raise ImportError("tildra.dask needs Dask (python3-dask)") from error

PathLike = Union[str, "os.PathLike[str]"]

# Bytes read from an input at a time.
CHUNK_SIZE = 1 << 20


def register(client: "distributed.Client") -> None:
    """Imports tildra in every worker of the client's cluster, so that fsspec
    there knows the library's suffixes as compressions."""
    client.run(_import_tildra)


def _import_tildra() -> None:
    import tildra  # noqa: F401  (registers the compressions with fsspec)


class _Source:
    """A frame file opened for random access: a local path through its file
    descriptor, anything else through fsspec."""

    def __init__(self, path: str, threads: int, storage_options: Optional[dict]) -> None:
        self._fd: Optional[int] = None
        self._file: Any = None
        if "://" not in path or path.startswith("file://"):
            self._fd = os.open(path[len("file://"):] if path.startswith("file://") else path, os.O_RDONLY)
            target: Any = self._fd
        else:
            import fsspec
            self._file = fsspec.open(path, "rb", **(storage_options or {})).open()
            target = self._file
        try:
            self.frames = _tildra.FrameSource(target, threads)
        except BaseException:
            self.close()
            raise

    def close(self) -> None:
        if self._fd is not None:
            os.close(self._fd)
            self._fd = None
        if self._file is not None:
            self._file.close()
            self._file = None

    def __enter__(self) -> "_Source":
        return self

    def __exit__(self, *args: Any) -> None:
        self.close()


# Bytes read at a time past a partition's end, for the rest of its last line.
LINE_READ = 1 << 20


def _read_partition(path: str, start: int, end: int, lines: bool, encoding: Optional[str], errors: str,
                    threads: int, storage_options: Optional[dict]) -> list:
    """The content [start, end) of a frame file: as one bytes object, or as its
    lines.

    Each b"\\n" begins a line, and the partition that holds the b"\\n" holds
    that line (the first partition also the line at the content's start):
    so a partition skips what comes before its first b"\\n", and reads on past
    its end to the end of its last line. Reading back before the start would
    restore the whole block before it; reading on restores the next one."""
    with _Source(path, threads, storage_options) as source:
        frames = source.frames
        data = frames.read(start, end - start)
        if not lines:
            return [data]
        first = 0
        if start > 0:
            newline = data.find(b"\n")
            if newline < 0:
                return []  # all of it is in a line an earlier partition holds
            first = newline + 1
        pieces = [data[first:]]
        at = end
        while at < frames.content_size:
            more = frames.read(at, LINE_READ)
            newline = more.find(b"\n")
            if newline >= 0:
                pieces.append(more[:newline + 1])
                break
            pieces.append(more)
            at += len(more)
    text = b"".join(pieces)
    found = text.split(b"\n")
    result = [line + b"\n" for line in found[:-1]]
    if found[-1]:
        result.append(found[-1])
    if encoding is not None:
        return [line.decode(encoding, errors) for line in result]
    return result


def read_blocks(path: PathLike, blocks_per_partition: int = 1, *, lines: bool = True,
                encoding: Optional[str] = "utf-8", errors: str = "strict", threads: int = 1,
                storage_options: Optional[dict] = None) -> "dask.bag.Bag":
    """A Dask bag of the content of a frame file, one partition per group of
    `blocks_per_partition` blocks.

    Each partition is restored by the worker that computes it, by random
    access: it reads and restores only its own blocks (with `threads`
    threads), so the cluster restores the whole file in parallel. The
    workers open `path` themselves: a local path (the same file for every
    worker), or any URL of fsspec (`storage_options` for it).

    With `lines` (the default) the bag holds the content's lines, each with
    its b"\n", as str decoded with `encoding` and `errors` (bytes when
    `encoding` is None): a line belongs to the partition that holds the
    b"\n" before it, and that partition reads on to the line's end, so that
    a line across a block boundary is in exactly one partition. Reading on
    restores the next block as well, so lines cost up to one block more per
    partition than the bytes alone; a larger `blocks_per_partition` makes
    that share smaller. Without `lines`, each partition holds one bytes
    object, its blocks' content, and the partitions joined are the content.
    """
    if blocks_per_partition < 1:
        raise ValueError("blocks_per_partition must be 1 or more")
    path = os.fspath(path)
    with _Source(path, threads, storage_options) as source:
        blocks = source.frames.blocks()
    parts = []
    for first in range(0, len(blocks), blocks_per_partition):
        last = blocks[min(first + blocks_per_partition, len(blocks)) - 1]
        start, end = blocks[first][0], last[0] + last[1]
        parts.append(delayed(_read_partition, pure=True)(path, start, end, lines, encoding, errors, threads,
                                                           storage_options))
    if not parts:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(parts)


def compress_file(path: PathLike, format: str = "auto", *, check: bool = True, threads: int = 1,
                  block_size: Optional[int] = None, suffix: Optional[str] = None, overwrite: bool = False) -> str:
    """Compresses one file into a new file beside it; returns the new file's name.

    `format`, `check`, `threads` and `block_size` are tildra.compress's. The
    output is `path` with `suffix` (by default the suffix of the format
    written: ".tdr" for a frame, ".qorb" for "qor_b"). It is written under a temporary name in
    the same folder, synced to disk, given the input's permission bits and
    modification time, and only then put in place: no reader ever sees it
    half written, and a failure leaves nothing behind. An output that exists
    already is FileExistsError unless `overwrite`.
    """
    path = os.fspath(path)
    folder, name = os.path.split(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}.", suffix=".tmp")
    try:
        compressor = _tildra.Compressor(format, check, threads, block_size)
        with open(path, "rb") as source, os.fdopen(fd, "wb") as out:
            while chunk := source.read(CHUNK_SIZE):
                out.write(compressor.compress(chunk))
            out.write(compressor.flush())
            out.flush()
            os.fsync(out.fileno())
            status = os.fstat(source.fileno())
        os.chmod(temporary, status.st_mode & 0o7777)
        os.utime(temporary, ns=(status.st_atime_ns, status.st_mtime_ns))
        target = path + (suffix if suffix is not None else suffix_of(compressor.format))
        if overwrite:
            os.replace(temporary, target)
        else:
            # A link fails where a file of that name exists; a rename would
            # replace it.
            os.link(temporary, target)
            os.unlink(temporary)
        return target
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


def compress_files(client: "distributed.Client", paths: Iterable[PathLike], format: str = "auto", *,
                   check: bool = True, threads: int = 1, block_size: Optional[int] = None,
                   suffix: Optional[str] = None, overwrite: bool = False, progress: bool = True) -> List[str]:
    """Compresses many files across the cluster's workers, one task a file.

    Each file is compressed by compress_file on the worker that takes it
    (the workers must see the same files under the same names) and its
    output written atomically beside it. With `progress`, Dask's progress bar
    follows the tasks (a widget in a notebook, a line in a terminal).
    Returns the outputs' names in the order of `paths`; the first failure is
    raised once all tasks have ended.
    """
    names = [os.path.abspath(os.fspath(p)) for p in paths]
    futures = client.map(compress_file, names, format=format, check=check, threads=threads, block_size=block_size,
                         suffix=suffix, overwrite=overwrite, pure=False)
    if progress:
        distributed.progress(futures)
    distributed.wait(futures)
    return client.gather(futures)


__all__ = ["compress_file", "compress_files", "read_blocks", "register"]
