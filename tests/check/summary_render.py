#!/usr/bin/env python3
# The Markdown summary rendered as GitHub renders it, by cmark-gfm with the
# table extension: each hostile name added to a repository must come back
# as exactly the text stored, in the first cell of its own row, the table
# keeping its columns; no name may make a link or an element of its own.
# Raw HTML is let through (--unsafe) as GitHub lets through the few
# elements the summary uses (code, kbd, wbr, br, details, summary). Then
# pairs of values that look alike, changed from one to the other: what a
# reader sees of the old and the new cell must differ.
#
# Usage: summary_render.py PKGINDEX PKGINDEX_CHECK
import html.parser
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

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
        self.depth = 0  # inside a <details> of a cell: not the cell's text (a long table's own is no fold)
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
        elif tag == "details" and self.cell is not None:
            self.depth += 1
            self.folds.append("")
        elif tag == "br" and self.depth > 0:
            self.folds[-1] += "\n"

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.tables[-1][-1].append(self.cell)
            self.cell = None
        elif tag == "details" and self.depth > 0:
            self.depth -= 1

    def handle_data(self, data):
        if self.cell is not None and self.depth == 0:
            self.cell += data
        elif self.depth > 0:
            self.folds[-1] += data


# Old and new values that look the same once rendered: the summary must
# show them apart. Each is a package's description, changed from the first
# to the second; the last pair is a package renamed.
INVISIBLES = ["\ufe0f", "\ufe00", "\U000E0100", "\u034f", "\U000E0041", "\u3164", "\u115f", "\u1160", "\uffa0",
              "\u00ad", "\u200b", "\u2060"]
SPACES = ["\u00a0", "\u2007", "\u202f", "\u2002", "\u205f", "\u3000", "\u2800"]
LOOK_ALIKES = ([("Caf\u00e9 cr\u00e8me", "Cafe\u0301 cre\u0300me")] + [("ab", "a" + c + "b") for c in INVISIBLES] +
               [("a b", "a" + c + "b") for c in SPACES] + [("a b", "a  b"), ("a b", "a b ")] +
               # Long: both cut around where they differ.
               [("x" * 200 + "\u00e9" + "y" * 10, "x" * 200 + "e\u0301" + "y" * 10)])
RENAMED = ("r\u00e9sum\u00e9-tool", "re\u0301sume\u0301-tool")

# Unicode's default-ignorable code points (DerivedCoreProperties.txt), which
# a page shows as nothing.
IGNORABLE = [(0x00AD, 0x00AD), (0x034F, 0x034F), (0x061C, 0x061C), (0x115F, 0x1160), (0x17B4, 0x17B5),
             (0x180B, 0x180F), (0x200B, 0x200F), (0x202A, 0x202E), (0x2060, 0x206F), (0x3164, 0x3164),
             (0xFE00, 0xFE0F), (0xFEFF, 0xFEFF), (0xFFA0, 0xFFA0), (0xFFF0, 0xFFF8), (0x1BCA0, 0x1BCA3),
             (0x1D173, 0x1D17A), (0xE0000, 0xE0FFF)]


def visible(text):
    """What a reader sees of a cell's text: one form for NFC and NFD (and
    compatibility forms), nothing for a default-ignorable character, a space
    for every space character and the blank braille cell, each run of spaces
    one, as HTML collapses them."""
    text = unicodedata.normalize("NFKC", text)
    text = "".join(" " if unicodedata.category(c) == "Zs" or c == "\u2800" else c for c in text
                   if not any(lo <= ord(c) <= hi for lo, hi in IGNORABLE))
    return re.sub(" +", " ", text).strip()


def manifest(name, description):
    return {"name": name, "version": "1", "upstream": 1, "description": description, "groups": [], "url": "",
            "license": [], "depends": [], "optional_depends": [], "_make_depends": [], "provides": [],
            "conflicts": [], "replaces": [], "_maintainers": []}


