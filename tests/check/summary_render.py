#!/usr/bin/env python3
# The Markdown summary rendered as GitHub renders it, by cmark-gfm with the
# table extension: each hostile name added to a repository must come back
# as exactly the text stored, in the first cell of its own row, the table
# keeping its columns; no name may make a link or an element of its own.
# Raw HTML is let through (--unsafe) as GitHub lets through the few
# elements the summary uses (code, kbd, wbr, br, details, summary).
#
# Usage: summary_render.py PKGINDEX PKGINDEX_CHECK
import html.parser
import json
import os
import subprocess
import sys
import tempfile

PKGINDEX, CHECK = sys.argv[1], sys.argv[2]
ALLOWED = {"table", "thead", "tbody", "tr", "th", "td", "code", "kbd", "wbr", "br", "details", "summary", "h2",
           "h3", "h4", "p", "strong", "em", "blockquote"}

# Each name, and the text the reviewer sees for it: the name itself, or,
# for a character that cannot be shown, its escape (in a <kbd>).
NAMES = [
    ("back\\slash\\|", "back\\slash\\|"),
    ("pipe|in|cell", "pipe|in|cell"),
    ("a\\|b\\\\|c", "a\\|b\\\\|c"),
    ("tick`s``three```", "tick`s``three```"),
    ("<b>bold</b><script>x</script>", "<b>bold</b><script>x</script>"),
    ("*star* _under_ **x** __y__", "*star* _under_ **x** __y__"),
    ("&amp; &#124; &lt;", "&amp; &#124; &lt;"),
    ("[link](http://example.com) www.example.com @someone", "[link](http://example.com) www.example.com @someone"),
    ("# heading? ~~strike~~ $x$ :smile:", "# heading? ~~strike~~ $x$ :smile:"),
    ("L" * 200, "L" * 200),
    ("line\nfeed", "line\\nfeed"),
    # A space at either end would not be seen: it is marked as an escape.
    (" padded  ", "\\u{20}padded \\u{20}"),
    ("caf\u00e9 \u65e5\u672c", "caf\u00e9 \u65e5\u672c"),
]


class Cells(html.parser.HTMLParser):
    """The text of each cell of each row of each table, <wbr> dropped, and every
    element met."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = []  # each a list of rows
        self.cell = None
        self.depth = 0  # inside a <details> of a cell: not the cell's text
        self.folds = []  # the text of each <details>
        self.tags = set()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag == "details":
            self.depth += 1
            self.folds.append("")
        elif tag == "br" and self.depth > 0:
            self.folds[-1] += "\n"

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.tables[-1][-1].append(self.cell)
            self.cell = None
        elif tag == "details":
            self.depth -= 1

    def handle_data(self, data):
        if self.cell is not None and self.depth == 0:
            self.cell += data
        elif self.depth > 0:
            self.folds[-1] += data


def main():
    failures = []
    with tempfile.TemporaryDirectory() as repo:
        os.makedirs(os.path.join(repo, "packages"))
        subprocess.run([PKGINDEX], cwd=repo, check=True, capture_output=True)
        for i, (name, _) in enumerate(NAMES):
            manifest = {"name": name, "version": "1", "upstream": 1, "description": name, "groups": [],
                        "url": name, "license": [], "depends": [], "optional_depends": [], "_make_depends": [],
                        "provides": [], "conflicts": [], "replaces": [], "_maintainers": []}
            with open(os.path.join(repo, "packages", f"n{i}.SRCINFO"), "w", encoding="utf-8") as f:
                json.dump(manifest, f)
        # The hostile texts stand in the url too, and no licence is given:
        # what is rendered here is the changes, not those rules' warnings.
        os.makedirs(os.path.join(repo, ".pkgindex"))
        with open(os.path.join(repo, ".pkgindex", "check.toml"), "w", encoding="utf-8") as f:
            f.write("[rules]\ninvalid-url = false\nmissing-license = false\nunsafe-name = false\n")
        result = subprocess.run([CHECK, "--summary=s.md", "-q"], cwd=repo, capture_output=True)
        if result.returncode not in (0, 1):
            sys.exit(f"FAIL: pkgindex-check exited {result.returncode}: {result.stderr!r}")
        with open(os.path.join(repo, "s.md"), encoding="utf-8") as f:
            markdown = f.read()
    rendered = subprocess.run(["cmark-gfm", "-e", "table", "-e", "autolink", "-e", "strikethrough", "--unsafe"],
                              input=markdown, capture_output=True, text=True, check=True).stdout
    parser = Cells()
    parser.feed(rendered)
    tables = [t for t in parser.tables if t and t[0] == ["name", "version", "what it stores"]]
    if len(tables) != 1:
        sys.exit(f"FAIL: no one table of added packages in\n{rendered}")
    added = tables[0][1:]
    # Name order is byte order of the stored UTF-8.
    want = sorted(NAMES, key=lambda n: n[0].encode())
    got = [row[0].replace("\u2026", "") for row in added]
    for (name, shown), row in zip(want, added):
        if len(row) != 3:
            failures.append(f"{name!r}: the row has {len(row)} cells, not 3: {row!r}")
    # A name longer than the cut shows its first 120 characters.
    expected = [shown if len(shown) <= 120 else shown[:120] for _, shown in want]
    if got != expected:
        failures.append("the Added table's names:\n  got  %r\n  want %r" % (got, expected))
    # The fold holds every stored value whole: here the description.
    for (name, shown), fold in zip(want, parser.folds):
        if f"\ndescription: {shown}\n" not in fold:
            failures.append(f"{name!r}: the fold does not hold the whole description: {fold!r}")
    if len(parser.folds) != len(NAMES):
        failures.append(f"{len(parser.folds)} folds for {len(NAMES)} added packages")
    extra = parser.tags - ALLOWED
    if extra:
        failures.append(f"elements a name must not make: {sorted(extra)}")
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        print(markdown)
        sys.exit(1)
    print(f"ok: {len(NAMES)} names rendered back exactly")


main()
