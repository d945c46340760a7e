"""Frames through the module: one-shot, streaming, threads, random access,
and damaged frames."""

from __future__ import annotations

import io
import os
import random
import threading

import pytest

import tildra
from conftest import corpus_bytes


@pytest.fixture(scope="module")
def content() -> bytes:
    """Text with some noise in it, so that blocks take every coding."""
    text = corpus_bytes("alice29.txt")[:30000]
    return text[:12000] + random.Random(3).randbytes(3000) + text[12000:] + bytes(2000)


@pytest.mark.parametrize("block_size", [64, 1000, 4096, None])
def test_one_shot(content, block_size):
    packed = tildra.compress(content, block_size=block_size)
    assert tildra.detect_format(packed) == "frame"
    assert tildra.decompress(packed) == content
    assert tildra.decompress(packed, "frame", threads=3) == content
    with pytest.raises(tildra.FormatError):
        tildra.decompress(packed, "qor_b")


def test_the_bytes_never_depend_on_the_threads(content):
    one = tildra.compress(content, block_size=2048, threads=1)
    for threads in (2, 4, 0):
        assert tildra.compress(content, block_size=2048, threads=threads) == one
    streamed = None
    for threads in (1, 3):
        for chunk in (1, 777, 65536):
            c = tildra.Compressor(block_size=2048, threads=threads)
            out = b"".join(c.compress(content[i:i + chunk]) for i in range(0, len(content), chunk)) + c.flush()
            streamed = streamed or out
            assert out == streamed, (threads, chunk)
    assert tildra.decompress(streamed) == content


def test_empty_and_tiny(content):
    for data in (b"", b"x", content[:63], content[:64], content[:65]):
        assert tildra.decompress(tildra.compress(data, block_size=64)) == data
        c = tildra.Compressor(block_size=64)
        assert tildra.decompress(c.compress(data) + c.flush()) == data


@pytest.mark.parametrize("chunk", [1, 3, 64, 1000, 100000])
def test_incremental_decompress(content, chunk):
    data = content[:8000] if chunk < 8 else content
    packed = tildra.compress(data, block_size=1000)
    d = tildra.Decompressor(threads=2)
    out = [d.decompress(packed[i:i + chunk]) for i in range(0, len(packed), chunk)]
    # Frames may follow: their end is known when the input ends.
    assert not d.eof
    out.append(d.flush())
    assert d.eof and d.unused_data == b"" and d.format == "frame"
    assert b"".join(out) == data


def test_max_length(content):
    packed = tildra.compress(content, block_size=1000)
    d = tildra.Decompressor()
    out = [d.decompress(packed, 100)]
    while not d.needs_input:
        piece = d.decompress(b"", 100)
        assert len(piece) <= 100
        out.append(piece)
    out.append(d.flush())
    assert b"".join(out) == content


def test_frames_and_streams_one_after_another(content):
    a = tildra.compress(content[:5000], block_size=512)
    b = tildra.compress(content[5000:], block_size=4096)
    classic = tildra.compress(b"classic first", "qor_a")
    assert tildra.decompress(a + b) == content
    assert tildra.decompress(classic + a + b) == b"classic first" + content
    assert tildra.decompress(a + classic + b) == content[:5000] + b"classic first" + content[5000:]
    for junk in (b"trailing", b"\xd7TD", b"x"):
        with pytest.raises(tildra.DamagedError):
            tildra.decompress(a + junk)
    # A Decompressor ends with the frames, and hands back what follows them.
    d = tildra.Decompressor()
    out = [d.decompress((a + b + classic)[i:i + 100]) for i in range(0, len(a + b) + 50, 100)]
    assert d.eof and b"".join(out) == content
    assert d.unused_data + (a + b + classic)[len(a + b) + 50 + 50:] == classic


def test_every_cut_is_an_error(content):
    packed = tildra.compress(content[:3000], block_size=256)
    for cut in range(0, len(packed)):
        with pytest.raises(tildra.TildraError):
            tildra.decompress(packed[:cut])
    d = tildra.Decompressor()
    d.decompress(packed[:-1])
    with pytest.raises(tildra.DamagedError):
        d.flush()


def test_a_damaged_block_is_named(content):
    packed = tildra.compress(content, block_size=4096)
    blocks = tildra.FrameSource(packed).blocks()
    rng = random.Random(5)
    named = 0
    for _ in range(60):
        damaged = bytearray(packed)
        damaged[rng.randrange(24, len(packed) - 36)] ^= 1 << rng.randrange(8)
        with pytest.raises(tildra.DamagedError) as caught:
            tildra.decompress(bytes(damaged))
        block = caught.value.block
        if block is not None:
            named += 1
            assert (block["offset"], block["size"]) == blocks[block["index"]]
            assert block["frame"] == 0 and block["coding"] in ("stored", "zarn", "qor_b")
            assert f"block {block['index']} " in str(caught.value)
    assert named > 0


