"use strict";
// The Play road in jsdom with the fake page bridge: the native calls of one
// press of Play, in order and with their arguments; every way the road stops;
// the realm confirmation; the patch runs; the two native events of the game.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./support/launcher-page");

const FOLDER = "/games/wow";
const INFO = { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null };
const CLIENT = { folder: FOLDER, info: INFO, realmlist: "logon.old.example", realmlist_file: FOLDER + "/Data/ruRU/realmlist.wtf", error: null };
const PLAN = {
  target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" },
  current: "logon.old.example",
  file: FOLDER + "/Data/ruRU/realmlist.wtf",
  will_change: true,
  can_restore: false,
};
const PID = 4242;
const ROAD_ORDER = ["client_state", "client_process_running", "patch_sync", "realm_plan", "write_realmlist", "sync_content_cache", "launch_client"];

// A working client and system, answered at once.
const ROAD = {
  client_state: { value: CLIENT },
  detect_client: { value: INFO },
  client_process_running: { value: false },
  patch_sync: { value: { status: "up_to_date", version: "7" } },
  update_online_progress: { value: 0 },
  realm_plan: { value: PLAN },
  write_realmlist: { value: { file: PLAN.file, backup: PLAN.file + ".orvanekell-1700000000.bak", changed: true } },
  restore_realmlist: { value: "" },
  sync_content_cache: { value: "cleared 3" },
  launch_client: { value: PID },
  analytics_send: { value: null },
};

// Commands that the page sends for other reasons (session, usage events).
const BACKGROUND = new Set(["analytics_send", "credential_load", "game_login_restore", "game_login_clear", "attribution_pending", "update_online_progress"]);

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function flush(times = 20) {
  for (let i = 0; i < times; i++) await settle();
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// The page signed in through a saved session, with the status from the fake
// site and the Play road's commands answered as `native` says.
async function playPage(t, native = {}) {
  let token;
  const l = await startLauncher(t, {
    setup: (site) => { site.state.api.addAccount("Hero", "secret1"); token = site.state.api.tokenFor("Hero"); },
    native: { credential_load: () => token, ...ROAD, ...native },
  });
  const play = () => l.$("play-btn");
  const road = {
    ...l,
    play,
    state: () => play().dataset.state,
    hint: () => l.text("play-hint"),
    // The calls of the Play road since `mark()`, without the background ones.
    mark() { road.from = l.fake.calls.length; },
    from: 0,
    calls() { return l.fake.calls.slice(road.from).filter((c) => !BACKGROUND.has(c.command)); },
    commands() { return road.calls().map((c) => c.command); },
    // The road's own steps: without the realm block's refreshes, which follow
    // every client read and every realm write.
    steps() {
      return road.commands().filter((name, i, all) => !(name === "realm_plan" && (all[i - 1] === "client_state" || all[i - 1] === "write_realmlist")));
    },
    press() { play().click(); },
    dialogOpen: () => l.$("realm-confirm").hasAttribute("open"),
    // Usage events sent so far, the queue flushed first.
    events(name) {
      for (let i = 0; i < 10; i++) l.window.OrvaneAnalytics.flush();
      return l.fake.callsOf("analytics_send").flatMap((c) => c.args.events).filter((e) => e.name === name);
    },
  };
  await l.until(() => road.state() === "ready", "the ready state");
  await l.until(() => l.$("char-menu").children.length === 2, "the roster");
  // The background patch check of the start has answered.
  await l.until(() => l.fake.callsOf("patch_sync").length === 1 && !l.window.OrvaneLauncherBusy(), "the start's patch check");
  return road;
}

test("the happy path: native calls in order, with their arguments", async (t) => {
  const p = await playPage(t);
  assert.equal(p.play().textContent, "Играть");
  assert.equal(p.play().disabled, false);
  p.mark();
  p.press();
  await p.until(() => p.dialogOpen(), "the realm dialog");
  assert.equal(p.text("realm-current"), "logon.old.example");
  assert.equal(p.text("realm-new"), "Orvane Kell (logon.orvane-kell.invalid)");
  assert.equal(p.text("realm-file"), "Файл: " + PLAN.file);
  assert.equal(p.document.activeElement, p.$("realm-yes"));
  assert.equal(p.state(), "launch_checking");

  p.$("realm-yes").click();
  await p.until(() => p.state() === "game_running", "the running game");
  assert.deepEqual(p.calls().map((c) => [c.command, c.args]), [
    ["client_state", {}],
    ["realm_plan", {}], // the realm block follows every client read
    ["client_process_running", {}],
    ["patch_sync", {}],
    ["realm_plan", {}],
    ["write_realmlist", {}],
    ["realm_plan", {}], // the block shows the new address
    ["sync_content_cache", { revision: "5c0ffee0" }],
    ["launch_client", { character: "Страж", account: "сохранённая сессия" }],
  ]);
  assert.equal(p.text("check-msg"), "Адрес сервера записан; прежний файл сохранён: " + PLAN.file + ".orvanekell-1700000000.bak");
  assert.equal(p.dialogOpen(), false);
  assert.equal(p.play().disabled, true);
  assert.ok(p.play().classList.contains("running"));
  assert.equal(p.play().textContent, "Запущена", "the compact label");
  assert.equal(p.play().getAttribute("aria-label"), "Игра запущена");
  assert.equal(p.hint(), "Игра запускается — дальше в окне клиента.");
  assert.equal(p.window.OrvaneLauncherBusy(), true);

  // The game exits: Play is idle again, the roster reloads, the patch is checked.
  const rosterLoads = p.answeredFor("/characters");
  p.mark();
  p.fake.emit("orvane-client-exit", PID);
  await p.until(() => p.state() === "ready", "ready after the exit");
  assert.equal(p.window.OrvaneLauncherBusy(), false);
  await p.until(() => p.answeredFor("/characters") > rosterLoads, "the roster reload");
});

test("a realm address already in place launches without the dialog", async (t) => {
  const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false, current: PLAN.target.realmlist } } });
  p.mark();
  p.press();
  await p.until(() => p.state() === "game_running");
  assert.deepEqual(p.commands(), ["client_state", "realm_plan", "client_process_running", "patch_sync", "realm_plan", "sync_content_cache", "launch_client"]);
  assert.equal(p.dialogOpen(), false);
});

