"use strict";
// The silent online self-update (views/update-online.js) and the settings'
// update group (views/about.js) in jsdom with the fake bridge, on node's mock
// timers: when it checks, installs, retries and relaunches, and what it shows.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");
const { flush, deferred, playPage } = require("./support/play-page");

const T0 = Date.UTC(2026, 0, 10, 12, 0, 0);
const MINUTE = 60 * 1000;
// prefs_load and auto_update_set answer the whole settings record.
const PREFS = {
  reduce_motion: null, minimize_to_tray: false, news_marker: null, notifications: false,
  notify_last: null, server_patches_off: false, content_revision: null, auto_update_off: false,
};
const prefs = (autoUpdateOff) => ({ ...PREFS, auto_update_off: autoUpdateOff });
const STATE = { installed_version: "0.3.0", previous_version: "0.2.42", backup: "/u/orvane-kell-launcher-0.2.42", backup_sha256: "ab", installed_at: 1 };


// The page's objects as plain node values, for deepEqual.
const plain = (value) => (value === undefined ? value : JSON.parse(JSON.stringify(value)));

// The two modules on a page with the fake bridge. native: { command: behaviour };
// busy: the launcher's busy answer (a function); bridge: false for a plain browser.
async function updatePage(t, { native = {}, busy = () => false, bridge = true, gated = false } = {}) {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: T0 });
  // The page's wall clock is the mock's plus the steps that stepWallClock
  // makes; its monotonic clock follows the mock timers alone.
  let wallSteps = 0;
  const events = [];
  const states = [];
  const page = loadPage({
    bridge: bridge && {},
    clock: "node",
    scripts: (src) => src === "views/about.js" || src === "views/update-online.js",
    beforeScripts(win) {
      win.Date = class extends Date {
        constructor(...args) {
          if (args.length) super(...args);
          else super(Date.now() + wallSteps);
        }
        static now() { return Date.now() + wallSteps; }
      };
      Object.defineProperty(win.performance, "now", { configurable: true, value: () => Date.now() - T0 });
      const fake = win.__ORVANE_FAKE__;
      const answers = {
        prefs_load: { value: prefs(false) },
        update_online_check: { value: null },
        update_after_version: { value: null },
        update_status: { value: ["0.2.42", null] },
        update_online_progress: { value: 0 },
        auto_update_set: (args) => prefs(!args.enabled),
        ...native,
      };
      if (fake) for (const [command, behaviour] of Object.entries(answers)) fake.answer(command, behaviour);
      win.OrvaneAnalytics = { track: (name, data) => events.push({ name, data: plain(data) }) };
      win.OrvaneLauncherBusy = busy;
      win.document.body.classList.toggle("gated", gated);
      win.document.addEventListener("orvane:update-state", (e) => states.push(plain(e.detail)));
    },
  });
  t.after(() => page.close());
  await flush();
  const $ = (id) => page.document.getElementById(id);
  const tick = async (ms) => {
    t.mock.timers.tick(ms);
    await flush();
  };
  const stepWallClock = (ms) => { wallSteps += ms; };
  const calls = (command) => page.fake.callsOf(command).length;
  const named = (name) => events.filter((e) => e.name === name).map((e) => e.data);
  return { ...page, $, tick, stepWallClock, calls, events, named, states, line: () => $("update-line").textContent };
}

test("a found version is installed in the background and relaunched after a quiet minute", async (t) => {
  const p = await updatePage(t, {
    native: { update_online_check: { value: "0.3.0" }, update_online_apply: { value: STATE }, update_relaunch: { reject: "Игра запущена — новая версия лаунчера включится при следующем запуске." } },
  });
  assert.equal(p.calls("update_online_check"), 1, "checked at once");
  assert.equal(p.calls("update_online_apply"), 1, "installed without asking");
  assert.equal(p.line(), "Версия 0.3.0 установлена — включится при перезапуске лаунчера.");
  assert.deepEqual(p.named("update_check"), [{ state: "available", to: "0.3.0" }]);
  assert.deepEqual(p.named("update_download"), [{ state: "start", to: "0.3.0" }, { state: "complete", to: "0.3.0", seconds: 0 }]);
  assert.equal(p.$("update-now").hidden, true, "no button with automatic updates on");

  // Input 50 s into the poll period keeps the first two polls quiet.
  await p.tick(5000);
  p.document.dispatchEvent(new p.window.KeyboardEvent("keydown", { key: "a" }));
  await p.tick(10_000);
  assert.equal(p.calls("update_relaunch"), 0, "10 s after input");
  await p.tick(45_000);
  assert.equal(p.calls("update_relaunch"), 0, "55 s after input");
  await p.tick(15_000);
  assert.equal(p.calls("update_relaunch"), 1, "the first poll after a quiet minute");
  assert.deepEqual(p.named("update_relaunch"), [{ state: "auto", to: "0.3.0" }, { state: "failed" }]);

  // A refusal (the game runs) lets a later poll try again; a relaunch that answers ends it.
  p.fake.answer("update_relaunch", { value: "0.3.0" });
  await p.tick(15_000);
  assert.equal(p.calls("update_relaunch"), 2);
  await p.tick(60_000);
  assert.equal(p.calls("update_relaunch"), 2, "a started relaunch is not repeated");
  await p.tick(10 * MINUTE);
  assert.equal(p.calls("update_online_check"), 1, "no further checks after an install");
  assert.equal(p.calls("update_online_apply"), 1);
});

