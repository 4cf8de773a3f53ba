"use strict";
// The portal layer (compact labels, its buttons, the session box, the mirrors)
// and the realm-address block, in jsdom with the fake bridge.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function flush(times = 10) {
  for (let i = 0; i < times; i++) await settle();
}

const PLAN = {
  target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" },
  current: "logon.old.example",
  file: "/games/wow/Data/ruRU/realmlist.wtf",
  will_change: true,
  can_restore: true,
};

// Only the modules the portal and the realm block need, so that the
// controller does not redraw what the test looks at.
const PORTAL_ONLY = (src) => ["views/common.js", "views/realm.js", "portal.js"].includes(src);

function page(t, options = {}) {
  const p = loadPage({ bridge: { unscripted: "null" }, scripts: PORTAL_ONLY, ...options });
  t.after(() => p.close());
  return p;
}

test("compact Play labels", (t) => {
  const { window } = page(t, { bridge: false });
  const label = window.OrvanePortalPrimaryLabel;
  const cases = [
    ["client_missing", "Указать папку клиента", "Выбрать папку"],
    ["client_wrong_version", "Выбрать другую папку", "Другая папка"],
    ["client_verify_failed", "Проверить снова", "Проверить"],
    ["client_verify_unreadable", "Проверить снова", "Проверить"],
    ["realm_offline", "Обновить статус", "Обновить"],
    ["launch_failed", "Попробовать снова", "Ещё раз"],
    ["game_running", "Игра запущена", "Запущена"],
    ["ready", "Играть", "Играть"],
    ["game_already_running", "Обновить статус", "Обновить статус"],
    ["toString", "Играть", "Играть"],
    ["constructor", "Играть", "Играть"],
  ];
  for (const [state, full, shown] of cases) assert.equal(label(state, full), shown, state);
});

test("the portal's buttons press the page's own controls", (t) => {
  const { document, window } = page(t);
  const pressed = [];
  for (const id of ["open-login", "to-register", "logout-btn", "check-btn"]) {
    document.getElementById(id).addEventListener("click", () => pressed.push(id));
  }
  const shown = [];
  window.OrvaneLauncher = { showTab: (name) => shown.push(name) };
  const nav = document.createElement("button");
  nav.setAttribute("aria-controls", "group-set-account-h");
  nav.addEventListener("click", () => pressed.push("nav:account"));
  document.body.append(nav);

  for (const id of ["portal-login", "portal-register", "portal-logout", "portal-profile", "portal-folder"]) document.getElementById(id).click();
  assert.deepEqual(pressed, ["open-login", "to-register", "logout-btn", "nav:account", "check-btn"]);
  assert.deepEqual(shown, ["settings"], "with the bridge the folder button goes straight to the folder dialog");
});

test("without the bridge the folder button first shows the client group", (t) => {
  const { document, window } = page(t, { bridge: false });
  const shown = [];
  window.OrvaneLauncher = { showTab: (name) => shown.push(name) };
  const order = [];
  const nav = document.createElement("button");
  nav.setAttribute("aria-controls", "group-client-h");
  nav.addEventListener("click", () => order.push("nav:client"));
  document.body.append(nav);
  document.getElementById("check-btn").addEventListener("click", () => order.push("check-btn"));
  document.getElementById("portal-folder").click();
  assert.deepEqual(shown, ["settings"]);
  assert.deepEqual(order, ["nav:client", "check-btn"]);
});

test("the session box follows orvane:session", (t) => {
  const { document, window } = page(t);
  const $ = (id) => document.getElementById(id);
  const session = (name) => document.dispatchEvent(new window.CustomEvent("orvane:session", { detail: name }));
  session("HERO");
  assert.equal($("portal-account-in").hidden, false);
  assert.equal($("portal-account-out").hidden, true);
  assert.equal($("portal-account-name").textContent, "HERO");
  assert.equal($("portal-profile").getAttribute("aria-label"), "Настройки аккаунта: HERO");
  session(null);
  assert.equal($("portal-account-in").hidden, true);
  assert.equal($("portal-account-out").hidden, false, "signing out restores “Войти” and “Регистрация”");
  assert.equal($("portal-profile").getAttribute("aria-label"), "Настройки аккаунта");
});

test("mirrors: the folder tooltip and the world status", async (t) => {
  const { document } = page(t);
  const $ = (id) => document.getElementById(id);
  assert.equal($("portal-folder").title, "Клиент 3.3.5a: папка не выбрана", "mirrored once at load");
  $("client-text").textContent = "Клиент 3.3.5a проверен";
  $("realm-state").textContent = "в сети";
  $("realm-state").className = "pill ok";
  await flush();
  assert.equal($("portal-folder").title, "Клиент 3.3.5a проверен");
  assert.equal($("portal-world-status").textContent, "в сети");
  assert.ok($("portal-world-status").classList.contains("ok"));
  $("realm-state").className = "pill bad";
  await flush();
  assert.equal($("portal-world-status").classList.contains("ok"), false);
});

test("the compact class follows the Play text", async (t) => {
  const { document } = page(t);
  const play = document.getElementById("play-btn");
  for (const [text, compact] of [["Играть", false], ["Запущена", true], ["Проверка…", true], ["Патч…", false], ["1234567", false], ["12345678", true]]) {
    play.textContent = text;
    await flush(2);
    assert.equal(play.classList.contains("portal-play-compact"), compact, text);
  }
});

