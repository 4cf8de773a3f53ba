"use strict";
// The settings tab (sections, preferences, reset notices, remembered login,
// diagnostic report), the server patch block and the support tab, in jsdom
// with the fake bridge and a stand-in for the controller's OrvaneLauncher.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function flush(times = 20) {
  for (let i = 0; i < times; i++) await settle();
}

const MODULES = ["lib/schedule.js", "lib/calm.js", "views/common.js", "views/settings.js", "views/patch.js", "views/support.js"];
const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;

// What prefs_load answers for a settings file that was never written.
const DEFAULT_PREFS = {
  reduce_motion: null, minimize_to_tray: false, news_marker: null, notifications: false,
  notify_last: null, server_patches_off: false, content_revision: null, auto_update_off: false,
};

// A system notification facility that records what the page shows.
function fakeNotifications(win, permission, grant) {
  const shown = [];
  class Notification {
    constructor(title, options) { shown.push({ title, ...options }); }
    static requestPermission() {
      Notification.permission = grant;
      return Promise.resolve(grant);
    }
  }
  Notification.permission = permission;
  win.Notification = Notification;
  return shown;
}

// options: bridge (false: a plain browser), native ({ command: behaviour }),
// launcher (members of the OrvaneLauncher stand-in), notifications
// ({ permission, grant } or null for none), system (the system reduces
// motion), onMotion(reduce) for the page's motion events, modules.
function view(t, options = {}) {
  const native = {
    prefs_load: { value: DEFAULT_PREFS }, prefs_set: { value: DEFAULT_PREFS }, notify_mark: { value: null },
    credential_load: { value: null }, patch_status: { value: null }, ...(options.native || {}),
  };
  const launcherCalls = [];
  let shown = null;
  const page = loadPage({
    bridge: options.bridge === false ? false : {},
    clock: "node",
    scripts: (src) => (options.modules || MODULES).includes(src),
    beforeScripts(win) {
      const fake = win.__ORVANE_FAKE__;
      if (fake) for (const [command, behaviour] of Object.entries(native)) fake.answer(command, behaviour);
      const n = options.notifications === undefined ? { permission: "granted", grant: "granted" } : options.notifications;
      if (n) shown = fakeNotifications(win, n.permission, n.grant);
      // The system's reduced-motion preference as the page's media query reports it.
      win.matchMedia = () => ({ matches: !!options.system });
      if (options.onMotion) win.document.addEventListener("orvane:motion", (e) => options.onMotion(e.detail.reduce));
      win.OrvaneLauncher = {
        apiBase: "https://orvane-kell.invalid/api/v1",
        showTab: (name) => launcherCalls.push(["showTab", name]),
        ...(options.launcher || {}),
      };
    },
  });
  t.after(() => page.close());
  const $ = (id) => page.document.getElementById(id);
  return { ...page, $, text: (id) => $(id).textContent, notices: () => shown, launcherCalls };
}

function toggle(v, id, on) {
  const box = v.$(id);
  box.checked = on;
  box.dispatchEvent(new v.window.Event("change"));
}

// ---- sections ----------------------------------------------------------------

test("the settings tab is six sections behind a row of chips", async (t) => {
  const v = view(t);
  await flush();
  const panel = v.$("tab-settings");
  assert.equal(panel.firstElementChild.textContent, "Настройки");
  const nav = panel.querySelector(".settings-nav");
  assert.equal(nav.getAttribute("role"), "group");
  assert.equal(nav.getAttribute("aria-label"), "Разделы настроек");
  const chips = [...nav.querySelectorAll("button")];
  assert.deepEqual(chips.map((c) => c.textContent), ["Игра", "Аккаунт", "Интерфейс", "Диагностика", "О лаунчере", "Документы"]);
  const sections = [...panel.querySelectorAll(":scope > .settings-section")];
  const headings = (s) => [...s.querySelectorAll(".group > h3")].map((h) => h.textContent);
  assert.deepEqual(sections.map(headings), [
    ["Папка клиента", "Адрес сервера в клиенте", "Настройка автовхода", "Патч Orvane Kell"],
    ["Учётная запись", "Запомнить меня"],
    ["Общие"],
    ["Подключение", "Сообщить о проблеме"],
    ["О лаунчере"],
    ["Правовая информация"],
  ]);
  const state = () => sections.map((s) => s.hidden).concat(chips.map((c) => c.getAttribute("aria-pressed")));
  assert.deepEqual(state(), [false, true, true, true, true, true, "true", "false", "false", "false", "false", "false"]);

  v.$("stage").scrollTop = 120;
  chips[3].click();
  assert.deepEqual(state(), [true, true, true, false, true, true, "false", "false", "false", "true", "false", "false"]);
  assert.equal(v.document.activeElement, v.$("set-api-h"), "the focus goes to the section's heading");
  assert.equal(v.$("stage").scrollTop, 0);
  assert.equal(chips[1].getAttribute("aria-controls"), "group-set-account-h", "the portal's account button finds its chip");
  assert.equal(v.$("api-base").value, "https://orvane-kell.invalid/api/v1");
});

