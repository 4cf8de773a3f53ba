"use strict";
// The client checksum list: path safety, validation and the verdict.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { sourceRoot } = require("./support/paths");
const { safePath, validate, verify } = require(path.join(sourceRoot, "lib/manifest.js"));

const A = "a".repeat(64);
const B = "b".repeat(64);
const list = (files, extra = {}) => ({ schema: 1, build: 12340, files, ...extra });

test("safePath", () => {
  const cases = [
    ["Wow.exe", true],
    ["Data/ruRU/patch-ruRU.MPQ", true],
    ["Data\\common.MPQ", true],
    ["x".repeat(260), true],
    ["x".repeat(261), false],
    ["", false],
    ["/etc/passwd", false],
    ["\\Windows", false],
    ["C:Wow.exe", false],
    ["c:/Wow.exe", false],
    ["Data/../Wow.exe", false],
    ["Data\\..\\Wow.exe", false],
    ["./Wow.exe", false],
    ["Data//common.MPQ", false],
    ["Data/", false],
    ["Wow\0.exe", false],
    [12, false],
    [null, false],
  ];
  for (const [p, ok] of cases) assert.equal(safePath(p), ok, JSON.stringify(p));
});

test("validate", () => {
  const cases = [
    [list([{ path: "Wow.exe", size: 0, sha256: A }]), []],
    [{ schema: 2, build: "x", files: 3 }, ["unsupported manifest schema"]],
    [null, ["unsupported manifest schema"]],
    [list(null, { build: 1.5 }), ["manifest build missing", "manifest files missing"]],
    [list([{ path: "Wow.exe", size: 1, sha256: A }], { build: undefined }), ["manifest build missing"]],
    [list([{ path: "Wow.exe", size: 1, sha256: A, mode: 1 }, "Wow.exe", [1]]), ["unexpected fields", "unexpected fields", "unexpected fields"]],
    [list([{ path: "Data/../Wow.exe", size: 1, sha256: A }]), ["unsafe path Data/../Wow.exe"]],
    [list([{ path: "Data/A.MPQ", size: 1, sha256: A }, { path: "data\\a.mpq", size: 1, sha256: A }]), ["duplicate path data\\a.mpq"]],
    [list([{ path: "Wow.exe", size: -1, sha256: A }, { path: "x", size: 1.5, sha256: A }, { path: "y", size: "1", sha256: A }]), ["bad size Wow.exe", "bad size x", "bad size y"]],
    [list([{ path: "Wow.exe", size: 1, sha256: A.toUpperCase() }, { path: "x", size: 1, sha256: A.slice(1) }]), ["bad sha256 Wow.exe", "bad sha256 x"]],
  ];
  for (const [manifest, problems] of cases) assert.deepEqual(validate(manifest), problems, JSON.stringify(manifest));
});

test("verify", () => {
  const manifest = list([
    { path: "Wow.exe", size: 10, sha256: A },
    { path: "Data\\common.MPQ", size: 20, sha256: B },
    { path: "Data/patch.MPQ", size: 30, sha256: B },
  ]);
  const intact = { "wow.exe": { size: 10, sha256: A }, "data/common.mpq": { size: 20, sha256: B }, "Data/patch.MPQ": { size: 30, sha256: B } };
  const cases = [
    ["every file in place (paths compared without case and slash direction)", [manifest, { build: 12340, files: intact }], "ok", []],
    ["files beyond the list are not reported", [manifest, { build: 12340, files: { ...intact, "extra.txt": { size: 1, sha256: A } } }], "ok", []],
    ["other size wins over other digest; absent files are missing", [manifest, { build: 12340, files: { "Wow.exe": { size: 11, sha256: B }, "Data/common.MPQ": { size: 20, sha256: A } } }],
      "mismatch", ["size mismatch Wow.exe", "hash mismatch Data\\common.MPQ", "missing Data/patch.MPQ"]],
    ["the observed build differs from the list's", [manifest, { build: 12339, files: intact }], "wrong-build", ["expected build 12340, found 12339"]],
    ["an expected build given by the caller wins", [manifest, { build: 12340, files: intact }, 8606], "wrong-build", ["expected build 8606, found 12340"]],
    ["an invalid list", [list([{ path: "../Wow.exe", size: 1, sha256: A }]), { build: 12340, files: intact }], "invalid-manifest", ["unsafe path ../Wow.exe"]],
    // A file the check could not read is named with why, in place of "missing",
    // and was not compared: alone it is no difference, and no "ok" either.
    ["a file that could not be read, and nothing else", [manifest, { build: 12340, files: { "wow.exe": intact["wow.exe"], "Data/patch.MPQ": intact["Data/patch.MPQ"] }, unreadable: { "data/common.mpq": "no_rights" } }],
      "unreadable", ["no read rights Data\\common.MPQ"]],
    ["files that could not be read beside files that differ", [manifest, { build: 12340, files: { "Wow.exe": { size: 10, sha256: B } }, unreadable: { "Data\\common.MPQ": "read_error", "Data/patch.MPQ": "no_rights" } }],
      "mismatch", ["hash mismatch Wow.exe", "read error Data\\common.MPQ", "no read rights Data/patch.MPQ"]],
    ["a reason the page does not know is a read error", [manifest, { build: 12340, files: intact, unreadable: { "Wow.exe": "toString" } }], "ok", []],
    ["an unknown reason for a file not found", [manifest, { build: 12340, files: { "wow.exe": intact["wow.exe"], "Data/patch.MPQ": intact["Data/patch.MPQ"] }, unreadable: { "Data/common.MPQ": "toString" } }],
      "unreadable", ["read error Data\\common.MPQ"]],
  ];
  for (const [name, args, status, problems] of cases) {
    const verdict = verify(...args);
    assert.deepEqual(verdict, { ok: status === "ok", status, problems }, name);
  }
});

test("describe puts a verdict in the player's words", () => {
  const { describe } = require(path.join(sourceRoot, "lib/manifest.js"));
  const cases = [
    [{ status: "ok", problems: [] }, "все файлы на месте"],
    [{ status: "wrong-build", problems: ["expected build 12340, found 12339"] }, "другая версия игры — нужна сборка 12340, найдена 12339"],
    [{ status: "mismatch", problems: ["missing Wow.exe", "size mismatch Data/a.MPQ", "hash mismatch Data/b.MPQ", "missing Data/c.MPQ"] },
      "есть отличия — нет файла Wow.exe; другой размер: Data/a.MPQ; изменён: Data/b.MPQ"],
    [{ status: "invalid-manifest", problems: ["unsafe path ../Wow.exe"] }, "файл списка повреждён"],
    [{ status: "unreadable", problems: ["no read rights Data/a.MPQ", "read error Data/b.MPQ"] },
      "не удалось сравнить — нет прав на чтение: Data/a.MPQ; не удалось прочитать: Data/b.MPQ"],
    [{ status: "mismatch", problems: ["no read rights Data/a.MPQ", "missing Wow.exe"] }, "есть отличия — нет прав на чтение: Data/a.MPQ; нет файла Wow.exe"],
    [{ status: "toString", problems: [] }, "не удалось сравнить"],
  ];
  for (const [verdict, expected] of cases) assert.equal(describe(verdict), expected, verdict.status);
});