test("checks every 5 minutes and on focus after 30 s; a failed check is retried by the one retry timer", async (t) => {
  const p = await updatePage(t, { native: { update_online_check: { reject: "Нет связи с сервером обновлений. Попробуй позже." } } });
  assert.equal(p.calls("update_online_check"), 1);
  p.window.dispatchEvent(new p.window.Event("focus"));
  await flush();
  assert.equal(p.calls("update_online_check"), 1, "focus within 30 s of the last check");
  await p.tick(30_000);
  p.window.dispatchEvent(new p.window.Event("focus"));
  await flush();
  assert.equal(p.calls("update_online_check"), 2, "focus 30 s after the last check");
  assert.deepEqual(p.named("update_check"), [{ state: "error" }], "the same state is reported once");

  // Both failures share one retry, due 5 minutes after the first; the interval check comes too.
  await p.tick(4.5 * MINUTE);
  assert.equal(p.calls("update_online_check"), 3, "the retry and the interval, both due at 5:00, make one check");
  p.fake.answer("update_online_check", { value: null });
  await p.tick(5 * MINUTE);
  assert.equal(p.calls("update_online_check"), 4);
  assert.deepEqual(p.named("update_check"), [{ state: "error" }, { state: "none" }]);
  assert.equal(p.calls("update_online_apply"), 0);
  assert.deepEqual(p.states, []);
});

test("with automatic updates off the version is offered; switching them on installs it", async (t) => {
  const apply = deferred();
  const p = await updatePage(t, {
    native: { prefs_load: { value: prefs(true) }, update_online_check: { value: "0.3.0" }, update_online_apply: () => apply.promise },
  });
  assert.equal(p.calls("update_online_apply"), 0);
  assert.equal(p.line(), "Доступна версия 0.3.0.");
  assert.equal(p.$("update-auto").checked, false);
  assert.equal(p.$("update-now").hidden, false);
  assert.equal(p.$("update-now").textContent, "Обновить до 0.3.0");
  assert.deepEqual(p.states.at(-1), { state: "available", version: "0.3.0" });

  p.fake.answerOnce("auto_update_set", { reject: "prefs write failed" });
  p.$("update-auto").checked = true;
  p.$("update-auto").dispatchEvent(new p.window.Event("change"));
  await flush();
  assert.equal(p.$("update-auto").checked, false, "a failed save puts the switch back");
  assert.equal(p.line(), "Сохранить настройку не удалось.");

  p.$("update-auto").checked = true;
  p.$("update-auto").dispatchEvent(new p.window.Event("change"));
  await flush();
  assert.deepEqual(p.fake.callsOf("auto_update_set").map((c) => c.args), [{ enabled: true }, { enabled: true }]);
  assert.equal(p.calls("update_online_apply"), 1, "installed in the background");
  assert.deepEqual(p.states.at(-1), { state: "none", version: "0.3.0" });
  assert.equal(p.$("update-now").hidden, true);
  apply.resolve(STATE);
  await flush();
  assert.equal(p.line(), "Версия 0.3.0 установлена — включится при перезапуске лаунчера.");
});

