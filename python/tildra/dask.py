"""tildra on a Dask cluster (needs dask and distributed).

    from distributed import Client
    import tildra.dask

    client = Client(...)
    tildra.dask.compress_files(client, ["a.log", "b.log"])   # a.log.qorb, ...

compress_files spreads many files over the workers, each compressed by one
worker and written atomically beside its input, with Dask's progress bar.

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

PathLike = Union[str, "os.PathLike[str]"]

# Bytes read from an input at a time.
CHUNK_SIZE = 1 << 20


def register(client: "distributed.Client") -> None:
    """Imports tildra in every worker of the client's cluster, so that fsspec
    there knows the library's suffixes as compressions."""
    client.run(_import_tildra)


def _import_tildra() -> None:
    import tildra  # noqa: F401  (registers the compressions with fsspec)


def compress_file(path: PathLike, format: str = "auto", *, check: bool = True, suffix: Optional[str] = None,
                  overwrite: bool = False) -> str:
    """Compresses one file into a new file beside it; returns the new file's name.

    The output is `path` with `suffix` (by default the suffix of the format
    written, ".qorb" for "qor_b"). It is written under a temporary name in
    the same folder, synced to disk, given the input's permission bits and
    modification time, and only then put in place: no reader ever sees it
    half written, and a failure leaves nothing behind. An output that exists
    already is FileExistsError unless `overwrite`.
    """
    path = os.fspath(path)
    folder, name = os.path.split(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}.", suffix=".tmp")
    try:
        compressor = _tildra.Compressor(format, check)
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
                   check: bool = True, suffix: Optional[str] = None, overwrite: bool = False,
                   progress: bool = True) -> List[str]:
    """Compresses many files across the cluster's workers, one task a file.

    Each file is compressed by compress_file on the worker that takes it
    (the workers must see the same files under the same names) and its
    output written atomically beside it. With `progress`, Dask's progress bar
    follows the tasks (a widget in a notebook, a line in a terminal).
    Returns the outputs' names in the order of `paths`; the first failure is
    raised once all tasks have ended.
    """
    names = [os.path.abspath(os.fspath(p)) for p in paths]
    futures = client.map(compress_file, names, format=format, check=check, suffix=suffix, overwrite=overwrite,
                         pure=False)
    if progress:
        distributed.progress(futures)
    distributed.wait(futures)
    return client.gather(futures)


__all__ = ["compress_file", "compress_files", "register"]
