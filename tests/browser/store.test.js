// The store tab in Chromium against the fake product site: the shelf, the cart
// and the top-up dialog at the window's start size and at its minimum, kept as
// screenshots and checked not to be blank.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridgeWithSite, saveArtifact, imageStats } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

async function shot(context, page, name) {
  const png = await page.screenshot();
  saveArtifact(name, png);
  const stats = await imageStats(context, png);
  assert.ok(stats.colours > 200 && stats.deviation > 8, `${name} looks blank: ${JSON.stringify(stats)}`);
}

for (const [width, height] of [[1180, 720], [900, 600]]) {
  test(`store at ${width}×${height}: shelf, cart and top-up`, async (t) => {
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    const token = site.state.api.tokenFor("Hero");
    const { context, page, seen } = await openBrowser(t, { viewport: { width, height } });
    await injectBridgeWithSite(page, site, stagedOrigin());
    await page.addInitScript((saved) => window.__ORVANE_FAKE__.answer("credential_load", { value: saved }), token);
    await page.goto(site.url + "/index.html");
    await page.waitForFunction(() => window.OrvaneLauncher && !document.body.classList.contains("gated"));
    await page.evaluate(() => window.OrvaneLauncher.showTab("store"));
    await page.waitForFunction(() => document.querySelectorAll("#store-grid .store-card").length === 4 &&
      document.getElementById("store-balance").textContent.startsWith("520"));
    assert.equal(await page.isVisible("#store-grid"), true);
    await shot(context, page, `store-shelf-${width}x${height}.png`);

    await page.click('#store-grid .store-card[data-sku="cos-pet-bombay"] .store-buy');
    await page.waitForSelector("#store-cart[open] .store-recipient option[value='Страж']", { state: "attached" });
    await page.selectOption("#store-cart .store-recipient", "Страж");
    assert.equal(await page.isEnabled("#store-cart .store-pay-main"), true);
    await shot(context, page, `store-cart-${width}x${height}.png`);
    await page.click("#store-cart .store-close");

    await page.click("#store-topup-btn");
    await page.waitForSelector("#store-topup[open]");
    await page.fill("#store-topup .store-topup-custom", "1200");
    assert.equal(await page.textContent("#store-topup .store-topup-preview"), "Получишь: 1 200 Эмберов + 60 бонусных — 1200 ₽");
    await shot(context, page, `store-topup-${width}x${height}.png`);
    assert.deepEqual(seen.errors, []);
  });
}

// A gift-code error appears at the foot of the store: from the top of the tab,
// the answer to the player's press is scrolled into view.
test("a refused gift code at 900×600 is scrolled into view", async (t) => {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const token = site.state.api.tokenFor("Hero");
  const { page, seen } = await openBrowser(t, { viewport: { width: 900, height: 600 } });
  await injectBridgeWithSite(page, site, stagedOrigin());
  await page.addInitScript((saved) => window.__ORVANE_FAKE__.answer("credential_load", { value: saved }), token);
  await page.goto(site.url + "/index.html");
  await page.waitForFunction(() => window.OrvaneLauncher && !document.body.classList.contains("gated"));
  await page.evaluate(() => window.OrvaneLauncher.showTab("store"));
  await page.waitForFunction(() => document.querySelectorAll("#store-grid .store-card").length === 4);
  await page.click("#store-page-purchases");
  await page.waitForFunction(() => document.querySelector("#store-redeem-char option[value='Страж']"));
  await page.selectOption("#store-redeem-char", "Страж");
  await page.fill("#store-redeem-code", "NOT-A-CODE");
  const inView = () => page.evaluate(() => {
    const line = document.getElementById("store-redeem-msg").getBoundingClientRect();
    const stage = document.getElementById("stage").getBoundingClientRect();
    return line.height > 0 && line.top >= stage.top - 1 && line.bottom <= Math.min(stage.bottom, innerHeight) + 1;
  });
  // The form is sent from the keyboard after the tab was scrolled back to its top.
  await page.evaluate(() => { document.getElementById("stage").scrollTop = 0; });
  assert.equal(await inView(), false, "the message line starts below the visible area");
  await page.evaluate(() => document.getElementById("store-redeem").requestSubmit());
  await page.waitForFunction(() => { const m = document.getElementById("store-redeem-msg").textContent; return m && !/Провер/u.test(m); });
  assert.equal(await inView(), true, `the refusal is in view: ${await page.textContent("#store-redeem-msg")}`);
  assert.deepEqual(seen.errors, []);
});