test("cancelling the realm dialog writes nothing", async (t) => {
  for (const how of ["Отмена", "Escape"]) {
    await t.test(how, async (t) => {
      const p = await playPage(t);
      p.mark();
      p.press();
      await p.until(() => p.dialogOpen(), "the realm dialog");
      if (how === "Отмена") p.$("realm-no").click();
      else p.$("realm-confirm").dispatchEvent(new p.window.Event("cancel", { cancelable: true }));
      await flush();
      assert.equal(p.dialogOpen(), false);
      assert.equal(p.state(), "ready");
      assert.equal(p.hint(), "Запуск отменён, файлы клиента не тронуты.");
      assert.equal(p.$("play-hint").hidden, true, "the ready state keeps its line hidden");
      assert.ok(!p.commands().includes("write_realmlist"));
      assert.ok(!p.commands().includes("launch_client"));
      assert.ok(!p.commands().includes("sync_content_cache"));
      // A late click on the closed dialog's button does nothing either.
      p.$("realm-yes").click();
      await flush();
      assert.ok(!p.commands().includes("write_realmlist"));
    });
  }
});

test("where the road stops, nothing after that step is called", async (t) => {
  const NO_FOLDER = { folder: null, info: null, realmlist: null, realmlist_file: null, error: null };
  const cases = [
    {
      name: "the running-game check fails: nothing is patched or written",
      native: { client_process_running: { reject: "tasklist failed" } },
      state: "launch_failed",
      hint: "Не запустилось: Не удалось проверить, запущена ли игра. Повтори попытку.",
      last: "client_process_running",
    },
    {
      name: "a client is running",
      native: { client_process_running: { value: true } },
      state: "game_already_running",
      hint: "Игра уже запущена. Второе окно не открываю.",
      last: "client_process_running",
    },
    {
      name: "the running-game check answers something else than false (fails closed)",
      native: { client_process_running: { value: null } },
      state: "game_already_running",
      last: "client_process_running",
    },
    {
      name: "the patch waits for the game",
      native: { patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : { status: "game_running" }); })() },
      state: "patch_waiting",
      hint: "Патч обновится после выхода из игры.",
      last: "patch_sync",
    },
    {
      name: "the patch fails",
      native: { patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : Promise.reject({ message: "Нет связи с сервером патчей", code: "network", step: "download", err: "timeout", http: 503 })); })() },
      state: "patch_failed",
      hint: "Патч сервера не загрузился.",
      last: "patch_sync",
    },
    {
      name: "the realm plan fails",
      native: { realm_plan: { reject: "invalid realm address" } },
      state: "launch_failed",
      hint: "Не запустилось: Что-то пошло не так. Перезапусти лаунчер; если повторится — отправь отчёт из «Настроек».",
      last: "realm_plan",
    },
    {
      name: "the launch fails",
      native: { realm_plan: { value: { ...PLAN, will_change: false } }, launch_client: { reject: "launch failed" } },
      state: "launch_failed",
      hint: "Не запустилось: Игра не запустилась. Проверь папку игры в «Настройках».",
      last: "launch_client",
    },
    {
      name: "the launch meets another launch",
      native: { realm_plan: { value: { ...PLAN, will_change: false } }, launch_client: { reject: "game_already_running" } },
      state: "game_already_running",
      last: "launch_client",
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const p = await playPage(t, c.native);
      p.mark();
      p.press();
      await p.until(() => p.state() === c.state, c.state);
      await flush();
      const steps = p.steps();
      assert.equal(steps[steps.length - 1], c.last, steps.join(", "));
      if (c.hint) assert.equal(p.hint(), c.hint);
      for (const never of ROAD_ORDER.slice(ROAD_ORDER.indexOf(c.last) + 1)) assert.ok(!steps.includes(never), never);
      assert.equal(p.window.OrvaneLauncherBusy(), false);
    });
  }

  await t.test("no client folder saved", async (t) => {
    const p = await playPage(t);
    p.fake.answer("client_state", { value: NO_FOLDER });
    p.mark();
    p.press();
    await p.until(() => p.state() === "client_missing");
    assert.deepEqual(p.steps(), ["client_state"]);
    assert.equal(p.play().textContent, "Выбрать папку", "the compact label");
    assert.equal(p.play().title, "Указать папку клиента");
  });
});

