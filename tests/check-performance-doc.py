#!/usr/bin/env python3
"""Fails when docs/performance.md quotes a measured figure outside the
blocks that scripts/bench.sh writes: a number followed by x, ×, times, s,
ms, µs, us, % or calls/s in its prose. Every figure of the doc is then one a run
printed, with its date, machine and load.
    check-performance-doc.py SOURCE_DIR"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
sys.path.insert(0, str(source / "bench"))
from fill_docs import BLOCK  # noqa: E402  (the one definition of the markers)

FIGURE = re.compile(r"\d[\d,.]*\s*(?:x\b|×|times\b|s\b|ms\b|µs\b|us\b|%|calls/s\b)")

text = (source / "docs" / "performance.md").read_text()
prose = BLOCK.sub(lambda block: "\n" * block.group(0).count("\n"), text)
found = [(number, line.strip()) for number, line in enumerate(prose.splitlines(), 1) if FIGURE.search(line)]
for number, line in found:
    print(f"docs/performance.md:{number}: a figure outside the generated tables: {line}")
if re.search(r"<!-- /?bench:[a-z0-9-]+ -->", prose):
    print("docs/performance.md: a <!-- bench:NAME --> marker without its <!-- /bench:NAME -->, or the reverse")
    sys.exit(1)
sys.exit(1 if found else 0)