// ---- interface preferences -------------------------------------------------

test("the stored preferences set the switches; each toggle saves the whole record", async (t) => {
  const cases = [
    {
      name: "never saved", prefs: DEFAULT_PREFS, system: false,
      switches: { motion: false, tray: false, notify: false }, reduce: false,
      toggle: ["pref-tray", true], sent: { reduceMotion: null, minimizeToTray: true, notifications: false },
    },
    {
      name: "never saved, the system reduces motion", prefs: DEFAULT_PREFS, system: true,
      switches: { motion: true, tray: false, notify: false }, reduce: true,
      toggle: ["pref-motion", false], sent: { reduceMotion: false, minimizeToTray: false, notifications: false },
    },
    {
      name: "all chosen", prefs: { ...DEFAULT_PREFS, reduce_motion: true, minimize_to_tray: true, notifications: true }, system: false,
      switches: { motion: true, tray: true, notify: true }, reduce: true,
      toggle: ["pref-notify", false], sent: { reduceMotion: true, minimizeToTray: true, notifications: false },
    },
    {
      // The product always sends the key; the page still reads a record without it as "tray on".
      name: "a record without the tray key keeps the tray on", prefs: { reduce_motion: false }, offContract: true, system: true,
      switches: { motion: false, tray: true, notify: false }, reduce: false,
      toggle: ["pref-motion", true], sent: { reduceMotion: true, minimizeToTray: true, notifications: false },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const motions = [];
      const v = view(t, { native: { prefs_load: { value: c.prefs, offContract: c.offContract === true } }, system: c.system, onMotion: (reduce) => motions.push(reduce) });
      await flush();
      assert.equal(v.$("pref-motion").checked, c.switches.motion);
      assert.equal(v.document.documentElement.classList.contains("reduce-motion"), c.reduce);
      assert.deepEqual(motions, [c.system, c.reduce], "at once from the system, then from what was stored");
      assert.equal(v.$("pref-tray").checked, c.switches.tray);
      assert.equal(v.$("pref-notify").checked, c.switches.notify);
      const before = v.fake.callsOf("prefs_set").length;
      toggle(v, c.toggle[0], c.toggle[1]);
      await flush();
      const sent = v.fake.callsOf("prefs_set").slice(before);
      assert.equal(sent.length, 1);
      assert.deepEqual(sent[0].args, c.sent);
      assert.deepEqual(sent[0].keys, ["reduceMotion", "minimizeToTray", "notifications"]);
      if (c.toggle[0] === "pref-motion") {
        assert.equal(motions.at(-1), c.toggle[1]);
        assert.equal(v.document.documentElement.classList.contains("reduce-motion"), c.toggle[1]);
      }
      assert.equal(v.text("prefs-msg"), c.toggle[0] === "pref-notify" ? "Уведомления выключены." : "Настройки сохранены на этом компьютере.");
    });
  }
});

test("a failed save and a failed read", async (t) => {
  const v = view(t, { native: { prefs_load: { reject: "config dir unavailable" }, prefs_set: { reject: "prefs write failed" } } });
  await flush();
  assert.equal(v.$("pref-tray").checked, false, "a failed read changes nothing");
  toggle(v, "pref-tray", true);
  await flush();
  assert.equal(v.text("prefs-msg"), "Сохранить настройки не удалось.");
});

test("outside the launcher window the preferences live in the page and nothing is sent", async (t) => {
  const v = view(t, { bridge: false });
  await flush();
  assert.equal(v.text("prefs-msg"), "Вне окна лаунчера настройки живут до закрытия страницы.");
  assert.equal(v.$("pref-tray").disabled, true);
  toggle(v, "pref-motion", true);
  assert.equal(v.document.documentElement.classList.contains("reduce-motion"), true);
  assert.equal(v.text("remember-state"), "«Запомнить меня» доступно только в окне лаунчера.");
  assert.equal(v.$("forget-btn").disabled, true);
  v.$("report-build").click();
  await flush();
  assert.equal(v.text("report-msg"), "Диагностика собирается только в окне лаунчера.");
  assert.equal(v.text("patch-msg"), "Патч ставится только в окне лаунчера.");
  assert.equal(v.$("patch-install").disabled, true);
  assert.equal(v.window.__ORVANE_FAKE__, undefined);
});

// ---- quiet reset notifications ---------------------------------------------

// A day at 06:00 UTC is the daily reset; the Thursday reset is the weekly one.
const MONDAY = Date.UTC(2026, 11, 14);

