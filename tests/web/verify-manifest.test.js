// tools/verify_manifest.py, the developer's command-line check of a client
// folder against a checksum manifest, run on real files in a temp folder.
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { sourceRoot } = require("./support/paths");

const TOOL = path.join(sourceRoot, "tools/verify_manifest.py");
// Debian's interpreter, as the other suites use: a "python3" found on PATH may
// be a version manager's shim that takes seconds to start on a busy machine.
const PYTHON = "/usr/bin/python3";
const sha = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

function client(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-verify-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, "Data/ruRU"), { recursive: true });
  const files = { "Data/patch-a.MPQ": Buffer.from("archive a"), "Data/ruRU/patch-ruRU-b.mpq": Buffer.alloc(70000, 7) };
  for (const [rel, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, rel), bytes);
  return { dir, files };
}

function run(dir, manifest) {
  const file = path.join(dir, "..", path.basename(dir) + "-manifest.json");
  fs.writeFileSync(file, typeof manifest === "string" ? manifest : JSON.stringify(manifest));
  const result = spawnSync(PYTHON, ["-B", TOOL, dir, file], { encoding: "utf8" });
  fs.rmSync(file);
  return { code: result.status, out: result.stdout, err: result.stderr };
}

test("a matching folder passes, with paths in any case and either separator", (t) => {
  const { dir, files } = client(t);
  const result = run(dir, {
    schema: 1, build: 12340,
    files: [
      { path: "data/PATCH-A.mpq", size: files["Data/patch-a.MPQ"].length, sha256: sha(files["Data/patch-a.MPQ"]).toUpperCase() },
      ["Data\\ruRU\\patch-ruRU-b.mpq", 70000, sha(files["Data/ruRU/patch-ruRU-b.mpq"])],
    ],
  });
  assert.equal(result.code, 0, result.err);
  assert.match(result.out, /^OK\s+data\/PATCH-A\.mpq$/m);
  assert.match(result.out, /2 of 2 files match \(build 12340\)/);
});

test("missing, resized and changed files are reported", (t) => {
  const { dir, files } = client(t);
  const a = files["Data/patch-a.MPQ"];
  const result = run(dir, {
    schema: 1, build: 12340,
    files: [
      { path: "Data/patch-z.mpq", size: 1, sha256: "0".repeat(64) },
      { path: "Data/patch-a.MPQ", size: a.length + 1, sha256: sha(a) },
      { path: "Data/ruRU/patch-ruRU-b.mpq", size: 70000, sha256: sha(Buffer.from("other")) },
    ],
  });
  assert.equal(result.code, 1);
  assert.deepEqual(result.out.trim().split("\n").slice(0, 3).map((l) => l.split(/\s+/)[0]), ["MISSING", "SIZE", "HASH"]);
  assert.match(result.out, /0 of 3 files match/);
});

test("unusable input is refused with status 2", async (t) => {
  const { dir } = client(t);
  const cases = [
    ["not JSON", "{"],
    ["key given twice", '{"schema":1,"schema":1,"build":12340,"files":[]}'],
    ["missing field", { schema: 1, files: [] }],
    ["short array record", [1, 12340]],
    ["negative size", { schema: 1, build: 12340, files: [{ path: "Data/patch-a.MPQ", size: -1, sha256: "0".repeat(64) }] }],
    ["short digest", { schema: 1, build: 12340, files: [{ path: "Data/patch-a.MPQ", size: 1, sha256: "abc" }] }],
    ["path leaving the folder", { schema: 1, build: 12340, files: [{ path: "../etc/passwd", size: 1, sha256: "0".repeat(64) }] }],
    ["absolute path", { schema: 1, build: 12340, files: [{ path: "/etc/passwd", size: 1, sha256: "0".repeat(64) }] }],
    ["drive path", { schema: 1, build: 12340, files: [{ path: "C:\\x\\patch-a.mpq", size: 1, sha256: "0".repeat(64) }] }],
    ["manifest over 1 MiB", " ".repeat(1_048_577) + "{}"],
  ];
  for (const [name, manifest] of cases) {
    await t.test(name, () => {
      const result = run(dir, manifest);
      assert.equal(result.code, 2, result.out + result.err);
      assert.match(result.err, /^error: /);
    });
  }
  await t.test("no such client folder", () => assert.equal(run(path.join(dir, "nope"), { schema: 1, build: 1, files: [] }).code, 2));
});

test("a link that leads out of the client folder counts as missing", (t) => {
  const { dir } = client(t);
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-outside-"));
  t.after(() => fs.rmSync(outside, { recursive: true, force: true }));
  fs.writeFileSync(path.join(outside, "secret.mpq"), "x");
  fs.symlinkSync(path.join(outside, "secret.mpq"), path.join(dir, "Data/patch-c.mpq"));
  const result = run(dir, { schema: 1, build: 12340, files: [{ path: "Data/patch-c.mpq", size: 1, sha256: sha(Buffer.from("x")) }] });
  assert.equal(result.code, 1);
  assert.match(result.out, /^MISSING\s+Data\/patch-c\.mpq$/m);
});