def write_manifests(repo, manifests):
    folder = os.path.join(repo, "packages")
    for entry in os.listdir(folder):
        os.remove(os.path.join(folder, entry))
    for i, m in enumerate(manifests):
        with open(os.path.join(folder, f"m{i}.SRCINFO"), "w", encoding="utf-8") as f:
            json.dump(m, f, ensure_ascii=False)


def look_alikes():
    """Each look-alike pair, changed and renamed, rendered: the old and the new
    cell differ in what a reader sees."""
    failures = []
    with tempfile.TemporaryDirectory() as repo:
        os.makedirs(os.path.join(repo, "packages"))
        write_manifests(repo, [manifest(f"lk{i:02}", old) for i, (old, _) in enumerate(LOOK_ALIKES)] +
                        [manifest(RENAMED[0], "d")])
        subprocess.run([PKGINDEX], cwd=repo, check=True, capture_output=True)
        write_manifests(repo, [manifest(f"lk{i:02}", new) for i, (_, new) in enumerate(LOOK_ALIKES)] +
                        [manifest(RENAMED[1], "d")])
        result = subprocess.run([CHECK, "--summary=s.md", "-q"], cwd=repo, capture_output=True)
        if result.returncode not in (0, 1):
            sys.exit(f"FAIL: pkgindex-check exited {result.returncode}: {result.stderr!r}")
        with open(os.path.join(repo, "s.md"), encoding="utf-8") as f:
            markdown = f.read()
    rendered = subprocess.run(["cmark-gfm", "-e", "table", "--unsafe"], input=markdown, capture_output=True,
                              text=True, check=True).stdout
    parser = Cells()
    parser.feed(rendered)
    tables = {tuple(t[0]): t[1:] for t in parser.tables if t}
    changed = tables.get(("name", "old version", "new version", "fields that change"), [])
    if len(changed) != len(LOOK_ALIKES):
        failures.append(f"{len(changed)} changed rows for {len(LOOK_ALIKES)} pairs")
    for (old, new), row in zip(LOOK_ALIKES, changed):
        cell = row[3]
        if not cell.startswith("description: ") or cell.count(" \u2192 ") != 1:
            failures.append(f"{old!r} -> {new!r}: not one description change: {cell!r}")
            continue
        shown_old, shown_new = cell[len("description: "):].split(" \u2192 ")
        if visible(old) != visible(new):
            failures.append(f"{old!r} -> {new!r}: not a look-alike pair to begin with")
        if visible(shown_old) == visible(shown_new):
            failures.append(f"{old!r} -> {new!r}: both read {visible(shown_new)!r}")
    added = tables.get(("name", "version", "what it stores"), [])
    stale = tables.get(("name", "stored version"), [])
    if len(added) != 1 or len(stale) != 1:
        failures.append(f"the rename: {len(added)} added and {len(stale)} stale rows, not one each")
    elif visible(added[0][0]) == visible(stale[0][0]):
        failures.append(f"the rename: added and stale both read {visible(added[0][0])!r}")
    extra = parser.tags - ALLOWED
    if extra:
        failures.append(f"elements the look-alikes must not make: {sorted(extra)}")
    if failures:
        print(markdown)
    return failures


def main():
    failures = look_alikes()
    with tempfile.TemporaryDirectory() as repo:
        os.makedirs(os.path.join(repo, "packages"))
        subprocess.run([PKGINDEX], cwd=repo, check=True, capture_output=True)
        for i, (name, _) in enumerate(NAMES):
            manifest = {"name": name, "version": "1", "upstream": 1, "description": name, "groups": [],
                        "url": name, "license": [], "depends": [], "optional_depends": [], "_make_depends": [],
                        "provides": [], "conflicts": [], "replaces": [], "_maintainers": []}
            with open(os.path.join(repo, "packages", f"n{i}.SRCINFO"), "w", encoding="utf-8") as f:
                json.dump(manifest, f)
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
    print(f"ok: {len(NAMES)} names rendered back exactly, {len(LOOK_ALIKES) + 1} look-alike pairs shown apart")


main()