test("switching notices on at 07:00 shows nothing that day; the next reset shows one within a minute", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: MONDAY + 7 * HOUR });
  t.after(() => t.mock.timers.reset());
  // A key of last week is stored: switching on must still not announce today's reset.
  const lastWeek = { ...DEFAULT_PREFS, notify_last: "d:" + (MONDAY - 7 * DAY + 6 * HOUR) };
  const v = view(t, { notifications: { permission: "default", grant: "granted" }, native: { prefs_load: { value: lastWeek } } });
  await flush();
  toggle(v, "pref-notify", true);
  await flush();
  assert.equal(v.text("prefs-msg"), "Уведомления включены.");
  assert.deepEqual(v.notices(), []);
  const marks = () => v.fake.callsOf("notify_mark").map((c) => c.args.key);
  assert.deepEqual(marks(), ["d:" + (MONDAY + 6 * HOUR)]);
  assert.deepEqual(v.fake.callsOf("prefs_set").at(-1).args, { reduceMotion: null, minimizeToTray: false, notifications: true });

  t.mock.timers.tick(22 * HOUR + 59 * 60 * 1000); // 05:59 the next day
  await flush();
  assert.deepEqual(v.notices(), []);
  t.mock.timers.tick(60 * 1000); // 06:00: the reset itself
  t.mock.timers.tick(60 * 1000);
  await flush();
  assert.equal(v.notices().length, 1);
  assert.deepEqual(v.notices()[0], { title: "Новые контракты дня", body: "Они подождут до вечера.", silent: true });
  assert.deepEqual(marks(), ["d:" + (MONDAY + 6 * HOUR), "d:" + (MONDAY + DAY + 6 * HOUR)]);

  t.mock.timers.tick(3 * HOUR);
  await flush();
  assert.equal(v.notices().length, 1, "once per period");

  // Switched off: the timer stops.
  toggle(v, "pref-notify", false);
  await flush();
  assert.equal(v.text("prefs-msg"), "Уведомления выключены.");
  t.mock.timers.tick(2 * DAY);
  await flush();
  assert.equal(v.notices().length, 1);
});

test("a stored key of an earlier period: one notice at start; a sleep over several resets gives one more", async (t) => {
  const wednesday = MONDAY + 2 * DAY;
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: wednesday + 8 * HOUR });
  t.after(() => t.mock.timers.reset());
  const earlier = "d:" + (MONDAY + 6 * HOUR);
  const v = view(t, { native: { prefs_load: { value: { ...DEFAULT_PREFS, notifications: true, notify_last: earlier } } } });
  await flush();
  assert.equal(v.$("pref-notify").checked, true);
  assert.equal(v.notices().length, 1, "the reset missed while closed is announced once, at once");
  assert.deepEqual(v.fake.callsOf("notify_mark").map((c) => c.args.key), ["d:" + (wednesday + 6 * HOUR)]);
  t.mock.timers.tick(60 * 1000);
  await flush();
  assert.equal(v.notices().length, 1);

  // The computer sleeps from Wednesday to Friday: no timer runs meanwhile.
  t.mock.timers.setTime(wednesday + 2 * DAY + 9 * HOUR);
  t.mock.timers.tick(60 * 1000);
  await flush();
  assert.equal(v.notices().length, 2, "one notice for the whole gap");
  assert.equal(v.notices()[1].title.startsWith("Новый Келл недели"), false, "Friday's reset is a daily one");
  t.mock.timers.tick(10 * 60 * 1000);
  await flush();
  assert.equal(v.notices().length, 2);
  assert.equal(v.fake.callsOf("notify_mark").length, 2);
});

test("a first start without a stored key marks the period and shows nothing", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: MONDAY + 8 * HOUR });
  t.after(() => t.mock.timers.reset());
  const v = view(t, { native: { prefs_load: { value: { ...DEFAULT_PREFS, notifications: true } } } });
  await flush();
  assert.deepEqual(v.notices(), []);
  assert.deepEqual(v.fake.callsOf("notify_mark").map((c) => c.args.key), ["d:" + (MONDAY + 6 * HOUR)]);
});

test("permission refused, no notification facility, a failed mark", async (t) => {
  const cases = [
    [{ permission: "default", grant: "denied" }, "Система не разрешила уведомления — переключатель можно выключить."],
    [null, "В этом окне уведомления недоступны."],
  ];
  for (const [notifications, said] of cases) {
    const v = view(t, { notifications, native: { notify_mark: { reject: "prefs write failed" } } });
    await flush();
    toggle(v, "pref-notify", true);
    await flush();
    assert.equal(v.text("prefs-msg"), said);
    assert.equal(v.fake.callsOf("prefs_set").at(-1).args.notifications, true);
  }
});

// ---- remembered login --------------------------------------------------------

test("the remembered login line and forgetting it", async (t) => {
  const cases = [
    [{ value: "tok_" + "a".repeat(20) }, "Сохранённый вход: есть (токен сессии в связке ключей системы, Secret Service)."],
    [{ value: null }, "Сохранённый вход: нет."],
    [{ reject: "credential store unavailable" }, "Сохранённый вход: не удалось проверить."],
  ];
  for (const [answer, said] of cases) {
    const v = view(t, { native: { credential_load: answer } });
    await flush();
    assert.equal(v.text("remember-state"), said);
    assert.equal(v.$("forget-btn").disabled, false);
  }

  let forgets = 0;
  let fail = false;
  const v = view(t, {
    native: { credential_load: { value: "tok_" + "b".repeat(20) } },
    launcher: { forgetSaved: () => { forgets++; return fail ? Promise.reject(new Error("game_clear_failed")) : Promise.resolve(); } },
  });
  await flush();
  v.fake.answer("credential_load", { value: null });
  v.$("forget-btn").click();
  await flush();
  assert.equal(forgets, 1);
  assert.equal(v.text("remember-msg"), "Сохранённые токен и игровой пароль удалены. Автовход выключен; текущая сессия API действует до закрытия окна.");
  assert.equal(v.text("remember-state"), "Сохранённый вход: нет.", "read again after forgetting");
  fail = true;
  v.$("forget-btn").click();
  await flush();
  assert.equal(v.text("remember-msg"), "Не все сохранённые данные удалось удалить. Автовход выключен; повтори удаление.");
});

