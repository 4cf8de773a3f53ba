"use strict";
// The bottom bar, the tab strip and the reference at the smallest window
// (900×600) and a large one (1920×1080), signed in against the fake site:
// screenshots of each (tests/artifacts), none blank, and no text of theirs
// cut off by its own box; every tab fits the strip; a tab opens at its top,
// whatever the previous tab's scroll was.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridgeWithSite, saveArtifact, measureImage, imageStats, pixelAt } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const CLIENT = {
  folder: "/games/wow",
  info: { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null },
  realmlist: null, realmlist_file: null, error: null,
};

// The launcher signed in at a window size: with the saved session (the name
// "сохранённая сессия") or by typing a login and password at the gate; the
// account has the fake site's two characters, or those given.
async function signedIn(t, viewport, typed = null, { characters } = {}) {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1", characters ? { characters } : {});
  if (typed) site.state.api.addAccount(typed, "secret1");
  const token = typed ? null : site.state.api.tokenFor("Hero");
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
  if (typed) {
    await page.waitForFunction(() => !document.getElementById("register").hidden);
    await page.click("#to-login");
    await page.fill("#login-user", typed);
    await page.fill("#login-pass", "secret1");
    await page.click("#login-btn");
  }
  await page.waitForFunction((count) => !document.body.classList.contains("gated") && window.OrvaneLauncher.state().status !== "loading" &&
    document.getElementById("char-menu").children.length === count, characters ? characters.length : 2);
  // The faces the roster's text needs load only once it shows.
  await page.evaluate(() => document.fonts.ready);
  return { site, context, page, seen };
}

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
    const { context, page, seen } = await signedIn(t, viewport);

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

// The character button at the dock's narrow and wide sizes: the label reads
// whole where the bar has room for it; in the smallest window the class gives
// way first, and the name, the "·" and the level stay whole. Where the class
// is to read whole, the button holds the label with a fifth to spare: the
// window's engine (WebKitGTK, with glyph advances rounded to whole pixels)
// draws the same text up to about 15 % wider than Chromium does.
const CHARACTER_LABEL = [
  [{ width: 900, height: 600 }, ["char-name", "char-sep", "char-level"]],
  [{ width: 1180, height: 720 }, ["char-name", "char-class", "char-sep", "char-level"]],
  [{ width: 1800, height: 1000 }, ["char-name", "char-class", "char-sep", "char-level"]],
  [{ width: 1920, height: 1080 }, ["char-name", "char-class", "char-sep", "char-level"]],
];
const SPARE = 1.2;
for (const [viewport, whole] of CHARACTER_LABEL) {
  test(`the character button at ${viewport.width}x${viewport.height}: ${whole.join(", ")} whole`, async (t) => {
    const { page, seen } = await signedIn(t, viewport);
    const report = await page.evaluate((parts) => {
      const button = document.getElementById("char-btn");
      const box = button.getBoundingClientRect();
      const style = getComputedStyle(button);
      const left = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft);
      const right = box.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      const cut = [];
      for (const name of parts) {
        const el = button.querySelector("." + name);
        if (!el) { cut.push(`${name}: missing`); continue; }
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        // Cut by an ellipsis or clip of its own box (a fraction of a pixel
        // too narrow is enough for an ellipsis), or lying past the button's edge.
        if (text.width > el.getBoundingClientRect().width + 0.05 || text.right > right + 0.5) cut.push(`${name}: ${JSON.stringify(el.textContent)}`);
      }
      // The whole label's natural width, however the button lays it out.
      const probe = document.createElement("span");
      probe.style.cssText = "position: absolute; visibility: hidden; white-space: pre";
      probe.textContent = button.textContent;
      button.append(probe);
      const label = probe.getBoundingClientRect().width;
      probe.remove();
      return { text: button.textContent, title: button.title, cut, label, room: right - left };
    }, whole);
    assert.equal(report.title, "Страж Воин · ур. 24", "the tooltip keeps the whole label");
    assert.match(report.text, /^Страж ?Воин · ур\. 24$/u);
    assert.deepEqual(report.cut, [], `cut short at ${viewport.width}x${viewport.height}: ${JSON.stringify(report)}`);
    if (whole.includes("char-class")) assert.ok(report.label * SPARE <= report.room, `room to spare for the label: ${JSON.stringify(report)}`);
    assert.deepEqual(seen.errors, []);
  });
}

