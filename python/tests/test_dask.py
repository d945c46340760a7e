"""tildra.dask on a real cluster: a LocalCluster of two worker processes,
scheduler and workers on the loopback interface."""

from __future__ import annotations

import os
import stat

import pytest

import tildra
from conftest import corpus_bytes

distributed = pytest.importorskip("distributed")
tildra_dask = pytest.importorskip("tildra.dask")


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    space = tmp_path_factory.mktemp("dask-space")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, local_directory=str(space),
                                  silence_logs=40) as cluster, distributed.Client(cluster) as client:
        yield client


def test_the_cluster_is_two_processes(client):
    pids = client.run(os.getpid)
    assert len(set(pids.values())) == 2 and os.getpid() not in pids.values()


def test_compress_files(client, tmp_path):
    names = ["alice29.txt", "cp.html", "fields.c", "grammar.lsp", "sum", "xargs.1"]
    inputs = []
    for i, name in enumerate(names):
        path = tmp_path / name
        path.write_bytes(corpus_bytes(name))
        os.chmod(path, 0o640 if i % 2 else 0o604)
        os.utime(path, ns=(1_000_000_000 * i, 1_500_000_000_000_000_000 + i))
        inputs.append(path)
    outputs = tildra_dask.compress_files(client, inputs, format="qor_b", progress=True)
    assert outputs == [str(p) + ".qorb" for p in inputs]
    workers = set()
    for path, out in zip(inputs, outputs):
        packed = open(out, "rb").read()
        assert packed == tildra.compress(path.read_bytes(), "qor_b")
        assert tildra.decompress(packed) == path.read_bytes()
        s, o = os.stat(path), os.stat(out)
        assert stat.S_IMODE(o.st_mode) == stat.S_IMODE(s.st_mode) and o.st_mtime_ns == s.st_mtime_ns
    # Nothing else beside them: no temporary file left.
    assert sorted(os.listdir(tmp_path)) == sorted(names + [n + ".qorb" for n in names])
    # "auto" writes frames, named .tdr.
    noise = tmp_path / "noise.bin"
    noise.write_bytes(os.urandom(5000))
    assert tildra_dask.compress_files(client, [noise], progress=False) == [str(noise) + ".tdr"]
    assert tildra.decompress(open(str(noise) + ".tdr", "rb").read()) == noise.read_bytes()


def test_compress_files_never_replaces_an_output(client, tmp_path):
    path = tmp_path / "a.txt"
    path.write_bytes(b"some text " * 100)
    (tmp_path / "a.txt.zarn").write_bytes(b"kept")
    with pytest.raises(FileExistsError):
        tildra_dask.compress_files(client, [path], format="zarn", progress=False)
    assert (tmp_path / "a.txt.zarn").read_bytes() == b"kept"
    assert sorted(os.listdir(tmp_path)) == ["a.txt", "a.txt.zarn"]
    tildra_dask.compress_files(client, [path], format="zarn", overwrite=True, progress=False)
    assert tildra.decompress((tmp_path / "a.txt.zarn").read_bytes()) == path.read_bytes()


def test_workers_read_compressed_csv_through_fsspec(client, tmp_path):
    dd = pytest.importorskip("dask.dataframe")
    tildra_dask.register(client)
    for i in range(4):
        with tildra.open(tmp_path / f"p{i}.csv.qora", "wt", format="qor_a") as f:
            f.write("a,b\n" + "".join(f"{i},{j}\n" for j in range(50)))
    frame = dd.read_csv(str(tmp_path / "p*.csv.qora"), compression="infer", blocksize=None)
    total = frame.b.sum().compute()
    assert total == 4 * sum(range(50))


def lines_across_every_boundary(block_size: int, blocks: int) -> bytes:
    """Lines of every length from 0 to three blocks, so that the boundaries
    fall at every place in a line, on its newline and between two."""
    rng = __import__("random").Random(17)
    out = bytearray()
    n = 0
    while len(out) < block_size * blocks:
        length = rng.choice([0, 1, block_size - 1, block_size, block_size + 1, 3 * block_size,
                             rng.randrange(0, 2 * block_size)])
        out += (f"{n}:".encode() + b"x" * length)[:max(length, 1)] + b"\n"
        n += 1
    return bytes(out[: block_size * blocks - 5]) + "é no newline at the end".encode()


@pytest.mark.parametrize("blocks_per_partition", [1, 3])
def test_read_blocks_lines(client, tmp_path, blocks_per_partition):
    content = lines_across_every_boundary(64, 120)
    path = tmp_path / "lines.tdr"
    path.write_bytes(tildra.compress(content, block_size=64, threads=2))
    bag = tildra_dask.read_blocks(path, blocks_per_partition, encoding=None)
    assert bag.npartitions == -(-len(tildra.FrameSource(path.read_bytes()).blocks()) // blocks_per_partition)
    partitions = bag.map_partitions(lambda lines: [list(lines)]).compute()
    lines = [line for part in partitions for line in part]
    expected = content.split(b"\n")
    expected = [line + b"\n" for line in expected[:-1]] + [expected[-1]]
    assert lines == expected
    # Decoded as text, the same lines.
    text = tildra_dask.read_blocks(str(path), blocks_per_partition).compute()
    assert text == [line.decode("utf-8") for line in expected]


def test_read_blocks_restores_a_large_frame_across_the_workers(client, tmp_path):
    content = corpus_bytes("world192.txt")
    path = tmp_path / "world.tdr"
    with tildra.open(path, "wb", block_size=256 * 1024, threads=2) as f:
        f.write(content)
    bag = tildra_dask.read_blocks(path, lines=False)
    assert bag.npartitions == 10
    # Each partition is restored by a worker: which process restored it.
    where = bag.map_partitions(lambda parts: [(os.getpid(), len(parts[0]))]).compute()
    assert len({pid for pid, _ in where}) == 2
    assert b"".join(bag.compute()) == content
    assert tildra_dask.read_blocks(path).count().compute() == content.count(b"\n")