test("the remembered login is read again 300 ms after a session change", async (t) => {
  const v = view(t);
  await flush();
  t.mock.timers.enable({ apis: ["setTimeout"] });
  t.after(() => t.mock.timers.reset());
  const before = v.fake.callsOf("credential_load").length;
  v.document.dispatchEvent(new v.window.CustomEvent("orvane:session", { detail: "HERO" }));
  t.mock.timers.tick(299);
  await flush();
  assert.equal(v.fake.callsOf("credential_load").length, before);
  t.mock.timers.tick(1);
  await flush();
  assert.equal(v.fake.callsOf("credential_load").length, before + 1);
});

// ---- diagnostic report -------------------------------------------------------

test("the report saved is built from the status the preview used", async (t) => {
  const statuses = [
    { source: "api", data: { auth: "online", world: "offline" } },
    { source: "api", data: { auth: "online", world: "online" } },
  ];
  const v = view(t, {
    native: {
      report_preview: { value: [{ name: "README.txt", content: "Пакет" }, { name: "report.json", content: "{}" }, { name: "launcher-log.txt", content: "" }] },
      report_save: { value: "%USERPROFILE%/Downloads/orvane-kell-report-1765860000" },
    },
    launcher: { apiStatus: () => Promise.resolve(statuses.shift()) },
  });
  await flush();
  v.$("report-build").click();
  assert.equal(v.text("report-msg"), "Собираем…");
  await flush();
  const sent = { source: "api", auth: "online", world: "offline" };
  assert.deepEqual(v.fake.callsOf("report_preview")[0].args, { api: sent });
  assert.equal(v.text("report-msg"), "Файлов: 3. Ещё ничего не сохранено и не отправлено.");
  assert.equal(v.$("report-preview").hidden, false);
  const box = v.$("report-files");
  assert.deepEqual([...box.children].map((n) => [n.localName, n.textContent]), [
    ["strong", "README.txt"], ["pre", "Пакет"], ["strong", "report.json"], ["pre", "{}"], ["strong", "launcher-log.txt"], ["pre", "(пусто)"],
  ]);

  v.$("report-save").click();
  await flush();
  assert.deepEqual(v.fake.callsOf("report_save")[0].args, { api: sent }, "the preview's status, not a new read");
  assert.equal(statuses.length, 1, "no second status read");
  assert.equal(v.text("report-msg"), "Сохранено: ~/Downloads/orvane-kell-report-1765860000. Лаунчер ничего не отправлял.", "the home folder as a Linux player reads it");
  assert.equal(v.$("report-preview").hidden, true);
  v.$("report-save").click();
  await flush();
  assert.equal(v.fake.callsOf("report_save").length, 1, "nothing to save without a preview");
});

test("report status without a server, failures and cancel", async (t) => {
  const cases = [
    ["no controller read", undefined, { source: "unavailable", auth: null, world: null }],
    ["a failed read", () => Promise.reject(new Error("x")), { source: "unavailable", auth: null, world: null }],
    ["the offline fallback", () => Promise.resolve({ source: "offline", data: { auth: "unknown" } }), { source: "unavailable", auth: "unknown", world: null }],
  ];
  for (const [name, apiStatus, sent] of cases) {
    const v = view(t, { native: { report_preview: { value: [] } }, launcher: { apiStatus } });
    await flush();
    v.$("report-build").click();
    await flush();
    assert.deepEqual(v.fake.callsOf("report_preview")[0].args, { api: sent }, name);
  }

  const v = view(t, {
    native: { report_preview: { reject: "downloads folder not found" }, report_save: { reject: "report write failed" } },
    launcher: { apiStatus: () => Promise.resolve({ source: "api", data: { auth: "online", world: "online" } }) },
  });
  await flush();
  v.$("report-build").click();
  await flush();
  assert.equal(v.text("report-msg"), "Собрать пакет не удалось: Папка «Загрузки» не найдена.");
  assert.equal(v.$("report-preview").hidden, true);
  v.fake.answer("report_preview", { value: [{ name: "README.txt", content: "x" }] });
  v.$("report-build").click();
  await flush();
  v.$("report-save").click();
  await flush();
  // Beside the save button, where the player looks: the line under the
  // preview may be out of sight.
  assert.equal(v.text("report-save-msg"), "Сохранить не удалось: Не удалось сохранить отчёт.");
  assert.equal(v.$("report-save-msg").hidden, false);
  assert.equal(v.$("report-save").parentElement, v.$("report-save-msg").parentElement);
  assert.equal(v.$("report-preview").hidden, false, "the preview stays after a failed save");
  v.$("report-cancel").click();
  assert.equal(v.text("report-msg"), "Отменено: ничего не сохранено.");
  assert.equal(v.$("report-preview").hidden, true);
  assert.equal(v.$("report-save-msg").hidden, true, "a new preview starts without the old failure");
  v.$("report-save").click();
  await flush();
  assert.equal(v.fake.callsOf("report_save").length, 1);
});

