#!/usr/bin/env python3
"""shellcheck over the CI example: every script in examples/ci, with the
shell its first line names, and every inline `run:` block of the workflow,
as the bash that GitHub runs them with (each `${{ ... }}` stands for a
plain word, as GitHub pastes the value in before the shell starts).

    check_shell.py SOURCE_DIR
"""
import pathlib
import re
import subprocess
import sys

import yaml

source = pathlib.Path(sys.argv[1])
ci = source / "examples" / "ci"
failures = []


def shellcheck(text, shell, label):
    result = subprocess.run(["shellcheck", "--shell", shell, "--format", "gcc", "-"], input=text,
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        return [f"{label}: {line.removeprefix('-:')}" for line in result.stdout.splitlines()] or [
            f"{label}: shellcheck status {result.returncode}: {result.stderr.strip()}"]
    return []


# shellcheck itself must find a fault, or a clean result below means nothing.
if not shellcheck('echo $1\n', "sh", "a known fault"):
    failures.append("shellcheck finds nothing wrong with `echo $1`: it does not check")

scripts = sorted(ci.glob("*.sh"))
if not scripts:
    failures.append(f"no scripts in {ci}")
for script in scripts:
    text = script.read_text(encoding="utf-8")
    first = text.splitlines()[0] if text else ""
    shell = "bash" if "bash" in first else "sh"
    failures += shellcheck(text, shell, script.name)

workflow = yaml.safe_load((ci / "build-index.yml").read_text(encoding="utf-8"))
blocks = 0
for job_name, job in workflow.get("jobs", {}).items():
    for step in job.get("steps", []):
        if "run" not in step:
            continue
        blocks += 1
        run = re.sub(r"\$\{\{.*?\}\}", "gha_value", step["run"])
        failures += shellcheck(run, "bash", f"build-index.yml: job {job_name}, step \"{step.get('name', '?')}\"")
if blocks == 0:
    failures.append("build-index.yml has no run: block")

for what in failures:
    print(f"FAIL: {what}", file=sys.stderr)
sys.exit(1 if failures else 0)
