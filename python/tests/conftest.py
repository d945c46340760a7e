"""What the tests of the Python package share: the corpus, its published
digests (tests/corpus/EXPECTED.md) and samples made in memory."""

from __future__ import annotations

import os
import pathlib
import random
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = pathlib.Path(os.environ.get("TILDRA_CORPUS_DIR", ROOT / "tests" / "corpus"))


def expected_table():
    """(file, format, size, sha256) of each row of EXPECTED.md."""
    rows = []
    for line in (CORPUS / "EXPECTED.md").read_text(encoding="utf-8").splitlines():
        m = re.match(r"\| (\S+) \| (zarn|qor_a|qor_b) \| (\d+) \| `([0-9a-f]{64})` \|", line)
        if m:
            rows.append((m.group(1), m.group(2), int(m.group(3)), m.group(4)))
    return rows


def corpus_bytes(name: str) -> bytes:
    return (CORPUS / name).read_bytes()


@pytest.fixture(scope="session")
def text() -> bytes:
    """Some 40 KB of text: long enough for several chunks of every size."""
    return corpus_bytes("alice29.txt")[:40000]


@pytest.fixture(scope="session")
def noise() -> bytes:
    """Bytes that do not compress."""
    return random.Random(7).randbytes(3000)
