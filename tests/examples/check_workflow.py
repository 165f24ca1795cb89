#!/usr/bin/env python3
"""examples/ci/build-index.yml read as GitHub reads it: one run per change
(push filtered to the default branch and tags, pull requests as such, never
pull_request_target); a read-only token everywhere but the publishing job,
which alone may write to Pages, in the github-pages environment, after the
check and only for the default branch; no secret reachable from a pull
request; the deployment checked by downloading it; pkgindex and every
action pinned by full commit, the build cached by commit; every job
stopped first until the settings name pkgindex, and bounded in time; the
runs that publish serialised, and only an index newer than the published
one deployed. The same checks then run on copies of the workflow with one
fault each, and must find that fault.

    check_workflow.py WORKFLOW
"""
import copy
import pathlib
import re
import sys

import yaml

# Publishing happens on a push, or a manual run, on the default branch.
PUBLISH = ("(github.event_name == 'push' || github.event_name == 'workflow_dispatch') && "
           "github.ref == format('refs/heads/{0}', github.event.repository.default_branch)")
PAGES_PERMISSIONS = {"contents": "read", "pages": "write", "id-token": "write"}
COMMIT = re.compile(r"[0-9a-f]{40}")


class Expression:
    """GitHub's expression language, the part a concurrency key uses:
    literals, contexts, ! == != && || ( ), and format/contains/startsWith/
    endsWith, with GitHub's loose equality and truthiness."""

    TOKEN = re.compile(r"\s*(?:('(?:[^']|'')*')|(\d+(?:\.\d+)?)|([A-Za-z_][\w-]*)|(==|!=|&&|\|\||[!().,\[\]]))")

    def __init__(self, text):
        self.tokens = []
        position = 0
        text = text.strip()
        while position < len(text):
            match = self.TOKEN.match(text, position)
            if not match:
                raise ValueError(f"cannot read the expression at {text[position:]!r}")
            position = match.end()
            string, number, name, operator = match.groups()
            if string is not None:
                self.tokens.append(("value", string[1:-1].replace("''", "'")))
            elif number is not None:
                self.tokens.append(("value", float(number)))
            elif name is not None:
                self.tokens.append(("name", name))
            else:
                self.tokens.append(("op", operator))

    def evaluate(self, context):
        self.context, self.at = context, 0
        value = self.either()
        if self.at != len(self.tokens):
            raise ValueError(f"unexpected {self.tokens[self.at]!r}")
        return value

    def peek(self, operator):
        return self.at < len(self.tokens) and self.tokens[self.at] == ("op", operator)

    def take(self, operator):
        if not self.peek(operator):
            raise ValueError(f"expected {operator!r}")
        self.at += 1

    def either(self):
        value = self.both()
        while self.peek("||"):
            self.at += 1
            other = self.both()
            value = value if truthy(value) else other
        return value

    def both(self):
        value = self.comparison()
        while self.peek("&&"):
            self.at += 1
            other = self.comparison()
            value = other if truthy(value) else value
        return value

    def comparison(self):
        value = self.unary()
        while self.peek("==") or self.peek("!="):
            negate = self.peek("!=")
            self.at += 1
            value = equal(value, self.unary()) != negate
        return value

    def unary(self):
        if self.peek("!"):
            self.at += 1
            return not truthy(self.unary())
        return self.primary()

    def primary(self):
        kind, token = self.tokens[self.at]
        self.at += 1
        if (kind, token) == ("op", "("):
            value = self.either()
            self.take(")")
            return value
        if kind == "value":
            return token
        if kind != "name":
            raise ValueError(f"unexpected {token!r}")
        if token in ("true", "false", "null"):
            return {"true": True, "false": False, "null": None}[token]
        if self.peek("("):
            self.at += 1
            arguments = []
            while not self.peek(")"):
                arguments.append(self.either())
                if not self.peek(")"):
                    self.take(",")
            self.take(")")
            return call(token, arguments)
        value = self.context.get(token)
        while self.peek(".") or self.peek("["):
            if self.peek("."):
                self.at += 1
                key = self.tokens[self.at][1]
                self.at += 1
            else:
                self.at += 1
                key = self.either()
                self.take("]")
            value = value.get(key) if isinstance(value, dict) else None
        return value


