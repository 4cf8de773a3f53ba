// Debian's chromium driven by playwright-core, and the fake product site
// serving the staged page on a free loopback port.
const fs = require("node:fs");
const test = require("node:test");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { createSite } = require("../../../tools/fake-site/server.js");
const { stagedRoot, repoRoot, productCommands, productContract } = require("../../web/support/paths");
const { fakeBridgeSource } = require("../../web/support/fake-bridge");
const { patientApiSource, PATIENT_API_TIMEOUT_MS } = require("../../web/support/patient-api");

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const ARGS = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
];
const WAIT_LIMIT_MS = 120_000;
const artifactsDir = process.env.ORVANE_ARTIFACTS || path.join(repoRoot, "tests/artifacts");

async function startSite(t) {
  const site = createSite({ root: stagedRoot() });
  await site.listen();
  t.after(() => site.close());
  return site;
}

// One browser per test file (playwright gives it a fresh temporary profile),
// and a fresh isolated context per test.
let browser = null;
test.after(() => browser && browser.close());
async function sharedBrowser() {
  if (!browser) browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
  return browser;
}

// zoom: the page zoom of the window, as the browser applies it: the window's
// size stays, the page sees zoom times fewer CSS pixels at zoom times the density.
// productApiDeadline: the page keeps the product's 15 s per API request, for a
// test of that deadline; other pages wait for the fake site as the test waits.
async function openBrowser(t, { viewport = { width: 1180, height: 720 }, zoom = 1, javaScriptEnabled = true, reducedMotion, productApiDeadline = false } = {}) {
  const context = await (await sharedBrowser()).newContext({
    viewport: { width: Math.round(viewport.width / zoom), height: Math.round(viewport.height / zoom) },
    javaScriptEnabled, reducedMotion, deviceScaleFactor: zoom, locale: "ru-RU", timezoneId: "UTC",
  });
  t.after(() => context.close());
  // Waits are conditions: a generous limit costs a passing test nothing, and
  // a machine busy with other suites can take far longer than playwright's
  // 30 s default to load the page.
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  if (!productApiDeadline) {
    await context.addInitScript(({ source, ms }) => { (0, eval)("(" + source + ")")(window, ms); }, { source: patientApiSource, ms: PATIENT_API_TIMEOUT_MS });
  }
  const page = await context.newPage();
  const seen = { requests: [], failed: [], console: [], errors: [] };
  page.on("request", (r) => seen.requests.push(r.url()));
  page.on("requestfailed", (r) => seen.failed.push(r.url()));
  page.on("console", (m) => seen.console.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  return { context, page, seen };
}

// The page's clock, installed paused at `time`. An installed clock runs until
// the pause lands, and a pause in its past is refused; installed an hour
// before the pause, it stays behind it however slow the machine (ctest ends
// a browser file sooner).
async function installPausedClock(page, time) {
  const at = new Date(time).getTime();
  await page.clock.install({ time: at - 3_600_000 });
  await page.clock.pauseAt(at);
}

// Pauses a running page's clock `ahead` ms past the page's own time. A
// refused pause (the clock passed that time before the call landed) has
// already stopped the clock, so the second try always lands.
async function pauseRunningClock(page, ahead) {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      return await page.clock.pauseAt(now + ahead);
    } catch (e) {
      if (!/fast-forward to the past/.test(String(e && e.message))) throw e;
    }
  }
}

// Records policy violations from document start (before the page's scripts).
const recordViolations = (page) => page.addInitScript(() => {
  window.__cspViolations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
});

// The fake bridge, injected as the shell injects the real one; it answers
// only the commands the product registers.
const injectBridge = (page, options = {}) => page.addInitScript(
  ({ source, options: o }) => { (0, eval)(source + "\ninstallFakeBridge(window, " + JSON.stringify(o) + ");"); },
  { source: fakeBridgeSource, options: { commands: productCommands(), contract: productContract(), ...options } },
);

