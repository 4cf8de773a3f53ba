// Loads the page into jsdom the way the window does: the markup first, then the
// bridge (when given, as the shell injects it at document start), then every
// classic script in page order, each in the page's own global scope.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { JSDOM, VirtualConsole } = require("jsdom");
const { installFakeBridge } = require("./fake-bridge");
const { stagedRoot } = require("./paths");

function pageScripts(document) {
  return [...document.querySelectorAll("script[src]")].map((s) => s.getAttribute("src"));
}

// options: root (default: the staged copy), bridge (false | options for the
// fake bridge), query ("?preview=1"), scripts (false: markup only; or a
// predicate on the script path), beforeScripts(window), clock ("node": the
// page reads node's Date, so t.mock.timers moves the page's clock too; its
// timers already run on node's).
function loadPage(options = {}) {
  const root = options.root || stagedRoot();
  const html = fs.readFileSync(path.join(root, "index.html"), "utf8");
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (e) => errors.push(e));
  const dom = new JSDOM(html, {
    url: "http://127.0.0.1:8787/index.html" + (options.query || ""),
    runScripts: "outside-only",
    pretendToBeVisual: true,
    virtualConsole,
  });
  const { window } = dom;
  const fake = options.bridge ? installFakeBridge(window, options.bridge === true ? {} : options.bridge) : null;
  if (options.clock === "node") window.Date = globalThis.Date;
  if (options.beforeScripts) options.beforeScripts(window);

  const wanted = options.scripts === undefined ? () => true : options.scripts === false ? () => false : options.scripts;
  const context = dom.getInternalVMContext();
  const ran = [];
  for (const src of pageScripts(window.document)) {
    if (!wanted(src)) continue;
    const file = path.join(root, src);
    new vm.Script(fs.readFileSync(file, "utf8"), { filename: file }).runInContext(context);
    ran.push(src);
  }
  // A scripted answer the product would never give fails the test that scripted it.
  const close = () => {
    window.close();
    if (fake && fake.misfits.length) throw new Error("scripted answers outside the command contract: " + fake.misfits.join(" | "));
  };
  return { dom, window, document: window.document, fake, errors, ran, close };
}

module.exports = { loadPage, pageScripts };

// Runs one classic script in a jsdom window's global scope.
function runScript(dom, file) {
  new vm.Script(fs.readFileSync(file, "utf8"), { filename: file }).runInContext(dom.getInternalVMContext());
}
module.exports.runScript = runScript;