def truthy(value):
    return value not in (None, False, 0, "") and value == value


def as_text(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)


def number(value):
    if value is None:
        return 0.0
    if isinstance(value, (bool, int, float)):
        return float(value)
    try:
        return float(value.strip() or 0)
    except ValueError:
        return float("nan")


def equal(a, b):
    if isinstance(a, str) and isinstance(b, str):
        return a.lower() == b.lower()
    if type(a) is type(b):
        return a == b
    return number(a) == number(b)


def call(name, arguments):
    name = name.lower()
    if name == "format":
        return re.sub(r"\{\{|\}\}|\{(\d+)\}",
                      lambda m: as_text(arguments[int(m.group(1)) + 1]) if m.group(1) else m.group(0)[0],
                      as_text(arguments[0]))
    a, b = (as_text(x).lower() for x in arguments)
    return {"contains": b in a, "startswith": a.startswith(b), "endswith": a.endswith(b)}[name]


def evaluated(value, context):
    """A workflow value as GitHub sees it in this context."""
    if not isinstance(value, str):
        return value
    whole = re.fullmatch(r"\s*\$\{\{(.*)\}\}\s*", value, re.S)
    if whole and "${{" not in whole.group(1):
        return Expression(whole.group(1)).evaluate(context)
    return re.sub(r"\$\{\{(.*?)\}\}", lambda m: as_text(Expression(m.group(1)).evaluate(context)), value, flags=re.S)


def run(event, ref, run_id, number=None):
    """The github context of one run of the workflow."""
    payload = {"repository": {"default_branch": "main"}}
    if number is not None:
        payload["pull_request"] = {"number": float(number)}
    return {"github": {"event_name": event, "ref": ref, "run_id": str(run_id), "workflow": "build-index",
                       "sha": f"{run_id:040x}", "event": payload, "repository": "owner/repository"}}


# Runs that publish, then the runs of two pull requests, two each.
PUBLISHING_RUNS = [run("push", "refs/heads/main", 11), run("push", "refs/heads/main", 12),
                   run("workflow_dispatch", "refs/heads/main", 13)]
PULL_REQUEST_RUNS = {7: [run("pull_request", "refs/pull/7/merge", 21, 7), run("pull_request", "refs/pull/7/merge", 22, 7)],
                     8: [run("pull_request", "refs/pull/8/merge", 23, 8)]}


def settings_lines(workflow_path):
    """The lines of check-settings.sh from its first command on, which each
    job's first step holds as they are (ci_settings runs both)."""
    script = pathlib.Path(workflow_path).with_name("check-settings.sh").read_text(encoding="utf-8")
    lines = script.splitlines()
    first = next(i for i, line in enumerate(lines) if line.startswith("set -eu"))
    return [line.rstrip() for line in lines[first + 1:] if line.strip()]


SETTINGS = settings_lines(sys.argv[1])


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


