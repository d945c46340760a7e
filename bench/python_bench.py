#!/usr/bin/python3
"""The Python package beside the C library, in one run, as Markdown tables.

    /usr/bin/python3 bench/python_bench.py [--build DIR] [--rounds N] [--formats F,..]
                                           [--read-blocks MIB] [--workers 1,2,4] [FILE]

Builds nothing: DIR (build/release unless named) must hold the Release
build, with the package in DIR/python and the shared library DIR/libtildra.so.

- One-shot: tildra.compress / tildra.decompress against the library's
  tildra_compress / tildra_decompress called through ctypes on the same
  buffers in the same process (one foreign call each, so the C column is the
  library's own time).
- Streaming: tildra.Compressor / Decompressor fed 64 KiB pieces, against
  tildra_encode / tildra_decode through ctypes with 64 KiB input and output
  buffers.

- read_blocks: a frame of MIB MiB (FILE repeated, 4 MiB blocks, written with
  one thread per core into a scratch folder, removed afterwards) restored by
  tildra.dask.read_blocks on a LocalCluster of 1, 2 and 4 worker processes
  of one thread each (the restored bytes counted on the workers, and the
  lines), with the speed-up over one worker; one round unless
  --read-blocks-rounds says more. --read-blocks 0 leaves it out.

Both sides code the bytes without the check (check=False), since the C calls
have none; the check's two XXH3 hashes are timed in a row of their own.
Rounds are interleaved (Python, C, Python, C, ...); the table gives the
medians, their ratio, and the ratio of the fastest rounds (the steadier one
on a busy machine; `taskset -c N` keeps both on one processor). FILE is tests/corpus/bible.txt unless another is named.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
CHUNK = 64 * 1024


class InBuffer(ctypes.Structure):
    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class OutBuffer(ctypes.Structure):
    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class Library:
    """The C calls through ctypes."""

    def __init__(self, path: pathlib.Path) -> None:
        lib = ctypes.CDLL(str(path))
        lib.tildra_compress_bound.restype = ctypes.c_size_t
        lib.tildra_compress_bound.argtypes = [ctypes.c_int, ctypes.c_size_t]
        lib.tildra_compress.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                        ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t)]
        lib.tildra_decompress.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                          ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                          ctypes.POINTER(ctypes.c_size_t)]
        lib.tildra_encoder_create.restype = ctypes.c_void_p
        lib.tildra_encoder_create.argtypes = [ctypes.c_int, ctypes.c_void_p]
        lib.tildra_decoder_create.restype = ctypes.c_void_p
        lib.tildra_decoder_create.argtypes = [ctypes.c_int, ctypes.c_void_p]
        lib.tildra_encoder_free.argtypes = [ctypes.c_void_p]
        lib.tildra_decoder_free.argtypes = [ctypes.c_void_p]
        for name in ("tildra_encode", "tildra_decode"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.POINTER(InBuffer), ctypes.POINTER(OutBuffer),
                                           ctypes.c_int]
        lib.tildra_format_name.restype = ctypes.c_char_p
        self.lib = lib
        self.formats = {lib.tildra_format_name(i).decode(): i for i in range(1, 4)}

    def compress(self, fmt: int, data: bytes) -> bytes:
        bound = self.lib.tildra_compress_bound(fmt, len(data))
        out = ctypes.create_string_buffer(bound)
        written = ctypes.c_size_t()
        r = self.lib.tildra_compress(fmt, data, len(data), out, bound, ctypes.byref(written))
        assert r == 0, r
        return ctypes.string_at(out, written.value)

    def decompress(self, fmt: int, data: bytes, size: int) -> bytes:
        out = ctypes.create_string_buffer(size)
        written, consumed = ctypes.c_size_t(), ctypes.c_size_t()
        r = self.lib.tildra_decompress(fmt, data, len(data), out, size, ctypes.byref(written), ctypes.byref(consumed))
        assert r == 0, r
        return ctypes.string_at(out, written.value)

    def _stream(self, create, code, free, fmt: int, data: bytes) -> bytes:
        handle = create(fmt, None)
        out_bytes = ctypes.create_string_buffer(CHUNK)
        pieces = []
        base = ctypes.cast(ctypes.c_char_p(data), ctypes.c_void_p).value
        try:
            for start in range(0, len(data) + 1, CHUNK):
                n = min(CHUNK, len(data) - start)
                ends = int(start + CHUNK >= len(data))
                src = InBuffer(base + start, n, 0)
                while True:
                    dst = OutBuffer(ctypes.cast(out_bytes, ctypes.c_void_p).value, CHUNK, 0)
                    r = code(handle, ctypes.byref(src), ctypes.byref(dst), ends)
                    pieces.append(out_bytes.raw[: dst.pos])
                    assert r >= 0, r
                    if r != 2:  # TILDRA_HAS_OUTPUT
                        break
                if ends:
                    assert r == 0, r
                    break
        finally:
            free(handle)
        return b"".join(pieces)

    def encode(self, fmt: int, data: bytes) -> bytes:
        return self._stream(self.lib.tildra_encoder_create, self.lib.tildra_encode, self.lib.tildra_encoder_free,
                            fmt, data)

    def decode(self, fmt: int, data: bytes) -> bytes:
        return self._stream(self.lib.tildra_decoder_create, self.lib.tildra_decode, self.lib.tildra_decoder_free,
                            fmt, data)


def python_stream_compress(tildra, fmt: str, data: bytes) -> bytes:
    c = tildra.Compressor(fmt, check=False)
    view = memoryview(data)
    pieces = [c.compress(view[i:i + CHUNK]) for i in range(0, len(data), CHUNK)]
    pieces.append(c.flush())
    return b"".join(pieces)


def python_stream_decompress(tildra, data: bytes) -> bytes:
    d = tildra.Decompressor()
    view = memoryview(data)
    pieces = [d.decompress(view[i:i + CHUNK]) for i in range(0, len(data), CHUNK)]
    if not d.eof:
        pieces.append(d.flush())
    return b"".join(pieces)


def timed(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def compare(rounds: int, python_call, c_call, expected: bytes):
    py_times, c_times = [], []
    for _ in range(rounds):
        t, out = timed(python_call)
        assert out == expected
        py_times.append(t)
        t, out = timed(c_call)
        assert out == expected
        c_times.append(t)
    return statistics.median(py_times), statistics.median(c_times), min(py_times) / min(c_times)


def bench_read_blocks(tildra, data: bytes, mib: int, workers: list, rounds: int) -> None:
    import shutil
    import tempfile

    import distributed
    import tildra.dask

    scratch = tempfile.mkdtemp(prefix="tildra-read-blocks.")
    try:
        path = os.path.join(scratch, "big.tdr")
        size = mib << 20
        copies = -(-size // len(data))
        start = time.perf_counter()
        with tildra.open(path, "wb", threads=0) as f:
            for _ in range(copies):
                f.write(data)
        took = time.perf_counter() - start
        source = tildra.FrameSource(os.open(path, os.O_RDONLY))
        content = source.content_size
        print(f"\nread_blocks: a frame of {content} bytes ({copies} copies of the file) in "
              f"{len(source.blocks())} blocks of 4 MiB, {os.path.getsize(path)} bytes, written in {took:.1f} s "
              f"on {os.cpu_count()} threads; median of {rounds} rounds\n")
        print("| workers | restore s | MB/s | speed-up | lines s | speed-up |")
        print("|--:|--:|--:|--:|--:|--:|")
        base = {}
        for n in workers:
            with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                          dashboard_address=None, local_directory=scratch,
                                          silence_logs=40) as cluster, distributed.Client(cluster):
                restore, lines = [], []
                for _ in range(rounds):
                    t, total = timed(lambda: tildra.dask.read_blocks(path, lines=False).map(len).sum().compute())
                    assert total == content
                    restore.append(t)
                    t, count = timed(lambda: tildra.dask.read_blocks(path, encoding=None).count().compute())
                    assert count == data.count(b"\n") * copies
                    lines.append(t)
            r, l = statistics.median(restore), statistics.median(lines)
            base.setdefault("r", r)
            base.setdefault("l", l)
            print(f"| {n} | {r:.2f} | {content / r / 1e6:.1f} | {base['r'] / r:.2f} | {l:.2f} | {base['l'] / l:.2f} |")
    finally:
        shutil.rmtree(scratch)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file", nargs="?", default=str(ROOT / "tests" / "corpus" / "bible.txt"))
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--formats", default="zarn,qor_a,qor_b")
    parser.add_argument("--read-blocks", type=int, default=1024, metavar="MIB")
    parser.add_argument("--workers", default="1,2,4")
    parser.add_argument("--read-blocks-rounds", type=int, default=1)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    sys.path.insert(0, str(build / "python"))
    import tildra

    library = Library(build / "libtildra.so")
    data = pathlib.Path(args.file).read_bytes()
    mib = len(data) / (1 << 20)
    print(f"{pathlib.Path(args.file).name}, {len(data)} bytes; median of {args.rounds} interleaved rounds; "
          f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}\n")
    print("| format | direction | way | Python s | C s | Python / C | fastest rounds | Python MB/s |")
    print("|---|---|---|--:|--:|--:|--:|--:|")
    for fmt in [f for f in args.formats.split(",") if f]:
        code = library.formats[fmt]
        packed = tildra.compress(data, fmt, check=False)
        rows = [
            ("compress", "one-shot", lambda: tildra.compress(data, fmt, check=False),
             lambda: library.compress(code, data), packed),
            ("restore", "one-shot", lambda: tildra.decompress(packed),
             lambda: library.decompress(code, packed, len(data)), data),
            ("compress", "64 KiB pieces", lambda: python_stream_compress(tildra, fmt, data),
             lambda: library.encode(code, data), packed),
            ("restore", "64 KiB pieces", lambda: python_stream_decompress(tildra, packed),
             lambda: library.decode(code, packed), data),
        ]
        for direction, way, py_call, c_call, expected in rows:
            py, c, fastest = compare(args.rounds, py_call, c_call, expected)
            print(f"| {fmt} | {direction} | {way} | {py:.3f} | {c:.3f} | {py / c:.3f} | {fastest:.3f} "
                  f"| {mib * 1.048576 / py:.1f} |")
    # What the check costs: one-shot compress with and without it, interleaved.
    fmt = args.formats.split(",")[-1]
    with_check, without = [], []
    for _ in range(args.rounds):
        with_check.append(timed(lambda: tildra.compress(data, fmt))[0])
        without.append(timed(lambda: tildra.compress(data, fmt, check=False))[0])
    a, b = statistics.median(with_check), statistics.median(without)
    print(f"\n{fmt} one-shot compress with the check {a:.3f} s, without {b:.3f} s ({a / b:.3f})")
    if args.read_blocks > 0:
        bench_read_blocks(tildra, data, args.read_blocks, [int(n) for n in args.workers.split(",")],
                          args.read_blocks_rounds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
