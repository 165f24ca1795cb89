#!/usr/bin/env python3
"""The settings check that starts every job of build-index.yml: the script
examples/ci/check-settings.sh under sh, and each job's first step, which
holds its lines, under the bash GitHub runs it with. Unset variables give
exactly one line naming both and where to set them; a ref that is not a
full commit is refused, saying why; a full commit goes on, silently.

    check_settings.py SOURCE_DIR
"""
import pathlib
import subprocess
import sys

import yaml

ci = pathlib.Path(sys.argv[1]) / "examples" / "ci"
script = (ci / "check-settings.sh").read_text(encoding="utf-8")
COMMIT = "11d5960a326750d5838078e36cf38b85af677262"
WHERE = "Settings > Secrets and variables > Actions > Variables"
failures = []


def lines_of(text):
    return [line.rstrip() for line in text.splitlines() if line.strip()]


# The script, then each job's first step, each a command line that runs it.
runners = [("check-settings.sh", ["sh", "-c", script, "check-settings.sh"])]
body = lines_of(script[script.index("\nset -eu\n") + len("\nset -eu\n"):])
workflow = yaml.safe_load((ci / "build-index.yml").read_text(encoding="utf-8"))
for name, job in workflow["jobs"].items():
    first = (job.get("steps") or [{}])[0]
    run = str(first.get("run", ""))
    # Only the lines of the script are run here, never another step.
    if lines_of(run) != body:
        failures.append(f"job {name}: the first step is not the lines of check-settings.sh")
        continue
    runners.append((f"job {name}'s first step", ["bash", "--noprofile", "--norc", "-e", "-o", "pipefail", "-c", run]))

# PKGINDEX_REPOSITORY | PKGINDEX_REF | status | texts the one line holds
cases = [
    ("", "", 1, ["PKGINDEX_REPOSITORY", "PKGINDEX_REF", WHERE, "until both are set"]),
    ("someone/pkgindex", "", 1, ["PKGINDEX_REPOSITORY", "PKGINDEX_REF", WHERE]),
    ("", COMMIT, 1, ["PKGINDEX_REPOSITORY", "PKGINDEX_REF", WHERE]),
    ("someone/pkgindex", "v0.1.0", 1, ['PKGINDEX_REF is "v0.1.0", not a full commit', "can be moved", WHERE]),
    ("someone/pkgindex", "main", 1, ["not a full commit", "can be moved"]),
    ("someone/pkgindex", COMMIT[:7], 1, ["not a full commit"]),
    ("someone/pkgindex", COMMIT + "0", 1, ["not a full commit"]),
    ("someone/pkgindex", COMMIT.upper(), 1, ["not a full commit"]),
    ("someone/pkgindex", COMMIT[:39] + "g", 1, ["not a full commit"]),
    # A value that tries to start a line of its own (a workflow command).
    ("someone/pkgindex", "v1\n::warning::x", 1, ['"v1???warning??x"']),
    ("pkgindex", COMMIT, 1, ['PKGINDEX_REPOSITORY is "pkgindex", not OWNER/NAME', WHERE]),
    ("a/b/c", COMMIT, 1, ["not OWNER/NAME"]),
    ("someone /pkgindex", COMMIT, 1, ["not OWNER/NAME"]),
    ("someone/pkgindex", COMMIT, 0, []),
    ("some-one/pkg.index_2", COMMIT, 0, []),
]
for label, command in runners:
    for repository, ref, want_status, want_texts in cases:
        what = f"{label} [PKGINDEX_REPOSITORY={repository!r} PKGINDEX_REF={ref!r}]"
        environment = {"PATH": "/usr/bin:/bin", "PKGINDEX_REPOSITORY": repository, "PKGINDEX_REF": ref}
        result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=30, check=False)
        output = result.stdout.splitlines()
        if result.returncode != want_status:
            failures.append(f"{what}: status {result.returncode}, want {want_status}: {result.stdout}{result.stderr}")
        if result.stderr:
            failures.append(f"{what}: wrote to standard error: {result.stderr!r}")
        if want_status == 0:
            if output:
                failures.append(f"{what}: accepted, but said {output!r}")
            continue
        if len(output) != 1 or not output[0].startswith("::error::"):
            failures.append(f"{what}: not exactly one error line: {output!r}")
            continue
        for text in want_texts:
            if text not in output[0]:
                failures.append(f"{what}: no {text!r} in {output[0]!r}")
if len(runners) < 3:
    failures.append(f"the settings are checked by {len(runners) - 1} jobs of build-index.yml, not by each")

for what in failures:
    print(f"FAIL: {what}", file=sys.stderr)
sys.exit(1 if failures else 0)
