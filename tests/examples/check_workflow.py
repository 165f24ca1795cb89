#!/usr/bin/env python3
"""examples/ci/build-index.yml read as GitHub reads it: it runs on pushes
and on pull requests (never pull_request_target, which would hand a fork's
code a writable token), its token may only read, it names no secret, the
check runs with annotations before the build, and the index is published
only from a push to the default branch.

    check_workflow.py WORKFLOW
"""
import sys

import yaml

failures = []


def fail(what):
    failures.append(what)


with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
workflow = yaml.safe_load(text)
# YAML 1.1 reads the key `on` as true.
triggers = workflow.get("on", workflow.get(True)) or {}
for event in ("push", "pull_request"):
    if event not in triggers:
        fail(f"does not run on {event}")
if "pull_request_target" in triggers:
    fail("runs on pull_request_target")
if workflow.get("permissions") != {"contents": "read"}:
    fail(f"the token may do more than read: {workflow.get('permissions')!r}")
for number, line in enumerate(text.splitlines(), 1):
    if "secrets." in line and not line.lstrip().startswith("#"):
        fail(f"line {number} names a secret")

publish_only_on_push = "github.event_name == 'push' && github.ref_name == github.event.repository.default_branch"
for name, job in workflow.get("jobs", {}).items():
    if "permissions" in job and job["permissions"] != {"contents": "read"}:
        fail(f"job {name} asks for more than reading: {job['permissions']!r}")
    steps = job.get("steps", [])
    check = [i for i, s in enumerate(steps) if "build-index.sh" in str(s.get("run", ""))]
    if not check:
        fail(f"job {name} never runs build-index.sh")
        continue
    env = steps[check[0]].get("env", {})
    if env.get("PKGINDEX_CHECK_FORMAT") != "github":
        fail(f"job {name}: the check makes no annotations")
    for i, step in enumerate(steps):
        uses = str(step.get("uses", ""))
        if uses.startswith(("actions/upload-artifact", "actions/deploy-pages", "actions/upload-pages-artifact")):
            if i < check[0]:
                fail(f"job {name}: {uses} publishes before the check")
            if step.get("if") != publish_only_on_push:
                fail(f"job {name}: {uses} runs on {step.get('if')!r}, not only on a push to the default branch")
        if uses.startswith("actions/checkout") and (step.get("with") or {}).get("persist-credentials") is not False:
            fail(f"job {name}: {uses} leaves the token in the checkout")

for what in failures:
    print(f"FAIL: {sys.argv[1]}: {what}", file=sys.stderr)
sys.exit(1 if failures else 0)
