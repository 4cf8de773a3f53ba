// The page for a player on keys alone, at the minimum window and at larger
// text: axe-core over every view, the keyboard-only road from sign-in to the
// running game, and the geometry of every control at 900 x 600 and at 150 %.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridgeWithSite, serveAxe, axeViolations, saveArtifact } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const FOLDER = "/games/wow";
const INFO = { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null };
const PLAN = {
  target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" },
  current: "logon.old.example",
  file: FOLDER + "/Data/ruRU/realmlist.wtf",
  will_change: true,
  can_restore: false,
};
// A working client and system, answered at once by the fake bridge.
const NATIVE = {
  credential_load: { value: null },
  client_state: { value: { folder: FOLDER, info: INFO, realmlist: PLAN.current, realmlist_file: PLAN.file, error: null } },
  client_process_running: { value: false },
  patch_sync: { value: { status: "up_to_date", version: "7" } },
  update_online_progress: { value: 0 },
  realm_plan: { value: PLAN },
  write_realmlist: { value: { file: PLAN.file, backup: PLAN.file + ".bak", changed: true } },
  sync_content_cache: { value: "cleared 0" },
  launch_client: { value: 4242 },
};

const SIZES = [
  ["1180x720", { viewport: { width: 1180, height: 720 } }],
  ["900x600", { viewport: { width: 900, height: 600 } }],
];
// Every tab the page offers, so that a view joins this test when it lands.
const tabsOf = (page) => page.evaluate(() => [...document.querySelectorAll("#tabs [data-tab]:not([hidden])")].map((b) => b.dataset.tab));

// Names the page keeps by design: the Play button's and the
// profile button's full accessible names beside their compact visible labels,
// a news story's name, which is its title alone, and a character card's
// "Выбрать персонажа <name>" beside its portrait and lines.
const KEPT = [
  ["label-content-name-mismatch", "#play-btn"],
  ["label-content-name-mismatch", "#portal-profile"],
  ["label-content-name-mismatch", /^button\[title=/],
  ["label-content-name-mismatch", /^button\[data-index=/],
];
const kept = ([rule, target]) => KEPT.some(([r, t]) => r === rule && (t instanceof RegExp ? t.test(target) : t === target));

// The launcher window: the fake bridge with the Play road answered, the fake
// site's API with the account "Hero", and the registration gate open.
async function launcher(t, options, native = {}) {
  const origin = stagedOrigin();
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const { page, seen, context } = await openBrowser(t, options);
  await serveAxe(page, site);
  await injectBridgeWithSite(page, site, origin);
  await page.addInitScript((answers) => {
    for (const [command, answer] of Object.entries(answers)) window.__ORVANE_FAKE__.answer(command, answer);
  }, { ...NATIVE, ...native });
  await page.goto(site.url + "/index.html");
  await page.waitForFunction(() => !document.getElementById("register").hidden);
  await page.evaluate(() => document.fonts.ready);
  return { site, page, seen, context };
}

const activeId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);

// The focused element, and whether its focus ring shows and lies inside the window.
function focusReport(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return { id: null, visible: false, inside: false };
    const style = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return {
      id: el.id || el.className,
      visible: el.matches(":focus-visible") && style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
      inside: r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
    };
  });
}

async function assertFocusVisible(page, id, step) {
  const focus = await focusReport(page);
  assert.deepEqual(focus, { id, visible: true, inside: true }, step);
}

// Presses Tab (or Shift+Tab) until the element with the id has focus; every
// stop on the way shows its focus.
async function tabTo(page, id, { back = false, limit = 80 } = {}) {
  for (let i = 0; i < limit; i++) {
    if ((await activeId(page)) === id) return;
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const focus = await focusReport(page);
    if (focus.id !== null) assert.equal(focus.visible, true, `focus ring on ${focus.id} on the way to ${id}`);
  }
  assert.fail(`Tab never reached #${id}`);
}

// The chosen tab scrolls into the strip's visible part (smoothly, so this
// waits for the scroll to arrive).
async function tabInStrip(page, id) {
  await page.waitForFunction((tab) => {
    const r = document.getElementById(tab).getBoundingClientRect();
    const strip = document.getElementById("tabs").getBoundingClientRect();
    return r.left >= strip.left - 1 && r.right <= strip.right + 1;
  }, id, { timeout: 30_000 }).catch(async () => {
    const where = await page.evaluate((tab) => {
      const r = document.getElementById(tab).getBoundingClientRect();
      const s = document.getElementById("tabs");
      const strip = s.getBoundingClientRect();
      return `tab ${r.left}..${r.right}, strip ${strip.left}..${strip.right}, scrolled ${s.scrollLeft} of ${s.scrollWidth}`;
    }, id);
    assert.fail(`${id} stays outside the visible strip: ${where}`);
  });
}

