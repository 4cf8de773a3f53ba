// The staged page in Chromium, served by the fake product site.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, installPausedClock, recordViolations, injectBridge, saveArtifact, imageStats } = require("./support/browser");

// The loopback test API that the page asks outside the launcher window.
const LOOPBACK_API = "http://127.0.0.1:8787/api/v1/";
// Outside the launcher window the page asks the loopback test API, which the
// fake site answers here.
// A request still on its way when the test has closed the site is dropped.
const answerLoopbackApi = (page, site) => page.route(LOOPBACK_API + "**", async (route) => {
  const url = new URL(route.request().url());
  try {
    await route.fulfill({ response: await route.fetch({ url: site.url + url.pathname + url.search }) });
  } catch {
    await route.abort().catch(() => {});
  }
});
const onlySite = (site, urls) => urls.filter((u) => !u.startsWith(site.url + "/") && !u.startsWith(LOOPBACK_API) && !u.startsWith("data:"));

test("the page loads every asset from the site with no policy violation", async (t) => {
  const site = await startSite(t);
  const { page, seen } = await openBrowser(t);
  await recordViolations(page);
  await answerLoopbackApi(page, site);
  const statuses = [];
  page.on("response", (r) => statuses.push([new URL(r.url()).pathname, r.status()]));
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);

  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(onlySite(site, seen.requests), [], "requests to other hosts");
  assert.deepEqual(seen.failed, []);
  assert.deepEqual(statuses.filter(([, s]) => s !== 200), []);
  assert.deepEqual(seen.errors, []);
  assert.deepEqual(seen.console.filter((m) => m.startsWith("error")), []);
  const loaded = new Set(statuses.map(([p]) => p));
  for (const asset of ["/index.html", "/portal.css", "/lib/analytics.js", "/views/update-online.js", "/art/portal-world-1152.webp", "/art/portal-brand.ebf2e75ba397e74b.png"]) {
    assert.ok(loaded.has(asset), asset);
  }
  // The interface fonts come from the launcher itself.
  for (const face of ["400 16px Inter", "600 16px Inter", "500 16px 'Cormorant Garamond'"]) {
    assert.equal(await page.evaluate((f) => document.fonts.check(f, "Вход"), face), true, face);
  }
  assert.equal(await page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").length > 0), true);
});

// The font files a load of the page fetches, up to the settled sign-in form
// (index.html optionally rewritten on the way).
async function fontsOfFirstView(t, site, rewrite = (html) => html) {
  const { page, seen } = await openBrowser(t);
  await answerLoopbackApi(page, site);
  await page.route(site.url + "/index.html", async (route) => {
    const response = await route.fetch();
    route.fulfill({ response, body: rewrite(await response.text()) });
  });
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  await page.waitForFunction(() => document.getElementById("startup").hidden);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  await page.evaluate(() => document.fonts.ready);
  const preloads = await page.evaluate(() => [...document.querySelectorAll('link[rel="preload"]')].map((l) => new URL(l.href).pathname));
  return { preloads, fetched: seen.requests.map((u) => new URL(u).pathname).filter((p) => p.startsWith("/fonts/")) };
}

test("the preloaded fonts are the faces the first view draws, each fetched once", async (t) => {
  const site = await startSite(t);
  const written = await fontsOfFirstView(t, site);
  assert.ok(written.preloads.length > 0);
  assert.deepEqual([...written.fetched].sort(), [...written.preloads].sort(), "each preloaded file fetched once, and nothing else");
  // Without the preloads the page asks for the same faces by itself, later.
  const unhinted = await fontsOfFirstView(t, site, (html) => html.replace(/<link rel="preload"[^>]*>\n/g, ""));
  assert.deepEqual(unhinted.preloads, []);
  assert.deepEqual([...new Set(unhinted.fetched)].sort(), [...written.preloads].sort());
});

