#!/usr/bin/python3
"""The catalogue page written by pkgindex-site, driven in headless Chromium.

Every site is served over HTTP on 127.0.0.1 by Python's http.server, as a
static host serves it. The cases share one browser; each says what it
checks and fails on its own, and every failure is reported before the
script exits 1.

    check_site.py --pkgindex BIN --site BIN --sign BIN --source DIR --axe FILE [--screens DIR]

The sites: the sample repository as pkgindex indexes it; the same
database with packages added by hand (dependencies that resolve by name
and through provides, and hostile texts); and databases that pkgindex
would never write (values of other types, NULLs). The command's own
refusals (no name, not a database, a link or a FIFO at ps4.db) are
checked without the browser, and so are the verify section's commands,
run as a reader would copy them, with pkgindex-sign and Debian's minisign.
"""
import argparse
import contextlib
import datetime
import functools
import hashlib
import http.server
import base64
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import traceback
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

COLUMNS = ["name", "version", "upstream", "description", "groups", "url", "license", "depends",
           "optional_depends", "provides", "conflicts", "replaces", "checksum"]
# What a payload does when it runs: the checks look for either effect.
PAYLOAD = "window.__pwned=1;document.title='PWNED'"
HOSTILE_NAME = f'<img src=x onerror="{PAYLOAD}">'
SCRIPT_END = f"</script><script>{PAYLOAD}</script>"
BIDI_NAME = "\u202eevil\u2066-name\u202c"
ODD_NAME = "odd name #?%&/+ é"
LONG_DESCRIPTION = "A" * 10000
ARCADE_CHECKSUM = "sha256:" + "0123456789abcdef" * 4


# The searches of the page before it had an index, each with the names it
# found there (read from that page in Chromium, on the sample and the rich
# site): the index must find the same. Their search was a substring of the
# whole text; the index finds a query word inside a word, which is the same
# for every query word without punctuation, and a letter or digit alone
# anywhere.
SEARCHES = [
    ('sample', 'emul', ['retroarch']),
    ('sample', 'MEDIA', ['kodi', 'retroarch']),
    ('sample', 'media center', ['kodi']),
    ('sample', 'ftpd', ['ftp-server']),
    ('sample', 'arc', ['retroarch']),
    ('sample', 'kodi', ['kodi']),
    ('sample', 'retro', ['retroarch']),
    ('sample', 'player', ['retroarch']),
    ('sample', 'PS4', ['retroarch']),
    ('sample', 'for', ['ftp-server', 'retroarch']),
    ('sample', 'save game', ['apollo-save-tool']),
    ('sample', 'server', ['ftp-server']),
    ('sample', 'lib', ['retroarch']),
    ('sample', 'libretro', ['retroarch']),
    ('sample', 'center', ['kodi']),
    ('sample', 'frontend', ['retroarch']),
    ('sample', 'odd', []),
    ('sample', 'javascript', []),
    ('sample', 'right', []),
    ('sample', 'evil', []),
    ('sample', '<img', []),
    ('sample', '9999', []),
    ('sample', 'aaaa', []),
    ('sample', 'no-such-thing', []),
    ('sample', 'arcade front', []),
    ('sample', 'ftp-server', ['ftp-server']),
    ('sample', 'media-center', ['kodi']),
    ('sample', 'Save', ['apollo-save-tool']),
    ('sample', 'GAME', ['apollo-save-tool', 'itemzflow', 'retroarch']),
    ('sample', 'zz', []),
    ('sample', 'é', []),
    ('rich', 'emul', ['retroarch']),
    ('rich', 'MEDIA', ['kodi', 'retroarch']),
    ('rich', 'media center', ['kodi']),
    ('rich', 'ftpd', ['ftp-server']),
    ('rich', 'arc', ['arcade-pack', 'retroarch']),
    ('rich', 'kodi', ['kodi']),
    ('rich', 'retro', ['retroarch']),
    ('rich', 'player', ['retroarch']),
    ('rich', 'PS4', ['retroarch']),
    ('rich', 'for', ['ftp-server', 'retroarch']),
    ('rich', 'save game', ['apollo-save-tool']),
    ('rich', 'server', ['ftp-server']),
    ('rich', 'lib', ['retroarch']),
    ('rich', 'libretro', ['retroarch']),
    ('rich', 'center', ['kodi']),
    ('rich', 'frontend', ['retroarch']),
    ('rich', 'odd', ['odd name #?%&/+ é']),
    ('rich', 'javascript', ['js-url']),
    ('rich', 'right', ['\u202eevil\u2066-name\u202c']),
    ('rich', 'evil', ['\u202eevil\u2066-name\u202c']),
    ('rich', '<img', ['<img src=x onerror="window.__pwned=1;document.title=\'PWNED\'">']),
    ('rich', '9999', []),
    ('rich', 'aaaa', ['long-description']),
    ('rich', 'no-such-thing', []),
    ('rich', 'arcade front', ['arcade-pack']),
    ('rich', 'ftp-server', ['ftp-server']),
    ('rich', 'media-center', ['kodi']),
    ('rich', 'Save', ['apollo-save-tool']),
    ('rich', 'GAME', ['apollo-save-tool', 'itemzflow', 'retroarch']),
    ('rich', 'zz', []),
    ('rich', 'é', ['odd name #?%&/+ é']),
    ('sample', 'e', ['apollo-save-tool', 'ftp-server', 'itemzflow', 'kodi', 'retroarch']),
    ('sample', 'x', []),
    ('sample', 'a', ['apollo-save-tool', 'ftp-server', 'itemzflow', 'kodi', 'retroarch']),
    ('sample', '9', []),
    ('sample', '—', ['itemzflow']),
    ('rich', 'e', ['<img src=x onerror="window.__pwned=1;document.title=\'PWNED\'">', 'apollo-save-tool', 'arcade-pack', 'ftp-server', 'itemzflow', 'js-url', 'kodi', 'long-description', 'odd name #?%&/+ é', 'retroarch', '\u202eevil\u2066-name\u202c']),
    ('rich', 'x', ['<img src=x onerror="window.__pwned=1;document.title=\'PWNED\'">']),
    ('rich', 'a', ['apollo-save-tool', 'arcade-pack', 'ftp-server', 'itemzflow', 'js-url', 'kodi', 'long-description', 'odd name #?%&/+ é', 'retroarch', '\u202eevil\u2066-name\u202c']),
    ('rich', '9', []),
    ('rich', '—', ['itemzflow']),
]
# Where the index differs on purpose: punctuation splits a query word into
# words, each looked for on its own ("o-s" is "o" and "s", anywhere, not
# the text "o-s"); a character alone that is not a letter, a digit or
# punctuation matches that one-character word only.
SEARCHES_CHANGED = [
    ("sample", "o-s", ["apollo-save-tool", "ftp-server", "itemzflow", "kodi", "retroarch"]),
    ("sample", "a/b", ["apollo-save-tool", "retroarch"]),
    ("rich", "a/b", ["apollo-save-tool", "retroarch"]),
]


def row(name, version="1.0", upstream=1, description="", **lists):
    values = {"name": name, "version": version, "upstream": upstream, "description": description}
    values.update(lists)
    return [values.get(column) for column in COLUMNS]


# Added to the sample's database for the rich site.
ADDED_ROWS = [
    row("arcade-pack", description="Arcade front end", url="https://example.org/arcade",
        depends="retroarch,media-center,sdl2", optional_depends="kodi: for videos", checksum=ARCADE_CHECKSUM),
    row(HOSTILE_NAME, description=SCRIPT_END, url=f"javascript:{PAYLOAD}", depends=HOSTILE_NAME, checksum=SCRIPT_END),
    row("js-url", description="a javascript: url in another case", url=f"JaVaScRiPt:{PAYLOAD}"),
    row(BIDI_NAME, version="\u202e1.0", description="\u202eright to left \u2067override"),
    row("long-description", version="9" * 300, description=LONG_DESCRIPTION, groups="x" * 3000),
    row(ODD_NAME, description="a name with every character a URL treats specially"),
]


def key_file(id_bytes, fill, comment="minisign public key"):
    """A public key file's text: "Ed", the key id, 32 bytes of `fill`; and
    the id as minisign prints it (little-endian, uppercase hex, no leading
    zeros)."""
    line = base64.b64encode(b"Ed" + bytes(id_bytes) + bytes([fill]) * 32).decode("ascii")
    return f"untrusted comment: {comment}\n{line}\n", format(int.from_bytes(bytes(id_bytes), "little"), "X"), line


