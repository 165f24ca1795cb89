#!/usr/bin/env python3
"""examples/ci/build-index.yml read as GitHub reads it: one run per change
(push filtered to the default branch and tags, pull requests as such, never
pull_request_target); a read-only token everywhere but the publishing job,
which alone may write to Pages, in the github-pages environment, after the
check and only for the default branch; no secret reachable from a pull
request; the deployment checked by downloading it; pkgindex pinned to a
release and its build cached by commit. The same checks then run on
copies of the workflow with one fault each, and must find that fault.

    check_workflow.py WORKFLOW
"""
import copy
import re
import sys

import yaml

# Publishing happens on a push, or a manual run, on the default branch.
PUBLISH = ("(github.event_name == 'push' || github.event_name == 'workflow_dispatch') && "
           "github.ref == format('refs/heads/{0}', github.event.repository.default_branch)")
PAGES_PERMISSIONS = {"contents": "read", "pages": "write", "id-token": "write"}


def runs(step, script):
    return script in str(step.get("run", ""))


def uses(step, action):
    return str(step.get("uses", "")).startswith(action + "@")


def strings(value, path=()):
    """Every string in the document with where it is."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from strings(item, path + (key,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from strings(item, path + (index,))
    elif isinstance(value, str):
        yield path, value


def problems(workflow):
    found = []
    fail = found.append
    # YAML 1.1 reads the key `on` as true.
    triggers = workflow.get("on", workflow.get(True)) or {}
    if isinstance(triggers, (str, list)):
        triggers = {name: None for name in ([triggers] if isinstance(triggers, str) else triggers)}
    for event in ("push", "pull_request"):
        if event not in triggers:
            fail(f"does not run on {event}")
    for event in ("pull_request_target", "workflow_run"):
        if event in triggers:
            fail(f"runs on {event}, which hands a fork's change a writable token and the secrets")
    push = triggers.get("push") or {}
    if "push" in triggers and not push.get("branches"):
        fail("push runs for every branch: a pull request's commits run twice")
    if "branches-ignore" in push:
        fail("push names the branches it ignores: every other branch runs twice")
    if workflow.get("permissions") != {"contents": "read"}:
        fail(f"the workflow's token may do more than read: {workflow.get('permissions')!r}")

    ref = str((workflow.get("env") or {}).get("PKGINDEX_REF", ""))
    pinned = re.fullmatch(r"\$\{\{ vars\.PKGINDEX_REF \|\| '([^']*)' \}\}", ref) or re.fullmatch(r"()(.*)", ref)
    tag = pinned.group(pinned.lastindex)
    if not re.fullmatch(r"v\d+\.\d+\.\d+", tag):
        fail(f"PKGINDEX_REF is {tag!r}, not a release tag")

    jobs = workflow.get("jobs") or {}
    checking = [name for name, job in jobs.items() if any(runs(s, "build-index.sh") for s in job.get("steps", []))]
    if not checking:
        fail("no job runs build-index.sh")
    deploying = [name for name, job in jobs.items() if any(uses(s, "actions/deploy-pages") for s in job.get("steps", []))]
    if len(deploying) != 1:
        fail(f"{len(deploying)} jobs deploy to Pages, not one")

    for name, job in jobs.items():
        steps = job.get("steps", [])
        deploys = name in deploying
        if deploys:
            if job.get("permissions") != PAGES_PERMISSIONS:
                fail(f"job {name} deploys with the permissions {job.get('permissions')!r}")
            if job.get("if") != PUBLISH:
                fail(f"job {name} deploys on {job.get('if')!r}, not only on the default branch")
            environment = job.get("environment")
            if (environment.get("name") if isinstance(environment, dict) else environment) != "github-pages":
                fail(f"job {name} deploys outside the github-pages environment")
            needs = job.get("needs", [])
            needs = [needs] if isinstance(needs, str) else needs
            if not checking or not set(checking) <= set(needs):
                fail(f"job {name} deploys without waiting for the check ({checking!r})")
            deploy_steps = [i for i, s in enumerate(steps) if uses(s, "actions/deploy-pages")]
            upload_steps = [i for i, s in enumerate(steps) if uses(s, "actions/upload-pages-artifact")]
            if len(deploy_steps) != 1 or len(upload_steps) != 1 or upload_steps[0] > deploy_steps[0]:
                fail(f"job {name}: not one upload of the site followed by one deployment")
            elif deploy_steps:
                output = f"steps.{steps[deploy_steps[0]].get('id')}.outputs.page_url"
                if not any(runs(s, "fetch-published.sh") and output in str(s) for s in steps[deploy_steps[0] + 1:]):
                    fail(f"job {name}: what is deployed is not downloaded from {output} and verified")
                if not any(runs(s, "prepare-pages.sh") for s in steps[:upload_steps[0]]):
                    fail(f"job {name}: the index is not signed and gathered before the upload")
                gathered = [i for i, s in enumerate(steps) if runs(s, "prepare-pages.sh")]
                if not any(runs(s, "add-catalogue.sh") for s in steps[gathered[0] if gathered else 0:upload_steps[0]]):
                    fail(f"job {name}: the catalogue page is not added to what is gathered before the upload")
        else:
            if job.get("permissions", {"contents": "read"}) != {"contents": "read"}:
                fail(f"job {name} asks for more than reading: {job['permissions']!r}")
        for i, step in enumerate(steps):
            if not deploys and (uses(step, "actions/deploy-pages") or uses(step, "actions/upload-pages-artifact")):
                fail(f"job {name}: {step['uses']} outside the deploying job")
            if uses(step, "actions/upload-artifact") and step.get("if") != PUBLISH:
                fail(f"job {name}: {step['uses']} runs on {step.get('if')!r}, not only on the default branch")
            if uses(step, "actions/checkout") and (step.get("with") or {}).get("persist-credentials") is not False:
                fail(f"job {name}: {step['uses']} leaves the token in the checkout")
            if runs(step, "build-index.sh") and (step.get("env") or {}).get("PKGINDEX_CHECK_FORMAT") != "github":
                fail(f"job {name}: the check makes no annotations")
            if runs(step, "summarise-pull-request.sh") and "github.event_name == 'pull_request'" not in str(step.get("if")):
                fail(f"job {name}: the reviewer's summary runs on {step.get('if')!r}, not only for pull requests")
        # The build is cached by the commit of the pkgindex checkout.
        if any(runs(s, "build-pkgindex.sh") for s in steps):
            commit_ids = [s.get("id") for s in steps if runs(s, "rev-parse HEAD") and ".pkgindex-src" in s["run"]]
            caches = [s for s in steps if uses(s, "actions/cache")]
            keyed = [c for c in caches if any(f"steps.{i}.outputs.commit" in str((c.get("with") or {}).get("key"))
                                              for i in commit_ids if i)]
            if not keyed:
                fail(f"job {name}: the build of pkgindex is not cached by its commit")
            build = [s for s in steps if runs(s, "build-pkgindex.sh")][0]
            if not keyed or build.get("if") != f"steps.{keyed[0].get('id')}.outputs.cache-hit != 'true'":
                fail(f"job {name}: pkgindex is built on {build.get('if')!r}, not only when the cache has none")

    # A secret only in the environment of one step of the deploying job.
    for path, text in strings(workflow):
        if "secrets." not in text:
            continue
        allowed = (len(path) == 6 and path[0] == "jobs" and path[1] in deploying and path[2] == "steps"
                   and path[4] == "env" and jobs[path[1]].get("if") == PUBLISH)
        if not allowed:
            fail(f"a secret is reachable at {'.'.join(map(str, path))}")
    return found


with open(sys.argv[1], encoding="utf-8") as f:
    original = yaml.safe_load(f)
failures = [f"{sys.argv[1]}: {what}" for what in problems(original)]


def job_with(workflow, script):
    return next(job for job in workflow["jobs"].values() if any(runs(s, script) for s in job.get("steps", [])))


def step_with(workflow, script):
    return next(s for job in workflow["jobs"].values() for s in job.get("steps", []) if runs(s, script))


def step_using(workflow, action):
    return next(s for job in workflow["jobs"].values() for s in job.get("steps", []) if uses(s, action))


def on(workflow):
    return workflow["on"] if "on" in workflow else workflow[True]


def drop_step(job, script):
    job["steps"] = [s for s in job["steps"] if not runs(s, script)]


# A fault | what the checks must then say.
faults = [
    (lambda w: on(w).update(push=None), "push runs for every branch"),
    (lambda w: on(w).update(pull_request_target=None), "pull_request_target"),
    (lambda w: w.update(permissions={"contents": "read", "pages": "write"}), "workflow's token"),
    (lambda w: job_with(w, "build-index.sh").update(permissions=PAGES_PERMISSIONS), "asks for more than reading"),
    (lambda w: job_with(w, "prepare-pages.sh").pop("if"), "deploys on None"),
    (lambda w: job_with(w, "prepare-pages.sh").update({"if": "always()"}), "deploys on 'always()'"),
    (lambda w: job_with(w, "prepare-pages.sh").pop("needs"), "without waiting for the check"),
    (lambda w: job_with(w, "prepare-pages.sh").pop("environment"), "outside the github-pages environment"),
    (lambda w: job_with(w, "prepare-pages.sh")["permissions"].pop("id-token"), "deploys with the permissions"),
    (lambda w: drop_step(job_with(w, "prepare-pages.sh"), "fetch-published.sh"), "downloaded from"),
    (lambda w: drop_step(job_with(w, "prepare-pages.sh"), "prepare-pages.sh"), "not signed and gathered"),
    (lambda w: drop_step(job_with(w, "prepare-pages.sh"), "add-catalogue.sh"), "catalogue page is not added"),
    (lambda w: w["env"].update(LEAK="${{ secrets.PKGINDEX_SECRET_KEY }}"), "reachable at env.LEAK"),
    (lambda w: job_with(w, "prepare-pages.sh").update(env={"K": "${{ secrets.K }}"}), "reachable at jobs."),
    (lambda w: step_with(w, "summarise-pull-request.sh").update(env={"K": "${{ secrets.K }}"}), "reachable at jobs."),
    (lambda w: step_with(w, "summarise-pull-request.sh").update({"if": "always()"}), "not only for pull requests"),
    (lambda w: step_using(w, "actions/upload-artifact").update({"if": "always()"}), "not only on the default branch"),
    (lambda w: step_using(w, "actions/checkout")["with"].pop("persist-credentials"), "leaves the token"),
    (lambda w: w["env"].update(PKGINDEX_REF="${{ vars.PKGINDEX_REF || 'main' }}"), "not a release tag"),
    (lambda w: step_using(w, "actions/cache")["with"].update(key="pkgindex-debian-bookworm"), "not cached by its commit"),
    (lambda w: step_with(w, "build-pkgindex.sh").pop("if"), "not only when the cache has none"),
    (lambda w: step_with(w, "build-index.sh").pop("env"), "makes no annotations"),
]
for number, (fault, want) in enumerate(faults, 1):
    broken = copy.deepcopy(original)
    try:
        fault(broken)
    except (KeyError, StopIteration, TypeError) as error:
        failures.append(f"fault {number} ({want!r}) cannot be made on this workflow: {error!r}")
        continue
    found = problems(broken)
    if not any(want in what for what in found):
        failures.append(f"fault {number}: no {want!r} among what the checks found: {found!r}")

for what in failures:
    print(f"FAIL: {what}", file=sys.stderr)
sys.exit(1 if failures else 0)
