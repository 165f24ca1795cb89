#!/usr/bin/python3
"""The catalogue page at scale, in headless Chromium: a benchmark, not a test.

    site_bench.py --pkgindex BIN --site BIN --repo DIR [--runs N] [--screens DIR]

In the generated repository DIR (bench/gen-repo), builds ps4.db with
pkgindex (timed, once, on a fresh database), then runs pkgindex-site N
times (wall time and peak RSS, median), serves the site on 127.0.0.1 with
Python's http.server and opens it in Chromium. It reports, as Markdown:

- the bytes fetched for the first view (the document and every resource
  that started before the first list was drawn, Resource Timing's decoded
  sizes: before any compression) and in all once the search data is in;
- the time to the first list (the page's pkgindex-first-list mark, from
  navigation start) and to the first search result (from the input event
  to the first matching row in the document), for a few queries;
- the tab's memory: the JavaScript heap (CDP Performance.getMetrics) and
  the RSS of the renderer processes, once everything is loaded.

With --screens, saves screenshots of the list, a package's view and a
search there.
"""
import argparse
import functools
import json
import http.server
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def timed(command, cwd):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one
    run of `command`."""
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        raise SystemExit(f"{command[0]} failed with status {process.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def renderer_rss_mib(root_pid):
    """The RSS of each Chromium renderer below `root_pid`, in MiB."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", encoding="utf-8") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(parent, []).append(int(pid))
        except (OSError, ValueError, IndexError):
            pass
    sizes, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        todo.extend(children.get(pid, []))
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                renderer = b"--type=renderer" in cmdline.read()
            if renderer:
                with open(f"/proc/{pid}/status", encoding="utf-8") as status:
                    for line in status:
                        if line.startswith("VmRSS:"):
                            sizes.append(int(line.split()[1]) / 1024)
        except OSError:
            pass
    return sizes


SEARCH = """
const [query, done] = arguments;
const input = document.getElementById('search');
const list = document.getElementById('packages');
const start = performance.now();
let finished = false;
const found = () => /match/.test(document.getElementById('status').textContent) &&
  !/searching|Searching/.test(document.getElementById('status').textContent) &&
  (list.querySelector('li .name') !== null || /^0 /.test(document.getElementById('status').textContent));
const finish = () => {
  if (finished) return;
  finished = true;
  observer.disconnect();
  const shown = performance.now();
  // The data files this search fetched, and when the last one arrived.
  let bytes = 0, files = 0, arrived = start;
  for (const r of performance.getEntriesByType('resource')) {
    if (!r.name.includes('/data/') || r.startTime < start) continue;
    bytes += r.decodedBodySize; files += 1; arrived = Math.max(arrived, r.responseEnd);
  }
  done([shown - start, shown - arrived, bytes, files, document.getElementById('status').textContent]);
};
const observer = new MutationObserver(() => { if (found()) finish(); });
observer.observe(document.body, { childList: true, subtree: true, characterData: true });
input.value = query;
input.dispatchEvent(new Event('input'));
if (found()) finish();
setTimeout(() => { if (!finished) { finished = true; done([-1, -1, 0, 0, 'timed out']); } }, 60000);
"""

SIZES = """
const mark = performance.getEntriesByName(arguments[0])[0];
const nav = performance.getEntriesByType('navigation')[0];
const until = mark ? mark.startTime : Infinity;
let bytes = nav.decodedBodySize, count = 1;
for (const r of performance.getEntriesByType('resource')) {
  if (r.startTime <= until) { bytes += r.decodedBodySize; count += 1; }
}
return [bytes, count, mark ? mark.startTime : null];
"""

# All that a tab fetched since it was opened.
FETCHED = """
const nav = performance.getEntriesByType('navigation')[0];
let bytes = nav.decodedBodySize;
for (const r of performance.getEntriesByType('resource')) bytes += r.decodedBodySize;
return bytes;
"""

QUERIES = ["lib", "zz", "emulator café", "qqqqqq", "retro", "apollo save", "kodi player", "firmware 9.00",
           "über", "homebrew launcher"]


def todays_count(database, query):
    """How many packages the search of the page before the index found:
    every word a substring of the lower-cased name, first 300 characters of
    the description and provides."""
    import sqlite3
    words = query.lower().split()
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT name, description, provides FROM packages")
        return sum(1 for name, description, provides in rows
                   if all(w in f"{name}\n{(description or '')[:300]}\n{provides or ''}".lower() for w in words))