class Server:
    """http.server on 127.0.0.1, on a free port, in a thread of this process."""

    def __init__(self, root):
        handler = functools.partial(QuietHandler, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Checks:
    def __init__(self, args, scratch):
        self.args = args
        self.scratch = scratch
        self.failures = []
        self.browser = None
        self.server = Server(scratch)
        self.origin = f"http://127.0.0.1:{self.server.port}/"

    # -- building the sites --------------------------------------------------

    def run_site(self, folder, *extra):
        return subprocess.run([self.args.site, *extra], cwd=folder, capture_output=True, text=True, timeout=60)

    def build(self, name, prepare, warnings=(), args=()):
        """A repository folder `name` below the scratch folder, its ps4.db made
        by `prepare(folder)`, and its site, written with the options `args`;
        the URL of the site. Standard error must be the lines `warnings`, in
        that order."""
        folder = os.path.join(self.scratch, name)
        shutil.copytree(os.path.join(self.args.source, "examples", "sample-repo"), folder)
        subprocess.run([self.args.pkgindex], cwd=folder, check=True, capture_output=True, timeout=60)
        prepare(folder)
        result = self.run_site(folder, *args)
        if result.returncode != 0 or result.stderr.splitlines() != list(warnings):
            raise AssertionError(f"pkgindex-site on {name}: status {result.returncode}, {result.stderr!r}")
        return self.origin + name + "/site/index.html"

    # -- the browser ---------------------------------------------------------

    def start_browser(self):
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", "--window-size=1024,1000",
                     f"--user-data-dir={os.path.join(self.scratch, 'profile')}"):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.browser.set_page_load_timeout(30)
        self.browser.set_script_timeout(30)

    def open(self, url):
        # A fresh document each time: a fragment change alone would not reload.
        self.browser.get("about:blank")
        self.browser.get(url)
        self.wait(lambda b: b.execute_script("return window.pkgindexReady === true"), "the page to start")

    def wait(self, condition, what, timeout=10):
        try:
            WebDriverWait(self.browser, timeout).until(condition)
        except Exception:
            status = self.js("return document.getElementById('status')?.textContent")
            view = self.js("return document.getElementById('package-view').hidden ? null : "
                           "document.getElementById('package-view').textContent")
            raise AssertionError(f"timed out waiting for {what} (status line: {status!r}; package view: {view!r})") \
                from None

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def list_names(self):
        """The names in the list, top to bottom, as the rows on screen give them."""
        return self.js("""return [...document.querySelectorAll('#packages li')]
            .sort((a, b) => a.dataset.place - b.dataset.place)
            .map((li) => li.querySelector('.name')?.textContent ?? null)""")

    def status(self):
        return self.js("return document.getElementById('status').textContent")

    def search(self, text):
        box = self.browser.find_element(By.ID, "search")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.BACKSPACE)
        if text:
            box.send_keys(text)
        if text:
            self.wait(lambda b: "match" in self.status() and "searching" not in self.status(), f"the search {text!r}")
        else:
            self.wait(lambda b: "by name" in self.status(), "the whole list")

    def heading(self):
        return self.js("return document.getElementById('package-heading')?.textContent ?? null")

    def wait_heading(self, name):
        self.wait(lambda b: self.heading() == name and not self.js(
            "return document.getElementById('package-view').hidden"), f"the view of {name!r}")

    def field(self, label):
        """The text of the field labelled `label` in the package's view, less
        any note that explains it and any copy button."""
        return self.js("""for (const dt of document.querySelectorAll('#package-view dt')) {
              if (dt.textContent !== arguments[0]) continue;
              const dd = dt.nextElementSibling.cloneNode(true);
              dd.querySelectorAll('.note, .copy').forEach((e) => e.remove());
              return dd.textContent.trim();
            }
            return null""", label)

    def requests(self):
        """Every URL the browser asked for since the last call."""
        urls = []
        for entry in self.browser.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        return urls

    def assert_inert(self, where):
        state = self.js("""return {
            pwned: window.__pwned === 1 || document.title === 'PWNED',
            images: document.querySelectorAll('img, iframe, object, embed, svg').length,
            handlers: document.querySelectorAll('[onerror], [onload], [onclick]').length,
            scripts: document.scripts.length,
            links: [...document.querySelectorAll('a[href]')].map((a) => a.protocol),
            overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        }""")
        assert not state["pwned"], f"{where}: a payload ran"
        assert state["images"] == 0 and state["handlers"] == 0, f"{where}: an element was injected: {state}"
        assert state["scripts"] == 2, f"{where}: {state['scripts']} script elements"
        bad = [p for p in state["links"] if p not in ("http:", "https:")]
        assert not bad, f"{where}: links of protocol {bad}"
        assert state["overflow"] <= 0, f"{where}: the page is {state['overflow']}px wider than the window"
        strays = [u for u in self.requests() if not u.startswith(self.origin)]
        assert not strays, f"{where}: requests left the origin: {strays}"
        # The console: no policy violation (something tried to load or run)
        # and no error, a missing favicon's included.
        errors = [e["message"] for e in self.browser.get_log("browser") if e["level"] == "SEVERE"]
        assert not errors, f"{where}: console errors: {errors}"

    def theme(self, scheme):
        """The system's colour scheme as the page sees it: "light" or "dark"."""
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                     {"features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def screen(self, width=None, height=None):
        """A window of `width` by `height` CSS pixels, as a phone's (touch,
        no window frame), or the browser's own again without them."""
        if width is None:
            self.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        else:
            self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})

    def axe(self, where):
        """No serious or critical violation, in the light theme and the dark."""
        with open(self.args.axe, encoding="utf-8") as source:
            self.js(source.read())
        try:
            for scheme in ("light", "dark"):
                self.theme(scheme)
                result = self.browser.execute_async_script(
                    "const done = arguments[0];"
                    "axe.run(document, {resultTypes: ['violations']}).then((r) => done(r.violations.map("
                    "(v) => ({id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' '))}))),"
                    " (e) => done([{id: 'axe failed', impact: 'critical', nodes: [String(e)]}]))")
                serious = [v for v in result if v["impact"] in ("serious", "critical")]
                assert not serious, f"{where}, {scheme} theme: accessibility violations: {serious}"
                # The theme must have been applied: a page that ignored it
                # would pass twice in the same colours.
                back = self.js("return getComputedStyle(document.documentElement).backgroundColor")
                assert (back == "rgb(255, 255, 255)") == (scheme == "light"), f"{where}, {scheme}: background {back}"
        finally:
            self.theme("light")

    def case(self, name, check):
        try:
            check()
            print(f"ok: {name}")
        except Exception as error:  # every failure is reported, then the next case runs
            detail = str(error) if isinstance(error, AssertionError) else traceback.format_exc()
            self.failures.append(name)
            print(f"FAIL: {name}: {detail}")


def sorted_names(database):
    with contextlib.closing(sqlite3.connect(database)) as db:
        names = [name for (name,) in db.execute("SELECT name FROM packages")]
    return sorted(names, key=lambda name: name.encode("utf-8"))


def expected_matches(database, query):
    """The names the page's search must find, by its rules: every word in the
    name, the description's first 300 characters or the provides."""
    words = query.lower().split()
    with contextlib.closing(sqlite3.connect(database)) as db:
        rows = db.execute("SELECT name, description, provides FROM packages").fetchall()
    found = [name for name, description, provides in rows
             if all(word in f"{name}\n{(description or '')[:300]}\n{provides or ''}".lower() for word in words)]
    return sorted(found, key=lambda name: name.encode("utf-8"))


def text_names(rows):
    """A ps4.db whose names are given as bytes, stored as texts whatever
    they hold (UTF-8 or not), the other columns as in `row`."""
    def prepare(folder):
        path = os.path.join(folder, "ps4.db")
        os.remove(path)
        with contextlib.closing(sqlite3.connect(path)) as db:
            db.execute(f"CREATE TABLE packages ({', '.join(COLUMNS)})")
            db.executemany(f"INSERT INTO packages VALUES (CAST(? AS TEXT),{','.join('?' * (len(COLUMNS) - 1))})", rows)
            db.commit()
    return prepare


def utc_minute(seconds):
    """A time as the page's header gives it."""
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")


def signature_time(folder):
    """The timestamp of ps4.db.minisig's trusted comment."""
    with open(os.path.join(folder, "ps4.db.minisig"), encoding="utf-8") as file:
        comment = file.read().splitlines()[2]
    return int(comment.removeprefix("trusted comment: timestamp:").split("\t")[0])


def add_rows(folder):
    with contextlib.closing(sqlite3.connect(os.path.join(folder, "ps4.db"))) as db:
        db.executemany(f"INSERT INTO packages VALUES ({','.join('?' * len(COLUMNS))})", ADDED_ROWS)
        db.commit()


def loose_database(rows):
    """A ps4.db pkgindex would never write: a table without types or
    constraints, holding `rows`."""
    def prepare(folder):
        path = os.path.join(folder, "ps4.db")
        os.remove(path)
        with contextlib.closing(sqlite3.connect(path)) as db:
            db.execute(f"CREATE TABLE packages ({', '.join(COLUMNS)})")
            db.executemany(f"INSERT INTO packages VALUES ({','.join('?' * len(COLUMNS))})", rows)
            db.commit()
    return prepare


def main():
    parser = argparse.ArgumentParser()
    for option in ("--pkgindex", "--site", "--sign", "--source", "--axe"):
        parser.add_argument(option, required=True)
    # Where to save screenshots of the page at a desktop's and a phone's
    # width, in both themes, to look at; none are taken without it.
    parser.add_argument("--screens")
    args = parser.parse_args()
    args.pkgindex, args.site, args.sign = (os.path.abspath(path) for path in (args.pkgindex, args.site, args.sign))

    scratch = tempfile.mkdtemp(prefix="pkgindex-site-test.")
    checks = Checks(args, scratch)
    try:
        run_cases(checks)
    finally:
        if checks.browser:
            checks.browser.quit()
        checks.server.close()
        shutil.rmtree(scratch, ignore_errors=True)
    if checks.failures:
        print(f"failed: {', '.join(checks.failures)}")
        return 1
    return 0


