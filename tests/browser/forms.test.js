"use strict";
// Pointer presses beside a text field being typed into, in Chromium: in every
// form of the page that has a text field with check boxes or links beside it,
// a press on a box, on its label, on a link or on any part of the form's panel
// that takes no input (its background, a heading, a hint) leaves the focus in
// the field (the box still toggles, the link still does its part), so keys
// typed just before the press that reach the page after it, and those after
// it, still land in the field.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridgeWithSite } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const TEXT_TYPES = ["text", "password", "email", "number", "search", "tel", "url", "textarea"];

// The form's shown text fields, and the controls the rule covers: each box,
// its label, and each link (an address or a link-styled button). Each gets a
// selector of its own.
function formParts(page, scope) {
  return page.evaluate(({ selector, textTypes }) => {
    const form = document.querySelector(selector);
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden" && !el.closest("[hidden]");
    let rows = 0;
    const tag = (el) => {
      if (!el.dataset.formRow) el.dataset.formRow = String(rows++);
      return `[data-form-row="${el.dataset.formRow}"]`;
    };
    const name = (el) => (el.id ? "#" + el.id : el.tagName.toLowerCase() + " " + JSON.stringify(el.textContent.trim().slice(0, 30)));
    const fields = [...form.querySelectorAll("textarea, input")]
      .filter((el) => shown(el) && !el.disabled && !el.readOnly && textTypes.includes(el.type))
      .map((el) => ({ selector: tag(el), name: name(el) }));
    const controls = [];
    for (const box of form.querySelectorAll("input[type=checkbox]")) {
      if (!shown(box) || box.disabled) continue;
      controls.push({ kind: "box", selector: tag(box), box: tag(box), name: name(box) });
      const label = box.closest("label");
      if (label) controls.push({ kind: "label", selector: tag(label), box: tag(box), name: "the label of " + name(box) });
    }
    for (const link of form.querySelectorAll("a[href], button.link")) {
      if (shown(link)) controls.push({ kind: "link", selector: tag(link), name: name(link) });
    }
    // The parts of the form that take no input, its panel taken whole (the
    // sign-in card with its headings, a dialog): each element a press can
    // land on by itself, at the first point where it does.
    const panel = form.closest(".gate-card, dialog") || form;
    const takesInput = "input, select, textarea, button, a[href], label, summary, [tabindex]";
    const plain = [panel, ...panel.querySelectorAll("*")].filter((el) => shown(el) && !el.closest(takesInput) && !el.matches("svg *"));
    for (const el of plain) {
      el.scrollIntoView({ block: "nearest" });
      const r = el.getBoundingClientRect();
      let at = null;
      for (let i = 1; i < 10 && !at; i++) {
        for (let j = 1; j < 6 && !at; j++) {
          const p = { x: r.left + (r.width * i) / 10, y: r.top + (r.height * j) / 6 };
          if (document.elementFromPoint(p.x, p.y) === el) at = p;
        }
      }
      if (at) controls.push({ kind: "plain", selector: tag(el), name: el === panel ? "the panel itself" : name(el) });
    }
    return { fields, controls };
  }, { selector: scope, textTypes: TEXT_TYPES });
}

// Where a player presses the control: its centre, or for a label the first
// run of its own words (clear of the box and of a link inside it).
function pointOf(page, control) {
  return page.evaluate(({ selector, kind }) => {
    const el = document.querySelector(selector);
    el.scrollIntoView({ block: "nearest" });
    const centre = (r) => ({ x: r.left + r.width / 2, y: r.top + r.height / 2 });
    const hits = (p) => { const at = document.elementFromPoint(p.x, p.y); return !!at && (at === el || el.contains(at)); };
    // A part that takes no input: the first point where a press lands on it alone.
    if (kind === "plain") {
      const r = el.getBoundingClientRect();
      for (let i = 1; i < 10; i++) {
        for (let j = 1; j < 6; j++) {
          const p = { x: r.left + (r.width * i) / 10, y: r.top + (r.height * j) / 6 };
          if (document.elementFromPoint(p.x, p.y) === el) return p;
        }
      }
      return null;
    }
    // A link may wrap: its first line.
    if (kind !== "label") return [...el.getClientRects()].map(centre).find(hits) || null;
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim() || node.parentElement.closest("a, button")) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rect = [...range.getClientRects()].find((r) => r.width > 4);
      if (rect && hits(centre(rect)) && !document.elementFromPoint(centre(rect).x, centre(rect).y).closest("a, button, input")) return centre(rect);
    }
    return null;
  }, control);
}

