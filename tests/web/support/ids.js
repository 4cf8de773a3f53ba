// Every element id the markup and the scripts refer to, so tests can check
// that each exists in the page (sprite symbols included).
const fs = require("node:fs");
const path = require("node:path");

const ID_ATTRIBUTES = ["aria-labelledby", "aria-controls", "aria-describedby", "aria-owns", "for", "list", "form"];

function idsReferencedByMarkup(document) {
  const refs = new Set();
  for (const node of document.querySelectorAll("*")) {
    for (const name of ID_ATTRIBUTES) {
      const value = node.getAttribute(name);
      if (value) for (const id of value.split(/\s+/).filter(Boolean)) refs.add(id);
    }
    for (const name of ["href", "xlink:href"]) {
      const value = node.getAttribute(name);
      if (value && value.startsWith("#") && value.length > 1) refs.add(value.slice(1));
    }
    for (const name of ["fill", "stroke", "clip-path", "mask", "filter"]) {
      const match = /^url\(#([^)]+)\)$/.exec(node.getAttribute(name) || "");
      if (match) refs.add(match[1]);
    }
  }
  return refs;
}

// Literal ids in the scripts: $("x"), getElementById("x"), icon("x"),
// querySelector("#x"), and "#x" hrefs.
const SCRIPT_PATTERNS = [
  /\$\(\s*["']([A-Za-z][\w-]*)["']\s*\)/g,
  /getElementById\(\s*["']([A-Za-z][\w-]*)["']\s*\)/g,
  /\bicon\(\s*["']([A-Za-z][\w-]*)["']/g,
  /querySelector(?:All)?\(\s*["']#([A-Za-z][\w-]*)["']\s*\)/g,
  /href:\s*["']#([A-Za-z][\w-]*)["']/g,
];

function idsReferencedByScripts(root, scripts) {
  const refs = new Map();
  for (const src of scripts) {
    const text = fs.readFileSync(path.join(root, src), "utf8");
    for (const pattern of SCRIPT_PATTERNS) {
      for (const match of text.matchAll(pattern)) refs.set(match[1], src);
    }
  }
  return refs;
}

module.exports = { idsReferencedByMarkup, idsReferencedByScripts };
