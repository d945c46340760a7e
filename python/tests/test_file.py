"""tildra.open and TildraFile against the io conventions, in binary and text
mode, on files of the tildra command and the classic programs."""

from __future__ import annotations

import io
import os
import subprocess

import pytest

import tildra
from conftest import corpus_bytes

CODINGS = ["zarn", "qor_a", "qor_b"]


@pytest.fixture(params=["qor_b", "frame"])
def packed_file(request, tmp_path, text):
    """A classic stream, read forward, and a frame of ten blocks, read by
    random access."""
    path = tmp_path / f"text{tildra.suffix_of(request.param)}"
    if request.param == "frame":
        path.write_bytes(tildra.compress(text, "frame", block_size=4096, threads=2))
    else:
        path.write_bytes(tildra.compress(text, request.param))
    return path


def test_write_then_read_in_every_format(tmp_path, text):
    for fmt in CODINGS + ["frame", "auto"]:
        path = tmp_path / f"out.{fmt}"
        with tildra.open(path, "wb", format=fmt, block_size=None if fmt in CODINGS else 4096) as f:
            assert f.writable() and not f.readable()
            for i in range(0, len(text), 999):
                assert f.write(text[i:i + 999]) == len(text[i:i + 999])
            assert f.tell() == len(text)
        if fmt in CODINGS:
            assert path.read_bytes() == tildra.compress(text, fmt)
        else:
            assert tildra.detect_format(path.read_bytes()) == "frame"
        with tildra.open(path) as f:
            assert f.read() == text


def test_read_conventions(packed_file, text):
    with tildra.open(packed_file, "rb") as f:
        assert f.readable() and not f.writable() and f.seekable()
        assert f.read(0) == b""
        assert f.peek(1)[:1] == text[:1]
        assert f.read(10) == text[:10]
        assert f.read1(5) == text[10:15]
        buf = bytearray(20)
        assert f.readinto(buf) == 20 and bytes(buf) == text[15:35]
        assert f.tell() == 35
        assert f.read(-1) == text[35:]
        assert f.read() == b"" and f.read(1) == b"" and f.read(0) == b""
        assert f.readline() == b""
        assert f.peek() == b""


def test_readline_and_iteration(packed_file, text):
    lines = io.BytesIO(text).readlines()
    long = next(i for i, line in enumerate(lines) if len(line) > 10)
    with tildra.open(packed_file) as f:
        for line in lines[:long]:
            assert f.readline() == line
        assert f.readline(3) == lines[long][:3]
        assert f.readline() == lines[long][3:]
        assert list(f) == lines[long + 1:]
        assert f.readline() == b""
    with tildra.open(packed_file) as f:
        assert f.readlines() == lines


def test_seek(packed_file, text):
    with tildra.open(packed_file) as f:
        assert f.seek(-10, io.SEEK_END) == len(text) - 10
        assert f.read() == text[-10:]
        assert f.seek(100) == 100 and f.read(5) == text[100:105]
        assert f.seek(-50, io.SEEK_CUR) == 55 and f.read(5) == text[55:60]
        assert f.seek(0, io.SEEK_END) == len(text) and f.read() == b""
        assert f.seek(len(text) + 100) == len(text)
        assert f.seek(0) == 0 and f.read() == text
        with pytest.raises(ValueError):
            f.seek(0, 7)


def test_close_twice_and_use_after_close(tmp_path, packed_file):
    f = tildra.open(packed_file)
    f.close()
    f.close()
    assert f.closed
    for call in (f.read, f.readline, f.peek, lambda: f.seek(0), f.tell, f.fileno):
        with pytest.raises(ValueError):
            call()
    w = tildra.open(tmp_path / "w.zarn", "wb", format="zarn")
    w.write(b"abc")
    w.close()
    w.close()
    with pytest.raises(ValueError):
        w.write(b"after close")
    assert tildra.decompress((tmp_path / "w.zarn").read_bytes()) == b"abc"


def test_wrong_direction(tmp_path, packed_file):
    with tildra.open(packed_file) as f:
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"x")
    with tildra.open(tmp_path / "w.qorb", "wb") as f:
        for call in (f.read, f.readline, lambda: f.seek(0)):
            with pytest.raises(io.UnsupportedOperation):
                call()


def test_modes(tmp_path, text):
    path = tmp_path / "x.qora"
    with tildra.open(path, "xb", format="qor_a") as f:
        f.write(text[:100])
    with pytest.raises(FileExistsError):
        tildra.open(path, "xb")
    # "a" adds a stream after those there; reading gives them one after another.
    with tildra.open(path, "ab", format="zarn") as f:
        f.write(text[100:200])
    with tildra.open(path, "a") as f:
        f.write(text[200:300])
    assert tildra.open(path).read() == text[:300]
    with tildra.open(path, "w", format="zarn") as f:
        f.write(b"new")
    assert tildra.open(path, "r").read() == b"new"
    for bad in ("rw", "wbt", "r+", "U", "rbt"):
        with pytest.raises(ValueError):
            tildra.open(path, bad)
    with pytest.raises(ValueError):
        tildra.open(path, "rb", encoding="utf-8")
    with pytest.raises(TypeError):
        tildra.TildraFile(12.5)


