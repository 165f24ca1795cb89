#!/usr/bin/python3
"""The manifest schema (schema/srcinfo.schema.json) against a real JSON Schema
validator and against pkgindex-check, which is the authority on manifests.

- The schema is itself a valid draft 2020-12 schema.
- What pkgindex-check accepts, the schema accepts: every manifest of the
  sample repository, the manifests the reader's tests take
  (tests/manifest/accepted_manifests.cpp, written out by
  write_accepted_manifests), and a manifest carrying a "$schema" key.
- What pkgindex-check refuses as a data-model fault, the schema refuses too;
  each case names the checker's exact message, so that a case cannot pass by
  failing for another reason.
- The sample repository's editor set-up names a committed copy of the
  schema by a url relative to the repository, and the copy is this schema.
- Where the schema is looser than the reader, as its description says, the
  checker refuses and the schema accepts: if that changes, the description
  has to change with it.

The validator is python3-jsonschema, or with --ajv, ajv in strict mode
through the node script given (tests/schema/ajv/validate.js), which fails on
any warning ajv gives about the schema itself: the same tables, another
validator, as editors use either kind.

    check_manifest_schema.py SCHEMA CHECKER SAMPLE_REPO ACCEPTED_WRITER [--ajv VALIDATE_JS]
"""

import json
import os
import re
import subprocess
import sys
import tempfile
from importlib.metadata import version


FIELDS = ["name", "version", "upstream", "description", "groups", "url", "license", "depends",
          "optional_depends", "_make_depends", "provides", "conflicts", "replaces", "_maintainers"]

# A well-formed manifest's values, as JSON, in field order.
BASE = ['"pkg"', '"1.2.3"', '7', '"A package"', '["games"]', '"https://example.org/pkg"', '["MIT"]',
        '["libc","libm"]', '[]', '["cmake"]', '["pkg-bin"]', '["old-pkg"]', '["older-pkg"]', '["someone"]']


def object_text(values, keys=FIELDS):
    return "{" + ",".join(f'"{k}":{v}' for k, v in zip(keys, values)) + "}"


def with_value(field, json_value):
    values = list(BASE)
    values[FIELDS.index(field)] = json_value
    return object_text(values)


def without(field):
    i = FIELDS.index(field)
    return object_text(BASE[:i] + BASE[i + 1:], FIELDS[:i] + FIELDS[i + 1:])


def array_text(values):
    return "[" + ",".join(values) + "]"


I32 = ", expected i32"
TEXT = ", expected a string"
LIST = ", expected a sequence"
RECORD = ", expected struct PackageInfo"

# Data-model faults: (what, manifest, pkgindex-check's message).
REFUSED = [(f"{f} missing", without(f), f"missing field `{f}`") for f in FIELDS] + [
    ("empty object", "{}", "missing field `name`"),
    ("a key differing from a field name by case", object_text(BASE, ["Name"] + FIELDS[1:]), "missing field `name`"),
    ("text null", with_value("version", "null"), "invalid type: null" + TEXT),
    ("upstream null", with_value("upstream", "null"), "invalid type: null" + I32),
    ("list null", with_value("groups", "null"), "invalid type: null" + LIST),
    ("text as integer", with_value("name", "5"), "invalid type: integer `5`" + TEXT),
    ("text as list", with_value("url", '["a"]'), "invalid type: sequence" + TEXT),
    ("text as boolean", with_value("description", "false"), "invalid type: boolean `false`" + TEXT),
    ("list as text", with_value("depends", '"a"'), 'invalid type: string "a"' + LIST),
    ("list as object", with_value("license", "{}"), "invalid type: map" + LIST),
    ("list item integer", with_value("_maintainers", "[1]"), "invalid type: integer `1`" + TEXT),
    ("list item null", with_value("provides", '["a",null]'), "invalid type: null" + TEXT),
    ("list item list", with_value("conflicts", "[[]]"), "invalid type: sequence" + TEXT),
    ("list item object", with_value("_make_depends", '[{"a":"b"}]'), "invalid type: map" + TEXT),
    ("upstream as text", with_value("upstream", '"5"'), 'invalid type: string "5"' + I32),
    ("upstream boolean", with_value("upstream", "true"), "invalid type: boolean `true`" + I32),
    ("upstream with a fraction", with_value("upstream", "1.5"), "invalid type: floating point `1.5`" + I32),
    ("upstream one above 32 bits", with_value("upstream", "2147483648"), "invalid value: integer `2147483648`" + I32),
    ("upstream one below 32 bits", with_value("upstream", "-2147483649"),
     "invalid value: integer `-2147483649`" + I32),
    ("upstream beyond 64 bits", with_value("upstream", "18446744073709551616"),
     "invalid type: floating point `1.8446744073709552e19`" + I32),
    ("array form with 13 values", array_text(BASE[:13]),
     "invalid length 13, expected struct PackageInfo with 14 elements"),
    ("array form with 15 values", array_text(BASE + ['"15th"']), "trailing characters"),
    ("empty array", "[]", "invalid length 0, expected struct PackageInfo with 14 elements"),
    ("array form with upstream as text", array_text(BASE[:2] + ['"7"'] + BASE[3:]), 'invalid type: string "7"' + I32),
    ("array form with a list item integer", array_text(BASE[:4] + ["[3]"] + BASE[5:]), "invalid type: integer `3`" + TEXT),
    ("document null", "null", "invalid type: null" + RECORD),
    ("document a text", '"pkg"', 'invalid type: string "pkg"' + RECORD),
    ("document a number", "5", "invalid type: integer `5`" + RECORD),
]