// The fake bridge, with its product-API fetch done outside the page as the
// native shell does it (so neither the page's policy nor CORS applies),
// against the fake site.
async function injectBridgeWithSite(page, site, origin, options = {}) {
  await page.exposeBinding("__orvaneNativeFetch", async (_source, url, init) => {
    const res = await fetch(site.url + url.slice(origin.length), init);
    return { status: res.status, body: await res.text() };
  });
  await injectBridge(page, { productOrigin: origin, unscripted: "null", ...options });
  await page.addInitScript((scope) => {
    const bridge = window.__ORVANE_BRIDGE__;
    const scoped = bridge.fetch;
    bridge.fetch = (url, init = {}) => {
      if (!String(url).startsWith(scope)) return scoped(url, init);
      window.__ORVANE_FAKE__.fetchCalls.push(String(url));
      return window.__orvaneNativeFetch(String(url), { method: init.method, headers: init.headers, body: init.body })
        .then((r) => new Response([204, 205, 304].includes(r.status) ? null : r.body, { status: r.status }));
    };
  }, origin + "/api/v1/");
}

// axe-core (npm, pinned in the lockfile), served from the page's own origin
// so that the page's policy lets it run like any of the page's scripts.
const AXE_PATH = "/__test/axe.min.js";
async function serveAxe(page, site) {
  await page.route(site.url + AXE_PATH, (route) => route.fulfill({ path: require.resolve("axe-core/axe.min.js"), contentType: "text/javascript" }));
}

// The WCAG 2.1 A and AA violations axe finds in the page as it stands:
// [rule, target] pairs.
async function axeViolations(page, site) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.addScriptTag({ url: site.url + AXE_PATH });
  const result = await page.evaluate(() => window.axe.run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"] },
  }));
  return result.violations.flatMap((v) => v.nodes.map((n) => [v.id, n.target.join(" ")]));
}

function saveArtifact(name, buffer) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name);
  fs.writeFileSync(file, buffer);
  return file;
}

// Runs `measure({ width, height, data, rgb }, arg)` in the browser itself, on a
// blank page, over a PNG decoded there: `data` holds its RGBA bytes, `rgb(x, y)`
// one pixel's [r, g, b]. `measure` travels as source, so it may use only its arguments.
async function measureImage(context, png, measure, arg = null) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async ({ dataUrl, measure, arg }) => {
      const img = new Image();
      img.src = dataUrl;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext("2d");
      ctx.drawImage(img, 0, 0);
      const { data } = ctx.getImageData(0, 0, img.width, img.height);
      const rgb = (x, y) => { const i = 4 * (y * img.width + x); return [data[i], data[i + 1], data[i + 2]]; };
      return (0, eval)(`(${measure})`)({ width: img.width, height: img.height, data, rgb }, arg);
    }, { dataUrl: "data:image/png;base64," + png.toString("base64"), measure: String(measure), arg });
  } finally {
    await page.close();
  }
}

// Colour statistics of a PNG: its size, how many colours (counted up to 5,000),
// and the mean and deviation of its lightness.
const imageStats = (context, png) => measureImage(context, png, ({ width, height, data }) => {
  const colours = new Set();
  let sum = 0;
  let sumSq = 0;
  const n = data.length / 4;
  for (let i = 0; i < data.length; i += 4) {
    const y = 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
    sum += y;
    sumSq += y * y;
    if (colours.size < 5000) colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
  }
  const mean = sum / n;
  return { width, height, colours: colours.size, mean, deviation: Math.sqrt(sumSq / n - mean * mean) };
});

// The colour [r, g, b] of a PNG's pixel at [x, y].
const pixelAt = (context, png, at) => measureImage(context, png, ({ rgb }, [x, y]) => rgb(x, y), at.map(Math.round));

module.exports = {
  WAIT_LIMIT_MS, startSite, openBrowser, installPausedClock, pauseRunningClock, recordViolations, injectBridge, injectBridgeWithSite, serveAxe, axeViolations, saveArtifact, measureImage, imageStats, pixelAt,
};
