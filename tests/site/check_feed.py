#!/usr/bin/python3
"""feed.xml, the catalogue's Atom feed of what each publication added and
updated, as pkgindex-site writes it from two indexes the real pkgindex
built (and from databases it would never write, for hostile texts).

Every feed is validated against the Atom grammar (tests/site/atom.rnc,
with Debian's jing) and read back with Python's XML parser: its entries
must name exactly the packages added and updated, and a publication on top
of another must keep the earlier one's entry as it was. Every failure is
reported before the script exits 1.

    check_feed.py --pkgindex BIN --site BIN --schema FILE --jing BIN
"""
import argparse
import contextlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import traceback
import xml.etree.ElementTree as ET

ATOM = "{http://www.w3.org/2005/Atom}"
XHTML = "{http://www.w3.org/1999/xhtml}"
COLUMNS = ["name", "version", "upstream", "description", "groups", "url", "license", "depends",
           "optional_depends", "provides", "conflicts", "replaces", "checksum"]
# Accepted by pkgindex: markup, both quotes, a CDATA end and an escape.
HOSTILE = "<b>&\"'x]]>\x1b"
HOSTILE_SHOWN = "<b>&\"'x]]>\\u{1b}"
LISTED = 50


def manifest(name, version, upstream=1, description="a package"):
    return json.dumps({"name": name, "version": version, "upstream": upstream, "description": description,
                       "groups": [], "url": "", "license": [], "depends": [], "optional_depends": [],
                       "_make_depends": [], "provides": [], "conflicts": [], "replaces": [], "_maintainers": []})


class Feeds:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.failures = []

    def case(self, name, check):
        try:
            check()
            print(f"ok: {name}")
        except Exception as error:  # every failure is reported, then the next case runs
            detail = str(error) if isinstance(error, AssertionError) else traceback.format_exc()
            self.failures.append(name)
            print(f"FAIL: {name}: {detail}")

    def index(self, name, packages):
        """A repository `name` of `packages` ({name: (version, upstream,
        description)}), indexed afresh by pkgindex; its ps4.db."""
        folder = os.path.join(self.scratch, name)
        os.makedirs(os.path.join(folder, "packages"))
        for i, (package, (version, upstream, description)) in enumerate(sorted(packages.items())):
            with open(os.path.join(folder, "packages", f"p{i}.SRCINFO"), "w", encoding="utf-8") as file:
                file.write(manifest(package, version, upstream, description))
        subprocess.run([self.args.pkgindex], cwd=folder, check=True, capture_output=True, timeout=60)
        return os.path.join(folder, "ps4.db")

    def database(self, name, rows):
        """A ps4.db pkgindex would never write, holding `rows` of (name, version)."""
        folder = os.path.join(self.scratch, name)
        os.makedirs(folder)
        with contextlib.closing(sqlite3.connect(os.path.join(folder, "ps4.db"))) as db:
            db.execute(f"CREATE TABLE packages ({', '.join(COLUMNS)})")
            db.executemany(f"INSERT INTO packages (name, version, upstream) VALUES (?, ?, 1)", rows)
            db.commit()
        return os.path.join(folder, "ps4.db")

    def site(self, database, *options, status=0):
        """pkgindex-site run beside `database` with `options`; the site
        folder, after checking the exit status (and, on success, the feed
        against the grammar)."""
        folder = os.path.dirname(database)
        output = os.path.join(folder, "site")
        shutil.rmtree(output, ignore_errors=True)
        run = subprocess.run([self.args.site, "--output", output, *options], cwd=folder, capture_output=True,
                             timeout=60)
        self.stderr = run.stderr.decode("utf-8", "replace")
        assert run.returncode == status, f"exit status {run.returncode}, not {status}: {self.stderr}"
        if status == 0:
            valid = subprocess.run([self.args.jing, "-c", self.args.schema, os.path.join(output, "feed.xml")],
                                   capture_output=True, text=True, timeout=120)
            assert valid.returncode == 0, f"feed.xml is not valid Atom: {valid.stdout}{valid.stderr}"
        return output


def read_feed(site):
    return ET.parse(os.path.join(site, "feed.xml")).getroot()


def entries(feed):
    return feed.findall(f"{ATOM}entry")


def listed(entry, heading):
    """The items under `heading` in an entry's content: (name, link, text)."""
    div = entry.find(f"{ATOM}content/{XHTML}div")
    children = list(div)
    for i, child in enumerate(children):
        if child.tag == f"{XHTML}h2" and child.text == heading:
            return [(li.find(f"{XHTML}a").text if li.find(f"{XHTML}a") is not None else None,
                     li.find(f"{XHTML}a").get("href") if li.find(f"{XHTML}a") is not None else None,
                     "".join(li.itertext())) for li in children[i + 1]]
    return []


