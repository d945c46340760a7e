"""compress/decompress and Compressor/Decompressor on the classic streams: the
corpus digests, every way of cutting the input and the output, the check,
and bad input. (Frames: test_frames.py.)"""

from __future__ import annotations

import array
import hashlib
import threading

import pytest

import tildra
from conftest import corpus_bytes, expected_table

CODINGS = ["zarn", "qor_a", "qor_b"]
CHECK_SIZE = 28


def test_formats_are_the_librarys():
    assert tildra.formats() == CODINGS + ["frame"]
    assert [tildra.suffix_of(f) for f in tildra.formats()] == [".zarn", ".qora", ".qorb", ".tdr"]


@pytest.mark.parametrize("name,fmt,size,digest", expected_table())
def test_corpus_digests(name, fmt, size, digest):
    data = corpus_bytes(name)
    packed = tildra.compress(data, fmt, check=False)
    assert (len(packed), hashlib.sha256(packed).hexdigest()) == (size, digest)
    assert tildra.decompress(packed) == data
    if len(data) > 1000000:
        return  # the large files' streams once, to keep the test quick
    # The check adds its 28 bytes after the classic stream, nothing else.
    checked = tildra.compress(data, fmt)
    assert checked[:-CHECK_SIZE] == packed and checked[-CHECK_SIZE:-24] == b"TLCK"
    assert tildra.decompress(checked, fmt) == data


@pytest.mark.parametrize("fmt", CODINGS)
def test_empty_input(fmt):
    for check in (True, False):
        packed = tildra.compress(b"", fmt, check=check)
        assert tildra.decompress(packed) == b""


def test_auto_writes_a_frame(text):
    packed = tildra.compress(text)
    assert tildra.detect_format(packed) == "frame" and tildra.decompress(packed) == text
    c = tildra.Compressor()
    assert c.format == "frame"
    assert tildra.decompress(c.compress(text) + c.flush()) == text


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, lambda b: array.array("B", b)])
def test_any_bytes_like(text, kind):
    packed = tildra.compress(kind(text), "zarn")
    assert packed == tildra.compress(text, "zarn")
    assert tildra.decompress(kind(packed)) == text


CHUNKS = [1, 2, 3, 5, 7, 13, 64, 1000, 4096, 65536]


@pytest.mark.parametrize("fmt", CODINGS)
@pytest.mark.parametrize("chunk", CHUNKS)
def test_incremental_compress_gives_the_one_shot_bytes(text, fmt, chunk):
    data = text[:6000] if chunk < 8 else text
    c = tildra.Compressor(fmt)
    pieces = [c.compress(data[i:i + chunk]) for i in range(0, len(data), chunk)]
    assert b"".join(pieces) + c.flush() == tildra.compress(data, fmt)


@pytest.mark.parametrize("fmt", CODINGS)
@pytest.mark.parametrize("chunk", CHUNKS)
def test_incremental_decompress(text, fmt, chunk):
    data = text[:6000] if chunk < 8 else text
    for check in (True, False):
        packed = tildra.compress(data, fmt, check=check)
        d = tildra.Decompressor()
        out = [d.decompress(packed[i:i + chunk]) for i in range(0, len(packed), chunk)]
        if not d.eof:
            # Without a check, only the end of the input tells where a
            # stream that ends with it ends.
            assert not check
            out.append(d.flush())
        assert d.eof and not d.needs_input and d.unused_data == b""
        assert d.format == fmt
        assert b"".join(out) == data
        with pytest.raises(EOFError):
            d.decompress(b"x")


@pytest.mark.parametrize("fmt", CODINGS)
@pytest.mark.parametrize("max_length", [1, 2, 7, 100, 4096])
def test_max_length(text, fmt, max_length):
    data = text[:5000]
    packed = tildra.compress(data, fmt)
    d = tildra.Decompressor()
    out = []
    first = d.decompress(packed, max_length)
    assert len(first) <= max_length
    out.append(first)
    while not d.eof:
        assert not d.needs_input  # the whole stream was given
        piece = d.decompress(b"", max_length)
        assert len(piece) <= max_length
        out.append(piece)
    assert b"".join(out) == data


def test_unused_data_after_a_stream(text):
    for check in (True, False):
        packed = tildra.compress(text, "qor_b", check=check)
        after = b"the next member of an archive"
        d = tildra.Decompressor()
        assert d.decompress(packed + after) == text
        assert d.eof and d.unused_data == after
        # The same, one byte at a time: the decoder's look-ahead is given back.
        d = tildra.Decompressor()
        stream = packed + after
        out, i = [], 0
        while not d.eof:
            out.append(d.decompress(stream[i:i + 1]))
            i += 1
        assert b"".join(out) == text
        assert d.unused_data + stream[i:] == after


def test_several_streams_restore_one_after_another(text):
    parts = [tildra.compress(text[:100], "zarn"), tildra.compress(text, "qor_a", check=False),
             tildra.compress(b"", "qor_b"), tildra.compress(text[:3], "qor_b")]
    assert tildra.decompress(b"".join(parts)) == text[:100] + text + text[:3]


def test_a_required_format(text):
    packed = tildra.compress(text, "qor_a")
    assert tildra.decompress(packed, "qor_a") == text
    with pytest.raises(tildra.FormatError):
        tildra.decompress(packed, "qor_b")
    with pytest.raises(tildra.FormatError):
        tildra.Decompressor("zarn").decompress(packed)