test("the 30 s deadline of the client read gives client_check_failed", async (t) => {
  const p = await playPage(t);
  p.fake.answer("client_state", { never: true });
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
  p.mark();
  p.press();
  await flush();
  assert.equal(p.state(), "launch_checking");
  t.mock.timers.tick(29999);
  await flush();
  assert.equal(p.state(), "launch_checking");
  t.mock.timers.tick(1);
  await flush();
  assert.equal(p.state(), "client_check_failed");
  assert.equal(p.hint(), "Не удалось проверить папку клиента.");
  assert.equal(p.play().textContent, "Повторить");
  assert.equal(p.$("play-recovery").textContent, "Указать папку");
  assert.deepEqual(p.commands(), ["client_state"]);
  t.mock.timers.reset();

  // "retry" checks the saved folder again.
  p.fake.answer("client_state", { value: CLIENT });
  p.press();
  await p.until(() => p.state() === "ready");
  assert.equal(p.text("client-text"), "Клиент 3.3.5a проверен");
});

test("the game exits before the launch answers", async (t) => {
  const answer = deferred();
  const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false } }, launch_client: () => answer.promise });
  p.mark();
  p.press();
  await p.until(() => p.fake.callsOf("launch_client").length === 1);
  assert.equal(p.state(), "launching");
  p.fake.emit("orvane-client-exit", PID);
  answer.resolve(PID);
  await p.until(() => p.state() === "launch_failed");
  assert.equal(p.hint(), "Не запустилось: игра закрылась при запуске.");
  assert.equal(p.window.OrvaneLauncherBusy(), false);
  assert.equal(p.play().dataset.action, "play");
});

test("an exit event for an unknown process id changes nothing", async (t) => {
  const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false } } });
  p.press();
  await p.until(() => p.state() === "game_running");
  p.mark();
  for (const other of [PID + 1, String(PID), null]) p.fake.emit("orvane-client-exit", other);
  await flush();
  assert.equal(p.state(), "game_running");
  assert.equal(p.window.OrvaneLauncherBusy(), true);
  assert.deepEqual(p.commands(), []);
  p.fake.emit("orvane-client-exit", PID);
  await p.until(() => p.state() === "ready");
});