def test_text_mode(tmp_path):
    text = "première ligne\nzweite Zeile\r\n三行目\n"
    path = tmp_path / "t.qorb"
    with tildra.open(path, "wt", encoding="utf-8", newline="") as f:
        f.write(text)
    assert tildra.decompress(path.read_bytes()) == text.encode("utf-8")
    with tildra.open(path, "rt", encoding="utf-8") as f:
        assert f.read() == text.replace("\r\n", "\n")
    with tildra.open(path, "rt", encoding="utf-8", newline="") as f:
        assert f.readlines() == ["première ligne\n", "zweite Zeile\r\n", "三行目\n"]
    with tildra.open(path, "rt", encoding="ascii", errors="replace") as f:
        assert f.readline().startswith("premi\ufffd")
    with tildra.open(path, "wt", encoding="shift_jis", errors="strict") as f:
        f.write("三行目")
    assert tildra.decompress(path.read_bytes()) == "三行目".encode("shift_jis")


def test_file_objects(text):
    raw = io.BytesIO()
    with tildra.TildraFile(raw, "wb", format="qor_a") as f:
        f.write(memoryview(text))
    assert not raw.closed  # a file object given is the caller's to close
    packed = raw.getvalue()
    assert packed == tildra.compress(text, "qor_a")
    # Data before the stream stay the caller's: reading starts where the file is.
    source = io.BytesIO(b"header" + packed)
    source.seek(6)
    with tildra.TildraFile(source) as f:
        assert f.read(10) == text[:10]
        f.seek(0)
        assert f.read() == text


def test_several_streams_and_no_check(tmp_path, text):
    path = tmp_path / "joined"
    path.write_bytes(tildra.compress(text[:500], "zarn", check=False) + tildra.compress(text, "qor_b")
                     + tildra.compress(text[:7], "qor_a", check=False))
    with tildra.open(path) as f:
        assert f.read() == text[:500] + text + text[:7]
    # Read in small pieces, the streams' ends fall between reads.
    with tildra.open(path) as f:
        pieces = []
        while piece := f.read1(3):
            pieces.append(piece)
    assert b"".join(pieces) == text[:500] + text + text[:7]


def test_empty_file_reads_empty(tmp_path):
    path = tmp_path / "empty.qorb"
    path.write_bytes(b"")
    assert tildra.open(path).read() == b""


@pytest.mark.parametrize("damage", ["cut", "flip", "trailing", "not compressed"])
def test_damaged_files(tmp_path, text, damage):
    packed = bytearray(tildra.compress(text, "qor_b"))
    if damage == "cut":
        packed = packed[: len(packed) // 2]
    elif damage == "flip":
        packed[len(packed) // 2] ^= 0x10
    elif damage == "trailing":
        packed += b"\0\0\0\0\0"
    else:
        packed = bytearray(text)
    path = tmp_path / "damaged.qorb"
    path.write_bytes(packed)
    expected = tildra.FormatError if damage == "not compressed" else tildra.DamagedError
    with tildra.open(path) as f:
        with pytest.raises(expected):
            f.read()
    with pytest.raises(expected):
        with tildra.open(path, "rt", encoding="latin-1") as f:
            for _ in f:
                pass


def program(name):
    path = os.environ.get(f"TILDRA_{name.upper()}_BINARY")
    if not path:
        pytest.skip(f"{name} was not built")
    return path


@pytest.mark.parametrize("fmt", CODINGS)
def test_files_go_both_ways_with_the_tildra_command(tmp_path, fmt):
    tildra_binary = program("tildra")
    data = corpus_bytes("cp.html")
    original = tmp_path / "page.html"
    original.write_bytes(data)
    subprocess.run([tildra_binary, "-q", f"--format={fmt}", str(original)], check=True)
    written = original.with_name("page.html" + tildra.suffix_of(fmt))
    # The command's file, check included, is the module's, byte for byte.
    assert written.read_bytes() == tildra.compress(data, fmt)
    with tildra.open(written) as f:
        assert f.read() == data
    ours = tmp_path / ("ours" + tildra.suffix_of(fmt))
    with tildra.open(ours, "wb", format=fmt) as f:
        f.write(data)
    restored = subprocess.run([tildra_binary, "-dc", str(ours)], check=True, capture_output=True).stdout
    assert restored == data


@pytest.mark.parametrize("fmt", CODINGS)
def test_classic_programs_restore_the_modules_streams(tmp_path, fmt):
    binary = program(fmt)
    data = corpus_bytes("fields.c")
    packed = tmp_path / "fields.c.packed"
    packed.write_bytes(tildra.compress(data, fmt, check=False))
    out = tmp_path / "fields.c"
    subprocess.run([binary, "-d", str(packed), str(out)], check=True, capture_output=True)
    assert out.read_bytes() == data


def test_frames_go_both_ways_with_the_tildra_command(tmp_path):
    tildra_binary = program("tildra")
    usage = subprocess.run([tildra_binary, "--help"], capture_output=True, text=True).stdout
    if ".tdr" not in usage:
        pytest.skip("this tildra command writes no frames")
    data = corpus_bytes("lcet10.txt")
    ours = tmp_path / "ours.tdr"
    with tildra.open(ours, "wb", block_size=65536, threads=2) as f:
        f.write(data)
    restored = subprocess.run([tildra_binary, "-dc", str(ours)], check=True, capture_output=True).stdout
    assert restored == data
    original = tmp_path / "text.txt"
    original.write_bytes(data)
    subprocess.run([tildra_binary, "-q", str(original)], check=True)
    with tildra.open(tmp_path / "text.txt.tdr") as f:
        assert f.read() == data
    # The command streams its input: its frame is the module's streamed one.
    c = tildra.Compressor()
    assert (tmp_path / "text.txt.tdr").read_bytes() == c.compress(data) + c.flush()