// What the page's scripts ask of the engine while they run at load (the
// launcher window runs them as one script, with no frame between them):
// measuring the page lays it out while they are still building it, and a
// locale formatter costs milliseconds of locale data. Both wait for the first
// frame or the first use.
const recordStartWork = (page) => page.addInitScript(() => {
  const work = (window.__startWork = []);
  const note = (name) => { if (document.currentScript) work.push(name + " in " + document.currentScript.getAttribute("src")); };
  const wrapGetter = (proto, name) => {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, { ...d, get() { note(name); return d.get.call(this); } });
  };
  for (const name of ["scrollWidth", "scrollHeight", "clientWidth", "clientHeight"]) wrapGetter(Element.prototype, name);
  for (const name of ["offsetWidth", "offsetHeight", "offsetTop", "offsetLeft", "innerText"]) wrapGetter(HTMLElement.prototype, name);
  for (const name of ["getBoundingClientRect", "getClientRects"]) {
    const f = Element.prototype[name];
    Element.prototype[name] = function (...args) { note(name); return f.apply(this, args); };
  }
  const style = window.getComputedStyle;
  window.getComputedStyle = function (...args) { note("getComputedStyle"); return style.apply(this, args); };
  for (const name of ["DateTimeFormat", "Collator", "NumberFormat", "PluralRules", "RelativeTimeFormat"]) {
    const Made = Intl[name];
    Intl[name] = new Proxy(Made, { construct(target, args) { note("Intl." + name); return Reflect.construct(target, args); } });
  }
});

test("the page's scripts neither measure the page nor make locale formatters while they start", async (t) => {
  const site = await startSite(t);
  for (const bridge of [false, true]) {
    const { page, seen } = await openBrowser(t);
    await answerLoopbackApi(page, site);
    await recordStartWork(page);
    if (bridge) await injectBridge(page);
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    assert.deepEqual(await page.evaluate(() => window.__startWork), [], bridge ? "with the page bridge" : "in a browser");
    // The portal is still fitted, on the first frame.
    await page.waitForFunction(() => document.getElementById("stage").style.getPropertyValue("--stage-bottom") !== "");
    assert.deepEqual(seen.errors, []);
  }
});

test("the policy is enforced: an inline script is refused and reported", async (t) => {
  const site = await startSite(t);
  const { page } = await openBrowser(t);
  await recordViolations(page);
  await page.goto(site.url + "/index.html");
  await page.evaluate(() => {
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.body.append(s);
  });
  await page.waitForFunction(() => window.__cspViolations.length > 0);
  assert.equal(await page.evaluate(() => window.__inlineRan === true), false);
  assert.match((await page.evaluate(() => window.__cspViolations))[0], /^script-src/);
});

test("with scripts off the gate covers home and Play reads “Проверка…”", async (t) => {
  const site = await startSite(t);
  const { page, seen } = await openBrowser(t, { javaScriptEnabled: false });
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  const gate = page.locator("#gate");
  assert.equal(await gate.isVisible(), true);
  // Everything below the title bar, whose window controls and drag area stay usable.
  const box = await gate.boundingBox();
  const title = await page.locator(".titlebar").boundingBox();
  assert.ok(title.height > 40, `title bar ${title.height} px`);
  assert.deepEqual([box.x, box.y, box.width, box.height], [0, title.y + title.height, 1180, 720 - title.y - title.height]);
  assert.equal(await page.locator("#startup").isVisible(), true);
  assert.equal(await page.locator("#login").isVisible(), false);
  assert.equal(await page.locator("#tab-home").isHidden(), false);
  const play = page.locator("#play-btn");
  assert.equal(await play.textContent(), "Проверка…");
  assert.equal(await play.isDisabled(), true);
  assert.equal(await page.locator("#cart-toggle").isVisible(), false);
  // The gate takes every click meant for the home view and the Play button.
  const spot = await play.boundingBox();
  const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).closest("#gate") !== null,
    [spot.x + spot.width / 2, spot.y + spot.height / 2]);
  assert.equal(hit, true, "a click on Play lands on the gate");
  assert.deepEqual(onlySite(site, seen.requests), []);
});

