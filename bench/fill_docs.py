#!/usr/bin/env python3
"""Puts each named table of a benchmark run into a document: the text
between <!-- bench:NAME --> and <!-- /bench:NAME --> becomes the content of
TABLES/NAME.md. A block whose table the run did not make is left as it is;
a table with no block in the document is an error, so that no step's table
goes missing from the docs.
    fill_docs.py DOCUMENT TABLES"""
import pathlib
import re
import sys

BLOCK = re.compile(r"(<!-- bench:([a-z0-9-]+) -->\n)(.*?)(<!-- /bench:\2 -->)", re.S)


def fill(text, tables):
    """The text with each block whose name is in tables filled, and the
    names of the tables it has no block for."""
    placed = set()

    def replace(block):
        name = block.group(2)
        if name not in tables:
            return block.group(0)
        placed.add(name)
        return block.group(1) + tables[name].rstrip("\n") + "\n" + block.group(4)

    return BLOCK.sub(replace, text), sorted(set(tables) - placed)


def main(document, folder):
    path = pathlib.Path(document)
    tables = {table.stem: table.read_text() for table in pathlib.Path(folder).glob("*.md")}
    text, missing = fill(path.read_text(), tables)
    if missing:
        sys.exit(f"fill_docs: {document} has no <!-- bench:NAME --> block for {', '.join(missing)}")
    path.write_text(text)


if __name__ == "__main__":
    main(*sys.argv[1:])