// A failed save names the folder and the cause, as the native side words
// them, in this platform's words for the home folder; the next preview starts
// without it.
test("a report that cannot be saved says where and why, beside the button", async (t) => {
  const cases = [
    ["Downloads read-only", "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: нет прав на запись.",
      "Сохранить не удалось: Не удалось сохранить отчёт в папку ~/Downloads: нет прав на запись."],
    ["Downloads missing", "Папка «Загрузки» не найдена: %USERPROFILE%/Downloads. Создай её и сохрани снова.",
      "Сохранить не удалось: Папка «Загрузки» не найдена: ~/Downloads. Создай её и сохрани снова."],
    ["a full disk", "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads/orvane-kell-report-5: нет места на диске.",
      "Сохранить не удалось: Не удалось сохранить отчёт в папку ~/Downloads/orvane-kell-report-5: нет места на диске."],
    ["no Downloads folder known", "downloads folder not found", "Сохранить не удалось: Папка «Загрузки» не найдена."],
  ];
  for (const [name, refusal, shown] of cases) {
    const v = view(t, {
      native: { report_preview: { value: [{ name: "README.txt", content: "x" }] }, report_save: { reject: refusal } },
      launcher: { apiStatus: () => Promise.resolve({ source: "api", data: { auth: "online", world: "online" } }) },
    });
    await flush();
    v.$("report-build").click();
    await flush();
    v.$("report-save").click();
    await flush();
    assert.equal(v.text("report-save-msg"), shown, name);
    assert.equal(v.$("report-save-msg").hidden, false, name);
    assert.equal(v.$("report-save-msg").parentElement, v.$("report-save").parentElement, name);
    assert.equal(v.text("report-msg"), "", `${name}: no second copy under the preview`);
    v.$("report-build").click();
    await flush();
    assert.equal(v.$("report-save-msg").hidden, true, `${name}: the next preview`);
  }
});

// ---- server patch block --------------------------------------------------------

const JOURNAL = { installed_at: 1765000000, complete: true, files: [
  { path: "data/ruRU/patch-ruRU-a.mpq", backup: null, sha256: "0".repeat(64) },
  { path: "data/patch-z.mpq", backup: "OrvaneKell/backup-1765000000/patch-z.mpq", sha256: "1".repeat(64) },
] };

// The answer of verify_patch: the damaged paths and those the launcher may not read.
const checked = (damaged, unreadable = []) => ({ damaged, unreadable });

function patchView(t, native) {
  return view(t, { native: { patch_status: { value: null }, verify_patch: { value: checked([]) }, ...native } });
}

const visible = (v) => ["patch-install", "patch-verify", "patch-repair", "patch-remove", "patch-server-off", "patch-server-on"].filter((id) => !v.$(id).hidden);
const tone = (v) => (v.$("patch-msg").classList.contains("ok-text") ? "good" : v.$("patch-msg").classList.contains("bad-text") ? "bad" : "");

test("the patch block on load: no journal, an intact one, a damaged one", async (t) => {
  const cases = [
    ["no journal", { patch_status: { value: null } }, ["patch-install", "patch-server-off"], "", ""],
    ["status failed", { patch_status: { reject: "client folder not verified" } }, ["patch-install", "patch-server-off"], "", ""],
    ["intact", { patch_status: { value: JOURNAL } }, ["patch-verify", "patch-remove", "patch-server-off"], "Патч установлен (2 файла). Прежние файлы сохранены.", "good"],
    ["verification failed", { patch_status: { value: JOURNAL }, verify_patch: { reject: "x" } }, ["patch-verify", "patch-remove", "patch-server-off"], "Патч установлен (2 файла). Прежние файлы сохранены.", "good"],
    ["damaged", { patch_status: { value: JOURNAL }, verify_patch: { value: checked(["data/patch-z.mpq"]) } }, ["patch-verify", "patch-repair", "patch-remove", "patch-server-off"],
      "Файлы патча изменены или удалены (1). Нажми «Восстановить» и выбери папку патча.", "bad"],
    // A file the launcher may not read is not called changed, and no repair is offered for it.
    ["unreadable", { patch_status: { value: JOURNAL }, verify_patch: { value: checked([], ["data/patch-z.mpq"]) } }, ["patch-verify", "patch-remove", "patch-server-off"],
      "Нет прав на чтение файлов патча (1). Проверь права на эти файлы в папке клиента.", "bad"],
    ["server patches off", { prefs_load: { value: { ...DEFAULT_PREFS, server_patches_off: true } } }, ["patch-install", "patch-server-on"], "", ""],
  ];
  for (const [name, native, shown, said, mood] of cases) {
    await t.test(name, async (t) => {
      const v = patchView(t, native);
      await flush();
      assert.deepEqual(visible(v), shown);
      assert.equal(v.text("patch-msg"), said);
      assert.equal(tone(v), mood);
      const files = [...v.$("patch-files").children].map((li) => li.textContent);
      const journal = native.patch_status && native.patch_status.value;
      const verdicts = { damaged: " — изменён или удалён", unreadable: " — нет прав на чтение" };
      const damaged = "data/patch-z.mpq" + (verdicts[name] || "");
      assert.deepEqual(files, journal ? ["data/ruRU/patch-ruRU-a.mpq", damaged] : []);
    });
  }
});

