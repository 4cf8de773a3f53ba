#!/usr/bin/env node
// Copies the launcher's ten web fonts and their licences from the pinned
// @fontsource packages (package-lock.json) into web/launcher-ui/fonts/.
//   npm ci && node tools/web/copy-fonts.js
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const out = path.join(root, "web/launcher-ui/fonts");

const FACES = [
  ["inter", ["latin", "cyrillic"], ["400-normal", "600-normal"]],
  ["cormorant-garamond", ["latin", "cyrillic"], ["500-normal", "500-italic"]],
  ["cinzel", ["latin"], ["600-normal", "800-normal"]],
];

fs.mkdirSync(out, { recursive: true });
for (const [family, subsets, styles] of FACES) {
  const pkg = path.join(root, "node_modules/@fontsource", family);
  const { version } = JSON.parse(fs.readFileSync(path.join(pkg, "package.json"), "utf8"));
  for (const subset of subsets) {
    for (const style of styles) {
      const name = `${family}-${subset}-${style}.woff2`;
      fs.copyFileSync(path.join(pkg, "files", name), path.join(out, name));
    }
  }
  fs.copyFileSync(path.join(pkg, "LICENSE"), path.join(out, `LICENSE-${family}.txt`));
  console.log(`@fontsource/${family} ${version}`);
}