test("patch runs", async (t) => {
  await t.test("a download polls the progress every 400 ms while it runs", async (t) => {
    const sync = deferred();
    let pct = 0;
    const p = await playPage(t, {
      realm_plan: { value: { ...PLAN, will_change: false } },
      patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : sync.promise); })(),
      update_online_progress: () => pct,
    });
    t.mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
    p.press();
    await flush();
    assert.equal(p.state(), "patch_checking");
    const polls = () => p.fake.callsOf("update_online_progress").length;
    const before = polls();
    t.mock.timers.tick(399);
    await flush();
    assert.equal(polls(), before);
    t.mock.timers.tick(1);
    await flush();
    assert.equal(polls(), before + 1);
    assert.equal(p.state(), "patch_checking", "0 % is not a download yet");
    pct = 42;
    t.mock.timers.tick(400);
    await flush();
    assert.equal(p.state(), "patch_downloading");
    assert.equal(p.hint(), "Скачиваю патч сервера: 42%.");
    assert.ok(p.$("play-hint").classList.contains("has-progress"));
    assert.equal(p.$("play-hint").style.getPropertyValue("--state-progress"), "42%");
    sync.resolve({ status: "installed", version: "8", files: 2 });
    await flush();
    const after = polls();
    t.mock.timers.tick(2000);
    await flush();
    assert.equal(polls(), after, "the poll stops with the answer");
    t.mock.timers.reset();
    await p.until(() => p.state() === "game_running");
    assert.equal(p.$("play-hint").classList.contains("has-progress"), false);
    await p.until(() => p.events("patch_download").length === 1, "the usage event");
    assert.deepEqual(p.events("patch_download")[0].data, { items: 2, seconds: 0 });
  });

  await t.test("a press during a background run joins it", async (t) => {
    const sync = deferred();
    const p = await playPage(t);
    p.fake.answer("patch_sync", () => sync.promise);
    // A newly picked folder starts a background check…
    p.fake.queueDialog(FOLDER);
    p.$("check-btn").click();
    await p.until(() => p.fake.callsOf("patch_sync").length === 2, "the background check");
    assert.equal(p.window.OrvaneLauncherBusy(), true);
    assert.equal(p.state(), "ready", "a background check does not hold Play");
    // …and Play joins it instead of starting a second one; its failure stops Play.
    p.mark();
    p.press();
    await p.until(() => p.state() === "patch_checking");
    sync.reject({ message: "Нет связи с сервером патчей", code: "network", step: "download" });
    await p.until(() => p.state() === "patch_failed");
    assert.equal(p.fake.callsOf("patch_sync").length, 2);
    assert.ok(!p.commands().includes("launch_client"));
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.equal(p.$("play-recovery").dataset.action, "patch_retry");
    await p.until(() => p.events("patch_fail").length === 1, "the usage event");
    assert.deepEqual(p.events("patch_fail")[0].data, { code: "network", step: "download" });
    // "Повторить" starts a new background run.
    p.fake.answer("patch_sync", { value: { status: "up_to_date", version: "7" } });
    p.$("play-recovery").click();
    await p.until(() => p.state() === "ready");
    assert.equal(p.fake.callsOf("patch_sync").length, 3);
  });

  await t.test("Play without the patch skips it", async (t) => {
    const p = await playPage(t, {
      realm_plan: { value: { ...PLAN, will_change: false } },
      patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : Promise.reject("server patch sync failed")); })(),
    });
    p.press();
    await p.until(() => p.state() === "patch_failed");
    p.mark();
    p.press();
    await p.until(() => p.state() === "game_running");
    assert.ok(!p.commands().includes("patch_sync"));
    assert.deepEqual(p.commands().slice(-2), ["sync_content_cache", "launch_client"]);
    await p.until(() => p.events("patch_check").some((e) => e.data.state === "skipped"));
  });

  await t.test("game_running: Play stops quietly, and the exit runs the patch by itself", async (t) => {
    let status = "up_to_date";
    const p = await playPage(t, {
      realm_plan: { value: { ...PLAN, will_change: false } },
      patch_sync: () => ({ status, version: "7" }),
    });
    // The game runs (started by this page), so a background check waits.
    p.press();
    await p.until(() => p.state() === "game_running");
    const runs = p.fake.callsOf("patch_sync").length;
    p.fake.queueDialog(FOLDER);
    p.$("check-btn").click();
    await p.until(() => p.text("client-text") === "Клиент 3.3.5a проверен");
    await flush();
    assert.equal(p.fake.callsOf("patch_sync").length, runs, "no patch run while the game runs");
    assert.equal(p.hint(), "Патч обновится после выхода из игры.");
    status = "installed";
    p.fake.emit("orvane-client-exit", PID);
    await p.until(() => p.fake.callsOf("patch_sync").length === runs + 1, "the postponed patch");
    await p.until(() => p.text("client-text") === "Файлы сервера обновлены (версия 7)");
  });
});