test("the patch line counts its files in Russian", async (t) => {
  const file = (i) => ({ path: "data/patch-" + i + ".mpq", backup: null, sha256: "0".repeat(64) });
  for (const [count, word] of [[1, "файл"], [3, "файла"], [5, "файлов"], [11, "файлов"], [21, "файл"], [24, "файла"]]) {
    const journal = { ...JOURNAL, files: Array.from({ length: count }, (_, i) => file(i)) };
    const v = view(t, { native: { patch_status: { value: journal }, verify_patch: { value: checked([]) } } });
    await flush();
    assert.equal(v.text("patch-msg"), `Патч установлен (${count} ${word}).`);
  }
});

test("the patch line says previous files were kept only when some were", async (t) => {
  const file = (path, backup) => ({ path, backup, sha256: "0".repeat(64) });
  const cases = [
    ["every file new", [file("data/patch-a.mpq", null), file("data/patch-b.mpq", null)], "Патч установлен (2 файла)."],
    ["one file replaced", [file("data/patch-a.mpq", null), file("data/patch-b.mpq", "OrvaneKell/backup-1765000000/patch-b.mpq")], "Патч установлен (2 файла). Прежние файлы сохранены."],
  ];
  for (const [name, files, said] of cases) {
    const v = view(t, { native: { patch_status: { value: { ...JOURNAL, files } }, verify_patch: { value: checked([]) } } });
    await flush();
    assert.equal(v.text("patch-msg"), said, name);
  }
});

test("each patch action: its texts on success and on failure", async (t) => {
  const cases = [
    { name: "install", press: "patch-install", dialog: "/srv/patch", native: { install_patch: { value: JOURNAL } },
      sent: ["install_patch", { source: "/srv/patch" }], title: "Папка с патчем Orvane Kell",
      said: "Патч установлен (2 файла). Прежние файлы сохранены.", mood: "good", shown: ["patch-verify", "patch-remove", "patch-server-off"] },
    { name: "install, damaged after", press: "patch-install", dialog: "/srv/patch", native: { install_patch: { value: JOURNAL }, verify_patch: { value: checked(["a", "b"]) } },
      sent: ["install_patch", { source: "/srv/patch" }], said: "Файлы патча изменены или удалены (2). Нажми «Восстановить» и выбери папку патча.", mood: "bad",
      shown: ["patch-verify", "patch-repair", "patch-remove", "patch-server-off"] },
    { name: "install refused", press: "patch-install", dialog: "/srv/patch", native: { install_patch: { reject: "Подпись описания патча не сошлась." } },
      said: "Подпись описания патча не сошлась.", mood: "bad", shown: ["patch-install", "patch-server-off"] },
    { name: "install, an English code", press: "patch-install", dialog: "/srv/patch", native: { install_patch: { reject: "client folder not verified" } },
      said: "Папка клиента ещё не выбрана. Открой «Настройки» и выбери папку игры.", mood: "bad" },
    { name: "install cancelled", press: "patch-install", dialog: null, native: {}, said: "", mood: "", shown: ["patch-install", "patch-server-off"] },
    { name: "repair", start: { patch_status: { value: JOURNAL }, verify_patch: { value: checked(["x"]) } }, press: "patch-repair", dialog: "/srv/same",
      native: { repair_patch: { value: 1 } }, sent: ["repair_patch", { source: "/srv/same" }], title: "Папка с тем же патчем Orvane Kell",
      said: "Файлы патча восстановлены (1).", mood: "good", shown: ["patch-verify", "patch-remove", "patch-server-off"] },
    { name: "repair refused", start: { patch_status: { value: JOURNAL }, verify_patch: { value: checked(["x"]) } }, press: "patch-repair", dialog: "/srv/other",
      native: { repair_patch: { reject: "patch does not match" } }, said: "Что-то пошло не так. Перезапусти лаунчер; если повторится — отправь отчёт из «Настроек».",
      mood: "bad", shown: ["patch-verify", "patch-repair", "patch-remove", "patch-server-off"] },
    { name: "remove", start: { patch_status: { value: JOURNAL } }, press: "patch-remove", native: { uninstall_patch: { value: 2 } },
      sent: ["uninstall_patch", {}], said: "Патч удалён, клиент в исходном состоянии.", mood: "good", shown: ["patch-install", "patch-server-off"] },
    { name: "remove refused", start: { patch_status: { value: JOURNAL } }, press: "patch-remove", native: { uninstall_patch: { reject: "patch remove failed" } },
      said: "Не удалось удалить файлы сервера. Закрой игру и попробуй снова.", mood: "bad", shown: ["patch-verify", "patch-remove", "patch-server-off"] },
    { name: "server patches off", start: { patch_status: { value: JOURNAL } }, press: "patch-server-off", native: { server_patches_set: { value: 2 } },
      sent: ["server_patches_set", { enabled: false }],
      said: "Патчи сервера убраны, клиент в исходном состоянии. Перед «Играть» они больше не скачиваются.", mood: "good", shown: ["patch-install", "patch-server-on"] },
    { name: "server patches off refused", start: { patch_status: { value: JOURNAL } }, press: "patch-server-off", native: { server_patches_set: { reject: "patch remove failed" } },
      said: "Не удалось удалить файлы сервера. Закрой игру и попробуй снова.", mood: "bad", shown: ["patch-verify", "patch-remove", "patch-server-off"] },
    { name: "server patches on", start: { prefs_load: { value: { ...DEFAULT_PREFS, server_patches_off: true } } }, press: "patch-server-on",
      native: { server_patches_set: { value: 2 } }, sent: ["server_patches_set", { enabled: true }],
      said: "Патчи сервера включены — скачаются перед следующим запуском игры.", mood: "good", shown: ["patch-install", "patch-server-off"] },
    { name: "server patches on refused", start: { prefs_load: { value: { ...DEFAULT_PREFS, server_patches_off: true } } }, press: "patch-server-on",
      native: { server_patches_set: { reject: "prefs write failed" } }, said: "Не удалось сохранить настройки. Перезапусти лаунчер.", mood: "bad",
      shown: ["patch-install", "patch-server-on"] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const v = patchView(t, c.start || {});
      await flush();
      for (const [command, behaviour] of Object.entries(c.native)) v.fake.answer(command, behaviour);
      if (c.dialog !== undefined) v.fake.queueDialog(c.dialog);
      const from = v.fake.calls.length;
      v.$(c.press).click();
      assert.equal(v.$("patch-install").disabled, c.press.startsWith("patch-server") ? false : true, "the patch buttons wait for the step");
      await flush();
      assert.equal(v.$("patch-install").disabled, false);
      const sent = v.fake.calls.slice(from).filter((x) => !["verify_patch", "prefs_load", "patch_status"].includes(x.command));
      if (c.sent) assert.deepEqual(sent.map((x) => [x.command, x.args]), [c.sent]);
      if (c.title) assert.deepEqual(v.fake.dialogCalls.at(-1), { directory: true, title: c.title });
      assert.equal(v.text("patch-msg"), c.said);
      assert.equal(tone(v), c.mood);
      if (c.shown) assert.deepEqual(visible(v), c.shown);
    });
  }
});