test("a busy launcher postpones the background install, reported once per version", async (t) => {
  let busy = true;
  const p = await updatePage(t, {
    busy: () => busy,
    native: { update_online_check: { value: "0.3.0" }, update_online_apply: { reject: "Обновление уже скачивается — подожди" } },
  });
  assert.equal(p.calls("update_online_apply"), 0);
  assert.deepEqual(p.named("update_preempted"), [{ where: "busy", to: "0.3.0" }]);
  await p.tick(5 * MINUTE);
  assert.equal(p.calls("update_online_apply"), 0);
  assert.equal(p.named("update_preempted").length, 1, "once per version");

  busy = false;
  await p.tick(5 * MINUTE);
  assert.equal(p.calls("update_online_apply"), 1);
  assert.deepEqual(p.named("update_fail"), [{ code: "other", to: "0.3.0" }]);
  await p.tick(5 * MINUTE);
  assert.ok(p.calls("update_online_apply") >= 2, "a failed install is retried");
});

test("a half-filled login form counts as busy; check boxes do not", async (t) => {
  const p = await updatePage(t, { gated: true, native: { update_online_check: { value: null } } });
  const gate = p.document.getElementById("gate");
  const box = gate.querySelector("input[type=checkbox]");
  box.checked = true;
  p.fake.answer("update_online_check", { value: "0.3.0" });
  p.fake.answer("update_online_apply", { never: true });
  const user = gate.querySelector("input:not([type=checkbox])");
  user.value = "Hero";
  await p.tick(5 * MINUTE);
  assert.equal(p.calls("update_online_apply"), 0);
  assert.equal(p.named("update_preempted").length, 1);
  user.value = "";
  await p.tick(5 * MINUTE);
  assert.equal(p.calls("update_online_apply"), 1);
});

test("the manual install shows progress that never goes back, then relaunches 1.5 s later", async (t) => {
  const apply = deferred();
  let pct = 0;
  const p = await updatePage(t, {
    native: {
      prefs_load: { value: prefs(true) }, update_online_check: { value: "0.3.0" },
      update_online_apply: () => apply.promise, update_online_progress: () => pct, update_relaunch: { value: "0.3.0" },
    },
  });
  p.$("update-now").click();
  await flush();
  assert.equal(p.line(), "Скачиваю… 0%");
  assert.equal(p.$("update-now").disabled, true);
  assert.deepEqual(p.states.at(-1), { state: "downloading", version: "0.3.0", pct: 0 });
  p.window.OrvaneOnlineUpdate.apply();
  await flush();
  assert.equal(p.calls("update_online_apply"), 1, "no second install while one runs");

  pct = 55;
  await p.tick(250);
  assert.equal(p.line(), "Скачиваю… 55%");
  pct = 40;
  await p.tick(250);
  assert.equal(p.line(), "Скачиваю… 55%", "a late smaller answer is ignored");
  // A failed progress read changes nothing (the product answers 0..100 only).
  p.fake.answerOnce("update_online_progress", { reject: "boom" });
  await p.tick(250);
  assert.equal(p.line(), "Скачиваю… 55%");
  pct = 100;
  await p.tick(250);
  assert.equal(p.line(), "Скачиваю… 100%");
  assert.deepEqual(p.states.at(-1), { state: "downloading", version: "0.3.0", pct: 100 });

  apply.resolve(STATE);
  await flush();
  assert.equal(p.line(), "Установлена версия 0.3.0. Перезапускаю лаунчер…");
  assert.deepEqual(p.states.at(-1), { state: "restarting", version: "0.3.0" });
  const polls = p.calls("update_online_progress");
  await p.tick(1499);
  assert.equal(p.calls("update_relaunch"), 0);
  await p.tick(1);
  assert.equal(p.calls("update_relaunch"), 1);
  assert.equal(p.calls("update_online_progress"), polls, "the poll stopped with the answer");
  assert.deepEqual(p.named("update_relaunch"), [{ state: "manual", to: "0.3.0" }]);
});

test("a failed manual install shows the native text, else the fallback", async (t) => {
  const p = await updatePage(t, {
    native: { prefs_load: { value: prefs(true) }, update_online_check: { value: "0.3.0" }, update_online_apply: { reject: "Подпись обновления не подтверждена — ничего не изменено" } },
  });
  await p.window.OrvaneOnlineUpdate.apply();
  await flush();
  assert.equal(p.line(), "Подпись обновления не подтверждена — ничего не изменено");
  assert.deepEqual(p.states.at(-1), { state: "failed", version: "0.3.0" });
  assert.deepEqual(p.named("update_fail"), [{ code: "signature", to: "0.3.0" }]);
  assert.equal(p.$("update-now").disabled, false);

  p.fake.answer("update_online_apply", { reject: "" });
  await p.window.OrvaneOnlineUpdate.apply();
  await flush();
  assert.equal(p.line(), "Обновить не удалось — прежняя версия оставлена.");
});