async function signInByKeys(page) {
  await tabTo(page, "to-login");
  await page.keyboard.press("Enter");
  assert.equal(await activeId(page), "login-user");
  await page.keyboard.type("Hero");
  await page.keyboard.press("Tab");
  assert.equal(await activeId(page), "login-pass");
  await page.keyboard.type("secret1");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.body.classList.contains("gated"));
  await page.waitForFunction(() => document.querySelectorAll("#char-menu li").length === 2);
}

for (const [size, options] of SIZES) {
  test(`axe finds nothing on any view at ${size}, signed out and signed in`, async (t) => {
    const { site, page } = await launcher(t, options);
    const found = [];
    const look = async (where) => {
      for (const v of await axeViolations(page, site)) if (!kept(v)) found.push(`${where}: ${v.join(" ")}`);
    };
    // Signed out: the gate's panels over every view.
    const tabs = await tabsOf(page);
    assert.ok(tabs.length >= 6, tabs.join());
    for (const tab of tabs) {
      await page.evaluate((name) => window.OrvaneLauncher.showTab(name), tab);
      await look(`signed out, ${tab}, registration`);
    }
    await page.click("#to-login");
    await look("signed out, login");
    await page.fill("#login-user", "x");
    await page.press("#login-user", "Enter");
    await look("signed out, login with an error");
    await page.fill("#login-user", "Hero");
    await page.fill("#login-pass", "secret1");
    await page.press("#login-pass", "Enter");
    await page.waitForFunction(() => !document.body.classList.contains("gated"));
    await page.waitForFunction(() => document.querySelectorAll("#char-menu li").length === 2);
    // Signed in: every view, the open character list and both dialogs.
    for (const tab of await tabsOf(page)) {
      await page.evaluate((name) => window.OrvaneLauncher.showTab(name), tab);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
      await look(`signed in, ${tab}`);
      saveArtifact(`access-${size}-${tab}.png`, await page.screenshot());
    }
    await page.click("#char-btn");
    await look("signed in, character list open");
    await page.keyboard.press("Escape");
    await page.evaluate(() => document.getElementById("client-guide-btn").click());
    await look("signed in, client guide");
    await page.keyboard.press("Escape");
    await page.click("#play-btn");
    await page.waitForFunction(() => document.getElementById("realm-confirm").open);
    await look("signed in, realm dialog");
    assert.deepEqual(found, []);
  });
}

