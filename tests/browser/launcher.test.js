// The launcher controller in Chromium: the page preview, and the session
// deadlines under Playwright's clock (no real waiting).
const test = require("node:test");
const assert = require("node:assert/strict");
const { WAIT_LIMIT_MS, startSite, openBrowser, installPausedClock, injectBridgeWithSite, saveArtifact } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

async function waitForRequest(site, path) {
  const end = Date.now() + WAIT_LIMIT_MS;
  while (!site.state.api.log.some((r) => r.path === path)) {
    if (Date.now() > end) throw new Error("no request for " + path);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

const apiRequests = (urls) => urls.filter((u) => u.includes("/api/v1/") || u.startsWith("http://127.0.0.1:8787/"));

test("?preview=1 shows the demonstration roster, news and journal without any request", async (t) => {
  const site = await startSite(t);
  const { page, seen } = await openBrowser(t);
  await page.goto(site.url + "/index.html?preview=1", { waitUntil: "load" });
  await page.waitForFunction(() => {
    const l = window.OrvaneLauncher;
    return l && l.state().journal && document.querySelectorAll("#char-menu li").length === 2 &&
      document.querySelectorAll("#slides .portal-story").length === 2;
  });

  const shown = await page.evaluate(() => ({
    preview: document.documentElement.classList.contains("preview"),
    gated: document.body.classList.contains("gated"),
    gateVisible: getComputedStyle(document.getElementById("gate")).display !== "none",
    roster: [...document.querySelectorAll("#char-menu li")].map((li) => li.textContent),
    character: document.getElementById("char-btn").textContent,
    stories: [...document.querySelectorAll("#slides .portal-story h3")].map((h) => h.textContent),
    bodies: [...document.querySelectorAll("#slides .portal-story p")].map((p) => p.textContent),
    journal: window.OrvaneLauncher.state().journal.data.entries.map((e) => e.id),
    source: window.OrvaneLauncher.state().source,
    realm: document.getElementById("realm-name").textContent,
  }));
  assert.equal(shown.preview, true);
  assert.equal(shown.gated, false);
  assert.equal(shown.gateVisible, false);
  assert.deepEqual(shown.roster, ["Тестовый Страж · 12", "Пробная Искра · 7"]);
  assert.match(shown.character, /^Тестовый Страж/);
  assert.deepEqual(shown.stories, ["Календарь экспедиции в лаунчере", "Орвейнская академия"]);
  assert.ok(shown.bodies.every((b) => b && !b.includes("(mock)")), "preview news without the demo mark");
  assert.equal(shown.journal.length, 10);
  assert.equal(shown.source, "mock");
  assert.equal(shown.realm, "Orvane Kell (local)");

  assert.deepEqual(apiRequests(seen.requests), []);
  assert.deepEqual(site.state.api.log, []);
  assert.ok(seen.requests.every((u) => u.startsWith(site.url + "/") || u.startsWith("data:")), "only the page's own files");
  assert.deepEqual(seen.errors, []);
  saveArtifact("launcher-preview-1180x720.png", await page.screenshot());
});

test("deadlines under Playwright's clock", async (t) => {
  const origin = stagedOrigin();
  const PAUSED = new Date("2026-12-14T10:21:00Z");

  await t.test("a credential_load that never answers opens registration after 15 s", async (t) => {
    const site = await startSite(t);
    const { page } = await openBrowser(t);
    await installPausedClock(page, PAUSED);
    await injectBridgeWithSite(page, site, origin);
    await page.addInitScript(() => window.__ORVANE_FAKE__.answer("credential_load", { never: true }));
    await page.goto(site.url + "/index.html");
    await page.waitForFunction(() => window.OrvaneLauncher);
    const panel = () => page.evaluate(() => ["startup", "login", "register"].find((id) => !document.getElementById(id).hidden));
    await page.clock.runFor(14000);
    assert.equal(await panel(), "startup");
    await page.clock.runFor(1000);
    await page.waitForFunction(() => !document.getElementById("register").hidden);
    assert.equal(await page.evaluate(() => document.activeElement.id), "reg-user");
  });

  await t.test("a session check past the 15 s deadline keeps the saved token", async (t) => {
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    const token = site.state.api.tokenFor("Hero");
    site.state.api.fault("GET /auth/session", { hang: true });
    const { page } = await openBrowser(t, { productApiDeadline: true });
    await installPausedClock(page, PAUSED);
    await injectBridgeWithSite(page, site, origin);
    await page.addInitScript((saved) => window.__ORVANE_FAKE__.answer("credential_load", { value: saved }), token);
    await page.goto(site.url + "/index.html");
    await page.waitForFunction(() => document.getElementById("login-msg").textContent === "Проверяем сохранённый вход…");
    await waitForRequest(site, "/auth/session");
    await page.clock.runFor(14999);
    assert.equal(await page.evaluate(() => document.getElementById("login-msg").textContent), "Проверяем сохранённый вход…");
    await page.clock.runFor(1);
    await page.waitForFunction(() => document.getElementById("login-msg").textContent.startsWith("Нет связи"));
    assert.equal(await page.evaluate(() => document.getElementById("login-msg").textContent),
      "Нет связи для проверки входа. Сохранённый вход оставлен; попробуй перезапустить лаунчер после восстановления связи.");
    assert.equal(await page.evaluate(() => window.__ORVANE_FAKE__.callsOf("credential_clear").length), 0);
    site.state.api.clearFaults();
    const wallet = await page.evaluate(() => window.OrvaneLauncher.store.wallet());
    assert.equal(wallet.ok, true, "the client still holds the token");
  });
  // The other tests' pages wait for the fake site as long as the test waits,
  // so that a crowded machine's slow answer is not taken for a lost one.
  await t.test("a page of the other tests waits past that deadline", async (t) => {
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    const token = site.state.api.tokenFor("Hero");
    site.state.api.fault("GET /auth/session", { hang: true });
    const { page } = await openBrowser(t);
    await installPausedClock(page, PAUSED);
    await injectBridgeWithSite(page, site, origin);
    await page.addInitScript((saved) => window.__ORVANE_FAKE__.answer("credential_load", { value: saved }), token);
    await page.goto(site.url + "/index.html");
    await waitForRequest(site, "/auth/session");
    await page.clock.runFor(60_000);
    assert.equal(await page.evaluate(() => document.getElementById("login-msg").textContent), "Проверяем сохранённый вход…");
  });
});