def heap_mib(browser):
    browser.execute_cdp_cmd("Performance.enable", {})
    metrics = {m["name"]: m["value"] for m in browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
    return metrics["JSHeapUsedSize"] / 2**20


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pkgindex", required=True)
    parser.add_argument("--site", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--screens")
    args = parser.parse_args()
    repo = os.path.abspath(args.repo)

    for name in ("ps4.db", "ps4.db-journal", "ps4.flat", "ps4.hash"):
        if os.path.exists(os.path.join(repo, name)):
            os.remove(os.path.join(repo, name))
    build_wall, build_cpu, build_rss = timed([os.path.abspath(args.pkgindex)], repo)
    site_runs = [timed([os.path.abspath(args.site)], repo) for _ in range(args.runs)]
    site_wall = statistics.median(w for w, _, _ in site_runs)
    site_cpu = statistics.median(c for _, c, _ in site_runs)
    site_rss = statistics.median(r for _, _, r in site_runs)
    data = os.path.join(repo, "site", "data")
    data_files = [os.path.join(top, f) for top, _, files in os.walk(data) for f in files]
    data_bytes = sum(os.path.getsize(f) for f in data_files)
    count = sum(1 for _ in open(os.path.join(repo, "ps4.flat"), "rb"))

    print(f"## pkgindex-site at {count:,} packages\n")
    print("| program | wall (s) | CPU (s) | peak RSS (MiB) |\n|---|---:|---:|---:|")
    print(f"| pkgindex (fresh ps4.db, 1 run) | {build_wall:.2f} | {build_cpu:.2f} | {build_rss:.1f} |")
    print(f"| pkgindex-site (median of {args.runs}) | {site_wall:.2f} | {site_cpu:.2f} | {site_rss:.1f} |")
    print(f"\nsite/data: {len(data_files)} files, {data_bytes / 1e6:.1f} MB\n")

    handler = functools.partial(QuietHandler, directory=os.path.join(repo, "site"))
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{httpd.server_address[1]}/index.html"
    profile = tempfile.mkdtemp(prefix="pkgindex-site-bench.")
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,1000", "--disable-http-cache",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    service = Service("/usr/bin/chromedriver")
    browser = webdriver.Chrome(service=service, options=options)
    try:
        browser.set_script_timeout(60)
        firsts, first_bytes = [], None
        for _ in range(args.runs):
            browser.get("about:blank")
            browser.get(url)
            WebDriverWait(browser, 30).until(lambda b: b.execute_script("return window.pkgindexReady === true"))
            first_bytes, files, first = browser.execute_script(SIZES, "pkgindex-first-list")
            firsts.append(first)
        first_heap = heap_mib(browser)
        print("| page | figure |\n|---|---:|")
        print(f"| first view fetched ({files} files) | {first_bytes / 1e6:.3f} MB |")
        print(f"| time to the first list (median of {args.runs} loads) | {statistics.median(firsts):.0f} ms |")
        print(f"| JavaScript heap at the first view | {first_heap:.1f} MiB |")
        if args.screens:
            os.makedirs(args.screens, exist_ok=True)
            browser.save_screenshot(os.path.join(args.screens, "list.png"))
        # A visit: ten searches, each timed and its fetches counted, then ten
        # package views, in one fresh tab.
        browser.execute_script("performance.setResourceTimingBufferSize(100000)")
        time.sleep(2)  # what the page may load once the first view is up
        database = os.path.join(repo, "ps4.db")
        rows = []
        for query in QUERIES:
            browser.execute_script("document.getElementById('search').value = ''")
            took, after, fetched, nfiles, status = browser.execute_async_script(SEARCH, query)
            rows.append((query, took, after, fetched, nfiles, status, todays_count(database, query)))
            if query == "emulator café" and args.screens:
                time.sleep(1)
                browser.save_screenshot(os.path.join(args.screens, "search.png"))
        print("\n| search | to its first results | after its files arrived | fetched | files | found | "
              "found by the page before the index |\n|---|---:|---:|---:|---:|---|---:|")
        for query, took, after, fetched, nfiles, status, today in rows:
            print(f"| `{query}` | {took:.0f} ms | {after:.0f} ms | {fetched / 1e3:.1f} kB | {nfiles} | {status} | "
                  f"{today:,} |")
        # Ten names from all over the list, read from the site's files.
        with open(os.path.join(data, "meta.json"), encoding="utf-8") as file:
            meta = json.load(file)
        shard_count = (meta["count"] + meta["list_shard"] - 1) // meta["list_shard"]
        names = []
        for i in range(10):
            k = (i * 7 + 3) * shard_count // 71
            with open(os.path.join(data, meta["build"], f"list-{k}.json"), encoding="utf-8") as file:
                shard = json.load(file)
            names.append(shard[i % len(shard)][0])
        before_views = browser.execute_script(FETCHED)
        for name in names:
            browser.execute_script("location.hash = arguments[0]", "#" + urllib.parse.quote(name, safe=""))
            WebDriverWait(browser, 30).until(lambda b: b.execute_script(
                "return document.getElementById('package-heading')?.textContent === arguments[0]", name))
        visit = browser.execute_script(FETCHED)
        views = visit - before_views
        visit_heap = heap_mib(browser)
        rss = renderer_rss_mib(service.process.pid)
        print(f"\n| visit of ten searches and ten package views | figure |\n|---|---:|")
        print(f"| fetched in all, from opening the page to the tenth view | {visit / 1e6:.2f} MB |")
        print(f"| of which the ten package views | {views / 1e6:.2f} MB |")
        print(f"| tab: JavaScript heap used after the visit | {visit_heap:.1f} MiB |")
        print(f"| tab: renderer RSS (the largest of {len(rss)} renderers) | {max(rss):.1f} MiB |")
        if args.screens:
            browser.save_screenshot(os.path.join(args.screens, "package.png"))
    finally:
        browser.quit()
        httpd.shutdown()
        httpd.server_close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