// The promise, for one field and one control: the field is typed into, the
// control pressed with the pointer, more keys typed. The pressed control never
// holds the focus; while the field is still shown (a link may lead elsewhere)
// the keys are all in it, and a box has toggled once.
async function pressBeside(page, field, control) {
  const row = `${field.name}, then ${control.name}`;
  await page.fill(field.selector, "");
  await page.click(field.selector);
  await page.keyboard.type("12");
  const before = control.box ? await page.isChecked(control.box) : null;
  const at = await pointOf(page, control);
  assert.ok(at, `${row}: nowhere to press it`);
  await page.mouse.click(at.x, at.y);
  await page.keyboard.type("34");
  const after = await page.evaluate(({ fieldSelector, controlSelector }) => {
    const fieldNode = document.querySelector(fieldSelector);
    const active = document.activeElement;
    return {
      shown: fieldNode.getClientRects().length > 0,
      value: fieldNode.value,
      inField: active === fieldNode,
      onControl: active === document.querySelector(controlSelector),
    };
  }, { fieldSelector: field.selector, controlSelector: control.selector });
  assert.equal(after.onControl, false, `${row}: the pressed control took the focus`);
  if (after.shown) {
    assert.equal(after.inField, true, `${row}: the focus left the field`);
    assert.equal(after.value, "1234", `${row}: the field holds ${JSON.stringify(after.value)}`);
  }
  if (control.box) assert.equal(await page.isChecked(control.box), !before, `${row}: the box did not toggle`);
  return after.shown;
}

async function signIn(page) {
  await page.click("#to-login");
  await page.fill("#login-user", "Hero");
  await page.fill("#login-pass", "secret1");
  await page.press("#login-pass", "Enter");
  await page.waitForFunction(() => !document.body.classList.contains("gated"));
}

// Each form as the player meets it, from the first start's registration panel.
const FORMS = [
  ["sign-in", "#login-form", (page) => page.click("#to-login")],
  ["registration", "#register-form", async () => {}],
  ["password recovery, the code from the letter", "#recover .recover-set", async (page) => {
    await page.click("#to-login");
    await page.getByRole("button", { name: "Забыли пароль?" }).click();
    await page.fill("#recover .recover-ask input:not([hidden])", "Hero");
    await page.click("#recover .recover-ask button[type=submit]");
    await page.waitForFunction(() => !document.querySelector("#recover .recover-set").hidden);
  }],
  ["the store's top-up", "#store-topup", async (page) => {
    await signIn(page);
    await page.evaluate(() => window.OrvaneLauncher.showTab("store"));
    await page.waitForFunction(() => document.getElementById("store-balance").textContent.startsWith("520"));
    await page.click("#store-topup-btn");
    await page.waitForSelector("#store-topup[open] .store-topup-custom");
  }],
];

for (const [name, scope, reach] of FORMS) {
  test(`${name}: a box, its label, a link or the panel pressed while typing leaves the keys to the field`, async (t) => {
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    site.state.api.emailEnabled = true;
    const { page, seen } = await openBrowser(t, { viewport: { width: 1180, height: 720 } });
    await injectBridgeWithSite(page, site, stagedOrigin());
    await page.addInitScript(() => window.__ORVANE_FAKE__.answer("credential_load", { value: null }));
    const open = async () => {
      await page.goto(site.url + "/index.html");
      await page.waitForFunction(() => !document.getElementById("register").hidden);
      await reach(page);
      return formParts(page, scope);
    };
    let parts = await open();
    assert.ok(parts.fields.length > 0 && parts.controls.length > 0, `${name}: ${parts.fields.length} fields, ${parts.controls.length} boxes and links`);
    const opened = () => page.evaluate(() => window.__ORVANE_FAKE__.callsOf("open_store_url").length);
    const rows = parts.fields.flatMap((_, f) => parts.controls.map((__, c) => [f, c]));
    for (const [f, c] of rows) {
      const [field, control] = [parts.fields[f], parts.controls[c]];
      const links = await opened();
      const stays = await pressBeside(page, field, control);
      if (stays && control.kind === "link") assert.equal(await opened(), links + 1, `${control.name} opened nothing`);
      // A link that led elsewhere: the form is shown anew for the next row.
      if (!stays) parts = await open();
    }
    assert.deepEqual(seen.errors, []);
  });
}

// After "Выйти" the sign-in form keeps the last name, selected: the player's
// typing replaces it (not "HeroHero").
test("after a sign-out, typing one's login replaces the kept name", async (t) => {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const { page, seen } = await openBrowser(t, { viewport: { width: 1180, height: 720 } });
  await injectBridgeWithSite(page, site, stagedOrigin());
  await page.addInitScript(() => window.__ORVANE_FAKE__.answer("credential_load", { value: null }));
  await page.goto(site.url + "/index.html");
  await page.waitForFunction(() => !document.getElementById("register").hidden);
  await signIn(page);
  await page.click("#portal-logout");
  await page.waitForFunction(() => document.body.classList.contains("gated") && !document.getElementById("login").hidden);
  assert.equal(await page.evaluate(() => document.activeElement.id), "login-user");
  await page.keyboard.type("Hero");
  assert.equal(await page.inputValue("#login-user"), "Hero");
  assert.deepEqual(seen.errors, []);
});