test("the keyboard-only road: sign in, every tab, a character, Play, confirm", async (t) => {
  const { page } = await launcher(t, SIZES[1][1]);
  await assertFocusVisible(page, "reg-user", "registration opens with focus in its first field");

  await signInByKeys(page);
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready");
  await assertFocusVisible(page, "tabbtn-home", "after signing in focus is on the active tab");

  // Every tab by the arrow keys, each visible in the strip while it is chosen.
  const tabs = await page.evaluate(() => [...document.querySelectorAll("#tabs [data-tab]:not([hidden])")].map((b) => b.id));
  for (const id of [...tabs.slice(1), tabs[0]]) {
    await page.keyboard.press(id === tabs[0] ? "Home" : "ArrowRight");
    await assertFocusVisible(page, id, `arrow to ${id}`);
    assert.equal(await page.evaluate((tab) => document.getElementById(tab).getAttribute("aria-selected"), id), "true");
    await tabInStrip(page, id);
  }

  // The character list: the listbox pattern.
  await tabTo(page, "char-btn");
  await page.keyboard.press("Enter");
  const option = () => page.evaluate(() => {
    const el = document.activeElement;
    return el && el.getAttribute("role") === "option" ? [...el.parentNode.children].indexOf(el) : null;
  });
  assert.equal(await page.evaluate(() => document.getElementById("char-btn").getAttribute("aria-expanded")), "true");
  assert.equal(await option(), 0, "the selected option has focus when the list opens");
  await page.keyboard.press("ArrowDown");
  assert.equal(await option(), 1);
  assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true);
  await page.keyboard.press("ArrowDown");
  assert.equal(await option(), 1, "the last option stays");
  await page.keyboard.press("Home");
  assert.equal(await option(), 0);
  await page.keyboard.press("End");
  assert.equal(await option(), 1);
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.getElementById("char-menu").hidden), true);
  await assertFocusVisible(page, "char-btn", "picking returns focus to the button");
  const second = await page.evaluate(() => window.OrvaneLauncher.state().chars[1].name);
  assert.equal(await page.evaluate(() => document.getElementById("char-btn").querySelector(".char-name").textContent), second);
  await page.keyboard.press("Space");
  assert.equal(await option(), 1, "the list opens on the picked character");
  await page.keyboard.press("Escape");
  assert.equal(await page.evaluate(() => document.getElementById("char-menu").hidden), true);
  await assertFocusVisible(page, "char-btn", "Escape returns focus to the button");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.getElementById("char-menu").hidden), true, "leaving the list closes it");

  // Play, the realm dialog by Escape, then again and confirmed.
  await tabTo(page, "play-btn");
  await assertFocusVisible(page, "play-btn", "Play");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("realm-confirm").open);
  await assertFocusVisible(page, "realm-yes", "the realm dialog opens on its confirm button");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.getElementById("realm-confirm").open);
  await page.waitForFunction(() => !document.getElementById("play-btn").disabled);
  await assertFocusVisible(page, "play-btn", "after Escape focus is back on Play");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("realm-confirm").open);
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__ORVANE_FAKE__.callsOf("launch_client").length === 1);
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state !== "checking" && document.activeElement !== document.body);
  const launched = await page.evaluate(() => window.__ORVANE_FAKE__.callsOf("launch_client")[0].args);
  assert.deepEqual(launched, { character: second, account: "HERO" });
  const after = await focusReport(page);
  assert.equal(after.visible && after.inside, true, `after confirming focus shows on ${after.id}`);
  assert.ok(["play-btn", "tabbtn-home"].includes(after.id), after.id);
  saveArtifact("access-keyboard-road-900x600.png", await page.screenshot());
});

// Every shown control lies inside the window and its text inside its own box;
// the account buttons inside the painted account box, the Play status apart
// from it, and the world's status dot beside the world's name.
function geometryProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const box = (el) => el.getBoundingClientRect();
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
    const inside = (a, b) => a.left >= b.left - 0.5 && a.top >= b.top - 0.5 && a.right <= b.right + 0.5 && a.bottom <= b.bottom + 0.5;
    const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
    const name = (el) => "#" + (el.id || el.className);
    const window = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };

    const controls = [...document.querySelectorAll(".portal-shell button, .portal-shell select, .portal-shell a[href], .portal-shell [tabindex='0']")]
      .filter((el) => shown(el) && !el.closest("dialog, .tabs, .stage, .slides"));
    for (const el of controls) {
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      if (!inside(box(el), window)) problems.push(`${name(el)} outside the window`);
      // The character button is cut with an ellipsis and shows its whole text as a tooltip.
      if (el.id === "char-btn") continue;
      if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) problems.push(`${name(el)}: text wider or taller than its box (${JSON.stringify(el.textContent.trim())})`);
    }
    for (const el of document.querySelectorAll(".age-mark, .account-chip, .build-mark, .dock-label, .play-hint, .play-recovery, .client-refusal")) {
      if (!shown(el)) continue;
      if (parseFloat(getComputedStyle(el).fontSize) < 12) problems.push(`${name(el)}: text under 12 px`);
      if (!inside(box(el), window)) problems.push(`${name(el)} outside the window`);
    }

    const account = document.querySelector(".portal-account");
    for (const el of account.querySelectorAll("button, .portal-account-name")) {
      if (shown(el) && !inside(box(el), box(account))) problems.push(`${name(el)} outside the account box`);
    }
    const status = document.querySelector(".portal-launch-status");
    if (shown(status) && !apart(box(status), box(account))) problems.push("the Play status covers the account box");

    // The title bar's and the dock's parts stay clear of one another.
    for (const row of [
      [".age-mark", ".tabs-wrap", "#account-name", "#cart-toggle", "#win-ctl"],
      [".realm-field", ".dock-label", ".char-picker", "#portal-folder", ".build-mark", ".play-col", ".portal-launch-status", "#game-login-result"],
    ]) {
      const parts = row.map((selector) => document.querySelector(selector)).filter((el) => el && shown(el));
      parts.forEach((a, i) => parts.slice(i + 1).forEach((b) => {
        if (!a.contains(b) && !b.contains(a) && !apart(box(a), box(b))) problems.push(`${name(a)} overlaps ${name(b)}`);
      }));
    }

    const select = document.getElementById("realm-select");
    const dot = document.getElementById("portal-world-status");
    if (!apart(box(select), box(dot))) problems.push("the world's status dot lies on the world's name");

    const character = document.getElementById("char-btn");
    if (character.title !== character.textContent.replace(/\s+/g, " ").trim()) problems.push(`#char-btn title ${JSON.stringify(character.title)}`);
    return problems;
  });
}