test("a refused manual relaunch is one sentence with the way back", async (t) => {
  const cases = [
    ["Игра запущена — новая версия лаунчера включится при следующем запуске.", "Игра запущена — новая версия лаунчера включится при следующем запуске."],
    ["Лаунчер уже перезапущен после обновления", "Лаунчер уже перезапущен после обновления."],
    ["Не получилось!", "Не получилось."],
    ["", "Закрой и снова открой лаунчер."],
  ];
  const p = await updatePage(t);
  for (const [refusal, shown] of cases) {
    p.fake.answer("update_relaunch", { reject: refusal });
    await p.window.OrvaneOnlineUpdate.relaunch();
    await flush();
    assert.equal(p.line(), shown + " Вернуть прежнюю версию можно в Настройках.", refusal);
    assert.deepEqual(p.states.at(-1).state, "restart_failed");
  }
});

test("failure classes", () => {
  const cases = [
    ["Подпись обновления не подтверждена — ничего не изменено", "signature"],
    ["bad Ed25519 key", "signature"],
    ["SHA-256 differs", "hash"],
    ["Игра запущена", "busy"],
    ["Обновление уже скачивается — подожди", "other"],
    ["Не удалось сохранить обновление (нет места?)", "disk"],
    ["Permission denied", "disk"],
    ["Нет связи с сервером обновлений. Попробуй позже.", "other"],
    ["connect timeout", "network"],
    ["Сервер недоступен", "network"],
    ["", "other"],
  ];
  const page = loadPage({ scripts: (src) => src === "views/update-online.js" });
  const { failCode } = page.window.OrvaneOnlineUpdate;
  for (const [text, code] of cases) assert.equal(failCode(text), code, text);
  page.close();
});

test("after a relaunch the home tab says so until 10 s after the gate closed", async (t) => {
  const p = await updatePage(t, { gated: true, native: { update_after_version: { value: "0.3.0" } } });
  const note = p.$("update-announce");
  assert.equal(note.textContent, "Лаунчер обновлён до версии 0.3.0.");
  assert.equal(note.parentElement.id, "tab-home");
  await p.tick(30_000);
  assert.equal(note.hidden, false, "the gate is still open");
  p.document.body.classList.remove("gated");
  await p.tick(500);
  await p.tick(9_999);
  assert.equal(note.hidden, false);
  await p.tick(1);
  assert.equal(note.hidden, true);
});

test("outside the window nothing is sent and the controls are off", async (t) => {
  const p = await updatePage(t, { bridge: false });
  assert.equal(p.$("update-auto").disabled, true);
  assert.equal(p.$("update-now").hidden, true);
  assert.equal(p.$("update-folder").disabled, true);
  assert.equal(p.$("about-msg").textContent, "Обновление доступно только в установленном лаунчере.");
  await p.window.OrvaneOnlineUpdate.check();
  await p.tick(10 * MINUTE);
  assert.deepEqual(p.events, []);
});

test("the settings' group: version, update from a folder and rollback", async (t) => {
  const p = await updatePage(t, {
    native: {
      update_status: { value: ["0.2.42", null] },
      update_check: { value: "0.3.0" },
      update_apply: { value: STATE },
    },
  });
  assert.equal(p.$("about-version").textContent, "Orvane Kell 0.2.42");
  assert.equal(p.$("update-rollback").hidden, true);

  p.fake.queueDialog(null);
  p.$("update-folder").click();
  await flush();
  assert.equal(p.calls("update_check"), 0, "a cancelled dialog does nothing");

  p.fake.answer("update_status", { value: ["0.2.42", STATE] });
  p.fake.queueDialog("/media/usb/update");
  p.$("update-folder").click();
  await flush();
  assert.deepEqual(p.fake.dialogCalls.at(-1), { directory: true, title: "Папка с обновлением лаунчера" });
  assert.deepEqual(p.fake.callsOf("update_apply").map((c) => c.args), [{ source: "/media/usb/update" }]);
  assert.equal(p.$("about-msg").textContent, "Готово: версия 0.3.0. Закрой и снова открой лаунчер.");
  assert.equal(p.$("update-rollback").hidden, false);
  assert.equal(p.$("update-rollback").textContent, "Вернуть версию 0.2.42");

  p.fake.answer("update_check", { reject: "Обновление без подписи — отклонено" });
  p.fake.queueDialog("/media/usb/other");
  p.$("update-folder").click();
  await flush();
  assert.equal(p.$("about-msg").textContent, "Обновление без подписи — отклонено");
  assert.equal(p.calls("update_apply"), 1);

  p.fake.answer("update_rollback", { reject: "Копия предыдущей версии повреждена — откат отменён" });
  p.$("update-rollback").click();
  await flush();
  assert.equal(p.$("about-msg").textContent, "Копия предыдущей версии повреждена — откат отменён");
  p.fake.answer("update_rollback", { value: "0.2.42" });
  p.fake.answer("update_status", { value: ["0.2.42", null] });
  p.$("update-rollback").click();
  await flush();
  assert.equal(p.$("about-msg").textContent, "Возвращена версия 0.2.42. Закрой и снова открой лаунчер.");
  assert.equal(p.$("update-rollback").hidden, true);
  assert.deepEqual(p.named("update_rollback"), [{ state: "failed" }, { state: "ok" }]);
});