test("every id the page refers to exists, and every sprite symbol draws something", async (t) => {
  const site = await startSite(t);
  const { page } = await openBrowser(t);
  await page.goto(site.url + "/index.html");
  const report = await page.evaluate(() => {
    const refs = new Set();
    for (const node of document.querySelectorAll("*")) {
      for (const name of ["aria-labelledby", "aria-controls", "aria-describedby", "for"]) {
        for (const id of (node.getAttribute(name) || "").split(/\s+/).filter(Boolean)) refs.add(id);
      }
      const href = node.getAttribute("href") || "";
      if (href.startsWith("#") && href.length > 1) refs.add(href.slice(1));
      for (const name of ["fill", "stroke"]) {
        const m = /^url\(#([^)]+)\)$/.exec(node.getAttribute(name) || "");
        if (m) refs.add(m[1]);
      }
    }
    const missing = [...refs].filter((id) => !document.getElementById(id));
    const ns = document.getElementById("sprite").namespaceURI;
    const host = document.createElementNS(ns, "svg");
    host.setAttribute("width", "64");
    host.setAttribute("height", "64");
    document.body.append(host);
    const empty = [];
    for (const symbol of document.querySelectorAll("#sprite symbol")) {
      const use = document.createElementNS(ns, "use");
      use.setAttribute("href", "#" + symbol.id);
      use.setAttribute("width", "64");
      use.setAttribute("height", "64");
      host.append(use);
      const b = use.getBBox();
      if (!(b.width > 0 && b.height > 0)) empty.push(symbol.id);
    }
    host.remove();
    return { refs: refs.size, missing, empty, symbols: document.querySelectorAll("#sprite symbol").length };
  });
  assert.ok(report.refs > 10);
  assert.deepEqual(report.missing, []);
  assert.equal(report.symbols, 36);
  assert.deepEqual(report.empty, []);
});

for (const [width, height] of [[1180, 720], [900, 600]]) {
  test(`screenshots at ${width}×${height} are kept and are not blank`, async (t) => {
    const site = await startSite(t);
    const { context, page } = await openBrowser(t, { viewport: { width, height } });
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.evaluate(() => document.fonts.ready);
    const gated = await page.screenshot();
    // The composition under the gate, as a signed-in player sees it.
    await page.evaluate(() => document.body.classList.remove("gated"));
    const portal = await page.screenshot();
    saveArtifact(`page-gate-${width}x${height}.png`, gated);
    saveArtifact(`page-portal-${width}x${height}.png`, portal);
    for (const shot of [gated, portal]) {
      const stats = await imageStats(context, shot);
      assert.deepEqual([stats.width, stats.height], [width, height]);
      assert.ok(stats.colours > 200, `colours ${stats.colours}`);
      assert.ok(stats.deviation > 8, `deviation ${stats.deviation}`);
    }
    // Regions of the composition stay inside the window.
    const boxes = await page.evaluate(() => Object.fromEntries(["stage", "play-btn", "portal-folder", "char-btn", "realm-select", "slides"].map((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [id, [r.left, r.top, r.right, r.bottom]];
    })));
    for (const [id, [l, tp, r, b]] of Object.entries(boxes)) {
      assert.ok(l >= 0 && tp >= 0 && r <= width && b <= height && r > l && b > tp, `${id} ${[l, tp, r, b]}`);
    }
  });
}

test("with reduced motion the indeterminate bar stands still", async (t) => {
  const site = await startSite(t);
  for (const way of ["class", "system"]) {
    const { page } = await openBrowser(t, { reducedMotion: way === "system" ? "reduce" : "no-preference" });
    await page.goto(site.url + "/index.html");
    if (way === "class") await page.evaluate(() => document.documentElement.classList.add("reduce-motion"));
    const animation = await page.evaluate(() => getComputedStyle(document.querySelector("#startup .progress.busy"), "::after").animationName);
    assert.equal(animation, "none", way);
  }
  const { page } = await openBrowser(t);
  await page.goto(site.url + "/index.html");
  const moving = await page.evaluate(() => getComputedStyle(document.querySelector("#startup .progress.busy"), "::after").animationName);
  assert.equal(moving, "progress-slide");
});

test("with the page bridge the usage events reach analytics_send on the page's clock", async (t) => {
  const site = await startSite(t);
  const { page, seen } = await openBrowser(t);
  const start = new Date("2026-11-02T09:00:00Z");
  await installPausedClock(page, start);
  await injectBridge(page, { unscripted: "null" });
  // The saved-session check stays pending, so the gate stays on its first panel;
  // so does the launcher's own update check, which would report its answer.
  await page.addInitScript(() => {
    window.__ORVANE_FAKE__.answer("credential_load", { never: true });
    window.__ORVANE_FAKE__.answer("update_online_check", { never: true });
  });
  await page.goto(site.url + "/index.html");
  const sends = () => page.evaluate(() => window.__ORVANE_FAKE__.callsOf("analytics_send").map((c) => c.args.events));
  assert.deepEqual(await sends(), []);
  await page.clock.runFor(2999);
  assert.deepEqual(await sends(), []);
  await page.clock.runFor(1);
  const batches = await sends();
  assert.equal(batches.length, 1);
  assert.deepEqual(batches[0], [
    { kind: "event", url: "/launcher/home", name: "state_shown", data: { state: "login_required" } },
    { kind: "pageview", url: "/launcher/gate/startup", title: "gate" },
  ]);
  assert.deepEqual(seen.errors, []);
});