// A new account has no character yet: the button's label "Нет персонажей"
// reads whole, with no room kept for a class and level it does not have.
for (const viewport of [{ width: 900, height: 600 }, { width: 1180, height: 720 }]) {
  test(`the character button without a character at ${viewport.width}x${viewport.height}: its label whole`, async (t) => {
    const { page, seen } = await signedIn(t, viewport, null, { characters: [] });
    const report = await page.evaluate(() => {
      const button = document.getElementById("char-btn");
      const name = button.querySelector(".char-name");
      const range = document.createRange();
      range.selectNodeContents(name);
      const style = getComputedStyle(button);
      const inner = button.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
      return { text: button.textContent, title: button.title, label: range.getBoundingClientRect().width, box: name.getBoundingClientRect().width,
        right: range.getBoundingClientRect().right, inner };
    });
    assert.equal(report.text, "Нет персонажей");
    assert.equal(report.title, "Нет персонажей");
    assert.ok(report.label <= report.box + 0.05 && report.right <= report.inner + 0.5, `the label cut short: ${JSON.stringify(report)}`);
    assert.deepEqual(seen.errors, []);
  });
}

// Where the title bar lays the tabs in a row (a window under 1280 px wide),
// their dark ground stops above the bar's gold rule: the rule runs as bright
// under the tabs as beside them, where nothing covers it.
test("the title bar's gold rule runs whole under the tabs at 1180x720", async (t) => {
  const { context, page, seen } = await signedIn(t, { width: 1180, height: 720 });
  const bar = await page.evaluate(() => {
    const box = (el) => el.getBoundingClientRect();
    const tabs = [...document.querySelectorAll("#tabs [data-tab]:not([hidden])")].map(box);
    return { height: Math.ceil(box(document.querySelector(".titlebar")).bottom), wrapLeft: box(document.querySelector(".tabs-wrap")).left, tabsLeft: tabs[0].left, tabsRight: tabs[tabs.length - 1].right };
  });
  const png = await page.screenshot({ clip: { x: 0, y: 0, width: 1180, height: bar.height } });
  const rule = await measureImage(context, png, ({ rgb }, bar) => {
    const light = (x, y) => { const [r, g, b] = rgb(x, y); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    // The rule's row: the brightest of the bar's lower third, left of the strip.
    const x0 = Math.round(bar.wrapLeft) - 12;
    let row = 0;
    for (let y = Math.floor(bar.height * 2 / 3); y < bar.height; y++) if (light(x0, y) > light(x0, row)) row = y;
    const under = [];
    for (let x = Math.ceil(bar.tabsLeft); x < bar.tabsRight; x += 8) under.push(light(x, row));
    under.sort((a, b) => a - b);
    return { row, beside: light(x0, row), under: under[Math.floor(under.length / 2)] };
  }, bar);
  saveArtifact("titlebar-1180x720.png", png);
  assert.ok(rule.beside > 120, `a bright rule beside the strip: ${JSON.stringify(rule)}`);
  assert.ok(rule.under > rule.beside / 2, `the rule under the tabs as bright as beside them: ${JSON.stringify(rule)}`);
  assert.deepEqual(seen.errors, []);
});

// Where the title bar lays the tabs in a row, their dark ground stops short of
// the green gem that the plate paints on the bar's right-hand rail (plate
// pixels 1505 to 1534 across, 43 to 61 down), with the shortest login, which
// leaves the tabs the most room: the gem shows whole.
for (const viewport of [{ width: 900, height: 600 }, { width: 1000, height: 600 }, { width: 1180, height: 720 }]) {
  test(`the title bar's gem shows whole beside the tabs at ${viewport.width}x${viewport.height}`, async (t) => {
    const { context, page, seen } = await signedIn(t, viewport, "Ivo");
    const where = await page.evaluate(() => {
      const s = Math.min(innerHeight / 1280, innerWidth / 2048);
      const tabs = document.getElementById("tabs").getBoundingClientRect();
      return { gemLeft: innerWidth - (2048 - 1505) * s, gem: [innerWidth - (2048 - 1519.5) * s, 52 * s], tabsRight: tabs.right, s };
    });
    const png = await page.screenshot({ clip: { x: 0, y: 0, width: viewport.width, height: Math.ceil(70 * where.s) } });
    const [r, g, b] = await pixelAt(context, png, where.gem);
    saveArtifact(`titlebar-gem-${viewport.width}x${viewport.height}.png`, png);
    assert.ok(where.tabsRight <= where.gemLeft, `the tabs' ground reaches the gem: ${JSON.stringify(where)}`);
    assert.ok(g > r + 40 && b > r, `the gem's centre is green: rgb(${r}, ${g}, ${b}) at ${JSON.stringify(where.gem)}`);
    assert.deepEqual(seen.errors, []);
  });
}

// On every tab, in the smallest, the first and a large window: the signed-in
// account's name shows whole somewhere on screen (the title bar or the rail's
// account box), and the rail's painted frame never stands empty: either the
// rail shows there, or the stage covers it without letting it show through.
for (const viewport of [{ width: 900, height: 600 }, { width: 1180, height: 720 }, { width: 1920, height: 1080 }]) {
  test(`the account's name on every tab and no empty rail at ${viewport.width}x${viewport.height}`, async (t) => {
    const { page, seen } = await signedIn(t, viewport);
    const tabs = await page.evaluate(() => [...document.querySelectorAll("#tabs [data-tab]:not([hidden])")].map((b) => b.dataset.tab));
    assert.ok(tabs.includes("store") && tabs.includes("reference"), JSON.stringify(tabs));
    for (const tab of tabs) {
      await page.click(`#tabbtn-${tab}`);
      await page.waitForFunction((name) => document.body.dataset.view === name, tab);
      const seenOnTab = await page.evaluate(() => {
        const account = window.OrvaneLauncher.state().account;
        const shownWhole = (el) => {
          const r = el.getBoundingClientRect();
          const style = getComputedStyle(el);
          if (!r.width || style.visibility !== "visible" || Number(style.opacity) < 0.4) return false;
          if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return false;
          const range = document.createRange();
          range.selectNodeContents(el);
          if (range.getBoundingClientRect().width > r.width + 0.05) return false;
          const top = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
          return !!top && (top === el || el.contains(top));
        };
        const names = ["account-name", "portal-account-name"].map((id) => document.getElementById(id))
          .filter((el) => el.textContent === account && shownWhole(el)).map((el) => el.id);
        // Where the plate paints the rail and its account box, in window pixels.
        const s = Math.min(innerHeight / 1280, innerWidth / 2048);
        const points = [[innerWidth - 219 * s, innerHeight / 2], [innerWidth - 213 * s, innerHeight - 319 * s]];
        const rail = points.map(([x, y]) => {
          const top = document.elementFromPoint(x, y);
          if (top && top.closest(".rail")) return "rail";
          const stage = top && top.closest("#stage");
          if (stage && getComputedStyle(stage).backgroundColor.match(/[\d.]+/g).length === 3) return "opaque stage";
          return top ? `${top.id || top.className || top.tagName} (${getComputedStyle(stage || top).backgroundColor})` : "nothing";
        });
        return { account, names, rail };
      });
      assert.ok(seenOnTab.account, "signed in");
      assert.ok(seenOnTab.names.length > 0, `${tab}: the name ${JSON.stringify(seenOnTab.account)} shows nowhere at ${viewport.width}x${viewport.height}`);
      for (const what of seenOnTab.rail) assert.ok(["rail", "opaque stage"].includes(what), `${tab}: the rail's frame shows ${what}`);
    }
    assert.deepEqual(seen.errors, []);
  });
}

// A login with digits and the figures of levels, prices and counts: lining
// figures (a "1" stands as tall as the capitals), not the heading face's
// old-style ones. Each shown text with digits renders as wide as it does
// with lining figures forced.
test("logins, levels, prices and counts use lining figures", async (t) => {
  const { page, seen } = await signedIn(t, { width: 1180, height: 720 }, "newbie1");
  const oldStyle = () => page.evaluate(() => {
    const found = [];
    const width = (el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return range.getBoundingClientRect().width;
    };
    for (const el of document.querySelectorAll("body *")) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && /\d/.test(n.textContent));
      if (!own || !el.getClientRects().length || el.closest("[hidden]")) continue;
      const before = width(el);
      el.style.fontVariantNumeric = "lining-nums";
      const lining = width(el);
      el.style.fontVariantNumeric = "";
      if (Math.abs(before - lining) > 0.5) found.push(`${el.id || el.className || el.tagName}: ${JSON.stringify(el.textContent.trim().slice(0, 40))}`);
    }
    return found;
  });
  assert.equal(await page.textContent("#portal-account-name"), "NEWBIE1");
  assert.deepEqual(await oldStyle(), [], "home");
  await page.click("#tabbtn-store");
  await page.waitForFunction(() => document.querySelectorAll("#tab-store .store-card-price").length > 0);
  assert.deepEqual(await oldStyle(), [], "store");
  assert.deepEqual(seen.errors, []);
});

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