def problems(workflow, source):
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

    # Which pkgindex to build: the repository's variables with no default,
    # or written in, a commit in full.
    env = workflow.get("env") or {}
    repository = str(env.get("PKGINDEX_REPOSITORY", ""))
    if repository != "${{ vars.PKGINDEX_REPOSITORY }}" and (
            "${{" in repository or "OWNER" in repository or not re.fullmatch(r"[\w.-]+/[\w.-]+", repository)):
        fail(f"PKGINDEX_REPOSITORY is {repository!r}: a placeholder or a default builds whatever that name holds")
    ref = str(env.get("PKGINDEX_REF", ""))
    if ref != "${{ vars.PKGINDEX_REF }}" and not COMMIT.fullmatch(ref):
        fail(f"PKGINDEX_REF is {ref!r}, not the variable alone nor a full commit: a tag or a default can move")

    # Every action by full commit, its version in a comment.
    for path, value in strings(workflow):
        if path[-1:] == ("uses",) and not value.startswith("./"):
            name, _, version = value.partition("@")
            if not COMMIT.fullmatch(version):
                fail(f"{name} is used by {version!r}, not by a full commit: a tag can be moved to other code")
    for line in source.splitlines():
        match = re.match(r"\s*(?:-\s*)?uses:\s*(\S+)(.*)", line)
        if match and not re.fullmatch(r"\s+#\s*v\d+(\.\d+)*\s*", match.group(2)):
            fail(f"{match.group(1)} has no version in a comment (\"# v1.2.3\") to review its updates by")

    # Superseded pull-request runs cancelled; the runs that publish, index
    # and publish together, one at a time and never cut short.
    concurrency = workflow.get("concurrency")
    if not isinstance(concurrency, dict):
        fail("publishing is not serialised: the workflow has no concurrency group")
    else:
        def group(context):
            return as_text(evaluated(concurrency.get("group"), context))

        def cancels(context):
            return truthy(evaluated(concurrency.get("cancel-in-progress", False), context))
        publishing = {group(c) for c in PUBLISHING_RUNS}
        if len(publishing) != 1 or "" in publishing:
            fail(f"publishing is not serialised: the runs for the default branch are in the groups {sorted(publishing)!r}")
        if any(cancels(c) for c in PUBLISHING_RUNS):
            fail("a publishing run can be cancelled in progress, between its deployment and its check")
        pull_requests = {number: {group(c) for c in runs_of} for number, runs_of in PULL_REQUEST_RUNS.items()}
        if any(len(groups) != 1 for groups in pull_requests.values()) or len(set().union(*pull_requests.values())) != 2 \
                or set().union(*pull_requests.values()) & publishing:
            fail(f"a pull request's runs are not a group of their own: {pull_requests!r}")
        if not all(cancels(c) for runs_of in PULL_REQUEST_RUNS.values() for c in runs_of):
            fail("superseded pull-request runs are not cancelled")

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
        timeout = job.get("timeout-minutes")
        if not isinstance(timeout, (int, float)) or isinstance(timeout, bool) or timeout <= 0:
            fail(f"job {name} has no timeout-minutes: a hung step holds a runner for six hours")
        if not steps or [line.rstrip() for line in str(steps[0].get("run", "")).splitlines() if line.strip()] != SETTINGS:
            fail(f"job {name} does not stop at its first step while PKGINDEX_REPOSITORY and PKGINDEX_REF are unset")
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
                # Never rolled back: what follows the newer-than check runs
                # only when it says to deploy.
                newer = [s for s in steps[gathered[0] if gathered else 0:upload_steps[0]] if runs(s, "check-newer.sh")]
                if not newer or not newer[0].get("id"):
                    fail(f"job {name} deploys without checking that its index is newer than the published one")
                else:
                    wanted = f"steps.{newer[0]['id']}.outputs.deploy == 'true'"
                    for step in steps[upload_steps[0]:]:
                        if wanted not in str(step.get("if", "")):
                            fail(f"job {name}: step {step.get('name')!r} runs whatever the newer-than check says")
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
    source = f.read()
