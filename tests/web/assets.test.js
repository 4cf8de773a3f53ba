// The embedded asset list: exactly the files the launcher ships, with the
// images at the sizes the portal's coordinates assume, the ten fonts and
// their licences, and the assets that are shipped but never loaded.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { sourceRoot, stagedRoot } = require("./support/paths");
const { STYLESHEETS, SCRIPTS } = require("./support/layout");

const NEVER_LOADED = ["lib/scene.js", "test_next_goal.js", "test_rank_view.js", "test_reference_view.js", "test_launch_records.js"];
const FONTS = [
  "cinzel-latin-600-normal", "cinzel-latin-800-normal",
  "cormorant-garamond-latin-500-normal", "cormorant-garamond-latin-500-italic",
  "cormorant-garamond-cyrillic-500-normal", "cormorant-garamond-cyrillic-500-italic",
  "inter-latin-400-normal", "inter-latin-600-normal", "inter-cyrillic-400-normal", "inter-cyrillic-600-normal",
].map((n) => `fonts/${n}.woff2`);
const LICENCES = ["fonts/LICENSE-cinzel.txt", "fonts/LICENSE-cormorant-garamond.txt", "fonts/LICENSE-inter.txt"];
const IMAGES = {
  "art/portal-brand.ebf2e75ba397e74b.png": [390, 175],
  "art/portal-world.6ab5e2af4945018f.webp": [2048, 1280],
  "art/portal-world-1152.webp": [1152, 720],
  "art/expedition-v2.png": [1920, 1200],
  "icons/128x128.png": [128, 128],
};
const EXPECTED = [
  "index.html", ...STYLESHEETS, ...SCRIPTS, ...NEVER_LOADED, ...FONTS, ...LICENCES, ...Object.keys(IMAGES),
  "tools/verify_manifest.py",
].sort();

function files(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else out.push(path.relative(root, full).split(path.sep).join("/"));
    }
  };
  walk(root);
  return out.sort();
}

function imageSize(bytes) {
  if (bytes.subarray(1, 4).toString() === "PNG") return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  assert.equal(bytes.subarray(0, 4).toString(), "RIFF");
  assert.equal(bytes.subarray(8, 12).toString(), "WEBP");
  const chunk = bytes.subarray(12, 16).toString();
  if (chunk === "VP8 ") return [bytes.readUInt16LE(26) & 0x3fff, bytes.readUInt16LE(28) & 0x3fff];
  if (chunk === "VP8L") {
    const b = bytes.readUInt32LE(21);
    return [(b & 0x3fff) + 1, ((b >> 14) & 0x3fff) + 1];
  }
  if (chunk === "VP8X") return [1 + bytes.readUIntLE(24, 3), 1 + bytes.readUIntLE(27, 3)];
  throw new Error("unknown WebP chunk " + chunk);
}

test("the staged folder holds exactly the shipped assets (the tool's cache stays behind)", () => {
  // The window icon sits with the front end; the tool's compiled cache is not shipped.
  assert.equal(EXPECTED.length, 67);
  assert.deepEqual(files(stagedRoot()), EXPECTED);
  const extra = files(sourceRoot).filter((f) => !EXPECTED.includes(f));
  assert.ok(extra.every((f) => /(^|\/)__pycache__\/|\.pyc$/.test(f)), extra.join(", "));
});

test("images have the sizes the composition is measured on", () => {
  for (const [rel, size] of Object.entries(IMAGES)) {
    assert.deepEqual(imageSize(fs.readFileSync(path.join(sourceRoot, rel))), size, rel);
  }
});

test("fonts are woff2 files named by fonts.css, with their licences", () => {
  const css = fs.readFileSync(path.join(sourceRoot, "fonts.css"), "utf8");
  const named = [...css.matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]).sort();
  assert.deepEqual(named, [...FONTS].sort());
  for (const rel of FONTS) assert.equal(fs.readFileSync(path.join(sourceRoot, rel)).subarray(0, 4).toString(), "wOF2", rel);
  assert.equal((css.match(/font-display: swap/g) || []).length, 10);
  for (const block of css.split("@font-face").slice(1)) {
    const range = /unicode-range: ([^;]+);/.exec(block)[1];
    if (block.includes("cyrillic")) assert.equal(range, "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116");
    else assert.match(range, /^U\+0000-00FF/);
  }
  for (const rel of LICENCES) assert.match(fs.readFileSync(path.join(sourceRoot, rel), "utf8"), /SIL OPEN FONT LICENSE Version 1\.1/i, rel);
});

test("the retired scene's snow keeps its flake count and stays on the canvas", () => {
  const scene = require(path.join(sourceRoot, "lib/scene.js"));
  let seed = 1;
  const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
  let flakes = scene.populate(rand, 1200, 800);
  assert.equal(flakes.length, Math.round(1.2 * 0.8 * 140));
  for (let i = 0; i < 500; i += 1) flakes = scene.advance(flakes, 0.1, 1200, 800, rand);
  assert.equal(flakes.length, 134);
  assert.ok(flakes.every((f) => f.x >= -8 && f.x <= 1208 && f.y >= -4 && f.y <= 804));
  assert.ok(flakes.some((f) => f.ash) && flakes.some((f) => !f.ash));
});