# What the reader refuses and a schema cannot tell apart from what it takes.
LOOSER = [
    ("upstream 1.0", with_value("upstream", "1.0"), "invalid type: floating point `1.0`" + I32),
    ("upstream 1e3", with_value("upstream", "1e3"), "invalid type: floating point `1000.0`" + I32),
    ("upstream -0", with_value("upstream", "-0"), "invalid type: floating point `-0.0`" + I32),
    ("a field given twice", object_text(BASE + ['"again"'], FIELDS + ["name"]), "duplicate field `name`"),
    ("a lone surrogate escape", with_value("name", '"\\udc00"'), "lone leading surrogate in hex escape"),
]

# What an editor adds: a "$schema" key, which the reader skips like any extra key.
EDITOR = [
    ('"$schema" key', '{"$schema":"file:///usr/share/pkgindex/srcinfo.schema.json",' + object_text(BASE)[1:]),
]


def load_json(text):
    def refuse(constant):
        raise ValueError(f"{constant} is not JSON")
    return json.loads(text, parse_constant=refuse)


class JsonschemaValidator:
    """python3-jsonschema's draft 2020-12 validator."""

    def __init__(self, schema):
        try:
            import jsonschema  # pylint: disable=import-outside-toplevel
        except ImportError:
            sys.exit("FAIL: the JSON Schema validator is missing for " + sys.executable
                     + ": install python3-jsonschema (scripts/bootstrap does, as root)")
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.name = f"jsonschema {version('jsonschema')}"

    def errors(self, text):
        return [e.message for e in self.validator.iter_errors(load_json(text))]

    def close(self):
        pass