original = yaml.safe_load(source)
failures = [f"{sys.argv[1]}: {what}" for what in problems(original, source)]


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
    (lambda w: w["env"].update(PKGINDEX_REF="${{ vars.PKGINDEX_REF || 'main' }}"), "PKGINDEX_REF is"),
    (lambda w: w["env"].update(PKGINDEX_REF="${{ vars.PKGINDEX_REF || 'v0.1.0' }}"), "PKGINDEX_REF is"),
    (lambda w: w["env"].update(PKGINDEX_REF="v0.1.0"), "not the variable alone nor a full commit"),
    (lambda w: w["env"].update(PKGINDEX_REF="11d5960"), "not the variable alone nor a full commit"),
    (lambda w: w["env"].update(PKGINDEX_REPOSITORY="${{ vars.PKGINDEX_REPOSITORY || 'OWNER/pkgindex' }}"),
     "PKGINDEX_REPOSITORY is"),
    (lambda w: w["env"].update(PKGINDEX_REPOSITORY="OWNER/pkgindex"), "a placeholder or a default"),
    (("actions/checkout@11d5960a326750d5838078e36cf38b85af677262 # v4.4.0", "actions/checkout@v4"),
     "actions/checkout is used by 'v4', not by a full commit"),
    (("actions/deploy-pages@d6db90164ac5ed86f2b6aed7e0febac5b3c0c03e # v4.0.5", "actions/deploy-pages@v4.0.5"),
     "actions/deploy-pages is used by 'v4.0.5', not by a full commit"),
    (("@56afc609e74202658d3ffba0e8f6dda462b719fa # v3.0.1", "@56afc609e74202658d3ffba0e8f6dda462b719fa"),
     "has no version in a comment"),
    (lambda w: job_with(w, "prepare-pages.sh").pop("timeout-minutes"), "has no timeout-minutes"),
    (lambda w: job_with(w, "build-index.sh")["steps"].pop(0), "does not stop at its first step"),
    (lambda w: job_with(w, "prepare-pages.sh")["steps"].pop(0), "does not stop at its first step"),
    (lambda w: w.pop("concurrency"), "publishing is not serialised"),
    # Serialising the publishing job alone: an older run's index job can
    # still finish last and its publish job run after the newer one's.
    (lambda w: (w.pop("concurrency"), job_with(w, "prepare-pages.sh").update(
        concurrency={"group": "pages", "cancel-in-progress": False})), "publishing is not serialised"),
    (lambda w: w["concurrency"].update(group="${{ github.workflow }}-${{ github.event.pull_request.number || github.sha }}"),
     "publishing is not serialised"),
    (lambda w: w["concurrency"].update({"cancel-in-progress": True}), "can be cancelled in progress"),
    (lambda w: w["concurrency"].update({"cancel-in-progress": False}), "pull-request runs are not cancelled"),
    (lambda w: w["concurrency"].update(group="${{ github.workflow }}"), "not a group of their own"),
    (lambda w: drop_step(job_with(w, "prepare-pages.sh"), "check-newer.sh"), "without checking that its index is newer"),
    (lambda w: step_using(w, "actions/deploy-pages").pop("if"), "runs whatever the newer-than check says"),
    (lambda w: step_with(w, "fetch-published.sh").pop("if"), "runs whatever the newer-than check says"),
    (lambda w: step_using(w, "actions/cache")["with"].update(key="pkgindex-debian-bookworm"), "not cached by its commit"),
    (lambda w: step_with(w, "build-pkgindex.sh").pop("if"), "not only when the cache has none"),
    (lambda w: step_with(w, "build-index.sh").pop("env"), "makes no annotations"),
]
# A fault is a change to the workflow as read, or (old, new): a change to
# its text, for what only the text holds (the comments).
for number, (fault, want) in enumerate(faults, 1):
    broken, broken_source = copy.deepcopy(original), source
    try:
        if isinstance(fault, tuple):
            if fault[0] not in source:
                raise KeyError(fault[0])
            broken_source = source.replace(fault[0], fault[1], 1)
            broken = yaml.safe_load(broken_source)
        else:
            fault(broken)
    except (KeyError, StopIteration, TypeError, IndexError) as error:
        failures.append(f"fault {number} ({want!r}) cannot be made on this workflow: {error!r}")
        continue
    found = problems(broken, broken_source)
    if not any(want in what for what in found):
        failures.append(f"fault {number}: no {want!r} among what the checks found: {found!r}")

for what in failures:
    print(f"FAIL: {what}", file=sys.stderr)
sys.exit(1 if failures else 0)
