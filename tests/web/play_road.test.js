"use strict";
// The Play road in jsdom with the fake page bridge: the native calls of one
// press of Play, in order and with their arguments; every way the road stops;
// the realm confirmation; the deadline of the client read; the exit events.
const test = require("node:test");
const assert = require("node:assert/strict");
const { CLIENT, PLAN, PID, ROAD_ORDER, flush, deferred, playPage } = require("./support/play-page");

test("the happy path: native calls in order, with their arguments", async (t) => {
  // Once written, the plan finds the address in place and the old file kept.
  let written = false;
  const p = await playPage(t, {
    realm_plan: () => (written ? { ...PLAN, current: PLAN.target.realmlist, will_change: false, can_restore: true } : PLAN),
    write_realmlist: () => { written = true; return { file: PLAN.file, backup: PLAN.file + ".orvanekell-1700000000.bak", changed: true }; },
  });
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
  await p.until(() => p.text("realm-written") !== "", "the written address in the realm block");
  assert.equal(p.text("realm-written"), "Адрес сервера записан; прежний файл сохранён: " + PLAN.file + ".orvanekell-1700000000.bak");
  assert.equal(p.$("realm-written").hidden, false);
  assert.equal(p.text("check-msg"), "", "the client folder's line is not the realm's");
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
      assert.equal(p.$("play-hint").hidden, false, "the cancel notice is drawn");
      assert.equal(p.$("play-hint").parentElement.hidden, false, "and its block with it");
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
      native: { client_process_running: { value: null, offContract: true } },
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
      name: "Wine is there but does not start",
      native: { realm_plan: { value: { ...PLAN, will_change: false } }, launch_client: { reject: "wine not started" } },
      state: "launch_failed",
      hint: "Не запустилось: Wine, который запускает игру в Linux, есть, но не открывается. Переустанови Wine и попробуй снова.",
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
  await p.mockTimers(t);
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

  // "retry" checks the saved folder again: a good answer ends the failure of
  // the start that had no good folder.
  p.fake.answer("client_state", { value: CLIENT });
  p.press();
  await p.until(() => p.state() === "ready", "Play ready once the folder checks good");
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
  assert.equal(p.text("client-text"), "Запуск не выполнен", "the failure's mark comes with its reason");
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


// A failed start speaks of the folder it was made with: a check of another
// folder ends it, a check of the same folder leaves it for the next press.
// The mark on the folder line goes and stays with it.
test("a failed start and the client folder checked after it", async (t) => {
  const cases = [
    ["another folder", "/games/wow-copy", "ready", "Клиент 3.3.5a проверен"],
    ["the same folder", CLIENT.folder, "launch_failed", "Запуск не выполнен"],
  ];
  for (const [name, folder, after, line] of cases) {
    await t.test(name, async (t) => {
      const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false } }, launch_client: { reject: "launch failed" } });
      p.press();
      await p.until(() => p.state() === "launch_failed");
      const checks = p.fake.callsOf("client_state").length;
      p.fake.answer("client_state", { value: { ...CLIENT, folder } });
      p.fake.queueDialog(folder);
      p.$("check-btn").click();
      await p.until(() => p.fake.callsOf("client_state").length === checks + 1 && !p.window.OrvaneLauncherBusy(), "the folder checked");
      await flush();
      assert.equal(p.state(), after);
      assert.equal(p.$("play-hint").hidden, after === "ready", "the failure's line goes with it");
      assert.equal(p.text("client-text"), line);
    });
  }
});
