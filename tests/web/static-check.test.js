// What the page's policy demands of the front end's own files: no inline
// script or style, no event-handler attributes, no markup built from strings,
// no address but the product origin, the loopback test API and (in the
// policy) the shell's IPC origins; the product origin appears only as the
// build token in the sources and fully substituted in the staged copy.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { sourceRoot, stagedRoot, stagedOrigin } = require("./support/paths");

const TOKEN = "@ORVANE_PRODUCT_ORIGIN@";
const LOOPBACK = "http://127.0.0.1:8787";
const IPC_ORIGINS = ["orvane-ipc:", "http://ipc.localhost"];

function filesUnder(root, ext) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith(ext)) out.push(path.relative(root, full));
    }
  };
  walk(root);
  return out.sort();
}

const read = (root, rel) => fs.readFileSync(path.join(root, rel), "utf8");
const URL_PATTERN = /\b[a-z][a-z0-9+.-]*:\/\/[^\s"'`<>);]*/gi;

// Addresses in a text, after the allowed product-origin form is taken out.
function foreignUrls(text, origin) {
  return (text.split(origin).join(" ").match(URL_PATTERN) || []).filter((u) => u !== LOOPBACK && !u.startsWith(LOOPBACK + "/"));
}

for (const [label, root, origin] of [["sources", sourceRoot, TOKEN], ["staged copy", null, null]]) {
  test(`index.html has no inline script or style and no handler attribute (${label})`, () => {
    const base = root || stagedRoot();
    const html = read(base, "index.html");
    const doc = new JSDOM(html).window.document;
    for (const script of doc.querySelectorAll("script")) {
      assert.ok(script.getAttribute("src"), "script without src");
      assert.equal(script.textContent, "", script.getAttribute("src"));
    }
    assert.equal(doc.querySelectorAll("style").length, 0);
    const offenders = [];
    for (const node of doc.querySelectorAll("*")) {
      for (const attr of node.attributes) {
        if (/^on/i.test(attr.name) || attr.name === "style") offenders.push(`${node.localName}[${attr.name}]`);
        if (/^\s*javascript:/i.test(attr.value)) offenders.push(`${node.localName}[${attr.name}=javascript:]`);
      }
    }
    assert.deepEqual(offenders, []);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
    for (const link of doc.querySelectorAll("link")) {
      const local = link.rel === "preload" ? /^fonts\/[a-z0-9-]+\.woff2$/ : /^[a-z-]+\.css$/;
      assert.match(link.getAttribute("href"), local);
    }
  });

  test(`index.html and the scripts name no other address (${label})`, () => {
    const base = root || stagedRoot();
    const productOrigin = origin || stagedOrigin(base);
    const html = read(base, "index.html");
    const policy = /http-equiv="Content-Security-Policy" content="([^"]+)"/.exec(html)[1];
    let policyRest = policy;
    for (const ipc of IPC_ORIGINS) policyRest = policyRest.replace(" " + ipc, " ");
    assert.deepEqual(foreignUrls(policyRest, productOrigin), []);
    assert.ok(policy.includes(`connect-src ${IPC_ORIGINS.join(" ")} ${productOrigin} ${LOOPBACK};`));
    const found = {};
    const withoutPolicy = html.replace(policy, "");
    found["index.html"] = foreignUrls(withoutPolicy, productOrigin);
    for (const rel of filesUnder(base, ".js")) found[rel] = foreignUrls(read(base, rel), productOrigin);
    for (const [file, urls] of Object.entries(found)) assert.deepEqual(urls, [], file);
  });
}

test("the scripts build the page from nodes and text only", () => {
  const forbidden = [
    [/\.innerHTML\s*=|\.outerHTML\s*=/, "markup assignment"],
    [/insertAdjacentHTML|document\.write|createContextualFragment|DOMParser/, "markup parsing"],
    [/\beval\s*\(|new\s+Function\s*\(/, "code from text"],
    [/setAttribute\(\s*["'](style|on[a-z]+)["']/i, "inline style or handler"],
    [/\.style\.cssText|\.on[a-z]+\s*=\s*(function|\()/, "inline style or handler property"],
    [/localStorage|sessionStorage|indexedDB|document\.cookie/, "browser storage"],
  ];
  const offenders = [];
  for (const rel of filesUnder(sourceRoot, ".js")) {
    const text = read(sourceRoot, rel);
    for (const [pattern, what] of forbidden) if (pattern.test(text)) offenders.push(`${rel}: ${what}`);
  }
  assert.deepEqual(offenders, []);
});

test("stylesheets load nothing from outside", () => {
  for (const rel of filesUnder(sourceRoot, ".css")) {
    const text = read(sourceRoot, rel);
    assert.doesNotMatch(text, /@import/, rel);
    for (const [, raw] of text.matchAll(/url\(\s*([^)]*?)\s*\)/g)) {
      const target = raw.replace(/^["']|["']$/g, "");
      assert.ok(target.startsWith("data:") || /^(fonts|art)\/[\w.-]+$/.test(target), `${rel}: ${target}`);
    }
  }
});

test("the origin token is filled in everywhere in the staged copy", () => {
  const staged = stagedRoot();
  const origin = stagedOrigin(staged);
  assert.match(origin, /^https:\/\/[A-Za-z0-9.-]+(:\d+)?$/);
  let tokens = 0;
  for (const rel of [...filesUnder(sourceRoot, ".html"), ...filesUnder(sourceRoot, ".js"), ...filesUnder(sourceRoot, ".css")]) {
    const source = read(sourceRoot, rel);
    const copy = read(staged, rel);
    tokens += source.split(TOKEN).length - 1;
    assert.equal(copy, source.split(TOKEN).join(origin), rel);
    assert.ok(!copy.includes(TOKEN), rel);
  }
  assert.ok(tokens > 0);
  assert.ok(!fs.existsSync(path.join(staged, "tools/__pycache__")));
});