class AjvValidator:
    """ajv in strict mode, one node process answering a line per manifest."""

    def __init__(self, schema_path, script):
        modules = os.path.join(os.path.dirname(script), "node_modules", "ajv")
        if not os.path.isdir(modules):
            sys.exit(f"FAIL: ajv is not installed in {os.path.dirname(script)}: run scripts/bootstrap, which runs "
                     "npm ci there")
        self.process = subprocess.Popen(["node", script, schema_path], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, encoding="utf-8")
        self.name = "ajv, strict mode"

    def errors(self, text):
        self.process.stdin.write(json.dumps(text) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit("FAIL: ajv gave no answer (see its message above)")
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def editor_setup_faults(repo, schema_path):
    """What is wrong with the editor set-up committed in `repo`."""
    settings_path = os.path.join(repo, ".vscode", "settings.json")
    try:
        with open(settings_path, encoding="utf-8") as f:
            settings = load_json(f.read())
    except (OSError, ValueError) as error:
        return [f"{settings_path}: {error}"]
    faults = []
    if settings.get("files.associations", {}).get("*.SRCINFO") != "json":
        faults.append(f"{settings_path}: *.SRCINFO is not associated with json")
    urls = [s.get("url") for s in settings.get("json.schemas", []) if "*.SRCINFO" in s.get("fileMatch", [])]
    if len(urls) != 1 or not str(urls[0]).startswith("./"):
        return faults + [f"{settings_path}: no one url relative to the repository for *.SRCINFO: {urls}"]
    copy = os.path.join(repo, urls[0])
    with open(schema_path, "rb") as f:
        schema = f.read()
    try:
        with open(copy, "rb") as f:
            if f.read() != schema:
                faults.append(f"{copy} differs from {schema_path}: copy the schema again")
    except OSError as error:
        faults.append(f"{settings_path} names {urls[0]}, which cannot be read: {error}")
    return faults


def main():
    schema_path, checker, sample_repo, accepted_writer = sys.argv[1:5]
    with open(schema_path, encoding="utf-8") as f:
        schema = load_json(f.read())
    if schema.get("$schema") != "https://json-schema.org/draft/2020-12/schema":
        sys.exit(f"FAIL: {schema_path} does not declare draft 2020-12")
    if sys.argv[5:6] == ["--ajv"]:
        validator = AjvValidator(schema_path, sys.argv[6])
    else:
        validator = JsonschemaValidator(schema)
    failures = []

    def schema_errors(text):
        return validator.errors(text)

    def check(path):
        """pkgindex-check on one manifest file: (exit status, error messages).

        A file given alone is checked where pkgindex would read it, below
        packages/ of the current folder: the check runs in the folder that
        holds the nearest packages/ above the file."""
        repo = os.path.dirname(path)
        while os.path.basename(repo) != "packages" and os.path.dirname(repo) != repo:
            repo = os.path.dirname(repo)
        repo = os.path.dirname(repo)
        run = subprocess.run([checker, "--format=json", os.path.relpath(path, repo)], cwd=repo, capture_output=True,
                             check=False)
        if run.returncode not in (0, 1):
            failures.append(f"{path}: pkgindex-check exited {run.returncode}: {run.stderr.decode(errors='replace')}")
            return run.returncode, []
        problems = json.loads(run.stdout)["problems"]
        return run.returncode, [p["message"] for p in problems if p["severity"] == "error"]

    def expect_taken(what, path):
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
        status, errors = check(path)
        if status != 0 or errors:
            failures.append(f"{what}: pkgindex-check refused it: {errors}")
        found = schema_errors(text)
        if found:
            failures.append(f"{what}: the schema refused it: {found}")

    failures += editor_setup_faults(sample_repo, schema_path)

    with tempfile.TemporaryDirectory() as top:
        scratch = os.path.join(top, "packages")
        os.mkdir(scratch)

        def write(what, text):
            path = os.path.join(scratch, re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-") + ".SRCINFO")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            return path

        # The sample repository's manifests, as the walk selects them: not
        # in a hidden folder, not hidden, named *.SRCINFO.
        samples = []
        for folder, subfolders, files in os.walk(os.path.join(sample_repo, "packages")):
            subfolders[:] = [d for d in subfolders if not d.startswith(".")]
            samples += [os.path.join(folder, n) for n in files if n.endswith(".SRCINFO") and not n.startswith(".")]
        if not samples:
            failures.append(f"no manifest found below {sample_repo}/packages")
        for path in sorted(samples):
            expect_taken(os.path.relpath(path, sample_repo), path)

        accepted = os.path.join(scratch, "accepted")
        os.mkdir(accepted)
        subprocess.run([accepted_writer, accepted], check=True)
        names = sorted(os.listdir(accepted))
        if not names:
            failures.append(f"{accepted_writer} wrote no manifest")
        for name in names:
            expect_taken(f"accepted manifest {name}", os.path.join(accepted, name))

        for what, text in EDITOR:
            expect_taken(what, write(what, text))

        for table, schema_refuses in ((REFUSED, True), (LOOSER, False)):
            for what, text, message in table:
                status, errors = check(write(what, text))
                if status != 1 or errors != [message]:
                    failures.append(f"{what}: pkgindex-check said {errors} (status {status}), expected [{message!r}]")
                found = schema_errors(text)
                if schema_refuses and not found:
                    failures.append(f"{what}: the schema took it")
                if not schema_refuses and found:
                    failures.append(f"{what}: the schema refused it, so its description's list of what it "
                                    f"cannot check is out of date: {found}")

    validator.close()
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        return 1
    print(f"manifest schema: ok ({validator.name}, draft 2020-12)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