@pytest.mark.parametrize("kind", ["fd", "bytes", "file object"])
def test_random_access(tmp_path, content, kind):
    packed = tildra.compress(content[:10000], block_size=700) + tildra.compress(content[10000:], block_size=3000)
    path = tmp_path / "two.tdr"
    path.write_bytes(packed)
    with open(path, "rb") as f:
        source = tildra.FrameSource({"fd": f.fileno(), "bytes": packed, "file object": f}[kind], threads=2)
        assert source.content_size == len(content) and source.size == len(packed)
        blocks = source.blocks()
        assert blocks[0] == (0, 700) and blocks[15] == (10000, 3000)
        assert sum(size for _, size in blocks) == len(content)
        rng = random.Random(9)
        for _ in range(40):
            offset = rng.randrange(0, len(content) + 10)
            length = rng.randrange(0, 5000)
            assert source.read(offset, length) == content[offset:offset + length]


def test_random_access_refuses_what_is_not_frames(content):
    with pytest.raises(tildra.FormatError):
        tildra.FrameSource(tildra.compress(content, "qor_b"))
    packed = tildra.compress(content, block_size=1000)
    with pytest.raises(tildra.TildraError):
        tildra.FrameSource(packed[:-1])
    # A changed block header disagrees with the seek table.
    damaged = bytearray(packed)
    damaged[30] ^= 4
    with pytest.raises(tildra.DamagedError):
        tildra.FrameSource(bytes(damaged))
    # Changed coded bytes are found when the block is read, and name it;
    # the other blocks still read.
    damaged = bytearray(packed)
    damaged[24 + 24 + 10] ^= 4
    source = tildra.FrameSource(bytes(damaged))
    with pytest.raises(tildra.DamagedError) as caught:
        source.read(990, 20)
    assert caught.value.block["index"] == 0
    assert source.read(5000, 10) == content[5000:5010]


class CountingFile(io.BytesIO):
    """A file object without a descriptor that counts the bytes read from it."""

    def __init__(self, data: bytes) -> None:
        super().__init__(data)
        self.bytes_read = 0

    def read(self, size=-1):
        data = super().read(size)
        self.bytes_read += len(data)
        return data


def test_a_seek_reads_only_the_blocks_it_needs(content):
    packed = tildra.compress(content, block_size=1024)
    raw = CountingFile(packed)
    with tildra.TildraFile(raw) as f:
        f.seek(-100, io.SEEK_END)
        assert f.read() == content[-100:]
        f.seek(20000)
        assert f.read(10) == content[20000:20010]
        assert f.tell() == 20010
    # Two blocks and the frame's ends, not the whole file.
    assert raw.bytes_read < 6 * 1024 < len(packed)


def test_file_modes_with_frames(tmp_path, content):
    path = tmp_path / "f.tdr"
    with tildra.open(path, "wb", threads=2, block_size=512) as f:
        f.write(content[:7000])
    with tildra.open(path, "ab", block_size=2048) as f:
        f.write(content[7000:])
    with tildra.open(path, threads=3) as f:
        assert f.read() == content
        f.seek(6990)
        assert f.read(20) == content[6990:7010]
    # From a pipe, or from the middle of a file, the frames are read forward.
    source = io.BytesIO(b"junk" + path.read_bytes())
    source.read(4)
    with tildra.TildraFile(source) as f:
        assert f.read() == content
    r, w = os.pipe()
    writer = threading.Thread(target=lambda: (os.write(w, path.read_bytes()), os.close(w)))
    writer.start()
    with os.fdopen(r, "rb") as pipe, tildra.TildraFile(pipe) as f:
        assert not f.seekable()
        assert f.read() == content
    writer.join()


def test_wrong_frame_arguments(content):
    for kwargs in ({"block_size": 63}, {"block_size": tildra.BLOCK_SIZE_MAX + 1}, {"threads": -1},
                   {"format": "qor_b", "threads": 2}, {"format": "zarn", "block_size": 4096}):
        with pytest.raises(ValueError):
            tildra.compress(content, **kwargs)
        with pytest.raises(ValueError):
            tildra.Compressor(**kwargs)
    with pytest.raises(TypeError):
        tildra.FrameSource(3.5)