test("the player's own check names the damaged files, and a repair clears the marks", async (t) => {
  const marked = (v) => [...v.$("patch-files").querySelectorAll("li.damaged")].map((li) => li.textContent);
  const cases = [
    { name: "intact", native: {}, said: "Файлы патча проверены: все 2 на месте.", mood: "good", marked: [] },
    { name: "one damaged", native: { verify_patch: { value: checked(["data/patch-z.mpq"]) } },
      said: "Файлы патча изменены или удалены (1). Нажми «Восстановить» и выбери папку патча.", mood: "bad",
      marked: ["data/patch-z.mpq — изменён или удалён"], repair: true },
    { name: "one unreadable, none damaged", native: { verify_patch: { value: checked([], ["data/patch-z.mpq"]) } },
      said: "Нет прав на чтение файлов патча (1). Проверь права на эти файлы в папке клиента.", mood: "bad",
      marked: ["data/patch-z.mpq — нет прав на чтение"] },
    { name: "one damaged, one unreadable", native: { verify_patch: { value: checked(["data/ruRU/patch-ruRU-a.mpq"], ["data/patch-z.mpq"]) } },
      said: "Файлы патча изменены или удалены (1). Нажми «Восстановить» и выбери папку патча.", mood: "bad",
      marked: ["data/ruRU/patch-ruRU-a.mpq — изменён или удалён", "data/patch-z.mpq — нет прав на чтение"], repair: true },
    { name: "check failed", native: { verify_patch: { reject: "client folder not verified" } },
      said: "Папка клиента ещё не выбрана. Открой «Настройки» и выбери папку игры.", mood: "bad", marked: [] },
    { name: "patch removed meanwhile", native: { patch_status: { value: null } }, said: "Патч Orvane Kell не установлен.", mood: "", marked: [],
      shown: ["patch-install", "patch-server-off"] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const v = patchView(t, { patch_status: { value: JOURNAL } });
      await flush();
      for (const [command, behaviour] of Object.entries(c.native)) v.fake.answer(command, behaviour);
      v.$("patch-verify").click();
      assert.equal(v.text("patch-msg"), "Проверяю файлы патча…");
      assert.equal(v.$("patch-verify").disabled, true);
      await flush();
      assert.equal(v.$("patch-verify").disabled, false);
      assert.equal(v.text("patch-msg"), c.said);
      assert.equal(tone(v), c.mood);
      assert.deepEqual(marked(v), c.marked);
      assert.equal(v.$("patch-repair").hidden, !c.repair);
      if (c.shown) assert.deepEqual(visible(v), c.shown);
      if (!c.repair) return;
      v.fake.answer("verify_patch", { value: checked([]) });
      v.fake.answer("repair_patch", { value: 1 });
      v.fake.queueDialog("/srv/same");
      v.$("patch-repair").click();
      await flush();
      assert.equal(v.text("patch-msg"), "Файлы патча восстановлены (1).");
      assert.deepEqual(marked(v), []);
      assert.equal(v.$("patch-repair").hidden, true);
    });
  }
});