def text_of(element, path):
    return element.find(f"{ATOM}{path}").text


def main():
    parser = argparse.ArgumentParser()
    for option in ("--pkgindex", "--site", "--schema", "--jing"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    args.pkgindex, args.site, args.schema = (os.path.abspath(p) for p in (args.pkgindex, args.site, args.schema))
    scratch = tempfile.mkdtemp(prefix="pkgindex-feed-test.")
    feeds = Feeds(args, scratch)
    try:
        run_cases(feeds)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if feeds.failures:
        print(f"failed: {', '.join(feeds.failures)}")
        return 1
    return 0


def run_cases(f):
    # Two versions of one repository: kodi and itemzflow updated (the one
    # by its version, the other by its upstream number alone), retroarch's
    # description changed (no update), ftp-server removed, apollo as it
    # was, tetris and a hostile name added.
    first = {"kodi": ("21.1", -1, "Media center"), "retroarch": ("1.19", 1, "Emulators"),
             "itemzflow": ("1.0", 1, "Launcher"), "ftp-server": ("2.0", 1, "FTP"), "apollo": ("1.5.0", 0, "Saves")}
    second = dict(first, kodi=("21.2", -1, "Media center"), retroarch=("1.19", 1, "All the emulators"),
                  itemzflow=("1.0", 2, "Launcher"), tetris=("1.0", 1, "Blocks"))
    second[HOSTILE] = ("1<2", 1, "hostile")
    del second["ftp-server"]
    third = dict(second, pong=("0.1", 1, "Bats"))
    before = f.index("first", first)
    after = f.index("second", second)
    later = f.index("third", third)
    state = {}

    def added_and_updated():
        site = f.site(after, "--previous", before)
        # Kept as published, for the publications on top.
        state["site"] = shutil.copytree(site, os.path.join(f.scratch, "published"))
        feed = read_feed(site)
        [entry] = entries(feed)
        assert listed(entry, "Added") == [
            (HOSTILE_SHOWN, "./#%3Cb%3E%26%22%27x%5D%5D%3E%1B", HOSTILE_SHOWN + " 1<2"),
            ("tetris", "./#tetris", "tetris 1.0"),
        ], listed(entry, "Added")
        assert listed(entry, "Updated") == [
            ("itemzflow", "./#itemzflow", "itemzflow 1.0 (upstream 1) → 1.0 (upstream 2)"),
            ("kodi", "./#kodi", "kodi 21.1 → 21.2"),
        ], listed(entry, "Updated")
        assert text_of(entry, "summary") == "2 packages added, 2 updated, 1 removed.", text_of(entry, "summary")
        assert text_of(entry, "title") == f"Added {HOSTILE_SHOWN} and tetris; updated itemzflow and kodi", \
            text_of(entry, "title")
        assert text_of(entry, "id").startswith("urn:uuid:") and text_of(feed, "id").startswith("urn:uuid:")
    f.case("the feed holds exactly the packages added and updated, a hostile name shown as text",
           added_and_updated)

    def next_publication_keeps_the_first():
        site = f.site(later, "--previous", after, "--previous-feed", os.path.join(state["site"], "feed-state.txt"))
        old, new = read_feed(state["site"]), read_feed(site)
        assert text_of(new, "id") == text_of(old, "id"), "the feed's id changed"
        newest, kept = entries(new)
        assert listed(newest, "Added") == [("pong", "./#pong", "pong 0.1")] and not listed(newest, "Updated")
        assert ET.tostring(kept) == ET.tostring(entries(old)[0]), "the first publication's entry changed"
        assert text_of(new, "updated") == text_of(newest, "updated")
        # The same publication written again (a run repeated): the same
        # entries, byte for byte, not one more.
        with open(os.path.join(site, "feed.xml"), "rb") as file:
            written = file.read()
        shutil.copy(os.path.join(state["site"], "feed-state.txt"), os.path.join(f.scratch, "state"))
        again = f.site(later, "--previous", after, "--previous-feed", os.path.join(f.scratch, "state"))
        with open(os.path.join(again, "feed.xml"), "rb") as file:
            assert file.read() == written, "the same publication gave another feed"
    f.case("a publication on top keeps the earlier entry as it was, and the feed's id", next_publication_keeps_the_first)

    def first_publication():
        feed = read_feed(f.site(before))
        [entry] = entries(feed)
        assert text_of(entry, "title") == "First publication: 5 packages", text_of(entry, "title")
        assert [name for name, _, _ in listed(entry, "Packages")] == sorted(first), listed(entry, "Packages")
    f.case("without an index published before, one entry: the first publication, every package", first_publication)

    def nothing_changed():
        site = f.site(before, "--previous", before, "--previous-feed", os.path.join(state["site"], "feed-state.txt"))
        assert [text_of(e, "id") for e in entries(read_feed(site))] == \
            [text_of(e, "id") for e in entries(read_feed(state["site"]))], "an entry for no change"
    f.case("a publication that adds and updates nothing adds no entry", nothing_changed)

    def site_url():
        site = f.site(after, "--previous", before, "--site-url", "https://example.org/repo")
        feed = read_feed(site)
        assert text_of(feed, "id") == "https://example.org/repo/feed.xml", text_of(feed, "id")
        links = {link.get("rel"): link.get("href") for link in feed.findall(f"{ATOM}link")}
        assert links == {"alternate": "https://example.org/repo/", "self": "https://example.org/repo/feed.xml"}, links
        assert listed(entries(feed)[0], "Added")[1][1] == "https://example.org/repo/#tetris"
    f.case("--site-url gives the feed its address as id, a self link and absolute links", site_url)

    def hostile_database():
        # Bytes pkgindex never stores: controls, a byte that is not UTF-8, a
        # character XML does not allow, a name of 1 MB; and more packages
        # than an entry names.
        names = ["a\x01b", "nonchar\ufffe", "L" * 1_000_000]
        rows = [(name, "1") for name in names] + [(f"pkg{i:04}", "1") for i in range(300)]
        previous = f.database("hostile-before", [("pkg0000", "0")])
        current = f.database("hostile", rows)
        with contextlib.closing(sqlite3.connect(current)) as db:
            db.execute("INSERT INTO packages (name, version, upstream) VALUES (CAST(x'626164ff' AS TEXT), '1', 1)")
            db.commit()
        site = f.site(current, "--previous", previous)
        size = os.path.getsize(os.path.join(site, "feed.xml"))
        assert size < 32 * 1024, f"feed.xml is {size} bytes"
        [entry] = entries(read_feed(site))
        added = [text.split(" ")[0] for _, _, text in listed(entry, "Added")]
        # U+FFFE, which XML does not allow, as U+FFFD; the long name, cut,
        # links nowhere, and "bad" to the page's permalink: its bytes.
        assert added[:4] == ["L" * 80 + "…", "a\\u{1}b", "bad\\xff", "nonchar\ufffd"], added[:4]
        links = [link for _, link, _ in listed(entry, "Added")][:4]
        assert links == [None, "./#a%01b", "./#bad%FF", "./#nonchar%EF%BF%BE"], links
        assert len(added) == LISTED + 1 and listed(entry, "Added")[-1][2] == f"and {303 - LISTED} more", added[-3:]
        assert text_of(entry, "summary") == "303 packages added, 1 updated, 0 removed.", text_of(entry, "summary")
    f.case("hostile bytes and a name of 1 MB keep the feed valid and small; an entry names the first 50",
           hostile_database)

    def bounded_lists():
        # Long names fill a list's 8 KiB before its 50 names; a version
        # as long as shown, with the upstream number after it, is kept in
        # the state like any other.
        def database(name, rows):
            folder = os.path.join(f.scratch, name)
            os.makedirs(folder)
            with contextlib.closing(sqlite3.connect(os.path.join(folder, "ps4.db"))) as db:
                db.execute(f"CREATE TABLE packages ({', '.join(COLUMNS)})")
                db.executemany("INSERT INTO packages (name, version, upstream) VALUES (?, ?, ?)", rows)
                db.commit()
            return os.path.join(folder, "ps4.db")
        long = [(f"{i:02}" + "\U0001d11e" * 78, "1", 1) for i in range(30)]
        version = "\U0001d11e" * 1000
        previous = database("bounded-before", [("v", version, -2147483648)])
        current = database("bounded", long + [("v", version, 2147483647)])
        site = f.site(current, "--previous", previous)
        [entry] = entries(read_feed(site))
        added = listed(entry, "Added")
        assert len(added) == 8 and added[-1][2] == "and 23 more", [text[-12:] for _, _, text in added]
        assert listed(entry, "Updated")[0][2] == \
            f"v {version[:80]}… (upstream -2147483648) → {version[:80]}… (upstream 2147483647)", \
            listed(entry, "Updated")
        later = database("bounded-after", long + [("v", version, 2147483647), ("w", "1", 1)])
        on_top = f.site(later, "--previous", current, "--previous-feed", os.path.join(site, "feed-state.txt"))
        assert "warning" not in f.stderr, f.stderr
        assert ET.tostring(entries(read_feed(on_top))[1]) == ET.tostring(entry), "the kept entry changed"
    f.case("long names fill a list's bytes before its 50 names; the longest texts are kept in the state",
           bounded_lists)

    def other_collation():
        # A previous table whose names sort without regard to case, with
        # names that are no text: compared in byte order all the same.
        folder = os.path.join(f.scratch, "nocase")
        os.makedirs(folder)
        previous = os.path.join(folder, "ps4.db")
        with contextlib.closing(sqlite3.connect(previous)) as db:
            db.execute("CREATE TABLE packages (name TEXT COLLATE NOCASE, version, upstream)")
            db.executemany("INSERT INTO packages VALUES (?, ?, 1)",
                           [("B", "1"), ("a", "1"), ("c", "1"), (None, "1"), (b"blob", "1")])
            db.commit()
        current = f.database("nocase-after", [("a", "2"), ("B", "1"), ("d", "1")])
        [entry] = entries(read_feed(f.site(current, "--previous", previous)))
        assert [name for name, _, _ in listed(entry, "Added")] == ["d"], listed(entry, "Added")
        assert [text for _, _, text in listed(entry, "Updated")] == ["a 1 → 2"], listed(entry, "Updated")
        assert text_of(entry, "summary") == "1 package added, 1 updated, 1 removed.", text_of(entry, "summary")
    f.case("a previous table of another collation, and names that are no text, compared by bytes", other_collation)

    def refusals():
        # A link or a FIFO as the previous index is refused (a FIFO
        # without blocking), and so is what is no package database.
        link = os.path.join(f.scratch, "link.db")
        os.symlink(before, link)
        fifo = os.path.join(f.scratch, "fifo.db")
        os.mkfifo(fifo)
        text = os.path.join(f.scratch, "text.db")
        with open(text, "w", encoding="ascii") as file:
            file.write("not a database\n")
        for previous, said in ((link, "is a symbolic link"), (fifo, "is not a regular file: a FIFO"),
                               (os.path.join(f.scratch, "none.db"), "does not exist"), (text, "the feed cannot be made")):
            f.site(after, "--previous", previous, status=1)
            assert said in f.stderr, f.stderr
        for options, said in ((["--previous-feed", "x"], "--previous-feed needs --previous"),
                              (["--site-url", "ftp://example.org/"], "is not an http:// or https:// address"),
                              (["--site-url", "https://example.org/?q=1"], "is not an http:// or https:// address")):
            f.site(after, *options, status=2)
            assert said in f.stderr, f.stderr
        # A previous index kept inside the output folder would be deleted
        # with the old site: refused, and left where it is.
        output = f.site(after)
        kept = os.path.join(output, "kept.db")
        shutil.copyfile(before, kept)
        run = subprocess.run([f.args.site, "--output", output, "--previous", kept], cwd=os.path.dirname(after),
                             capture_output=True, timeout=60)
        said = run.stderr.decode("utf-8", "replace")
        assert run.returncode == 2 and "is inside the output folder" in said and said.count("\n") == 1, said
        assert os.path.isfile(kept), "the previous index was deleted"
    f.case("a previous index that is a link, a FIFO, missing, no database or inside the output folder, and bad "
           "options, refused", refusals)

    def unreadable_state():
        # What is not a state this program wrote is a warning: the feed
        # starts afresh with this publication's entry alone.
        folder = os.path.join(f.scratch, "states")
        os.makedirs(folder)
        with open(os.path.join(state["site"], "feed-state.txt"), encoding="utf-8") as file:
            good = file.read()
        cases = {
            "empty": "",
            "no line end": good.rstrip("\n"),
            "other header": good.replace("feed 1", "feed 2", 1),
            "a tab in a name": good.replace("tetris\t", "te\ttris\t", 1),
            "more names than counted": good.replace("\t2\t2\t1\n", "\t1\t2\t1\n", 1),
            "markup in a fragment": good.replace("\ttetris\t1.0\n", "\t\"><x\t1.0\n", 1),
            "too large": good + "x" * (4 * 1024 * 1024),
        }
        for what, text in cases.items():
            path = os.path.join(folder, what)
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            site = f.site(later, "--previous", after, "--previous-feed", path)
            assert "warning: the feed starts afresh" in f.stderr, f"{what}: {f.stderr}"
            assert len(entries(read_feed(site))) == 1, what
        os.mkdir(os.path.join(folder, "a folder"))
        f.site(later, "--previous", after, "--previous-feed", os.path.join(folder, "a folder"))
        assert "warning: the feed starts afresh" in f.stderr, f.stderr
        # A state whose texts hold markup, as this program could write
        # them, is shown as text.
        path = os.path.join(folder, "markup")
        with open(path, "w", encoding="utf-8") as file:
            file.write(good.replace("\ttetris\ttetris\t", "\t</li><script>x</script>&amp;\ttetris\t", 1))
        site = f.site(later, "--previous", after, "--previous-feed", path)
        kept = entries(read_feed(site))[1]
        assert listed(kept, "Added")[1][0] == "</li><script>x</script>&amp;", listed(kept, "Added")
    f.case("a state that is not as written starts the feed afresh; texts in a state stay text", unreadable_state)


if __name__ == "__main__":
    sys.exit(main())