const ZOOMED = [
  ["900x600", { viewport: { width: 900, height: 600 } }],
  ["900x600 at 125 %", { viewport: { width: 900, height: 600 }, zoom: 1.25 }],
  ["1180x720 at 150 %", { viewport: { width: 1180, height: 720 }, zoom: 1.5 }],
];

for (const [size, options] of ZOOMED) {
  test(`at ${size} every tab and control is reachable and inside its box`, async (t) => {
    // The client not found yet: the Play status shows its longest text.
    const { page } = await launcher(t, options, { client_state: { value: { folder: null, info: null, error: null } } });
    const artifact = (name) => `access-${size.replace(/ at (\d+) %/, "-zoom$1")}-${name}.png`;
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state !== "api_checking");
    saveArtifact(artifact("signed-out"), await page.screenshot());
    assert.deepEqual(await geometryProblems(page), [], "signed out");

    // Signed in: every tab by the keyboard, each inside the strip.
    await signInByKeys(page);
    const tabs = await page.evaluate(() => [...document.querySelectorAll("#tabs [data-tab]:not([hidden])")].map((b) => b.id));
    await assertFocusVisible(page, tabs[0], "after signing in focus is on the active tab");
    await page.keyboard.press("End");
    await page.keyboard.press("Home");
    for (const id of tabs) {
      await tabInStrip(page, id);
      await assertFocusVisible(page, id, `${id} by the keyboard`);
      const hit = await page.evaluate((tab) => {
        const r = document.getElementById(tab).getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === document.getElementById(tab);
      }, id);
      assert.equal(hit, true, `${id} takes a click at its centre`);
      await page.keyboard.press("ArrowRight");
    }
    await page.keyboard.press("Home");
    // The arrows appear when the strip does not fit, and move it.
    const over = await page.evaluate(() => { const s = document.getElementById("tabs"); return s.scrollWidth > s.clientWidth + 1; });
    if (over) {
      await page.waitForFunction(() => !document.getElementById("tabs-next").hidden, null, { timeout: 30_000 });
      await page.click("#tabs-next");
      await page.waitForFunction(() => !document.getElementById("tabs-prev").hidden);
    }
    saveArtifact(artifact("signed-in"), await page.screenshot());
    assert.deepEqual(await geometryProblems(page), [], "signed in");
  });
}