test("opening the settings shows a patch installed since the block looked, and checks it once", async (t) => {
  const v = patchView(t, {});
  await flush();
  assert.deepEqual(visible(v), ["patch-install", "patch-server-off"]);
  const open = async () => {
    v.document.dispatchEvent(new v.window.CustomEvent("orvane:view-change", { detail: "settings" }));
    await flush();
  };
  const checks = () => v.fake.callsOf("verify_patch").length;
  // The Play road's synchronisation installs the patch meanwhile.
  v.fake.answer("patch_status", { value: JOURNAL });
  await open();
  assert.deepEqual(visible(v), ["patch-verify", "patch-remove", "patch-server-off"]);
  assert.equal(v.text("patch-msg"), "Патч установлен (2 файла). Прежние файлы сохранены.");
  assert.equal(checks(), 1);
  await open();
  assert.equal(checks(), 1, "an unchanged journal is not checked again");
  v.document.dispatchEvent(new v.window.CustomEvent("orvane:view-change", { detail: "home" }));
  v.fake.answer("patch_status", { value: null });
  await open();
  assert.deepEqual(visible(v), ["patch-install", "patch-server-off"]);
});

// ---- support -------------------------------------------------------------------

function statusEvent(v, supportEnabled, source = "api") {
  v.document.dispatchEvent(new v.window.CustomEvent("orvane:status", { detail: { source, data: { supportEnabled } } }));
}

test("support follows the status: off hides the tab, on shows it", async (t) => {
  const v = view(t);
  await flush();
  const button = v.$("tabbtn-support");
  assert.equal(button.hidden, true);
  statusEvent(v, true);
  assert.equal(button.hidden, false);
  statusEvent(v, true, "offline");
  assert.equal(button.hidden, true, "only the server's own status turns support on");
  statusEvent(v, true);
  // The player is on the support tab when the server switches it off.
  button.setAttribute("aria-selected", "true");
  v.$("tab-support").hidden = false;
  statusEvent(v, false);
  assert.equal(button.hidden, true);
  assert.equal(v.$("tab-support").hidden, true);
  assert.deepEqual(v.launcherCalls, [["showTab", "home"]]);
  assert.deepEqual([...v.$("support-category").options].map((o) => o.value), [
    "access", "password", "bug", "connection", "launcher", "patch", "stuck", "report", "payments", "suggestion", "appeal", "beta_feedback", "other",
  ]);
  assert.equal(v.$("support-category").options[11].textContent, "Отзыв о ЗБТ");
});

test("a support ticket: what is sent and each answer's text", async (t) => {
  const cases = [
    [{ ok: true, data: { ticket_id: "T-1042" } }, "Обращение принято. Номер: T-1042", ""],
    [{ ok: false, error: "unauthorized" }, "Войди в аккаунт, чтобы отправить обращение.", "Игра не запускается после патча."],
    [{ ok: false, error: "rate_limited" }, "Слишком много обращений. Попробуй через час.", "Игра не запускается после патча."],
    [{ ok: false, error: "invalid_input" }, "Не удалось отправить обращение. Проверь поля и попробуй позже.", "Игра не запускается после патча."],
  ];
  for (const [answer, said, left] of cases) {
    const sent = [];
    let release;
    const v = view(t, { launcher: { supportTicket: (fields) => { sent.push(fields); return new Promise((r) => { release = () => r(answer); }); } } });
    await flush();
    const form = v.$("support-form");
    const submit = () => form.dispatchEvent(new v.window.Event("submit", { cancelable: true }));
    v.$("support-message").value = "Игра не запускается после патча.";
    submit();
    assert.equal(sent.length, 0, "nothing while support is off");
    statusEvent(v, true);
    v.$("support-category").value = "launcher";
    v.$("support-contact").value = "discord: hero";
    submit();
    submit();
    assert.equal(sent.length, 1, "one send at a time");
    assert.equal(v.$("support-send").disabled, true);
    assert.equal(v.text("support-msg"), "Отправляем…");
    release();
    await flush();
    assert.deepEqual({ ...sent[0] }, { category: "launcher", message: "Игра не запускается после патча.", contact: "discord: hero", website: "", client_version: "launcher-ui-v4" });
    assert.equal(v.text("support-msg"), said);
    assert.equal(v.$("support-message").value, left);
    assert.equal(v.$("support-send").disabled, false);
  }
});