test("the game-login event drives the button and the notice", async (t) => {
  const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false } } });
  p.press();
  await p.until(() => p.state() === "game_running");
  assert.equal(p.$("game-login-result").hidden, false);
  assert.equal(p.text("game-login-message"), "Автовход не подготовлен: войди в лаунчер с опцией автоматического ввода.");

  t.mock.timers.enable({ apis: ["setTimeout"] });
  const table = [
    [{ phase: "waiting_input", text: "Жду форму входа." }, "autologin_waiting", "Жду форму входа."],
    [{ phase: "failed", text: "Поле не найдено." }, "autologin_failed", "Поле не найдено."],
    [{ phase: "toString", text: "Странная фаза." }, "game_running", "Странная фаза."],
    ["Просто текст.", "game_running", "Просто текст."],
  ];
  for (const [payload, state, text] of table) {
    p.fake.emit("orvane-game-login", payload);
    assert.equal(p.state(), state, JSON.stringify(payload));
    assert.equal(p.text("game-login-message"), text);
    assert.equal(p.$("game-login-result").hidden, false);
  }
  assert.equal(p.hint(), "Просто текст.", "a text without a phase becomes the button's line");
  // Other texts stay until closed; "Ввод отправлен." goes by itself after 6 s.
  t.mock.timers.tick(60000);
  assert.equal(p.$("game-login-result").hidden, false);
  p.fake.emit("orvane-game-login", { phase: "sent_unconfirmed", text: "Ввод отправлен. Проверь окно игры." });
  t.mock.timers.tick(5999);
  assert.equal(p.$("game-login-result").hidden, false);
  t.mock.timers.tick(1);
  assert.equal(p.$("game-login-result").hidden, true);
  p.fake.emit("orvane-game-login", "Ещё текст.");
  p.$("game-login-dismiss").click();
  assert.equal(p.$("game-login-result").hidden, true);
});