def test_wrong_arguments(text):
    with pytest.raises(TypeError):
        tildra.compress("text, not bytes")
    with pytest.raises(TypeError):
        tildra.decompress(12)
    with pytest.raises(TypeError):
        tildra.Decompressor().decompress(None)
    with pytest.raises(ValueError):
        tildra.compress(text, "gzip")
    with pytest.raises(ValueError):
        tildra.Decompressor("qor_c")
    with pytest.raises(ValueError):
        tildra.suffix_of("qor_c")
    c = tildra.Compressor("zarn")
    c.flush()
    with pytest.raises(ValueError):
        c.compress(b"more")
    with pytest.raises(ValueError):
        c.flush()


def error_of(data):
    try:
        tildra.decompress(data)
    except tildra.TildraError as e:
        return e
    return None


def test_not_compressed_data():
    for data in (b"", b"QOR", b"plain text, no signature", b"TLCK" + bytes(24)):
        e = error_of(data)
        assert type(e) is tildra.FormatError
        assert e.result == -1 and str(e) == "not compressed data of this format"


@pytest.mark.parametrize("fmt", CODINGS)
def test_every_cut_is_an_error(text, fmt):
    data = text[:3000]
    for check in (True, False):
        packed = tildra.compress(data, fmt, check=check)
        stream_end = len(packed) - (CHECK_SIZE if check else 0)
        for cut in range(5, len(packed)):
            e = error_of(packed[:cut])
            # The coder's last few bytes are partly free, so a cut there may
            # restore the data whole; a cut where the check begins leaves a
            # stream without one.
            if (check and cut != stream_end) or cut < stream_end - 4:
                assert isinstance(e, tildra.DamagedError), cut
            if e is not None:
                assert isinstance(e, tildra.DamagedError) and e.result == -2
        d = tildra.Decompressor()
        d.decompress(packed[: len(packed) // 2])
        with pytest.raises(tildra.DamagedError):
            d.flush()


@pytest.mark.parametrize("fmt", CODINGS)
def test_every_changed_byte_of_a_checked_stream_is_an_error(text, fmt):
    packed = bytearray(tildra.compress(text[:400], fmt))
    for i in range(4, len(packed)):
        for flip in (0x01, 0x80):
            packed[i] ^= flip
            assert isinstance(error_of(bytes(packed)), tildra.DamagedError), (i, flip)
            packed[i] ^= flip


def test_trailing_data_is_an_error(text):
    packed = tildra.compress(text, "qor_b")
    for tail in (b"x", b"garbage after the check", b"TLC", b"QOR"):
        assert isinstance(error_of(packed + tail), tildra.DamagedError), tail
    # A check with nothing before it that it checks is refused too.
    assert isinstance(error_of(packed + packed[-CHECK_SIZE:]), tildra.DamagedError)


def test_a_failed_decompressor_stays_failed(text):
    d = tildra.Decompressor()
    with pytest.raises(tildra.FormatError):
        d.decompress(b"not compressed")
    with pytest.raises(tildra.FormatError):
        d.decompress(tildra.compress(text))


def test_random_bytes_never_crash():
    import random
    rng = random.Random(11)
    for fmt in CODINGS:
        signature = tildra.compress(b"", fmt)[:4]
        for _ in range(200):
            garbage = signature + rng.randbytes(rng.randrange(0, 300))
            try:
                tildra.decompress(garbage)
            except tildra.TildraError:
                pass


@pytest.mark.parametrize("fmt", CODINGS)
def test_threads_give_the_same_bytes(fmt):
    inputs = [corpus_bytes(n) for n in ("alice29.txt", "asyoulik.txt", "cp.html", "fields.c", "progc", "sum")]
    serial = [tildra.compress(d, fmt) for d in inputs]
    results = [None] * len(inputs)

    def work(i):
        packed = tildra.compress(inputs[i], fmt)
        results[i] = (packed, tildra.decompress(packed))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(inputs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [r[0] for r in results] == serial
    assert [r[1] for r in results] == inputs


def test_the_gil_is_released_while_coding():
    data = corpus_bytes("bible.txt")
    started = threading.Event()
    done = []

    def work():
        started.set()
        done.append(tildra.compress(data, "qor_b", check=False))

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    # Holding the GIL, compress would let this thread run only once it
    # returned.
    seen_while_coding = not done
    t.join()
    assert seen_while_coding
    assert hashlib.sha256(done[0]).hexdigest().startswith("dd6bc6c785ff375b")


def test_docstrings():
    for thing in (tildra.compress, tildra.decompress, tildra.Compressor, tildra.Decompressor,
                  tildra.Decompressor.decompress, tildra.open, tildra.TildraFile, tildra.TildraError):
        assert thing.__doc__ and len(thing.__doc__) > 30, thing


def test_out_of_memory_is_out_of_memory_error():
    # In a process of its own, whose address space is limited to some five
    # times what the interpreter takes: 16 MiB, their coded bound and qor_b's
    # model do not fit in it.
    import subprocess
    import sys
    child = """
import resource, tildra
data = bytes(range(256)) * 65536
resource.setrlimit(resource.RLIMIT_AS, (150 << 20, 150 << 20))
try:
    tildra.compress(data, "qor_b")
    print("no error")
except tildra.OutOfMemoryError as e:
    print(type(e).__name__, isinstance(e, MemoryError), e.result, e)
"""
    out = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=True).stdout
    assert out.splitlines() == ["OutOfMemoryError True -4 out of memory"]
