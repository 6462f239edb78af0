#!/usr/bin/env python3
"""bench/fill_docs.py: each named table between its markers, again and
again, the rest of the document untouched.
    fill_docs_test.py SOURCE_DIR"""
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) + "/bench")
from fill_docs import fill  # noqa: E402

DOCUMENT = """Prose 1.
<!-- bench:one -->
old table of one
<!-- /bench:one -->
Prose 2.
<!-- bench:two -->
<!-- /bench:two -->
"""


class FillDocs(unittest.TestCase):
    def test_each_table_at_its_marker_and_refilled_in_place(self):
        text, missing = fill(DOCUMENT, {"one": "| a |\n", "two": "| b |\n| c |\n"})
        self.assertEqual(missing, [])
        self.assertEqual(text, "Prose 1.\n<!-- bench:one -->\n| a |\n<!-- /bench:one -->\nProse 2.\n"
                               "<!-- bench:two -->\n| b |\n| c |\n<!-- /bench:two -->\n")
        again, _ = fill(text, {"one": "| d |\n"})
        self.assertEqual(again, text.replace("| a |", "| d |"))

    def test_a_table_without_a_block_is_reported_and_a_block_without_a_table_kept(self):
        text, missing = fill(DOCUMENT, {"three": "| x |\n"})
        self.assertEqual(missing, ["three"])
        self.assertEqual(text, DOCUMENT)


if __name__ == "__main__":
    unittest.main()