test("realm block", async (t) => {
  await t.test("a plan that would change the client", async (t) => {
    const { document, fake } = page(t, { beforeScripts: (w) => w.__ORVANE_FAKE__.answer("realm_plan", { value: PLAN }) });
    await flush();
    const $ = (id) => document.getElementById(id);
    assert.equal($("realm-msg").textContent, "Мир: Orvane Kell (logon.orvane-kell.invalid). Сейчас в клиенте: logon.old.example.");
    assert.equal($("realm-restore").hidden, false);
    assert.deepEqual(fake.callsOf("realm_plan").map((c) => c.args), [{}]);
  });

  await t.test("a plan already in place, without a name, and the refresh on orvane:client", async (t) => {
    const { document, window, fake } = page(t, { beforeScripts: (w) => w.__ORVANE_FAKE__.answer("realm_plan", { value: { ...PLAN, target: { realmlist: "10.0.0.1", name: null, source: PLAN.target.source }, will_change: false, can_restore: false } }) });
    await flush();
    const $ = (id) => document.getElementById(id);
    assert.equal($("realm-msg").textContent, "Мир: 10.0.0.1. Уже записан в клиенте.");
    assert.equal($("realm-msg").className, "hint ok-text");
    assert.equal($("realm-restore").hidden, true);
    fake.answer("realm_plan", { reject: "Описание мира повреждено" });
    document.dispatchEvent(new window.CustomEvent("orvane:client"));
    await flush();
    assert.equal($("realm-msg").textContent, "Описание мира повреждено");
    assert.equal($("realm-msg").className, "hint bad-text");
    assert.equal(fake.callsOf("realm_plan").length, 2);
  });

  await t.test("fill writes the dialog's texts", (t) => {
    const { document, window } = page(t);
    window.OrvaneRealm.fill({ ...PLAN, current: null });
    assert.equal(document.getElementById("realm-current").textContent, "не задан");
    assert.equal(document.getElementById("realm-new").textContent, "Orvane Kell (logon.orvane-kell.invalid)");
    assert.equal(document.getElementById("realm-file").textContent, "Файл: " + PLAN.file);
  });

  // The line of the Play sequence's write lasts while it is true: the address
  // in place and the previous file kept.
  await t.test("the written address's line and what ends it", async (t) => {
    const WRITTEN = { ...PLAN, current: PLAN.target.realmlist, will_change: false, can_restore: true };
    const cases = [
      ["the plan still shows it", (w) => w.OrvaneRealm.refresh(), true],
      ["the address changed since", (w, fake) => { fake.answer("realm_plan", { value: { ...WRITTEN, will_change: true, current: "other.example" } }); return w.OrvaneRealm.refresh(); }, false],
      ["the backup is gone", (w, fake) => { fake.answer("realm_plan", { value: { ...WRITTEN, can_restore: false } }); return w.OrvaneRealm.refresh(); }, false],
      ["«Вернуть как было»", (w, fake) => { fake.answer("restore_realmlist", { value: "" }); fake.answer("realm_plan", { never: true }); w.document.getElementById("realm-restore").click(); }, false],
      ["a sign-out or another sign-in", (w) => { w.document.dispatchEvent(new w.CustomEvent("orvane:session", { detail: "OTHER" })); }, false],
    ];
    for (const [name, act, stays] of cases) {
      const { document, window, fake } = page(t, { beforeScripts: (w) => w.__ORVANE_FAKE__.answer("realm_plan", { value: WRITTEN }) });
      await flush();
      const line = document.getElementById("realm-written");
      window.OrvaneRealm.written("/games/wow/Data/ruRU/realmlist.wtf.bak");
      assert.equal(line.textContent, "Адрес сервера записан; прежний файл сохранён: /games/wow/Data/ruRU/realmlist.wtf.bak", name);
      assert.equal(line.hidden, false, name);
      await act(window, fake);
      await flush();
      assert.equal(line.hidden, !stays, name);
    }
  });

  await t.test("restore", async (t) => {
    const cases = [
      [{ value: "" }, "Готово: в клиенте снова прежний адрес сервера.", "hint ok-text"],
      [{ value: "Прежний файл возвращён." }, "Прежний файл возвращён.", "hint ok-text"],
      [{ reject: "backup failed" }, "Не удалось сохранить резервную копию файла игры. Закрой игру и попробуй снова.", "hint bad-text"],
    ];
    for (const [answer, text, cls] of cases) {
      const { document, fake } = page(t, { beforeScripts: (w) => w.__ORVANE_FAKE__.answer("realm_plan", { value: PLAN }) });
      await flush();
      const plans = fake.callsOf("realm_plan").length;
      fake.answer("restore_realmlist", answer);
      // The plan that follows a restore is held, so the restore's own line can be seen.
      fake.answer("realm_plan", { never: true });
      document.getElementById("realm-restore").click();
      await flush();
      assert.equal(document.getElementById("realm-msg").textContent, text);
      assert.equal(document.getElementById("realm-msg").className, cls);
      assert.equal(fake.callsOf("realm_plan").length, plans + ("value" in answer ? 1 : 0), "a refresh follows only a success");
    }
  });
});