test("an available update is a closable notice on the home panel and a dot on the home tab elsewhere", async (t) => {
  const p = await playPage(t);
  await p.until(() => p.state() === "ready", "ready");
  const block = p.$("play-hint").parentElement;
  const bar = block.parentElement;
  const close = p.$("update-notice-close");
  const dot = () => p.$("tabbtn-home").hasAttribute("data-update");
  const announce = (detail) => p.document.dispatchEvent(new p.window.CustomEvent("orvane:update-state", { detail }));

  announce({ state: "available", version: "0.3.0" });
  assert.equal(p.state(), "update_available");
  assert.equal(block.parentElement, p.$("tab-home"));
  assert.equal(block.hidden, false);
  assert.equal(close.hidden, false);
  assert.equal(dot(), false, "no dot on the view that shows the notice");

  p.$("tabbtn-news").click();
  await p.until(() => p.document.body.dataset.view === "news", "news view");
  assert.equal(dot(), true);
  assert.equal(block.hidden, true);
  p.$("tabbtn-home").click();
  await p.until(() => !dot(), "home view");
  assert.equal(block.hidden, false);

  close.click();
  assert.equal(block.hidden, true, "closed for this version");
  assert.equal(p.state(), "update_available", "the Play button still offers it");
  announce({ state: "available", version: "0.3.1" });
  assert.equal(block.hidden, false, "a newer version shows again");

  announce({ state: "none" });
  assert.equal(block.parentElement, bar, "back in the bottom bar");
  assert.equal(close.hidden, true);
  assert.equal(dot(), false);
});

test("the quiet minute is timed on the monotonic clock: a step of the wall clock neither ends nor delays it", async (t) => {
  const p = await updatePage(t, {
    native: { update_online_check: { value: "0.3.0" }, update_online_apply: { value: STATE }, update_relaunch: { value: "0.3.0" } },
  });
  assert.equal(p.calls("update_online_apply"), 1, "installed at start");
  await p.tick(5000);
  p.document.dispatchEvent(new p.window.KeyboardEvent("keydown", { key: "a" }));
  p.stepWallClock(2 * MINUTE); // a time sync moves the wall clock ahead
  await p.tick(10_000);
  assert.equal(p.calls("update_relaunch"), 0, "the poll 10 s after input, the wall clock 2 min ahead");
  p.stepWallClock(-60 * MINUTE); // and the player sets it an hour back
  await p.tick(45_000);
  assert.equal(p.calls("update_relaunch"), 0, "55 s after input");
  await p.tick(15_000);
  assert.equal(p.calls("update_relaunch"), 1, "the first poll after a quiet minute, the wall clock an hour behind");
});

test("a page nobody touched relaunches only after a quiet minute since it started", async (t) => {
  const p = await updatePage(t, {
    native: { update_online_check: { value: "0.3.0" }, update_online_apply: { value: STATE }, update_relaunch: { value: "0.3.0" } },
  });
  assert.equal(p.calls("update_online_apply"), 1, "installed at start");
  // Polls at 15, 30 and 45 s find no input yet, which is not a quiet minute.
  await p.tick(45_000);
  assert.equal(p.calls("update_relaunch"), 0, "45 s after the start");
  await p.tick(14_999);
  assert.equal(p.calls("update_relaunch"), 0, "just under a minute");
  await p.tick(1);
  assert.equal(p.calls("update_relaunch"), 1, "the poll at 60 s");
  assert.deepEqual(p.named("update_relaunch"), [{ state: "auto", to: "0.3.0" }]);
});