// A new account with no character, a client folder refused from the bottom
// bar's "Папка клиента" (no client in it, then unreadable), the patch row's
// "Повторить" over a full disk and while it runs, the row of a client file it
// may not read and the automatic-login notice: reached by keys, read by axe,
// and inside the window at the smallest size and at 150 %.
const NOT_A_CLIENT = { exe: null, version: null, build: null, compatible: false, hint: null };
for (const [size, options] of [ZOOMED[0], ZOOMED[2]]) {
  test(`at ${size} the bottom bar's refusal and retry lines and a new account's button, by keys`, async (t) => {
    const { site, page } = await launcher(t, options, { detect_client: { value: NOT_A_CLIENT } });
    site.state.api.accounts.get("hero").characters = [];
    const found = [];
    const look = async (where) => {
      for (const v of await axeViolations(page, site)) if (!kept(v)) found.push(`${where}: ${v.join(" ")}`);
      for (const problem of await geometryProblems(page)) found.push(`${where}: ${problem}`);
    };
    const artifact = (name) => `access-${size.replace(/ at (\d+) %/, "-zoom$1")}-${name}.png`;
    await tabTo(page, "to-login");
    await page.keyboard.press("Enter");
    await page.keyboard.type("Hero");
    await page.keyboard.press("Tab");
    await page.keyboard.type("secret1");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.body.classList.contains("gated") && window.OrvaneLauncher.state().status === "empty");
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready");
    assert.equal(await page.textContent("#char-btn"), "Нет персонажей");
    await look("no character");

    // "Папка клиента" by keys; the folder picked is no client.
    await page.evaluate(() => {
      window.__ORVANE_FAKE__.answer("patch_sync", { reject: { message: "Нет связи с сервером патчей", code: "network", step: "download" } });
      window.__ORVANE_FAKE__.queueDialog("/home/player/Downloads");
    });
    await tabTo(page, "portal-folder");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.getElementById("client-refusal").hidden && document.getElementById("play-btn").dataset.state === "patch_failed");
    assert.match(await page.textContent("#client-refusal"), /^В этой папке нет исполняемого файла игры \(\.exe\)/);
    assert.equal(await page.getAttribute("#portal-folder", "title"), "Папка клиента не изменилась: " + FOLDER);
    saveArtifact(artifact("folder-refused"), await page.screenshot());
    await look("folder refused, patch failed");

    // "Повторить" by keys, over a full disk under the client: its row keeps the retry.
    await page.evaluate(() => window.__ORVANE_FAKE__.answer("patch_sync", { reject: { message: "Нет места на диске с папкой клиента. Изменения отменены.", code: "disk", step: "install" } }));
    await tabTo(page, "play-recovery");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "patch_disk_full");
    saveArtifact(artifact("patch-disk-full"), await page.screenshot());
    await look("patch failed on a full disk");

    // "Повторить" by keys again: the row says the retry runs.
    await page.evaluate(() => window.__ORVANE_FAKE__.answer("patch_sync", () => new Promise((_, reject) => { window.__endRetry = reject; })));
    await tabTo(page, "play-recovery");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "patch_retrying");
    assert.equal(await page.textContent("#play-hint"), "Проверяю патч сервера.");
    saveArtifact(artifact("patch-retrying"), await page.screenshot());
    await look("patch retry running");
    await tabTo(page, "play-btn");
    await assertFocusVisible(page, "play-btn", "Play while the retry runs");

    // The retry meets a client file the launcher may not read: the longest
    // row, with the patch again and the pick beside it as its links.
    await page.evaluate(() => window.__endRetry({ message: "Нет прав на чтение файла в папке клиента. Изменения отменены.", code: "unreadable", step: "install" }));
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "patch_unreadable");
    assert.equal(await page.textContent("#play-recovery"), "Повторить");
    assert.equal(await page.textContent("#play-second-recovery"), "Указать папку");
    saveArtifact(artifact("patch-unreadable"), await page.screenshot());
    await look("patch failed on an unreadable file");
    await tabTo(page, "play-recovery");
    await assertFocusVisible(page, "play-recovery", "the retry on the unreadable file's row");
    await tabTo(page, "play-second-recovery");
    await assertFocusVisible(page, "play-second-recovery", "the pick beside the unreadable file's row");

    // A folder the launcher may not read, by keys from the bar: its reason there too.
    await page.evaluate(() => {
      window.__ORVANE_FAKE__.answer("detect_client", { reject: "folder not readable" });
      window.__ORVANE_FAKE__.queueDialog("/home/player/locked");
    });
    await tabTo(page, "portal-folder");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("client-refusal").textContent.startsWith("Нет прав на чтение папки игры"));
    saveArtifact(artifact("folder-unreadable"), await page.screenshot());
    await look("unreadable folder refused");

    // The automatic-login notice that stays after a game: read by axe, clear of the bar, closed by keys.
    await page.evaluate(() => window.__ORVANE_FAKE__.emit("orvane-game-login", {
      phase: "timed_out", text: "Автовход остановлен через 60 секунд. Ожидаю форму входа в активном окне игры. Esc — отменить автовход. Войди вручную.",
    }));
    await page.waitForFunction(() => !document.getElementById("game-login-result").hidden);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    saveArtifact(artifact("login-notice"), await page.screenshot());
    await look("automatic-login notice");
    await tabTo(page, "game-login-dismiss");
    await assertFocusVisible(page, "game-login-dismiss", "the notice's close button");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("game-login-result").hidden);
    assert.deepEqual(found, []);
  });
}
