"use strict";
// The bottom bar, the tab strip and the reference at the smallest window
// (900×600) and a large one (1920×1080), signed in against the fake site:
// screenshots of each (tests/artifacts), none blank, and no text of theirs
// cut off by its own box; every tab fits the strip; a tab opens at its top,
// whatever the previous tab's scroll was.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridgeWithSite, saveArtifact, imageStats } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const CLIENT = {
  folder: "/games/wow",
  info: { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null },
  realmlist: null, realmlist_file: null, error: null,
};

// Texts wider or taller than their own box among the region's shown leaves
// (the character button is cut on purpose and keeps its whole text as a tooltip).
function clipped(page, selector) {
  return page.evaluate((region) => {
    const problems = [];
    const root = document.querySelector(region);
    for (const el of root.querySelectorAll("button, a, label, span, strong, h2, h3, h4, p, li, option, select")) {
      if (el.getClientRects().length === 0 || getComputedStyle(el).visibility === "hidden") continue;
      if (el.closest("#char-btn") || el.closest("[hidden]") || !el.textContent.trim()) continue;
      const style = getComputedStyle(el);
      if (style.overflowX === "visible" && style.overflowY === "visible" && style.textOverflow !== "ellipsis") continue;
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
        problems.push(`${el.id || el.className || el.tagName}: ${JSON.stringify(el.textContent.trim().slice(0, 60))}`);
      }
    }
    return problems;
  }, selector);
}

for (const viewport of [{ width: 900, height: 600 }, { width: 1920, height: 1080 }]) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`bottom bar, tabs and reference at ${size}: drawn, nothing cut off`, async (t) => {
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    const token = site.state.api.tokenFor("Hero");
    const { context, page, seen } = await openBrowser(t, { viewport });
    await injectBridgeWithSite(page, site, stagedOrigin());
    await page.addInitScript(({ saved, client }) => {
      const fake = window.__ORVANE_FAKE__;
      fake.answer("credential_load", { value: saved });
      fake.answer("client_state", { value: client });
      fake.answer("client_process_running", { value: false });
      fake.answer("patch_sync", { value: { status: "up_to_date", version: "7" } });
      fake.answer("update_online_progress", { value: 0 });
      fake.answer("news_unseen", { value: [] });
    }, { saved: token, client: CLIENT });
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => !document.body.classList.contains("gated") && document.getElementById("char-menu").children.length === 2);

    async function shot(name, selector) {
      const png = await page.locator(selector).first().screenshot();
      const stats = await imageStats(context, png);
      saveArtifact(`layout-${size}-${name}.png`, png);
      assert.ok(stats.colours > 50, `${name}: not blank (${stats.colours} colours)`);
      assert.deepEqual(await clipped(page, selector), [], `${name}: text cut off at ${size}`);
    }
    await shot("bottom-bar", ".bottombar");
    await shot("tabs", ".tabs-wrap");
    const strip = await page.evaluate(() => { const s = document.getElementById("tabs"); return { scroll: s.scrollWidth, client: s.clientWidth }; });
    assert.ok(strip.scroll <= strip.client + 1, `every tab fits the strip (${strip.scroll} px of tabs in ${strip.client} px)`);

    // The news tab scrolled down; the reference then opens at its top.
    await page.click("#tabbtn-news");
    await page.evaluate(() => { const stage = document.getElementById("stage"); stage.scrollTop = stage.scrollHeight; });
    await page.evaluate(() => window.OrvaneLauncher.showTab("reference"));
    await page.waitForFunction(() => document.querySelector("#reference-root").children.length > 0);
    assert.equal(await page.evaluate(() => document.getElementById("stage").scrollTop), 0, "the reference opens at its top");
    const headingInView = await page.evaluate(() => {
      const h = document.querySelector("#tab-reference .panel-h").getBoundingClientRect();
      const s = document.getElementById("stage").getBoundingClientRect();
      return h.top >= s.top - 1 && h.bottom <= s.bottom + 1;
    });
    assert.ok(headingInView, "the reference heading is in view");
    await shot("reference", "#stage");
    assert.deepEqual(seen.errors, []);
  });
}

// A sentence's pieces (text and links) as line fragments: where each line of
// it starts, and the gaps between neighbouring pieces on one line.
function sentenceLines(page, selector) {
  return page.evaluate((sel) => {
    const root = document.querySelector(sel);
    const boxes = [];
    const walk = (node) => {
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE && child.textContent.trim()) {
          const range = document.createRange();
          range.selectNodeContents(child);
          for (const r of range.getClientRects()) if (r.width > 0) boxes.push({ left: r.left, right: r.right, top: r.top });
        } else if (child.nodeType === Node.ELEMENT_NODE && child.tagName !== "INPUT") {
          walk(child);
        }
      }
    };
    walk(root);
    const lines = new Map();
    for (const b of boxes) {
      const key = [...lines.keys()].find((top) => Math.abs(top - b.top) < 4) ?? b.top;
      if (!lines.has(key)) lines.set(key, []);
      lines.get(key).push(b);
    }
    return [...lines.entries()].sort((a, b) => a[0] - b[0]).map(([, parts]) => {
      parts.sort((a, b) => a.left - b.left);
      const gaps = [];
      for (let i = 1; i < parts.length; i += 1) gaps.push(parts[i].left - parts[i - 1].right);
      return { start: parts[0].left, gaps };
    });
  }, selector);
}

