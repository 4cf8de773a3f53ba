// The portal's content views in Chromium against the fake product site: a
// signed-in player with news, events, population, launch records, journal,
// season, pass and the weekly rank; one screenshot per view at 1180×720, none
// blank, and not a single policy violation on the way.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, recordViolations, injectBridgeWithSite, saveArtifact, imageStats } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const CLIENT = {
  folder: "/games/wow",
  info: { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null },
  realmlist: null, realmlist_file: null, error: null,
};

test("every content view draws against the fake site, without a policy violation", async (t) => {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  site.state.status.body = { ...site.state.status.body, expedition_rank: true };
  site.state.api.fault("GET /launch/news", { status: 200, body: { enabled: true, records: [{ boss_id: 3, character: "Искра", guild: "Северный ветер", reached_at: 1765900000 }] } });
  const token = site.state.api.tokenFor("Hero");
  const { context, page, seen } = await openBrowser(t, { viewport: { width: 1180, height: 720 } });
  await recordViolations(page);
  await injectBridgeWithSite(page, site, stagedOrigin());
  await page.addInitScript(({ token: saved, client }) => {
    const fake = window.__ORVANE_FAKE__;
    fake.answer("credential_load", { value: saved });
    fake.answer("client_state", { value: client });
    fake.answer("client_process_running", { value: false });
    fake.answer("patch_sync", { value: { status: "up_to_date", version: "7" } });
    fake.answer("update_online_progress", { value: 0 });
    fake.answer("news_unseen", (args) => args.entries.slice(0, 2));
    fake.answer("news_mark_seen", { value: null });
  }, { token, client: CLIENT });
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);

  const shots = [];
  async function shot(name, selector) {
    await page.locator(selector).first().waitFor({ state: "visible" });
    await page.evaluate((s) => document.querySelector(s).scrollIntoView({ block: "start" }), selector);
    const png = await page.screenshot();
    const stats = await imageStats(context, png);
    saveArtifact(`content-${name}.png`, png);
    assert.equal(stats.width, 1180);
    assert.ok(stats.colours > 200 && stats.deviation > 8, `${name}: not blank (${stats.colours} colours, deviation ${stats.deviation.toFixed(1)})`);
    shots.push(name);
  }
  const text = (selector) => page.locator(selector).first().innerText();

  await page.waitForFunction(() => !document.getElementById("whats-new").hidden);
  assert.equal(await page.locator("#whats-new-list li").count(), 2);
  await shot("home-whats-new", "#whats-new");
  await page.click("#whats-new-ok");

  await page.waitForFunction(() => document.getElementById("events-upcoming").children.length === 3);
  assert.match(await text("#events-upcoming"), /Праздник келла · .+ МСК/);
  await shot("events", ".events-card");

  await page.click("#world-btn");
  await page.waitForFunction(() => /В игре: 12 игроков/.test(document.getElementById("world-box").textContent));
  await shot("community", ".community-card");

  await page.click("#tabbtn-news");
  await page.locator(".news-read").nth(1).click();
  assert.equal(await text("#news-article-title"), "Эхо келла стало громче");
  await shot("news-article", "#news-article");

  await page.click("#tabbtn-chars");
  await page.waitForFunction(() => document.querySelectorAll(".char-card").length === 2 && /Что дальше/.test(document.getElementById("dossier").textContent));
  await shot("characters-dossier", "#char-cards");
  await page.waitForFunction(() => document.querySelector(".journal-entries"));
  await shot("journal", ".journal-card");
  await page.waitForFunction(() => !document.getElementById("season-card").hidden && !document.getElementById("season-pass").hidden);
  assert.match(await text("#season-pass"), /Платная дорожка — 299 ₽/);
  await shot("season", "#season-card");
  await page.waitForFunction(() => document.querySelector("#rank-card .rank-list"));
  assert.match(await text("#rank-card"), /#1\s+Северянин\s+Контрактов: 120/);
  await shot("rank", "#rank-card");
  await page.waitForFunction(() => !document.getElementById("launch-race").hidden && !document.getElementById("launch-news").hidden);
  assert.match(await text("#launch-race"), /Гонка до 80 · опыт ×5/);
  await shot("launch-records", "#launch-race");

  await page.evaluate(() => { location.hash = "#reference/kell.weekly-reset"; });
  await page.waitForFunction(() => document.body.dataset.view === "reference" && document.querySelector("#reference-root h3"));
  assert.equal(await text("#reference-root h3"), "Келл недели: когда он меняется");
  await shot("reference-article", "#reference-root");

  assert.equal(shots.length, 10);
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  assert.deepEqual(seen.errors, []);
});
