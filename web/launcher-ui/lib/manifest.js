// The client checksum list: a list of paths, sizes and SHA-256 digests that a
// client folder is compared with (the native side hashes, this module judges).
// Pure functions; the list never carries file contents, and files that the
// client has beyond the list are not reported.
(function (root, factory) {
  const manifest = factory();
  if (typeof module === "object" && module && module.exports) module.exports = manifest;
  else root.OrvaneManifest = manifest;
})(typeof window !== "undefined" ? window : globalThis, function () {
  "use strict";

  const FILE_KEYS = ["path", "size", "sha256"];
  const DIGEST = /^[0-9a-f]{64}$/;
  const DRIVE = /^[A-Za-z]:/;

  const isWhole = (n) => typeof n === "number" && Number.isInteger(n);
  const isPlainObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

  // A relative path that stays inside the client folder: no root, no drive,
  // no NUL, no empty, "." or ".." part.
  function safePath(path) {
    if (typeof path !== "string" || path.length < 1 || path.length > 260) return false;
    if (path[0] === "/" || path[0] === "\\" || DRIVE.test(path) || path.includes("\0")) return false;
    return path.split(/[\\/]/).every((part) => part !== "" && part !== "." && part !== "..");
  }

  const normalise = (path) => path.replace(/\\/g, "/").toLowerCase();

  function validate(manifest) {
    const m = isPlainObject(manifest) ? manifest : {};
    if (m.schema !== 1) return ["unsupported manifest schema"];
    const problems = [];
    if (!isWhole(m.build)) problems.push("manifest build missing");
    if (!Array.isArray(m.files)) {
      problems.push("manifest files missing");
      return problems;
    }
    const seen = new Set();
    for (const file of m.files) {
      if (!isPlainObject(file) || Object.keys(file).some((k) => !FILE_KEYS.includes(k))) {
        problems.push("unexpected fields");
        continue;
      }
      const path = file.path;
      if (!safePath(path)) {
        problems.push("unsafe path " + path);
        continue;
      }
      const key = normalise(path);
      if (seen.has(key)) problems.push("duplicate path " + path);
      seen.add(key);
      if (!isWhole(file.size) || file.size < 0) problems.push("bad size " + path);
      if (typeof file.sha256 !== "string" || !DIGEST.test(file.sha256)) problems.push("bad sha256 " + path);
    }
    return problems;
  }

  const verdict = (status, problems) => ({ ok: status === "ok", status, problems });

  // Why hash_install could not read a listed file.
  const UNREADABLE = Object.freeze({ no_rights: "no read rights ", read_error: "read error " });

  const byPath = (table) => {
    const found = new Map();
    if (isPlainObject(table)) for (const path of Object.keys(table)) found.set(normalise(path), table[path]);
    return found;
  };

  // observed: { build, files: { path: { size, sha256 } }, unreadable: { path: why } }
  // from hash_install. A file that could not be read is neither missing nor
  // compared: a list with no other difference is "unreadable", not "ok".
  function verify(manifest, observed, expectedBuild) {
    const invalid = validate(manifest);
    if (invalid.length) return verdict("invalid-manifest", invalid);
    const seen = isPlainObject(observed) ? observed : {};
    const build = expectedBuild === undefined || expectedBuild === null ? manifest.build : expectedBuild;
    if (seen.build !== build) return verdict("wrong-build", ["expected build " + build + ", found " + seen.build]);

    const files = byPath(seen.files);
    const unread = byPath(seen.unreadable);
    const problems = [];
    let differs = false;
    for (const file of manifest.files) {
      const key = normalise(file.path);
      const found = files.get(key);
      let problem = "";
      let compared = true;
      if (!isPlainObject(found) && unread.has(key)) {
        const why = unread.get(key);
        problem = Object.prototype.hasOwnProperty.call(UNREADABLE, why) ? UNREADABLE[why] : UNREADABLE.read_error;
        compared = false;
      } else if (!isPlainObject(found)) problem = "missing ";
      else if (found.size !== file.size) problem = "size mismatch ";
      else if (found.sha256 !== file.sha256) problem = "hash mismatch ";
      if (!problem) continue;
      differs = differs || compared;
      problems.push(problem + file.path);
    }
    if (differs) return verdict("mismatch", problems);
    return verdict(problems.length ? "unreadable" : "ok", problems);
  }

  const VERDICT_WORDS = Object.freeze({
    ok: "все файлы на месте",
    mismatch: "есть отличия",
    "wrong-build": "другая версия игры",
    "invalid-manifest": "файл списка повреждён",
  });
  const PROBLEM_WORDS = [
    ["missing ", "нет файла "], ["size mismatch ", "другой размер: "], ["hash mismatch ", "изменён: "],
    ["no read rights ", "нет прав на чтение: "], ["read error ", "не удалось прочитать: "],
  ];

  function problemText(problem) {
    const build = /^expected build (.*), found (.*)$/.exec(problem);
    if (build) return "нужна сборка " + build[1] + ", найдена " + build[2];
    const word = PROBLEM_WORDS.find(([from]) => problem.startsWith(from));
    return word ? word[1] + problem.slice(word[0].length) : problem;
  }

  // A verdict in the player's words: what was found and the first three
  // differences (a broken list's own problems are not the player's).
  function describe(result) {
    const word = Object.prototype.hasOwnProperty.call(VERDICT_WORDS, result.status) ? VERDICT_WORDS[result.status] : "не удалось сравнить";
    const problems = result.status === "invalid-manifest" ? [] : result.problems.slice(0, 3).map(problemText);
    return word + (problems.length ? " — " + problems.join("; ") : "");
  }

  return Object.freeze({ safePath, validate, verify, describe });
});
