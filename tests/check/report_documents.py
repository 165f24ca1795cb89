#!/usr/bin/python3
"""pkgindex-check's json and sarif reports read back by a real JSON parser,
with the columns counted again here, independently of the program:

- a tree whose paths and texts go beyond ASCII: every document parses, each
  SARIF region's startColumn is 1 plus the UTF-16 code units before the
  fault's character on its line, each GitHub col 1 plus the characters
  before it, and the gcc and json columns stay the reader's bytes;
- checks that cannot be made (a missing path, bad usage): the json report
  lists the fault under "fatal", the sarif run's invocation is unsuccessful
  with an error notification, and the status is 2.

    report_documents.py CHECKER
"""

import json
import os
import re
import subprocess
import sys
import tempfile
from urllib.parse import unquote

CHECKER = sys.argv[1]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def run(cwd, *args):
    done = subprocess.run([CHECKER, *args], cwd=cwd, capture_output=True)
    return done.returncode, done.stdout.decode("utf-8"), done.stderr.decode("utf-8")


def strict_json(text):
    def refuse(constant):
        raise ValueError("not JSON: " + constant)
    return json.loads(text, parse_constant=refuse)


FIELDS = ('"version": "1", "upstream": 1, "description": "d", "groups": [], "url": "", "license": ["MIT"], '
          '"depends": [], "optional_depends": [], "_make_depends": [], "provides": [], "conflicts": [], '
          '"replaces": [], "_maintainers": []')

# Manifests whose faults stand after characters of one, two, three and four
# bytes; the byte that names the fault is found by the reader, not here.
MANIFESTS = {
    "packages/jeux-\u00e9/\U0001F3AE.SRCINFO": '{"name": "\U0001F3AE\U0001F3AE \u00e9", "depends": ["a",]}',
    "packages/jeux-\u00e9/up.SRCINFO": '{\n  "name": "\u20ac\u00e9",\n  "upstream": "\U0001F3AE"}',
    "packages/\u65e5\u672c/key.SRCINFO": '{"name": "\u65e5\u672c\u8a9e", \u00e9}',
    "packages/mid.SRCINFO": '{"name": \U0001F3AE}',
    "packages/ok.SRCINFO": '{"name": "caf\u00e9 \u202e", ' + FIELDS + '}',
}


def reader_faults(top):
    """path -> (line, byte column) from the gcc report, the reader's own."""
    status, out, _ = run(top, "--format=gcc", ".")
    expect(status == 1, "gcc status %d" % status)
    faults = {}
    for line in out.splitlines():
        m = re.match(r"^\./(.*?):(\d+):(\d+): error: ", line)
        if m:
            faults[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return faults


def columns(text, line, byte_column):
    """The character and UTF-16 columns of the character holding the byte
    the reader's column names (byte_column counts from 1)."""
    raw = text.encode("utf-8").split(b"\n")[line - 1]
    start = max(byte_column - 1, 0)
    while start > 0 and start < len(raw) and (raw[start] & 0xC0) == 0x80:
        start -= 1  # back to the character's first byte
    before = raw[:start].decode("utf-8")
    return len(before) + 1, len(before.encode("utf-16-le")) // 2 + 1


def check_columns():
    with tempfile.TemporaryDirectory() as top:
        for path, text in MANIFESTS.items():
            os.makedirs(os.path.join(top, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(top, path), "w", encoding="utf-8") as f:
                f.write(text)
        faults = reader_faults(top)
        expect(len(faults) == 4, "gcc faults: %r" % faults)

        status, out, _ = run(top, "--format=sarif", ".")
        expect(status == 1, "sarif status %d" % status)
        run_ = strict_json(out)["runs"][0]
        expect(run_.get("columnKind") == "utf16CodeUnits", "columnKind")
        expect(run_.get("invocations") == [{"executionSuccessful": True}], "invocations %r" % run_.get("invocations"))
        seen = 0
        for result in run_["results"]:
            location = result["locations"][0]["physicalLocation"]
            path = location["artifactLocation"]["uri"]
            path = unquote(path, encoding="utf-8", errors="strict")[2:]  # past "./"
            if path not in faults:
                continue
            seen += 1
            line, byte_column = faults[path]
            _, utf16 = columns(MANIFESTS[path], line, byte_column)
            region = location["region"]
            expect(region == {"startLine": line, "startColumn": utf16},
                   "sarif %s: %r, want %d:%d" % (path, region, line, utf16))
        expect(seen == 4, "sarif results with a position: %d" % seen)
        expect(any(r["ruleId"] == "control-character" for r in run_["results"]), "no bidirectional override found")

        status, out, _ = run(top, "--format=github", ".")
        seen = 0
        for line_text in out.splitlines():
            m = re.match(r"^::error file=\./(.*?),line=(\d+),col=(\d+),", line_text)
            if not m:
                continue
            seen += 1
            path = m.group(1).replace("%2C", ",").replace("%3A", ":").replace("%25", "%")
            line, byte_column = faults[path]
            characters, _ = columns(MANIFESTS[path], line, byte_column)
            expect((int(m.group(2)), int(m.group(3))) == (line, characters),
                   "github %s: %s:%s, want %d:%d" % (path, m.group(2), m.group(3), line, characters))
        expect(seen == 4, "github annotations with a position: %d" % seen)

        status, out, _ = run(top, "--format=json", ".")
        document = strict_json(out)
        expect(document.get("fatal") == [], "json fatal %r" % document.get("fatal"))
        for problem in document["problems"]:
            if problem["path"][2:] in faults:
                expect((problem["line"], problem["column"]) == faults[problem["path"][2:]],
                       "json %s: not the reader's bytes" % problem["path"])


def check_fatal():
    with tempfile.TemporaryDirectory() as top:
        os.makedirs(os.path.join(top, "packages"))
        with open(os.path.join(top, "packages", "bad.SRCINFO"), "w") as f:
            f.write("{")
        for args, path in ((["nope-\u00e9"], "nope-\u00e9"), (["--bogus"], None), (["--format=x", "-q"], None)):
            status, out, _ = run(top, "--format=json", *args)
            expect(status == 2, "json %r: status %d" % (args, status))
            if not out:
                expect(False, "json %r: no report" % args)
                continue
            document = strict_json(out)
            expect(len(document["fatal"]) == 1 and document["fatal"][0]["path"] == path,
                   "json %r: fatal %r" % (args, document["fatal"]))
            expect(document["problems"] == [] and document["counts"]["manifests"] == 0, "json %r" % args)

            status, out, _ = run(top, "--format=sarif", *args)
            expect(status == 2, "sarif %r: status %d" % (args, status))
            if not out:
                expect(False, "sarif %r: no report" % args)
                continue
            run_ = strict_json(out)["runs"][0]
            invocation = run_["invocations"][0]
            expect(invocation["executionSuccessful"] is False and invocation["exitCode"] == 2,
                   "sarif %r: %r" % (args, invocation))
            notes = invocation["toolExecutionNotifications"]
            expect([n["level"] for n in notes] == ["error"], "sarif %r: %r" % (args, notes))
            expect(path is None or notes[0]["message"]["text"].startswith(path + ": "), "sarif %r: %r" % (args, notes))
            expect(run_["results"] == [], "sarif %r: results" % args)


check_columns()
check_fatal()
for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