for (const viewport of [{ width: 900, height: 600 }, { width: 1920, height: 1080 }]) {
  test(`the consent line reads as one sentence at ${viewport.width}x${viewport.height}`, async (t) => {
    const site = await startSite(t);
    const { page, seen } = await openBrowser(t, { viewport });
    await injectBridgeWithSite(page, site, stagedOrigin());
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.waitForFunction(() => !document.getElementById("register").hidden);
    await page.evaluate(() => document.fonts.ready);
    const lines = await sentenceLines(page, "label:has(#reg-consent)");
    assert.ok(lines.length >= 1, JSON.stringify(lines));
    // Every line of it starts where the sentence starts, and words on a line
    // sit a space apart, not in columns side by side.
    for (const line of lines) {
      assert.ok(Math.abs(line.start - lines[0].start) < 2, `a line starts at the sentence's left edge: ${JSON.stringify(lines)}`);
      for (const gap of line.gaps) assert.ok(gap < 7, `words a space apart: ${JSON.stringify(lines)}`);
    }
    assert.deepEqual(seen.errors, []);
  });
}

// The character button at the dock's narrow and wide sizes: whatever is cut
// short, the level is shown whole inside the button.
for (const viewport of [{ width: 900, height: 600 }, { width: 1180, height: 720 }, { width: 1920, height: 1080 }]) {
  test(`the character button shows the level at ${viewport.width}x${viewport.height}`, async (t) => {
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    const token = site.state.api.tokenFor("Hero");
    const { page, seen } = await openBrowser(t, { viewport });
    await injectBridgeWithSite(page, site, stagedOrigin());
    await page.addInitScript(({ saved, client }) => {
      const fake = window.__ORVANE_FAKE__;
      fake.answer("credential_load", { value: saved });
      fake.answer("client_state", { value: client });
      fake.answer("client_process_running", { value: false });
      fake.answer("patch_sync", { value: { status: "up_to_date", version: "7" } });
      fake.answer("update_online_progress", { value: 0 });
      fake.answer("news_unseen", { value: [] });
    }, { saved: token, client: CLIENT });
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => !document.body.classList.contains("gated") && document.getElementById("char-menu").children.length === 2);
    const report = await page.evaluate(() => {
      const button = document.getElementById("char-btn");
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      let node;
      while ((node = walker.nextNode()) && !/ур\. \d+/u.test(node.textContent));
      if (!node) return { text: button.textContent, found: false };
      const at = node.textContent.search(/ур\. \d+/u);
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, node.textContent.length);
      const level = range.getBoundingClientRect();
      const box = button.getBoundingClientRect();
      const style = getComputedStyle(button);
      const right = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      // Nothing of the level lies under an ellipsis or clip of its own box.
      let clippedBy = null;
      for (let el = node.parentElement; el && el !== button.parentElement; el = el.parentElement) {
        if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflowX !== "visible" && el.getBoundingClientRect().right < level.right - 1) clippedBy = el.className || el.tagName;
      }
      return { text: button.textContent, found: true, levelRight: level.right, right, clippedBy, title: button.title };
    });
    assert.ok(report.found, `the button names the level: ${JSON.stringify(report.text)}`);
    assert.ok(report.levelRight <= report.right + 1, `the level lies inside the button: ${JSON.stringify(report)}`);
    assert.equal(report.clippedBy, null, JSON.stringify(report));
    assert.deepEqual(seen.errors, []);
  });
}

// The first thing a newcomer sees: at the window's first size and above, the
// sign-up card lies whole in the gate below the title bar, with no scrolling.
for (const viewport of [{ width: 1180, height: 720 }, { width: 1920, height: 1080 }]) {
  test(`the sign-up card fits the gate at ${viewport.width}x${viewport.height}`, async (t) => {
    const site = await startSite(t);
    const { page, seen } = await openBrowser(t, { viewport });
    await injectBridgeWithSite(page, site, stagedOrigin());
    await page.addInitScript(() => window.__ORVANE_FAKE__.answer("credential_load", { value: null }));
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.evaluate(() => document.fonts.ready);
    await page.waitForFunction(() => document.body.classList.contains("gated") && document.getElementById("startup").hidden);
    const fit = await page.evaluate(() => {
      const gate = document.getElementById("gate");
      const card = gate.querySelector(".gate-card");
      const g = gate.getBoundingClientRect(), c = card.getBoundingClientRect();
      return { gate: [g.top, g.bottom], card: [c.top, c.bottom], scrolls: gate.scrollHeight > gate.clientHeight + 1 };
    });
    assert.ok(fit.card[0] >= fit.gate[0] && fit.card[1] <= fit.gate[1] && !fit.scrolls, JSON.stringify(fit));
    assert.deepEqual(seen.errors, []);
  });
}
