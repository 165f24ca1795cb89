// The manifest schema as ajv reads it: compiled for draft 2020-12 in strict
// mode, where any warning ajv would only log fails the check too. Then
// each line on standard input is one manifest's text as a JSON string, and
// each answer on standard output one line: the JSON list of ajv's error
// messages for it, empty when the schema takes it.
//
//   node validate.js SCHEMA
"use strict";

const fs = require("fs");
const readline = require("readline");
const Ajv2020 = require("ajv/dist/2020");

const complaints = [];
const logger = {
  log: () => {},
  warn: (...args) => complaints.push("warning: " + args.join(" ")),
  error: (...args) => complaints.push("error: " + args.join(" ")),
};

let validate;
try {
  const ajv = new Ajv2020({ strict: true, allErrors: true, logger });
  validate = ajv.compile(JSON.parse(fs.readFileSync(process.argv[2], "utf8")));
} catch (error) {
  console.error("FAIL: ajv refuses the schema in strict mode: " + error.message);
  process.exit(1);
}
if (complaints.length !== 0) {
  console.error("FAIL: ajv complains about the schema in strict mode:\n" + complaints.join("\n"));
  process.exit(1);
}

const lines = readline.createInterface({ input: process.stdin });
lines.on("line", (line) => {
  const taken = validate(JSON.parse(JSON.parse(line)));
  const errors = taken ? [] : validate.errors.map((e) => `${e.instancePath || "/"} ${e.message}`);
  process.stdout.write(JSON.stringify(errors) + "\n");
});