def run_cases(c):
    sample = c.build("sample", lambda folder: None)
    # A hostile title and description too: they stay text.
    rich_args = ("--title", HOSTILE_NAME, "--description", SCRIPT_END)
    rich = c.build("rich", add_rows, args=rich_args)
    typed = c.build("typed", loose_database([
        ["typed", None, "three", 42, None, b"\x00\xff", 1.5, "sample-missing,typed", None, None, None, None, None],
        ["zero-upstream", "1", 0, "", "", "ftp://example.org", "", "", "", "typed", "", "", ""],
    ]))
    empty = c.build("empty", loose_database([]))

    def other_table(folder):
        os.remove(os.path.join(folder, "ps4.db"))
        with contextlib.closing(sqlite3.connect(os.path.join(folder, "ps4.db"))) as db:
            db.execute("CREATE TABLE something_else (x)")
    no_table = c.build("no-table", other_table)

    first_key = key_file(range(1, 9), 0x11)
    second_key = key_file([0xFE] * 8, 0x22)

    def signed(folder):
        for name in ("ps4.db.minisig", "ps4.hash.minisig"):
            with open(os.path.join(folder, name), "w", encoding="ascii") as file:
                file.write("untrusted comment: not checked by the page\n")
        # A link is not a signature file of the folder's.
        os.symlink("ps4.db.minisig", os.path.join(folder, "ps4.flat.minisig"))
        # During a rotation: two keys, named in byte order, whatever order
        # they were made in; and what is no key is left out.
        for name, text in (("minisign-2.pub", second_key[0]), ("minisign.pub", first_key[0]),
                           ("garbage.pub", "untrusted comment: x\nnot base64\n"),
                           ("big.pub", first_key[0] + "x" * 5000)):
            with open(os.path.join(folder, name), "w", encoding="ascii") as file:
                file.write(text)
        os.symlink("minisign.pub", os.path.join(folder, "link.pub"))
        os.mkdir(os.path.join(folder, "folder.pub"))
        os.mkfifo(os.path.join(folder, "fifo.pub"))
        with open(os.path.join(folder, "odd\u202ename.pub"), "w", encoding="ascii") as file:
            file.write(first_key[0])
    left_out = "pkgindex-site: warning: the page's verify section leaves out "
    signed_site = c.build("signed", signed, warnings=[
        "pkgindex-site: warning: the page gives ps4.db's modification time, not the signature's: ps4.db.minisig: "
        "it is not a signature in minisign's format",
        left_out + "big.pub: it is too large to be a public key file",
        left_out + "fifo.pub: it is not a regular file: a FIFO",
        left_out + "folder.pub: it is a folder",
        left_out + "garbage.pub: not a public key: the key is not the base64 of 42 bytes",
        left_out + "link.pub: it is a symbolic link; a public key is a plain file",
        left_out + "odd\\u{202e}name.pub: its name is not printable ASCII, so a command naming it could not be "
                   "copied safely",
    ])
    sample_db = os.path.join(c.scratch, "sample", "ps4.db")
    rich_db = os.path.join(c.scratch, "rich", "ps4.db")
    c.start_browser()

    def listed_in_order():
        c.open(sample)
        names = c.list_names()
        assert names == sorted_names(sample_db), f"list: {names}"
        assert c.status() == "5 packages, by name.", c.status()
        about = c.js("return document.getElementById('about').textContent")
        assert about.startswith("5 packages."), f"about: {about!r}"
        digest = open(os.path.join(c.scratch, "sample", "ps4.hash"), encoding="ascii").read()
        shown = c.js("return document.querySelector('#digest code').textContent")
        assert shown == digest, f"digest: {shown!r}"
        first = c.js("return document.querySelector('#packages li a').textContent")
        assert "1.5.0" in first and "upstream 0" in first and "Save game manager" in first, first
    c.case("the sample's packages listed in name order, with the facts of the index", listed_in_order)

    def header_links_the_feed():
        c.open(sample)
        links = c.js("""return [document.querySelector('head link[rel=alternate][type="application/atom+xml"]'),
            document.querySelector('header a[type="application/atom+xml"]')].map((e) => e && e.href)""")
        assert links == [sample.replace("index.html", "feed.xml")] * 2, f"feed links: {links}"
        feed = c.js("""return fetch(arguments[0]).then(async (r) => [r.status,
            new DOMParser().parseFromString(await r.text(), 'application/xml').documentElement.namespaceURI])""",
                    links[0])
        assert feed == [200, "http://www.w3.org/2005/Atom"], f"feed.xml: {feed}"
    c.case("the header links the feed, for feed readers and people, and feed.xml is an Atom document",
           header_links_the_feed)

    def search_narrows_and_clears():
        c.open(sample)
        for query in ("emul", "MEDIA", "media center", "ftpd", "no-such-thing", ""):
            c.search(query)
            want = expected_matches(sample_db, query) if query else sorted_names(sample_db)
            assert c.list_names() == want, f"search {query!r}: {c.list_names()} (want {want})"
    def verify_section():
        c.open(signed_site)
        assert c.js("return document.getElementById('verify').hidden") is False
        c.browser.find_element(By.CSS_SELECTOR, "#verify summary").click()
        keys = c.js("""return [...document.querySelectorAll('#verify .keys li')].map((li) =>
            [...li.querySelectorAll('code')].map((e) => e.textContent))""")
        check = ('d=$(sha512sum <ps4.db | cut -c1-128)'
                 ' && minisign -Vm ps4.db -p {0} -Q | grep -qx "timestamp:[0-9]*.file:ps4\\.db.ps4\\.db-sha512:$d"'
                 ' && minisign -Vm ps4.hash -p {0} -Q | grep -qx "timestamp:[0-9]*.file:ps4\\.hash.ps4\\.db-sha512:$d"'
                 ' && test "$(cat ps4.hash)" = "$d" && echo verified')
        want = [[name, key[1], key[2], f"pkgindex-sign verify --public-key {name}", check.format(name)]
                for name, key in (("minisign-2.pub", second_key), ("minisign.pub", first_key))]
        assert keys == want, f"keys: {keys}"
        text = c.js("return document.getElementById('verify').textContent")
        assert "repository’s history" in text and "never from this site" in text, text
        assert "while a key is being replaced" in text, text
        download = c.js("return document.querySelector('#verify > p:nth-of-type(2) code').textContent")
        assert download == ("for f in ps4.db ps4.hash ps4.flat ps4.db.minisig ps4.hash.minisig; do curl -fsSO "
                            f"'{c.origin}signed/site/'\"$f\"; done"), download
        c.axe("the verify section, open")
        c.open(sample)
        codes = c.js("return [...document.querySelectorAll('#about code, #digest code')].map((e) => e.textContent)")
        assert len(codes) == 1 and len(codes[0]) == 128, f"unsigned: {codes}"
        assert c.js("return document.getElementById('verify').hidden") is True
    c.case("with public keys and signatures beside ps4.db, each key's id, text and full checks", verify_section)

    c.case("search narrows the list as typed, by name, description and provides, and clearing restores it",
           search_narrows_and_clears)

    def search_table():
        for site, url in (("sample", sample), ("rich", rich)):
            c.open(url)
            for name, query, want in SEARCHES + SEARCHES_CHANGED:
                if name != site:
                    continue
                c.search(query)
                got = c.list_names()
                assert got == want, f"{site}: search {query!r}: {got} (want {want})"
                assert c.status().startswith(f"{len(want)} "), f"{site}: search {query!r}: {c.status()!r}"
    c.case("the searches of the page before the index find the same names through it", search_table)

    def address_kept():
        c.open(rich)
        c.search("arc")
        assert c.js("return location.hash") == "#?q=arc", c.js("return location.hash")
        Select(c.browser.find_element(By.ID, "group")).select_by_value("emulators")
        c.wait(lambda b: c.list_names() == ["retroarch"], "the filter")
        assert c.js("return location.hash") == "#?q=arc&group=emulators", c.js("return location.hash")
        c.browser.refresh()
        c.wait(lambda b: b.execute_script("return window.pkgindexReady === true"), "the reload")
        c.wait(lambda b: c.list_names() == ["retroarch"], "the filter after a reload")
        assert c.js("return [document.getElementById('search').value, document.getElementById('group').value]") \
            == ["arc", "emulators"]
        c.browser.back()
        c.wait(lambda b: c.list_names() == ["arcade-pack", "retroarch"], "the search without the filter")
        assert c.js("return document.getElementById('group').value") == ""
        c.browser.forward()
        c.wait(lambda b: c.list_names() == ["retroarch"], "the filter again")
        c.browser.find_element(By.CSS_SELECTOR, "#packages a").click()
        c.wait_heading("retroarch")
        c.browser.back()
        c.wait(lambda b: c.list_names() == ["retroarch"], "the filtered list from the package")
        assert c.js("return document.getElementById('search').value") == "arc"
    c.case("a search and a filter are in the address: kept by a reload, the back and forward buttons", address_kept)

    def groups_and_licences():
        c.open(sample + "#?license=MIT")
        c.wait(lambda b: c.list_names() == ["ftp-server"], "the MIT licence's packages")
        options = c.js("return [...document.querySelectorAll('#license option')].map((o) => o.textContent)")
        assert "MIT (1)" in options and options[0] == "All licences", options
        groups = c.js("return [...document.querySelectorAll('#group option')].map((o) => o.textContent)")
        assert groups[:2] == ["All groups", "homebrew (2)"], groups
        c.open(sample)
        c.search("MIT")
        c.browser.find_element(By.PARTIAL_LINK_TEXT, "licence MIT").click()
        c.wait(lambda b: c.list_names() == ["ftp-server"], "the licence from the search")
        assert c.js("return location.hash") == "#?license=MIT"
        c.open(sample + "#kodi")
        c.wait_heading("kodi")
        c.browser.find_element(By.LINK_TEXT, "GPL-2.0-or-later").click()
        c.wait(lambda b: c.list_names() == ["kodi"], "the licence from a package")
        c.open(sample + "#apollo-save-tool")
        c.wait_heading("apollo-save-tool")
        c.browser.find_element(By.LINK_TEXT, "homebrew").click()
        c.wait(lambda b: c.list_names() == ["apollo-save-tool", "itemzflow"], "the group from a package")
        c.search("item")
        assert c.list_names() == ["itemzflow"] and "group=homebrew" in c.js("return location.hash")
    c.case("groups and licences filter the list with their counts, \"MIT\" leads to its packages, and a "
           "package's groups and licences are links", groups_and_licences)

    def names_not_utf8():
        site = c.build("bytes", text_names([
            [b"dup-\xfe"] + row("", description="the first")[1:],
            [b"dup-\xff"] + row("", description="the second")[1:],
            [b"dup-\xc3\xa9"] + row("", description="the third", depends="dup-\u00e9")[1:],
        ]))
        c.open(site)
        # In the order of their code points: U+00E9, then U+DCFE and U+DCFF.
        assert c.list_names() == ["dup-\u00e9", "dup-\\xfe", "dup-\\xff"], c.list_names()
        hrefs = c.js("return [...document.querySelectorAll('#packages a')].map((a) => a.getAttribute('href'))")
        assert hrefs == ["#dup-%C3%A9", "#dup-%FE", "#dup-%FF"], hrefs
        for href, shown, description in (("#dup-%FE", "dup-\\xfe", "the first"), ("#dup-%FF", "dup-\\xff", "the second")):
            c.open(site + href)
            c.wait_heading(shown)
            assert c.field("Description") == description, c.field("Description")
        c.open(site)
        c.browser.find_element(By.PARTIAL_LINK_TEXT, "dup-\\xff").click()
        c.wait_heading("dup-\\xff")
        assert c.field("Description") == "the second"
    c.case("two names that differ only in bytes that are not UTF-8 open as two packages", names_not_utf8)

    def long_names():
        # Two names longer than the list holds, alike in what it holds, and
        # the list and name directory cut them: the list opens each by its
        # place, which then becomes its name's address, and a permalink
        # finds each by the whole name.
        start = "long-" + "n" * 300
        site = c.build("long", loose_database([row(start + "-one", description="the one"),
                                               row(start + "-two", description="the two"), row("short")]))
        c.open(site)
        shown = c.list_names()
        assert shown == [start[:200] + "\u2026"] * 2 + ["short"], shown
        c.browser.find_elements(By.CSS_SELECTOR, "#packages a")[1].click()
        c.wait_heading(start + "-two")
        assert c.field("Description") == "the two"
        assert c.js("return location.hash") == "#" + start + "-two", c.js("return location.hash")
        c.open(site + "#" + start + "-one")
        c.wait_heading(start + "-one")
        assert c.field("Description") == "the one"
        c.open(site + "#" + start + "-three")
        c.wait_heading("No such package")
    c.case("names too long for the list open by their place and by their whole name", long_names)

    def search_fetches_its_terms():
        many = c.build("many", loose_database(
            [row(f"pkg-{i:03}", description=f"common words{i % 7}") for i in range(300)]
            + [row("zebra-tool", description="rare")]))
        c.open(many)
        c.requests()
        c.search("zebra")
        assert c.list_names() == ["zebra-tool"], c.list_names()
        fetched = sorted(u.rsplit("/", 1)[1] for u in c.requests() if "/data/" in u)
        # Its term file ("ze") and the list shard of its one row (place 300).
        assert fetched == ["list-4.json", "t-7a65.json"], fetched
        c.search("common")
        fetched = sorted(u.rsplit("/", 1)[1] for u in c.requests() if "/data/" in u)
        assert [f for f in fetched if f.startswith("list-")] == [] and "t-636f.json" in fetched, fetched
        assert not any(f.startswith("rec-") for f in fetched), fetched
        # The whole list, scrolled to its middle (rows 150 on, 60 px each):
        # the shard of the rows there (64 rows each), none before or after.
        c.search("")
        c.requests()
        c.js("window.scrollTo(0, document.getElementById('packages').offsetTop + 150 * 60)")
        c.wait(lambda b: "pkg-150" in c.list_names(), "the middle of the list")
        fetched = sorted(u.rsplit("/", 1)[1] for u in c.requests() if "/data/" in u)
        assert fetched == ["list-2.json"], fetched
    c.case("a search fetches its words' term and posting files, and only the list shards of its rows on screen; "
           "so does the list scrolled to its middle",
           search_fetches_its_terms)

    # The same catalogue with its search lists cut into chunks of 8
    # packages (38 of them) and whole: a search reads the chunks in name
    # order, only as far as the rows drawn need, and finds the same.
    chunk_rows = ([row(f"pkg-{i:03}", description=f"common words{i % 7}", groups="even" if i % 2 == 0 else "odd")
                   for i in range(300)] + [row("zebra-tool", description="rare")])
    chunked = c.build("chunked", loose_database(chunk_rows), args=("--search-chunk=8",))
    whole = c.build("whole", loose_database(chunk_rows))
    chunk_db = os.path.join(c.scratch, "chunked", "ps4.db")

    def all_results():
        """Every name the list shows, scrolled through to its end, and the
        status line once the search has read all it needs."""
        names = {}
        at = 0
        for _ in range(400):
            c.browser.execute_async_script("""const done = arguments[arguments.length - 1];
                window.scrollTo(0, arguments[0]);
                requestAnimationFrame(() => requestAnimationFrame(() => done()))""", at)
            c.wait(lambda b: c.js("return document.querySelector('#packages li.loading') === null"), "the rows")
            for place, name in c.js("""return [...document.querySelectorAll('#packages li')]
                    .map((li) => [Number(li.dataset.place), li.querySelector('.name')?.textContent ?? null])"""):
                names[place] = name
            status = c.status()
            if not status.startswith("At least") and len(names) == int(status.split()[0].replace(",", "")):
                assert sorted(names) == list(range(len(names))), sorted(names)
                return [names[place] for place in range(len(names))], status
            at += 300
        raise AssertionError(f"the list never reached its end: {c.status()!r}")

    def chunks_same_results():
        for query in ("common", "words3", "common words1", "pkg 2", "zebra", "o", "rare common", "qqq"):
            want = expected_matches(chunk_db, query)
            for site in (chunked, whole):
                c.open(site)
                c.search(query)
                got, status = all_results()
                assert got == want, f"{site}: search {query!r}: {got} (want {want})"
                assert status.startswith(f"{len(want)} "), f"{site}: search {query!r}: {status!r}"
        # With a filter, a list of the meta file cut into chunks too.
        for site in (chunked, whole):
            c.open(site + "#?q=words1&group=even")
            c.wait(lambda b: "match" in c.status() and c.list_names(), "the filtered search")
            got, status = all_results()
            assert got == [f"pkg-{i:03}" for i in range(300) if i % 7 == 1 and i % 2 == 0], got
    c.case("a search over many chunks of its lists finds the same packages, in the same order, as over one",
           chunks_same_results)

    def chunks_fetched_as_needed():
        # From the address, so that no search of a word half typed fetches
        # anything. All 300 "common" packages: one list, so its count is
        # known; the first screen (rows of 60 px, and 5 more) needs its
        # first rows only, 8 in each chunk.
        c.requests()
        c.open(chunked + "#?q=common")
        c.wait(lambda b: "match" in c.status() and c.list_names(), "the search")
        assert c.status() == "300 packages match.", c.status()
        need = -(-c.js("return window.innerHeight") // 60) + 5
        fetched = sorted(u.rsplit("/", 1)[1] for u in c.requests() if "/data/" in u and "/p-" in u)
        assert sorted(int(f[:-4].split("-")[2]) for f in fetched) == list(range(-(-need // 8))), fetched
        # Two words: the count is not known before every chunk is read,
        # and the status says so; the chunks read are the first ones of
        # each word only.
        c.requests()
        c.open(chunked + "#?q=common+words1")
        c.wait(lambda b: "match" in c.status() and c.list_names(), "the search")
        status = c.status()
        assert status.startswith("At least ") and "so far" in status, status
        found = int(status.split()[2])
        assert found >= need, status
        shown = c.list_names()
        assert shown and shown == expected_matches(chunk_db, "common words1")[:len(shown)], shown
        fetched = [u.rsplit("/", 1)[1] for u in c.requests() if "/data/" in u and "/p-" in u]
        read = {}
        for name in fetched:
            number, chunk = name[2:-4].split("-")
            read.setdefault(number, set()).add(int(chunk))
        assert len(read) == 2, fetched
        for chunks in read.values():
            assert chunks == set(range(len(chunks))) and len(chunks) < 38, fetched
        # Scrolled to the end, it reads the rest and counts them all.
        got, status = all_results()
        assert got == expected_matches(chunk_db, "common words1") and status == f"{len(got)} packages match.", status
        rows = c.js("return [...document.querySelectorAll('#packages li')].map((li) => li.getAttribute('aria-setsize'))")
        assert rows and all(size == str(len(got)) for size in rows), rows
    c.case("a search's first rows fetch only the first chunks of its words' lists, the rest as the list is scrolled",
           chunks_fetched_as_needed)

    def permalink_opens():
        c.open(sample + "#kodi")
        c.wait_heading("kodi")
        assert c.field("Version") == "21.1" and c.field("Upstream number") == "-1", c.field("Version")
        assert c.field("Provides") == "media-center", c.field("Provides")
        # pkgindex leaves checksum empty in every row: the column is not shown.
        labels = c.js("return [...document.querySelectorAll('#package-view dt')].map((dt) => dt.textContent)")
        assert "Checksum" not in labels and "Upstream number" in labels, labels
        link = c.js("""const a = [...document.querySelectorAll('#package-view a[rel]')][0];
            return a && [a.href, a.rel, a.textContent]""")
        assert link == ["https://kodi.tv/", "nofollow noopener ugc", "https://kodi.tv"], link
        c.open(rich + "#" + urllib.parse.quote(ODD_NAME, safe=""))
        c.wait_heading(ODD_NAME)
        c.open(rich + "#no-such-package")
        c.wait_heading("No such package")
        c.open(rich + "#%E0%A4%A")  # a malformed escape
        c.wait_heading("No such package")
    c.case("a permalink opens a package's view, whatever characters the name holds", permalink_opens)

    def dependency_followed_and_back():
        c.open(rich)
        c.search("arcade")
        c.browser.find_element(By.CSS_SELECTOR, "#packages a").click()
        c.wait_heading("arcade-pack")
        assert c.field("Depends on").startswith("retroarch"), c.field("Depends on")
        # Nothing provides sdl2: no link, and said in words.
        plain = c.js("""return [...document.querySelectorAll('#package-view dd li')]
            .filter((li) => li.querySelector('bdi')?.textContent === 'sdl2')
            .map((li) => [li.querySelector('a') === null, li.querySelector('.missing')?.textContent])""")
        assert plain == [[True, "not in this index"]], f"sdl2 is not marked as missing: {plain}"
        marked = c.js("return [...document.querySelectorAll('#package-view .missing')].length")
        assert marked == 1, f"{marked} dependencies marked missing, only sdl2 is"
        c.browser.find_element(By.LINK_TEXT, "retroarch").click()
        c.wait_heading("retroarch")
        assert c.field("Required by") == "arcade-pack", c.field("Required by")
        c.browser.back()
        c.wait_heading("arcade-pack")
        c.browser.back()
        c.wait(lambda b: not c.js("return document.getElementById('list-view').hidden"), "the list")
        assert c.js("return document.getElementById('search').value") == "arcade"
        assert c.list_names() == ["arcade-pack"], c.list_names()
    c.case("a dependency link followed, then the back button to the package and to the list",
           dependency_followed_and_back)

    def provides_resolved():
        c.open(rich + "#arcade-pack")
        c.wait_heading("arcade-pack")
        # A checksum when a package has one, with its copy button; "none"
        # for the others.
        assert c.field("Checksum") == ARCADE_CHECKSUM, c.field("Checksum")
        label = c.js("return document.querySelector('#package-view dd .copy button')?.getAttribute('aria-label')")
        assert label == "Copy the checksum", label
        depends = c.field("Depends on")
        assert "media-center (provided by kodi)" in depends, depends
        c.browser.find_element(By.LINK_TEXT, "kodi").click()
        c.wait_heading("kodi")
        assert c.field("Required by") == "arcade-pack", c.field("Required by")
        assert c.field("Checksum") == "none", c.field("Checksum")
    c.case("a dependency on what another package provides links to that package", provides_resolved)

    def keyboard():
        c.open(rich)
        box = c.browser.find_element(By.ID, "search")
        assert c.js("return document.activeElement.id") != "search"
        c.browser.find_element(By.TAG_NAME, "body").send_keys("/")
        assert c.js("return document.activeElement.id") == "search", "'/' does not focus the search"
        box.send_keys("arc")
        c.wait(lambda b: c.list_names() == ["arcade-pack", "retroarch"], "the search")
        box.send_keys(Keys.ARROW_DOWN)
        assert c.js("return document.activeElement.textContent").startswith("arcade-pack")
        c.browser.switch_to.active_element.send_keys(Keys.ARROW_DOWN)
        c.browser.switch_to.active_element.send_keys(Keys.ENTER)
        c.wait_heading("retroarch")
        assert c.js("return document.activeElement.id") == "package-heading"
        c.browser.switch_to.active_element.send_keys(Keys.ESCAPE)
        c.wait(lambda b: not c.js("return document.getElementById('list-view').hidden"), "the list")
        assert c.js("return document.activeElement.textContent").startswith("retroarch")
    c.case("keyboard: '/' to search, arrows to a row, Enter opens, Escape returns to the row", keyboard)

    def hostile_inert():
        c.requests()
        c.open(rich)
        names = c.list_names()
        assert names == sorted_names(rich_db), f"list: {names}"
        c.assert_inert("the list")
        for name in (HOSTILE_NAME, "js-url", BIDI_NAME, "long-description"):
            c.open(rich + "#" + urllib.parse.quote(name, safe=""))
            c.wait_heading(name)
            c.assert_inert(f"the view of {name!r}")
        c.open(rich + "#" + urllib.parse.quote(HOSTILE_NAME, safe=""))
        c.wait_heading(HOSTILE_NAME)
        assert c.field("Description") == SCRIPT_END and c.field("Home page") == f"javascript:{PAYLOAD}"
        assert c.field("Checksum") == SCRIPT_END, c.field("Checksum")
        assert c.field("Required by") == HOSTILE_NAME, "its dependency on itself is lost"
        c.open(rich + "#long-description")
        c.wait_heading("long-description")
        assert c.field("Description") == LONG_DESCRIPTION
        c.open(rich)
        c.search("<img")
        assert c.list_names() == [HOSTILE_NAME], c.list_names()
        c.assert_inert("a search")
    c.case("hostile texts stay text: no script runs, no element or request appears, no layout breaks",
           hostile_inert)

    def accessible():
        c.open(rich)
        c.axe("the list")
        c.search("arcade")
        c.axe("a search")
        c.open(rich + "#arcade-pack")
        c.wait_heading("arcade-pack")
        c.axe("a package's view")
    c.case("axe-core finds no serious or critical violation", accessible)

    # A repository as its owner would publish it: a title and a line about
    # it in .pkgindex/site.toml, a few more packages, signed with a real key.
    def headed_repository(folder, added=ADDED_ROWS):
        with contextlib.closing(sqlite3.connect(os.path.join(folder, "ps4.db"))) as db:
            db.executemany(f"INSERT INTO packages VALUES ({','.join('?' * len(COLUMNS))})",
                           added + [row(f"tool-{n:02}", description=f"Console tool number {n}") for n in range(8)])
            db.commit()
        with open(os.path.join(folder, "ps4.db"), "rb") as db, \
                open(os.path.join(folder, "ps4.hash"), "w", encoding="ascii") as digest:
            digest.write(hashlib.sha512(db.read()).hexdigest())
        keys = os.path.join(c.scratch, os.path.basename(folder) + "-keys")
        os.mkdir(keys)
        subprocess.run([c.args.sign, "generate", "--public-key", "k.pub", "--secret-key", "k.key", "--unencrypted"],
                       cwd=keys, check=True, capture_output=True, timeout=60)
        subprocess.run([c.args.sign, "sign", "--secret-key", os.path.join(keys, "k.key")],
                       cwd=folder, check=True, capture_output=True, timeout=120)
        shutil.copy(os.path.join(keys, "k.pub"), folder)
        os.makedirs(os.path.join(folder, ".pkgindex"), exist_ok=True)
        with open(os.path.join(folder, ".pkgindex", "site.toml"), "w", encoding="utf-8") as file:
            file.write('# the catalogue page\ntitle = "Homebrew für alle"\n'
                       'description = "Free homebrew for the console, built from this repository\'s manifests."\n'
                       'unknown = 1\n')
    headed = c.build("headed", headed_repository)
    headed_folder = os.path.join(c.scratch, "headed")

    def header():
        return c.js("""const about = document.getElementById('about');
            return {home: document.getElementById('home').textContent, title: document.title,
                    tagline: document.getElementById('tagline').hidden ? null
                             : document.getElementById('tagline').textContent,
                    about: about.textContent, time: about.querySelector('time')?.textContent ?? null}""")

    def header_facts():
        c.open(headed)
        shown = header()
        with open(os.path.join(headed_folder, "k.pub"), encoding="ascii") as file:
            key_line = base64.b64decode(file.read().splitlines()[1])
        key_id = format(int.from_bytes(key_line[2:10], "little"), "X")
        signed_at = utc_minute(signature_time(headed_folder))
        assert shown == {"home": "Homebrew für alle", "title": "Homebrew für alle",
                         "tagline": "Free homebrew for the console, built from this repository's manifests.",
                         "about": f"19 packages. Signed {signed_at}, the time its signature gives, by key {key_id}.",
                         "time": signed_at}, f"{shown} (want the key {key_id}, the time {signed_at})"
        c.open(headed + "#kodi")
        c.wait_heading("kodi")
        assert c.js("return document.title") == "kodi – Homebrew für alle", c.js("return document.title")
        # The options win over the file; unsigned, the time is ps4.db's.
        os.remove(os.path.join(headed_folder, "ps4.db.minisig"))
        result = c.run_site(headed_folder, "--title", "Given", "--description=Its line")
        assert result.returncode == 0 and result.stderr == "", result.stderr
        # meta.json was rewritten within the second: past the validator.
        c.browser.execute_cdp_cmd("Network.clearBrowserCache", {})
        c.open(headed)
        shown = header()
        built_at = utc_minute(os.stat(os.path.join(headed_folder, "ps4.db")).st_mtime)
        assert shown["home"] == "Given" and shown["title"] == "Given" and shown["tagline"] == "Its line", shown
        # Two paragraphs: the time, then the keys.
        assert shown["about"] == (f"19 packages. Built {built_at}, the time of its ps4.db file (no signature gives one)."
                                  f"Signing key: {key_id}."), shown["about"]
        c.open(sample)
        assert header()["tagline"] is None and header()["home"] == "Package catalogue", header()
        c.open(rich)
        shown = header()
        assert shown["home"] == HOSTILE_NAME and shown["title"] == HOSTILE_NAME and shown["tagline"] == SCRIPT_END
        c.assert_inert("a hostile title")
    c.case("the header: the title and line from .pkgindex/site.toml or the options, the signature's time, the key",
           header_facts)

    def header_refused():
        def config(text):
            def write(folder):
                os.makedirs(os.path.join(folder, ".pkgindex"), exist_ok=True)
                with open(os.path.join(folder, ".pkgindex", "site.toml"), "w", encoding="utf-8") as file:
                    file.write(text)
            return write

        def at_config(make):
            def prepare(folder):
                os.makedirs(os.path.join(folder, ".pkgindex"), exist_ok=True)
                make(os.path.join(folder, ".pkgindex", "site.toml"))
            return prepare

        def linked_folder(folder):
            os.mkdir(os.path.join(folder, "elsewhere"))
            config('title = "x"\n')(os.path.join(folder, "elsewhere"))
            # The sample repository commits a .pkgindex/ of its own.
            shutil.rmtree(os.path.join(folder, ".pkgindex"), ignore_errors=True)
            os.symlink(os.path.join("elsewhere", ".pkgindex"), os.path.join(folder, ".pkgindex"))

        config_error = "pkgindex-site: site not written: .pkgindex/site.toml"
        cases = [
            ("a title too long", None, ["--title", "x" * 81],
             "pkgindex-site: --title is longer than 80 characters; usage: "),
            ("a description with a line break", None, ["--description", "one\ntwo"],
             "pkgindex-site: --description holds a control character; usage: "),
            ("a --config file missing", None, ["--config", "none.toml"],
             "pkgindex-site: site not written: none.toml: no such file"),
            ("a --config that is a folder", None, ["--config=packages"],
             "pkgindex-site: site not written: packages: is a folder, not a file"),
            ("a title that is no string", config("title = 3\n"), [], config_error + ": title is not a string"),
            ("a TOML error", config('title = "open\n'), [], config_error + ":1:"),
            ("a control character", config('description = "a\\u0007b"\n'), [],
             config_error + ": description holds a control character"),
            ("a file too large", config("# " + "x" * 20000 + "\n"), [], config_error + ": larger than 16384 bytes"),
            ("a folder", at_config(os.mkdir), [], config_error + ": is a folder, not a file"),
            ("a FIFO", at_config(os.mkfifo), [], config_error + ": is not a regular file: a FIFO"),
            ("a link", at_config(lambda path: os.symlink("/etc/hostname", path)), [], config_error + ": is a symbolic link"),
            ("a linked .pkgindex", linked_folder, [], config_error + ": .pkgindex is a symbolic link"),
        ]
        for number, (what, prepare, args, message) in enumerate(cases):
            folder = os.path.join(c.scratch, f"header-refused-{number}")
            shutil.copytree(os.path.join(c.args.source, "examples", "sample-repo"), folder)
            subprocess.run([c.args.pkgindex], cwd=folder, check=True, capture_output=True, timeout=60)
            if prepare:
                prepare(folder)
            result = c.run_site(folder, *args)
            lines = result.stderr.splitlines()
            assert result.returncode == 2 and len(lines) == 1 and lines[0].startswith(message), \
                f"{what}: status {result.returncode}, {result.stderr!r}"
            assert not os.path.exists(os.path.join(folder, "site")), f"{what}: a site was written"
    c.case("a title or description that cannot be shown, or a .pkgindex/site.toml that cannot be read, is refused",
           header_refused)

    def copy_from_keyboard():
        c.browser.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": c.origin.rstrip("/"), "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})

        def clipboard():
            return c.browser.execute_async_script(
                "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('refused: ' + e))")

        def press(key):
            # To whatever has the focus, as a keyboard sends it.
            ActionChains(c.browser).send_keys(key).perform()

        c.open(sample)
        digest = open(os.path.join(c.scratch, "sample", "ps4.hash"), encoding="ascii").read()
        # From the top of the page, Tab to the digest's fold: Enter opens it,
        # Tab reaches its button, Enter copies.
        c.js("document.activeElement?.blur()")
        for _ in range(10):
            press(Keys.TAB)
            if c.js("return document.activeElement.matches('#digest summary')"):
                break
        assert c.js("return document.activeElement.matches('#digest summary')"), "Tab never reaches the digest"
        press(Keys.ENTER)
        assert c.js("return document.getElementById('digest').open"), "Enter does not open the digest"
        press(Keys.TAB)
        button = c.js("const b = document.activeElement; return [b.tagName, b.type, b.getAttribute('aria-label')]")
        assert button == ["BUTTON", "button", "Copy the SHA-512 of ps4.db"], button
        c.browser.execute_async_script("navigator.clipboard.writeText('before').then(arguments[0])")
        press(Keys.ENTER)
        status = "return document.querySelector('#digest .copied')"
        c.wait(lambda b: c.js(status + ".textContent") == "Copied", "the confirmation")
        assert c.js(status + ".getBoundingClientRect().height > 0"), "the confirmation is not seen"
        assert c.js(status + ".getAttribute('role')") == "status"
        assert clipboard() == digest, clipboard()
        # Without the asynchronous clipboard (refused, or not given on a
        # plain http host), the older copy command.
        c.browser.execute_async_script("navigator.clipboard.writeText('before').then(arguments[0])")
        c.js("navigator.clipboard.writeText = () => Promise.reject(new DOMException('no', 'NotAllowedError'))")
        c.js(status + ".textContent = ''")
        press(Keys.SPACE)
        c.wait(lambda b: c.js(status + ".textContent") == "Copied", "the confirmation of the older copy")
        assert clipboard() == digest, clipboard()
        # The verify section's commands have theirs too.
        c.open(headed)
        c.browser.find_element(By.CSS_SELECTOR, "#verify summary").click()
        labels = c.js("return [...document.querySelectorAll('#verify button')].map((b) => b.getAttribute('aria-label'))")
        assert len(labels) == 4 and labels[0] == "Copy the download command", labels
        c.browser.find_elements(By.CSS_SELECTOR, "#verify button")[3].click()
        c.wait(lambda b: "Copied" in c.js("return document.getElementById('verify').textContent"), "a copied command")
        minisign = c.js("return [...document.querySelectorAll('#verify .keys code')][4].textContent")
        assert clipboard() == minisign and minisign.startswith("d=$(sha512sum"), clipboard()
    c.case("copy buttons: reached and pressed from the keyboard, confirmed, the text in the clipboard", copy_from_keyboard)

    def many_packages(folder):
        with contextlib.closing(sqlite3.connect(os.path.join(folder, "ps4.db"))) as db:
            db.executemany(f"INSERT INTO packages VALUES ({','.join('?' * len(COLUMNS))})",
                           [row(f"pkg-{n:05}", description=f"Package number {n}") for n in range(2500)])
            db.commit()
    # With the longest title and line a repository can give.
    many = c.build("numbered", many_packages, args=("--title", ("Homebrew store " * 6)[:80],
                                                "--description", ("A line about the repository. " * 7)[:200]))

    def rows():
        return c.js("""return [...document.querySelectorAll('#packages li')].map((li) => [Number(li.dataset.place),
            li.getAttribute('aria-posinset'), li.getAttribute('aria-setsize')])""")

    def rows_say_their_place():
        c.open(many)
        assert c.js("return document.getElementById('packages').getAttribute('role')") == "list"
        shown = rows()
        assert shown and all(pos == str(place + 1) and size == "2505" for place, pos, size in shown), shown
        c.js("window.scrollTo(0, document.body.scrollHeight)")
        c.wait(lambda b: c.js("return document.querySelector('#packages li[data-place=\"2504\"] .name') !== null"),
               "the end of the list")
        shown = rows()
        assert all(pos == str(place + 1) and size == "2505" for place, pos, size in shown), shown
        c.open(many)
        # pkg-00001 and pkg-00010 to pkg-00019: each word of the query is
        # part of a word of the name.
        c.search("pkg-0001")
        shown = rows()
        assert len(shown) == 11 and all(pos == str(place + 1) and size == "11" for place, pos, size in shown), shown
    c.case("each row of the list says its place and the list's size, as a screen reader counts only those drawn",
           rows_say_their_place)

    def on_a_phone():
        c.screen(390, 844)
        try:
            for site in (many, headed):
                c.open(site)
                seen = c.js("""return [...document.querySelectorAll('#packages li')].filter((li) => {
                    const r = li.getBoundingClientRect();
                    return r.top >= 0 && r.bottom <= window.innerHeight && li.querySelector('.name');
                }).length""")
                assert seen >= 8, f"{site}: {seen} packages on the first screen"
                top = c.js("return document.querySelector('header').getBoundingClientRect().height")
                assert top <= 844 / 4, f"{site}: the header takes {top}px of 844"
                assert c.js("return document.documentElement.scrollWidth") <= 390
            c.open(headed + "#arcade-pack")
            c.wait_heading("arcade-pack")
            # Labels above their values, the values across the width.
            pairs = c.js("""return [...document.querySelectorAll('#package-view dt')].map((dt) => {
                const l = dt.getBoundingClientRect(), v = dt.nextElementSibling.getBoundingClientRect();
                return [dt.textContent, l.left, v.left, v.top >= l.bottom - 1, v.width];
            })""")
            assert pairs and all(label_left == value_left and below and width >= 0.85 * 390
                                 for _, label_left, value_left, below, width in pairs), pairs
            top = c.js("return document.querySelector('header').getBoundingClientRect().height")
            assert top <= 844 / 4, f"the header takes {top}px of 844 above a package"
            c.axe("a package's view on a phone")
        finally:
            c.screen()
    c.case("at 390 px wide: eight packages or more on the first screen, a package's values across the width",
           on_a_phone)

    def steady_between_views():
        c.requests()
        c.open(many)
        # Where the content stands: it moves when a view without a scrollbar
        # gives the scrollbar's room back.
        place = "const r = document.querySelector('main').getBoundingClientRect(); return [r.left, r.width]"
        in_list = c.js(place)
        assert c.js("return document.documentElement.scrollHeight > window.innerHeight"), "the list does not scroll"
        c.js("location.hash = '#no-such-package'")
        c.wait_heading("No such package")
        assert c.js("return document.documentElement.scrollHeight <= window.innerHeight"), "the view scrolls"
        in_view = c.js(place)
        assert in_list == in_view, f"the page moved sideways: {in_list} then {in_view}"
        icon = c.js("return document.querySelector('link[rel=icon]')?.href")
        assert icon == many.replace("index.html", "favicon.svg"), icon
        fetched = c.browser.execute_async_script(
            "fetch(arguments[0]).then((r) => r.text().then((t) => arguments[1]([r.status, "
            "r.headers.get('content-type'), t.startsWith('<svg')])))", icon)
        assert fetched == [200, "image/svg+xml", True], fetched
        asked = [url for url in c.requests() if url.endswith("favicon.ico")]
        assert not asked, f"favicon.ico asked for: {asked}"
    c.case("no sideways shift between a long view and a short one, and a favicon", steady_between_views)

    def screenshots():
        # A repository as it would be published, without the hostile rows.
        shown = c.build("showcase", lambda folder: headed_repository(folder, ADDED_ROWS[:1]))
        os.makedirs(c.args.screens, exist_ok=True)
        try:
            for width, height in ((1280, 900), (390, 844)):
                c.screen(width, height)
                for scheme in ("light", "dark"):
                    c.theme(scheme)
                    for view, fragment in (("list", ""), ("package", "#arcade-pack")):
                        c.open(shown + fragment)
                        if fragment:
                            c.wait_heading("arcade-pack")
                        c.browser.save_screenshot(os.path.join(c.args.screens, f"{view}-{width}-{scheme}.png"))
                # The verify section open, a command just copied.
                c.open(shown)
                c.browser.find_element(By.CSS_SELECTOR, "#verify summary").click()
                c.browser.find_elements(By.CSS_SELECTOR, "#verify button")[2].click()
                c.wait(lambda b: "Copied" in c.js("return document.getElementById('verify').textContent"), "the copy")
                c.browser.save_screenshot(os.path.join(c.args.screens, f"verify-{width}-{scheme}.png"))
        finally:
            c.screen()
            c.theme("light")
    if c.args.screens:
        c.case(f"screenshots in {c.args.screens}", screenshots)

    def other_types():
        c.open(typed)
        assert c.list_names() == ["typed", "zero-upstream"], c.list_names()
        c.open(typed + "#typed")
        c.wait_heading("typed")
        shown = {label: c.field(label) for label in ("Version", "Upstream number", "Description", "Home page",
                                                     "Licence", "Depends on", "Provides", "Required by")}
        assert shown == {"Version": "none", "Upstream number": "three", "Description": "42", "Home page": "x'00ff'",
                         "Licence": "1.5", "Depends on": "sample-missing not in this indextyped", "Provides": "none",
                         "Required by": "typed"}, shown
        assert c.js("return document.querySelectorAll('#package-view a[rel]').length") == 0
        c.open(typed + "#zero-upstream")
        c.wait_heading("zero-upstream")
        assert c.field("Home page") == "ftp://example.org" and c.field("Upstream number") == "0"
        # An empty text reads "none"; a column no package fills is not shown.
        assert c.field("Description") == "none" and c.field("Version") == "1", c.field("Description")
        labels = c.js("return [...document.querySelectorAll('#package-view dt')].map((dt) => dt.textContent)")
        assert "Checksum" not in labels and "Replaces" not in labels and "Groups" not in labels, labels
        assert c.js("return document.querySelectorAll('#package-view a[rel]').length") == 0, "an ftp link"
        for site in (empty, no_table):
            c.open(site)
            assert c.status() == "0 packages, by name." and c.list_names() == [], c.status()
            assert c.js("return document.getElementById('about').textContent").startswith("0 packages.")
    c.case("values of other types and NULLs are shown as text; an empty or missing table, an empty list",
           other_types)

    def refusals():
        def fifo(folder):
            os.remove(os.path.join(folder, "ps4.db"))
            os.mkfifo(os.path.join(folder, "ps4.db"))

        def link(folder):
            os.rename(os.path.join(folder, "ps4.db"), os.path.join(folder, "real.db"))
            os.symlink("real.db", os.path.join(folder, "ps4.db"))

        def not_database(folder):
            with open(os.path.join(folder, "ps4.db"), "w", encoding="ascii") as file:
                file.write("not a database\n" * 100)

        def missing(folder):
            os.remove(os.path.join(folder, "ps4.db"))

        cases = [
            ("a NULL name", loose_database([[None] + ["x"] * 12]), "a name that is not a text"),
            ("a blob name", loose_database([[b"blob"] + ["x"] * 12]), "a name that is not a text"),
            ("an empty name", loose_database([[""] + ["x"] * 12]), "an empty name"),
            ("a FIFO", fifo, "not a regular file: a FIFO"),
            ("a link", link, "symbolic link"),
            ("not a database", not_database, "is not a package database"),
            ("no ps4.db", missing, "no ps4.db"),
        ]
        for number, (what, prepare, message) in enumerate(cases):
            folder = os.path.join(c.scratch, f"refused-{number}")
            shutil.copytree(os.path.join(c.args.source, "examples", "sample-repo"), folder)
            subprocess.run([c.args.pkgindex], cwd=folder, check=True, capture_output=True, timeout=60)
            prepare(folder)
            result = c.run_site(folder)
            lines = result.stderr.splitlines()
            assert result.returncode == 1, f"{what}: status {result.returncode}"
            assert len(lines) == 1 and lines[0].startswith("pkgindex-site: ") and message in lines[0], \
                f"{what}: {result.stderr!r}"
            assert not os.path.exists(os.path.join(folder, "site")), f"{what}: a site was written"
            assert sorted(os.listdir(folder)) == sorted(set(os.listdir(folder)) - {"site"}), what
            leftovers = [n for n in os.listdir(folder) if n.startswith(".site")]
            assert not leftovers, f"{what}: left {leftovers}"
    c.case("a database that cannot be shown is refused in one line, and no site is written", refusals)

    def output_folder():
        folder = os.path.join(c.scratch, "sample")
        before = os.stat(os.path.join(folder, "site", "index.html")).st_ino
        result = c.run_site(folder)
        assert result.returncode == 0 and not result.stderr, result.stderr
        assert os.stat(os.path.join(folder, "site", "index.html")).st_ino != before, "the site was not replaced"
        os.mkdir(os.path.join(folder, "mine"))
        open(os.path.join(folder, "mine", "keep.txt"), "w", encoding="ascii").close()
        open(os.path.join(folder, "a-file"), "w", encoding="ascii").close()
        os.symlink("site", os.path.join(folder, "a-link"))
        for target, message in (("mine", "did not write"), ("a-file", "is not a folder"),
                                ("a-link", "symbolic link"), ("no/such/parent/site", "cannot take a new folder")):
            result = c.run_site(folder, "--output", target)
            assert result.returncode == 2 and message in result.stderr, f"{target}: {result.stderr!r}"
        assert os.listdir(os.path.join(folder, "mine")) == ["keep.txt"]
        result = c.run_site(folder, "--output=" + os.path.join(c.scratch, "elsewhere"))
        assert result.returncode == 0, result.stderr
        assert os.path.isfile(os.path.join(c.scratch, "elsewhere", "data", "meta.json"))
        strays = [n for n in os.listdir(folder) + os.listdir(c.scratch) if ".new-" in n]
        assert not strays, f"temporary folders left: {strays}"
    c.case("the output folder is replaced whole, and only when pkgindex-site wrote it", output_folder)

    def same_site_in_little_memory():
        folder = os.path.join(c.scratch, "rich")
        command = [c.args.site, *rich_args, "--sort-memory=1", "--output", "site-tight"]
        result = subprocess.run(["prlimit", "--as=268435456", *command], cwd=folder, capture_output=True, text=True,
                                timeout=120)
        if "AddressSanitizer" in result.stderr:
            # A sanitized build reserves its shadow memory beyond any such
            # limit: the sort memory alone is tight there.
            result = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=120)
        assert result.returncode == 0 and not result.stderr, result.stderr

        def tree(top):
            found = {}
            for where, _, files in os.walk(top):
                for name in files:
                    with open(os.path.join(where, name), "rb") as file:
                        found[os.path.relpath(os.path.join(where, name), top)] = file.read()
            return found
        roomy, tight = tree(os.path.join(folder, "site")), tree(os.path.join(folder, "site-tight"))
        assert roomy.keys() == tight.keys() and roomy == tight, sorted(set(roomy.items()) ^ set(tight.items()))[:3]
    c.case("the site written in 256 MiB of address space and 1 MiB for sorting is the same, byte for byte",
           same_site_in_little_memory)

    def commands_verify():
        def sign(folder):
            subprocess.run([c.args.sign, "sign", "--secret-key", os.path.join(c.scratch, "keys", "k.key")],
                           cwd=folder, check=True, capture_output=True, timeout=120)
            shutil.copy(os.path.join(c.scratch, "keys", "k.pub"), folder)
        os.mkdir(os.path.join(c.scratch, "keys"))
        subprocess.run([c.args.sign, "generate", "--public-key", "k.pub", "--secret-key", "k.key", "--unencrypted"],
                       cwd=os.path.join(c.scratch, "keys"), check=True, capture_output=True, timeout=60)
        c.build("signed-for-real", sign)
        # Another run signed with the same key: its ps4.flat is the same
        # file, but its signature names another ps4.db.
        def changed_and_signed(folder):
            add_rows(folder)
            with open(os.path.join(folder, "ps4.db"), "rb") as db, \
                    open(os.path.join(folder, "ps4.hash"), "w", encoding="ascii") as digest:
                digest.write(hashlib.sha512(db.read()).hexdigest())
            sign(folder)
        c.build("signed-again", changed_and_signed)
        folder = os.path.join(c.scratch, "signed-for-real")
        with open(os.path.join(folder, "site", "data", "meta.json"), encoding="utf-8") as file:
            verify = json.load(file)["verify"]
        assert verify["signed"] == ["ps4.db", "ps4.hash", "ps4.flat"] and len(verify["keys"]) == 1, verify
        key = verify["keys"][0]
        made = subprocess.run([c.args.sign, "verify", "--public-key", "k.pub"], cwd=folder, capture_output=True,
                              text=True, timeout=60)
        assert f"good signature by key {key['id']}" in made.stdout, made.stdout
        # As a reader runs them: pkgindex-sign and minisign on PATH.
        env = dict(os.environ, PATH=os.path.dirname(c.args.sign) + os.pathsep + os.environ.get("PATH", ""))
        for command in (key["pkgindex_sign"], key["minisign"]):
            done = subprocess.run(["sh", "-c", command], cwd=folder, capture_output=True, text=True, timeout=60, env=env)
            assert done.returncode == 0, f"{command}: {done.returncode} {done.stderr!r}"
        assert done.stdout == "verified\n", done.stdout
        shutil.copy(os.path.join(c.scratch, "signed-again", "ps4.flat.minisig"), folder)
        for command in (key["pkgindex_sign"], key["minisign"]):
            done = subprocess.run(["sh", "-c", command], cwd=folder, capture_output=True, text=True, timeout=60, env=env)
            assert done.returncode != 0 and "verified" not in done.stdout, f"{command} passed another run's signature"
    c.case("the page's two commands verify a signed index, and refuse a signature of another run", commands_verify)

    def republished_under_the_page():
        # Two builds of one catalogue: the sample, then the sample with more
        # packages, so that every package stands at another place.
        def other_build(folder):
            add_rows(folder)
        c.build("swap", lambda folder: None)
        c.build("swap-next", other_build)
        served = os.path.join(c.scratch, "swap", "site")
        c.open(c.origin + "swap/site/index.html")
        assert c.list_names() == sorted_names(sample_db)
        # The host now serves the other build, its meta.json dated the same
        # second as the one the page read: a server's validator (here
        # Last-Modified, in whole seconds) cannot tell them apart.
        old_meta = os.stat(os.path.join(served, "data", "meta.json"))
        for entry in os.listdir(served):
            path = os.path.join(served, entry)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        next_site = os.path.join(c.scratch, "swap-next", "site")
        for entry in os.listdir(next_site):
            copy = shutil.copytree if os.path.isdir(os.path.join(next_site, entry)) else shutil.copy
            copy(os.path.join(next_site, entry), os.path.join(served, entry))
        os.utime(os.path.join(served, "data", "meta.json"), ns=(old_meta.st_atime_ns, old_meta.st_mtime_ns))
        c.js("location.hash = '#kodi'")
        c.wait_heading("Catalogue republished")
        notice = c.js("""const n = document.getElementById('notice');
            return [n.getAttribute('role'), n.textContent, n.querySelector('button')?.textContent,
                    n.getBoundingClientRect().height > 0]""")
        assert notice[0] == "alert" and "republished" in notice[1] and notice[2] == "Reload the catalogue" \
            and notice[3], f"notice: {notice}"
        view = c.js("return document.getElementById('package-view').textContent")
        assert c.js("return document.querySelectorAll('#package-view dl, #package-view dd').length") == 0, view
        for value in ("21.1", "media-center", "kodi.tv", "Version"):
            assert value not in view, f"{value!r} shown: {view!r}"
        c.axe("the notice")
        # A search then: its term file is gone with the build it read.
        c.js("const box = document.getElementById('search'); box.value = 'media';"
             "box.dispatchEvent(new Event('input'))")
        c.wait(lambda b: "republished" in c.status(), "the search to say the catalogue was republished")
        # The search put itself in the address; the reload is of the package's.
        c.js("history.replaceState(null, '', '#kodi')")
        c.browser.find_element(By.CSS_SELECTOR, "#notice button").click()
        c.wait(lambda b: b.execute_script("return window.pkgindexReady === true"), "the page to start again")
        c.wait_heading("kodi")
        assert c.field("Version") == "21.1" and c.js("return document.getElementById('notice').textContent") == ""
        assert c.list_names() == sorted_names(rich_db), c.list_names()
    c.case("a catalogue republished under an open page: a notice and a reload, never another package's fields",
           republished_under_the_page)

    def record_of_another_name():
        # A host (or a cache) that serves a record file beside a list of
        # another build under the same name: each record is checked
        # against the name that asked for it.
        mixed = c.build("mixed", lambda folder: None)
        data = os.path.join(c.scratch, "mixed", "site", "data")
        with open(os.path.join(data, "meta.json"), encoding="utf-8") as file:
            build = json.load(file)["build"]
        records = os.path.join(data, build, "rec-0.json")
        with open(records, encoding="utf-8") as file:
            rows = json.load(file)
        with open(records, "w", encoding="utf-8") as file:
            json.dump(rows[1:] + rows[:1], file)
        c.open(mixed + "#kodi")
        c.wait_heading("Catalogue republished")
        assert c.js("return document.querySelector('#notice button')?.textContent") == "Reload the catalogue"
        assert c.js("return document.querySelectorAll('#package-view dl').length") == 0
    c.case("a record that is not the package asked for is never shown", record_of_another_name)

    def opened_from_a_file():
        c.browser.get("about:blank")
        c.browser.get("file://" + os.path.join(c.scratch, "sample", "site", "index.html"))
        c.wait(lambda b: "python3 -m http.server" in c.status(), "the way to serve the page")
    c.case("opened from a file, the page says how to serve it", opened_from_a_file)


if __name__ == "__main__":
    sys.exit(main())
