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
import http.server
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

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
const found = () => list.querySelector('li .name') !== null && /match/.test(document.getElementById('status').textContent);
const observer = new MutationObserver(() => {
  if (found()) { observer.disconnect(); done(performance.now() - start); }
});
observer.observe(document.body, { childList: true, subtree: true, characterData: true });
input.value = query;
input.dispatchEvent(new Event('input'));
if (found()) { observer.disconnect(); done(performance.now() - start); }
setTimeout(() => done(-1), 20000);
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
    data_bytes = sum(os.path.getsize(os.path.join(data, f)) for f in os.listdir(data))
    count = sum(1 for _ in open(os.path.join(repo, "ps4.flat"), "rb"))

    print(f"## pkgindex-site at {count:,} packages\n")
    print("| program | wall (s) | CPU (s) | peak RSS (MiB) |\n|---|---:|---:|---:|")
    print(f"| pkgindex (fresh ps4.db, 1 run) | {build_wall:.2f} | {build_cpu:.2f} | {build_rss:.1f} |")
    print(f"| pkgindex-site (median of {args.runs}) | {site_wall:.2f} | {site_cpu:.2f} | {site_rss:.1f} |")
    print(f"\nsite/data: {len(os.listdir(data))} files, {data_bytes / 1e6:.1f} MB\n")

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
        WebDriverWait(browser, 120).until(
            lambda b: b.execute_script("return performance.getEntriesByName('pkgindex-all-loaded').length > 0"))
        all_bytes, all_files, _ = browser.execute_script(SIZES, "no-such-mark")
        print("| page | figure |\n|---|---:|")
        print(f"| first view fetched ({files} files) | {first_bytes / 1e6:.3f} MB |")
        print(f"| time to the first list (median of {args.runs} loads) | {statistics.median(firsts):.0f} ms |")
        print(f"| everything once the search data is in ({all_files} files) | {all_bytes / 1e6:.1f} MB |")
        if args.screens:
            os.makedirs(args.screens, exist_ok=True)
            browser.save_screenshot(os.path.join(args.screens, "list.png"))
        for query in ("lib", "zz", "emulator café", "qqqqqq"):
            browser.execute_script("document.getElementById('search').value = ''")
            ms = browser.execute_async_script(SEARCH, query)
            print(f"| first search result, `{query}` (all shards in memory) | "
                  + ("no match" if ms < 0 else f"{ms:.1f} ms") + " |")
            if query == "emulator café" and args.screens:
                time.sleep(1)
                browser.save_screenshot(os.path.join(args.screens, "search.png"))
        browser.execute_cdp_cmd("Performance.enable", {})
        metrics = {m["name"]: m["value"] for m in browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        rss = renderer_rss_mib(service.process.pid)
        print(f"| tab: JavaScript heap used | {metrics['JSHeapUsedSize'] / 2**20:.1f} MiB |")
        print(f"| tab: renderer RSS (the largest of {len(rss)} renderers) | {max(rss):.1f} MiB |")
        # A fresh tab: the memory of the first view alone.
        browser.get("about:blank")
        browser.get(url)
        WebDriverWait(browser, 30).until(lambda b: b.execute_script("return window.pkgindexReady === true"))
        metrics = {m["name"]: m["value"] for m in browser.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]}
        print(f"| tab: JavaScript heap used at the first view | {metrics['JSHeapUsedSize'] / 2**20:.1f} MiB |")
        if args.screens:
            name = browser.execute_script("""
                return fetch('data/meta.json').then((r) => r.json()).then((meta) => fetch(`data/${meta.build}/rec-10.json`))
                  .then((r) => r.json()).then((records) =>
                  records.reduce((best, r) => (r.d.length + r.r.length > best.d.length + best.r.length ? r : best)).v[0])""")
            browser.get(url + "#" + __import__("urllib.parse").parse.quote(name, safe=""))
            WebDriverWait(browser, 30).until(
                lambda b: b.execute_script("return document.getElementById('package-heading') !== null"))
            time.sleep(0.5)
            browser.save_screenshot(os.path.join(args.screens, "package.png"))
    finally:
        browser.quit()
        httpd.shutdown()
        httpd.server_close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main()
