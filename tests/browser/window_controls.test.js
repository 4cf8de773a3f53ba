"use strict";
// The frameless window's controls and its drag area stay usable while the
// sign-in gate is open (on the first start, after a sign-out or an expired
// session): a pointer press on −, × and the title bar reaches the window at
// the smallest and a large window size.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridge } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

for (const viewport of [{ width: 900, height: 600 }, { width: 1920, height: 1080 }]) {
  test(`window controls and the drag area over the open gate at ${viewport.width}×${viewport.height}`, async (t) => {
    const site = await startSite(t);
    const { page, seen } = await openBrowser(t, { viewport });
    await injectBridge(page, { productOrigin: stagedOrigin() });
    await page.addInitScript(() => {
      const fake = window.__ORVANE_FAKE__;
      fake.answer("credential_load", { value: null });
      fake.answer("attribution_pending", { value: null });
    });
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.waitForFunction(() => document.body.classList.contains("gated") && !document.getElementById("win-ctl").hidden
      && getComputedStyle(document.getElementById("gate")).display !== "none");

    // What a press at the centre of each target would reach.
    // The word mark lets presses through to the title bar's drag area.
    const hits = await page.evaluate(() => Object.fromEntries(["#win-min", "#win-close", ".brand-mark"].map((selector) => {
      const target = document.querySelector(selector);
      const r = target.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      const reaches = !!hit && (selector === ".brand-mark" ? !!hit.closest("[data-drag-region]") : target.contains(hit));
      return [selector, { reaches, on: hit ? hit.id || hit.className : null }];
    })));
    for (const [selector, hit] of Object.entries(hits)) assert.ok(hit.reaches, `${selector} is covered by ${hit.on}`);

    // Real pointer presses: drag, minimise, close.
    const centre = async (selector) => {
      const box = await page.locator(selector).boundingBox();
      return [box.x + box.width / 2, box.y + box.height / 2];
    };
    const [bx, by] = await centre(".brand-mark");
    await page.mouse.move(bx, by);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.click(...(await centre("#win-min")));
    await page.mouse.click(...(await centre("#win-close")));
    assert.deepEqual(await page.evaluate(() => window.__ORVANE_FAKE__.windowCalls), ["startDragging", "minimize", "close"]);
    assert.deepEqual(seen.errors, []);
  });
}
