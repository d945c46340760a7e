"""The suffixes as fsspec compressions, and through them pandas and
dask.dataframe."""

from __future__ import annotations

import fsspec
import pandas as pd
import pytest

import tildra

FORMATS = tildra.formats()
CSV = "".join(f"{i},name {i},{i * 0.5}\n" for i in range(2000))


@pytest.mark.parametrize("fmt", FORMATS)
def test_fsspec_infers_the_format_from_the_suffix(tmp_path, fmt):
    path = str(tmp_path / f"table.csv{tildra.suffix_of(fmt)}")
    with fsspec.open(path, "wt", compression="infer", encoding="utf-8") as f:
        f.write(CSV)
    with open(path, "rb") as f:
        assert tildra.detect_format(f.read(4)) == fmt
    with fsspec.open(path, "rt", compression="infer", encoding="utf-8") as f:
        assert f.read() == CSV
    # Named outright, and under another format's name: reading takes any format.
    with fsspec.open(path, "rb", compression="zarn") as f:
        assert f.read() == CSV.encode()


def test_fsspec_knows_the_names():
    from fsspec.utils import infer_compression
    for fmt in FORMATS:
        assert infer_compression("x.csv" + tildra.suffix_of(fmt)) == fmt


@pytest.mark.parametrize("fmt", FORMATS)
def test_pandas_round_trip(tmp_path, fmt):
    frame = pd.DataFrame({"n": range(500), "word": [f"w{i % 37}" for i in range(500)],
                          "x": [i / 7 for i in range(500)]})
    path = str(tmp_path / f"frame.csv{tildra.suffix_of(fmt)}")
    with fsspec.open(path, "wt", compression="infer", newline="") as f:
        frame.to_csv(f, index=False)
    with fsspec.open(path, "rb", compression="infer") as f:
        back = pd.read_csv(f)
    pd.testing.assert_frame_equal(back, frame)
    with tildra.open(path, "rt") as f:
        pd.testing.assert_frame_equal(pd.read_csv(f), frame)


def test_dask_dataframe_read_csv(tmp_path):
    dd = pytest.importorskip("dask.dataframe")
    import dask
    parts = []
    for i, fmt in enumerate(FORMATS):
        part = pd.DataFrame({"n": range(i * 100, i * 100 + 100), "fmt": fmt})
        with tildra.open(tmp_path / f"part{i}.csv{tildra.suffix_of(fmt)}", "wt", format=fmt, newline="") as f:
            part.to_csv(f, index=False)
        parts.append(part)
    with dask.config.set(scheduler="sync"):
        frame = dd.read_csv(str(tmp_path / "part*.csv.*"), compression="infer", blocksize=None)
        assert frame.npartitions == len(FORMATS)
        back = frame.compute()
    pd.testing.assert_frame_equal(back.reset_index(drop=True), pd.concat(parts).reset_index(drop=True))