test("picking the client folder and checking its files", async (t) => {
  const MANIFEST = {
    schema: 1,
    build: 12340,
    files: [
      { path: "Wow.exe", size: 10, sha256: "a".repeat(64) },
      { path: "Data/common.MPQ", size: 20, sha256: "b".repeat(64) },
      { path: "Data/patch.MPQ", size: 30, sha256: "c".repeat(64) },
    ],
  };
  const observed = (files) => ({ manifest: MANIFEST, observed: { build: null, files } });
  const intact = { "Wow.exe": { size: 10, sha256: "a".repeat(64) }, "Data/common.MPQ": { size: 20, sha256: "b".repeat(64) }, "Data/patch.MPQ": { size: 30, sha256: "c".repeat(64) } };

  const p = await playPage(t);
  p.fake.queueDialog("/games/other");
  p.$("check-btn").click();
  await p.until(() => p.text("check-msg").includes("совместим"));
  assert.deepEqual(p.fake.dialogCalls[0], { directory: true, title: "Папка установленного клиента" });
  assert.deepEqual(p.fake.callsOf("detect_client").map((c) => c.args), [{ folder: "/games/other" }]);
  assert.equal(p.text("check-msg"), "Wow.exe 3.3.5.12340 — совместим (3.3.5a, сборка 12340).");
  assert.equal(p.$("check-msg").className, "hint ok-text");
  assert.equal(p.$("manifest-btn").hidden, false);

  const cases = [
    [observed(intact), "Файлы игры: все файлы на месте.", "ready", "Клиент 3.3.5a проверен: файлы на месте"],
    [observed({ "wow.exe": { size: 11, sha256: "a".repeat(64) }, "Data/common.MPQ": { size: 20, sha256: "d".repeat(64) } }),
      "Файлы игры: есть отличия — другой размер: Wow.exe; изменён: Data/common.MPQ; нет файла Data/patch.MPQ.", "client_verify_failed", "Файлы клиента: есть отличия"],
    [{ manifest: { ...MANIFEST, files: [{ path: "../Wow.exe", size: 1, sha256: "a".repeat(64) }] }, observed: { build: null, files: {} } },
      "Файлы игры: файл списка повреждён.", "client_verify_failed", "Файлы клиента: есть отличия"],
    [{ manifest: { ...MANIFEST, build: 12339 }, observed: { build: null, files: intact } },
      "Файлы игры: другая версия игры — нужна сборка 12339, найдена 12340.", "client_verify_failed", "Файлы клиента: есть отличия"],
  ];
  for (const [answer, message, state, line] of cases) {
    p.fake.answer("hash_install", { value: answer });
    p.fake.queueDialog("/tmp/list.json");
    p.$("manifest-btn").click();
    await p.until(() => p.text("manifest-msg") === message, message);
    assert.equal(p.state(), state);
    assert.equal(p.text("client-text"), line);
  }
  assert.deepEqual(p.fake.callsOf("hash_install")[0].args, { folder: "/games/other", manifestPath: "/tmp/list.json" });
  assert.deepEqual(p.fake.dialogCalls[1], { directory: false, title: "Список файлов игры (JSON)", filters: [{ name: "Список файлов", extensions: ["json"] }] });

  // No list chosen: nothing is hashed.
  const hashed = p.fake.callsOf("hash_install").length;
  p.$("manifest-btn").click();
  await p.until(() => p.text("manifest-msg") === "Проверка файлов не выполнена: файл списка не выбран");
  assert.equal(p.fake.callsOf("hash_install").length, hashed);

  // A folder that does not fit says why, and records the reason.
  p.fake.answer("detect_client", { value: { exe: null, version: null, build: null, compatible: false, hint: "subfolder" } });
  p.fake.queueDialog("/games/wow/Data");
  p.$("check-btn").click();
  await p.until(() => p.text("check-msg").startsWith("Это папка"));
  assert.match(p.text("check-msg"), /^Это папка внутри клиента/);
  assert.equal(p.$("check-msg").className, "hint bad-text");
  await p.until(() => p.events("client_not_found").some((e) => e.data.reason === "subfolder"));
});

test("the recovery link runs its action and records it", async (t) => {
  const p = await playPage(t, { client_process_running: { value: true } });
  p.press();
  await p.until(() => p.state() === "game_already_running");
  assert.equal(p.play().dataset.action, "refresh_game");
  // "Обновить статус": the game has been closed meanwhile.
  p.fake.answer("client_process_running", { value: false });
  p.press();
  await p.until(() => p.state() === "ready");
  // A failed check leaves Play locked and says so.
  p.fake.answer("client_process_running", { value: true });
  p.press();
  await p.until(() => p.state() === "game_already_running");
  p.fake.answer("client_process_running", { reject: "boom" });
  p.press();
  await p.until(() => p.hint() === "Не удалось проверить, закрыта ли игра. Нажми «Обновить статус».");
  assert.equal(p.state(), "game_already_running");

  // The FAQ link goes through the native allow-list, never the page itself.
  p.$("play-recovery").dataset.action = "faq";
  p.$("play-recovery").hidden = false;
  p.$("play-recovery").click();
  await p.until(() => p.fake.callsOf("open_store_url").length === 1);
  assert.match(p.fake.callsOf("open_store_url")[0].args.url, /\/help\.html#faq$/);
  await p.until(() => p.events("recovery_click").length === 1);
});

test("without the bridge nothing native is tried", async (t) => {
  const l = await startLauncher(t, { bridge: false });
  await l.until(() => l.$("play-btn").dataset.state === "preview");
  assert.equal(l.text("client-text"), "Клиент проверяется только в окне лаунчера");
  l.$("check-btn").click();
  assert.equal(l.text("check-msg"), "Проверка клиента работает только в окне лаунчера.");
  assert.equal(l.window.OrvaneLauncherBusy(), false);
  assert.equal(l.text("realm-msg"), "доступно только в окне лаунчера");
  l.$("realm-restore").click();
  await settle();
  assert.equal(l.text("realm-msg"), "Адрес сервера меняется только в окне лаунчера.");
});
