"use strict";
// Around the Play road, in jsdom with the fake page bridge: the server patch
// runs, the automatic-login events, the client folder and file checks, the
// recovery actions, and the page without the bridge.
const test = require("node:test");
const assert = require("node:assert/strict");
const { FOLDER, INFO, CLIENT, PLAN, PID, flush, settle, deferred, playPage, signedInPage, startLauncher } = require("./support/play-page");
const { stagedOrigin } = require("./support/paths");

test("patch runs", async (t) => {
  await t.test("a download polls the progress every 400 ms while it runs", async (t) => {
    const sync = deferred();
    let pct = 0;
    const p = await playPage(t, {
      realm_plan: { value: { ...PLAN, will_change: false } },
      patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : sync.promise); })(),
      update_online_progress: () => pct,
    });
    await p.mockTimers(t);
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

  await t.test("a retry after a failed background run says so while it runs", async (t) => {
    const p = await playPage(t);
    p.fake.answer("patch_sync", { reject: { message: "Нет связи с сервером патчей", code: "network", step: "download" } });
    p.fake.queueDialog(FOLDER);
    p.$("check-btn").click();
    await p.until(() => p.state() === "patch_failed", "the failed background run");
    const retry = deferred();
    p.fake.answer("patch_sync", () => retry.promise);
    p.$("play-recovery").click();
    await p.until(() => p.fake.callsOf("patch_sync").length === 3, "the retry");
    await flush();
    assert.equal(p.state(), "patch_retrying");
    assert.deepEqual({ text: p.hint(), hidden: p.$("play-hint").hidden }, { text: "Проверяю патч сервера.", hidden: false });
    assert.equal(p.$("play-recovery").hidden, true);
    assert.deepEqual([p.play().textContent, p.play().dataset.action], ["Играть", "play"], "Play joins the retry");
    retry.resolve({ status: "up_to_date", version: "7" });
    await p.until(() => p.state() === "ready", "the retry's answer");
    assert.equal(p.$("play-hint").hidden, true);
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
      patch_sync: () => (status === "installed" ? { status, version: "7", files: 1 } : { status, version: "7" }),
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

test("a failed start keeps the ways of the background row behind it", async (t) => {
  const line = (p) => ({ text: p.text("play-background"), hidden: p.$("play-background").hidden });

  await t.test("after a start without the patch, one press repeats it without the patch", async (t) => {
    const failing = () => Promise.reject({ message: "Нет связи с сервером патчей", code: "network", step: "download" });
    const p = await playPage(t, {
      patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : failing()); })(),
      write_realmlist: { reject: "realmlist write failed" },
    });
    p.press();
    await p.until(() => p.state() === "patch_failed");
    p.press(); // "Играть" without the patch
    await p.until(() => p.dialogOpen(), "the realm dialog");
    p.$("realm-yes").click();
    await p.until(() => p.state() === "launch_failed");
    assert.equal(p.hint(), "Не запустилось: Не удалось записать адрес сервера в клиент. Закрой игру и попробуй снова.");
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.equal(p.$("play-recovery").dataset.action, "patch_retry");
    assert.equal(p.text("play-recovery"), "Повторить");
    assert.deepEqual(line(p), { text: "Патч сервера не загрузился.", hidden: false });

    // One press: the same start again, the patch left alone.
    p.fake.answer("write_realmlist", { value: { file: PLAN.file, backup: PLAN.file + ".bak", changed: true } });
    p.mark();
    p.press();
    await p.until(() => p.dialogOpen(), "the realm dialog again");
    p.$("realm-yes").click();
    await p.until(() => p.state() === "game_running");
    assert.ok(!p.commands().includes("patch_sync"), p.commands().join(", "));
    assert.deepEqual(line(p), { text: "", hidden: true });
  });

  await t.test("a background download keeps its progress line, and its failure its retry", async (t) => {
    const sync = deferred();
    let pct = 0;
    const p = await playPage(t, {
      realm_plan: { value: { ...PLAN, will_change: false } },
      launch_client: { reject: "launch failed" },
      update_online_progress: () => pct,
    });
    p.press();
    await p.until(() => p.state() === "launch_failed");
    // A newly picked folder starts a background run, which downloads.
    p.fake.answer("patch_sync", () => sync.promise);
    pct = 37;
    p.fake.queueDialog(FOLDER);
    p.$("check-btn").click();
    await p.until(() => p.text("play-background").includes("37%"), "the download's line");
    assert.equal(p.state(), "launch_failed");
    assert.equal(p.hint(), "Не запустилось: Игра не запустилась. Проверь папку игры в «Настройках».");
    assert.deepEqual(line(p), { text: "Загружаю файлы сервера: 37%. Можно нажать «Играть».", hidden: false });
    assert.ok(p.$("play-background").classList.contains("has-progress"));
    assert.equal(p.$("play-background").style.getPropertyValue("--state-progress"), "37%");
    assert.equal(p.$("play-hint").classList.contains("has-progress"), false, "the failure's line is no download");
    assert.equal(p.play().dataset.action, "play");

    sync.reject({ message: "Нет связи с сервером патчей", code: "network", step: "download" });
    await p.until(() => p.$("play-recovery").dataset.action === "patch_retry", "the patch's retry");
    assert.equal(p.state(), "launch_failed");
    assert.deepEqual(line(p), { text: "Патч сервера не загрузился.", hidden: false });
    assert.equal(p.$("play-background").classList.contains("has-progress"), false);
    assert.equal(p.play().dataset.action, "play", "the start was made with the patch");
  });
});

test("the game-login event drives the button and the notice", async (t) => {
  const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false } } });
  p.press();
  await p.until(() => p.state() === "game_running");
  assert.equal(p.$("game-login-result").hidden, false);
  assert.equal(p.text("game-login-message"), "Автовход не подготовлен: войди в лаунчер с опцией автоматического ввода.");

  await p.mockTimers(t, ["setTimeout"]);
  const table = [
    [{ phase: "waiting_input", text: "Жду форму входа." }, "autologin_waiting", "Жду форму входа."],
    [{ phase: "failed", text: "Поле не найдено." }, "autologin_failed", "Поле не найдено."],
    [{ phase: "toString", text: "Странная фаза." }, "game_running", "Странная фаза."],
    // The run's texts name Windows' recogniser; the page words them for this system.
    [{ phase: "unavailable", text: "Автовход недоступен: Windows не предоставляет распознавание текста формы входа. Войди в игру вручную; настройки игры менять не нужно." },
      "autologin_unavailable",
      "Автовход недоступен: в системе нет распознавания текста формы входа (Tesseract с данными eng и rus). Войди в игру вручную; настройки игры менять не нужно."],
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
  t.mock.timers.reset();
});

test("a waiting notice of the automatic login leaves with the game; a result stays", async (t) => {
  const p = await playPage(t, { realm_plan: { value: { ...PLAN, will_change: false } } });
  for (const [payload, stays] of [
    [{ phase: "waiting_input", text: "Ожидаю активное окно игры, запущенной лаунчером." }, false],
    [{ phase: "paused", text: "Автовход на паузе." }, false],
    [{ phase: "failed", text: "Поле не найдено." }, true],
  ]) {
    p.press();
    await p.until(() => p.state() === "game_running", "the running game");
    p.fake.emit("orvane-game-login", payload);
    assert.equal(p.$("game-login-result").hidden, false);
    p.fake.emit("orvane-client-exit", PID);
    await p.until(() => p.state() === "ready", "Play again after the game ended");
    assert.equal(p.$("game-login-result").hidden, !stays, payload.phase);
    if (stays) p.$("game-login-dismiss").click();
  }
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
  const observed = (files, unreadable = {}) => ({ manifest: MANIFEST, observed: { build: null, files, unreadable } });
  const intact = { "Wow.exe": { size: 10, sha256: "a".repeat(64) }, "Data/common.MPQ": { size: 20, sha256: "b".repeat(64) }, "Data/patch.MPQ": { size: 30, sha256: "c".repeat(64) } };

  const p = await playPage(t);
  // The native side saves a folder that fits: it is the one in use from then on.
  p.fake.answer("client_state", { value: { ...CLIENT, folder: "/games/other" } });
  p.fake.queueDialog("/games/other");
  p.$("check-btn").click();
  await p.until(() => p.text("check-msg").includes("совместим"));
  assert.deepEqual(p.fake.dialogCalls[0], { directory: true, title: "Папка установленного клиента", defaultPath: FOLDER });
  assert.deepEqual(p.fake.callsOf("detect_client").map((c) => c.args), [{ folder: "/games/other" }]);
  assert.equal(p.text("check-msg"), "Wow.exe 3.3.5.12340 — совместим (3.3.5a, сборка 12340).");
  assert.equal(p.$("check-msg").className, "hint ok-text");
  assert.equal(p.$("manifest-btn").hidden, false);

  // The verdict names the folder it hashed.
  const cases = [
    [observed(intact), "Файлы игры в папке /games/other: все файлы на месте.", "ready", "Клиент 3.3.5a проверен: файлы на месте"],
    [observed({ "wow.exe": { size: 11, sha256: "a".repeat(64) }, "Data/common.MPQ": { size: 20, sha256: "d".repeat(64) } }),
      "Файлы игры в папке /games/other: есть отличия — другой размер: Wow.exe; изменён: Data/common.MPQ; нет файла Data/patch.MPQ.", "client_verify_failed", "Файлы клиента: есть отличия"],
    [{ manifest: { ...MANIFEST, files: [{ path: "../Wow.exe", size: 1, sha256: "a".repeat(64) }] }, observed: { build: null, files: {}, unreadable: {} } },
      "Файлы игры в папке /games/other: файл списка повреждён.", "client_verify_failed", "Файлы клиента: есть отличия"],
    // A file the check could not read is named with why; alone it is no difference.
    [observed({ "Wow.exe": intact["Wow.exe"], "Data/patch.MPQ": intact["Data/patch.MPQ"] }, { "Data/common.MPQ": "no_rights" }),
      "Файлы игры в папке /games/other: не удалось сравнить — нет прав на чтение: Data/common.MPQ.", "client_verify_unreadable",
      "Файлы клиента: не все удалось прочитать"],
    [observed({ "Data/patch.MPQ": intact["Data/patch.MPQ"] }, { "Data/common.MPQ": "no_rights" }),
      "Файлы игры в папке /games/other: есть отличия — нет файла Wow.exe; нет прав на чтение: Data/common.MPQ.", "client_verify_failed",
      "Файлы клиента: есть отличия"],
    [{ manifest: { ...MANIFEST, build: 12339 }, observed: { build: null, files: intact, unreadable: {} } },
      "Файлы игры в папке /games/other: другая версия игры — нужна сборка 12339, найдена 12340.", "client_verify_failed", "Файлы клиента: есть отличия"],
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
  assert.deepEqual(p.fake.dialogCalls[1], { directory: false, title: "Список файлов игры (JSON)", filters: [{ name: "Список файлов", extensions: ["json"] }], defaultPath: "/games/other" });

  // No list chosen: nothing is hashed, and the last verdict stands.
  const hashed = p.fake.callsOf("hash_install").length;
  const dialogs = p.fake.dialogCalls.length;
  p.$("manifest-btn").click();
  await p.until(() => p.fake.dialogCalls.length === dialogs + 1, "the list's dialog");
  await flush();
  assert.equal(p.fake.callsOf("hash_install").length, hashed);
  assert.equal(p.text("manifest-msg"), cases.at(-1)[1]);

  // A list the launcher may not read: the check says so, not that something went wrong.
  p.fake.answer("hash_install", { reject: "manifest not readable" });
  p.fake.queueDialog("/tmp/list.json");
  p.$("manifest-btn").click();
  await p.until(() => p.text("manifest-msg").startsWith("Проверка файлов не выполнена"), "the refused list");
  assert.equal(p.text("manifest-msg"), "Проверка файлов не выполнена: Нет прав на чтение списка файлов. Проверь права на файл или выбери другой список.");

  // A folder that does not fit says why, and records the reason.
  p.fake.answer("detect_client", { value: { exe: null, version: null, build: null, compatible: false, hint: "subfolder" } });
  p.fake.queueDialog("/games/wow/Data");
  p.$("check-btn").click();
  await p.until(() => p.text("check-msg").startsWith("Это папка"));
  assert.match(p.text("check-msg"), /^Это папка внутри клиента/);
  assert.equal(p.$("check-msg").className, "hint bad-text");
  await p.until(() => p.events("client_not_found").some((e) => e.data.reason === "subfolder"));
});

test("the client's dialogs open on the folder in use, else on the home folder", async (t) => {
  const NONE = { folder: null, info: null, realmlist: null, realmlist_file: null, error: null };
  const REFUSED = { exe: null, version: null, build: null, compatible: false, hint: null };
  let saved = CLIENT; // what client_state answers: the native side saves only a folder that fits
  const p = await playPage(t, { client_state: () => saved });
  const opened = () => p.fake.dialogCalls.at(-1).defaultPath;
  // Picks `folder` from "Папка клиента"; a folder that fits becomes the saved one.
  async function pick(folder, fits) {
    const reads = p.fake.callsOf("client_state").length;
    p.fake.answer("detect_client", { value: fits ? INFO : REFUSED });
    if (fits) saved = { ...CLIENT, folder };
    p.fake.queueDialog(folder);
    p.$("portal-folder").click();
    await p.until(() => p.fake.callsOf("client_state").length > reads && !p.window.OrvaneLauncherBusy(), "the pick of " + folder);
  }
  const steps = [
    ["the saved client", () => {}, FOLDER],
    ["after a refused pick: still the folder Play starts", () => pick("/home/player/Downloads", false), FOLDER],
    ["after a pick that fits: the new folder", () => pick("/games/other", true), "/games/other"],
    ["with no folder saved: none, the shell opens on home", async () => { saved = NONE; await pick("/tmp/nothing", false); }, null],
  ];
  for (const [name, before, start] of steps) {
    await before();
    const calls = p.fake.dialogCalls.length;
    p.$("portal-folder").click();
    await p.until(() => p.fake.dialogCalls.length === calls + 1, name);
    assert.deepEqual(p.fake.dialogCalls.at(-1), { directory: true, title: "Папка установленного клиента", defaultPath: start }, name);
  }

  // The checksum list's dialog opens on the client whose files it checks:
  // the folder in use, also after a refused pick.
  for (const [name, before] of [
    ["the list after a pick that fits", () => pick("/games/third", true)],
    ["the list after a refused pick", () => pick("/home/player/Downloads", false)],
  ]) {
    await before();
    const calls = p.fake.dialogCalls.length;
    p.$("manifest-btn").click();
    await p.until(() => p.fake.dialogCalls.length === calls + 1, name);
    assert.equal(opened(), "/games/third", name);
  }
  assert.equal(p.fake.callsOf("hash_install").length, 0);
});

// Esc in either dialog is no choice, and no choice is no check: whatever the
// screen said before (the client line, its tooltip and mark, the messages in
// Settings, the Play bar), it still says.
test("a dialog closed without a choice changes nothing on screen", async (t) => {
  const NO_EXE = { exe: null, version: null, build: null, compatible: false, hint: null };
  const LIST = { schema: 1, build: 12340, files: [{ path: "Wow.exe", size: 10, sha256: "a".repeat(64) }] };
  const screen = (p) => ({
    line: p.text("client-text"),
    bar: p.$("client-progress").className,
    tooltip: p.$("portal-folder").title,
    check: p.text("check-msg"),
    files: p.text("manifest-msg"),
    refusal: p.$("client-refusal").hidden ? null : p.text("client-refusal"),
    state: p.state(),
    hint: p.hint(),
    recovery: p.$("play-recovery").hidden ? null : p.text("play-recovery"),
  });
  async function pick(p, folder, info) {
    const reads = p.fake.callsOf("client_state").length;
    p.fake.answer("detect_client", { value: info });
    p.fake.queueDialog(folder);
    p.$("check-btn").click();
    await p.until(() => p.fake.callsOf("client_state").length > reads && !p.window.OrvaneLauncherBusy(), "the pick of " + folder);
  }
  const situations = [
    ["a client that checks good", async () => {}],
    ["a file check that found differences", async (p) => {
      p.fake.queueDialog("/tmp/list.json");
      p.$("manifest-btn").click();
      await p.until(() => p.state() === "client_verify_failed", "the failed verdict");
    }],
    ["a refused pick", (p) => pick(p, "/home/player/Downloads", NO_EXE)],
    ["a failed start", async (p) => {
      p.press();
      await p.until(() => p.state() === "launch_failed", "the failed start");
    }],
  ];
  for (const [name, reach] of situations) {
    await t.test(name, async (t) => {
      const p = await playPage(t, {
        realm_plan: { value: { ...PLAN, will_change: false } },
        launch_client: { reject: "wine not started" },
        hash_install: { value: { manifest: LIST, observed: { build: null, files: {}, unreadable: {} } } },
      });
      await pick(p, FOLDER, INFO);
      await reach(p);
      for (const button of ["check-btn", "manifest-btn"]) {
        const before = screen(p);
        const asked = ["detect_client", "hash_install", "client_state"].map((c) => p.fake.callsOf(c).length);
        const recorded = p.events("client_not_found").length;
        const dialogs = p.fake.dialogCalls.length;
        p.$(button).click();
        await p.until(() => p.fake.dialogCalls.length === dialogs + 1, button + "'s dialog");
        await flush();
        assert.deepEqual(screen(p), before, button);
        assert.deepEqual(["detect_client", "hash_install", "client_state"].map((c) => p.fake.callsOf(c).length), asked, button);
        assert.equal(p.events("client_not_found").length, recorded, button);
      }
    });
  }
});

test("a folder refused from the bottom bar is told there, and the folder in use is named", async (t) => {
  const NO_EXE = "В этой папке нет исполняемого файла игры (.exe). Выбери корневую папку клиента 3.3.5a — рядом с .exe там лежит папка Data.";
  const refusal = (p) => ({ text: p.text("client-refusal"), hidden: p.$("client-refusal").hidden });
  const p = await playPage(t);
  assert.deepEqual(refusal(p), { text: "", hidden: true });
  assert.equal(p.$("portal-folder").title, "Клиент 3.3.5a проверен");

  p.fake.answer("detect_client", { value: { exe: null, version: null, build: null, compatible: false, hint: null } });
  p.fake.queueDialog("/home/player/Downloads");
  p.$("portal-folder").click();
  await p.until(() => p.fake.callsOf("client_state").length === 2 && !p.window.OrvaneLauncherBusy(), "the pick's checks");
  assert.deepEqual(refusal(p), { text: NO_EXE, hidden: false });
  assert.equal(p.$("portal-folder").title, "Папка клиента не изменилась: " + FOLDER);
  assert.equal(p.state(), "ready", "Play still starts the folder in use");

  // A pick that fits ends it.
  p.fake.answer("detect_client", { value: { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null } });
  p.fake.queueDialog(FOLDER);
  p.$("portal-folder").click();
  await p.until(() => p.fake.callsOf("client_state").length === 3 && !p.window.OrvaneLauncherBusy(), "the second pick's checks");
  assert.deepEqual(refusal(p), { text: "", hidden: true });
  assert.equal(p.$("portal-folder").title, "Клиент 3.3.5a проверен");

  // So does a press of Play, which starts the folder in use.
  p.fake.answer("detect_client", { value: { exe: null, version: null, build: null, compatible: false, hint: null } });
  p.fake.queueDialog("/home/player/Downloads");
  p.$("portal-folder").click();
  await p.until(() => !p.$("client-refusal").hidden, "the refusal again");
  p.press();
  await p.until(() => p.dialogOpen(), "the realm dialog");
  assert.deepEqual(refusal(p), { text: "", hidden: true });
});

// Every way of picking a folder, and every way the pick can be refused: the
// reason stands in the Play bar, and the folder in use (or none) stays.
test("a refused pick says why in the bar wherever it was made, and the folder in use stays", async (t) => {
  const NONE = { folder: null, info: null, realmlist: null, realmlist_file: null, error: null };
  const places = [
    ["the bar's «Папка клиента»", CLIENT, (p) => p.$("portal-folder").click()],
    ["«Выбрать папку клиента» in Settings", CLIENT, (p) => p.$("check-btn").click()],
    ["«Выбрать папку» in the client guide", CLIENT, (p) => p.$("client-guide-pick").click()],
    ["Play's «Выбрать папку» with no folder in use", NONE, (p) => p.$("play-btn").click()],
  ];
  const refusals = [
    ["no client in it", { value: { exe: null, version: null, build: null, compatible: false, hint: null } },
      "В этой папке нет исполняемого файла игры (.exe). Выбери корневую папку клиента 3.3.5a — рядом с .exe там лежит папка Data."],
    ["not readable", { reject: "folder not readable" }, "Нет прав на чтение папки игры. Проверь права на папку или выбери её заново."],
    ["gone", { reject: "folder not found" }, "Папка игры не найдена. Выбери её заново в «Настройках»."],
    ["the system's own reason", { reject: "Отказано в доступе (os error 13)" }, "Отказано в доступе (os error 13)"],
  ];
  for (const [place, saved, pick] of places) {
    for (const [kind, answer, why] of refusals) {
      await t.test(`${place}, ${kind}`, async (t) => {
        const p = await signedInPage(t, { client_state: { value: saved } });
        const state = () => p.$("play-btn").dataset.state;
        await p.until(() => state() === (saved.folder ? "ready" : "client_missing") && !p.window.OrvaneLauncherBusy(), "the state before the pick");
        const before = state();
        const reads = p.fake.callsOf("client_state").length;
        p.fake.answer("detect_client", answer);
        p.fake.queueDialog("/home/player/locked");
        pick(p);
        // The pick's verdict in Settings, then (for a folder that answered) the saved folder read again.
        await p.until(() => p.text("check-msg") !== "" && (answer.reject || p.fake.callsOf("client_state").length > reads), "the pick's answer");
        await p.until(() => !p.window.OrvaneLauncherBusy(), "the checks after the pick");
        await flush();
        assert.deepEqual(p.fake.callsOf("detect_client").map((c) => c.args.folder), ["/home/player/locked"]);
        assert.equal(p.$("client-refusal").hidden ? null : p.text("client-refusal"), why, "the reason in the bar");
        assert.equal(state(), before, "the state Play was in");
        if (saved.folder) assert.equal(p.$("portal-folder").title, "Папка клиента не изменилась: " + FOLDER);
        else assert.doesNotMatch(p.$("portal-folder").title, /проверен$|не изменилась/, "no folder is in use");
      });
    }
  }
});

test("the file check judges the folder Play starts, and a pick clears an earlier verdict", async (t) => {
  const LIST = { schema: 1, build: 12340, files: [{ path: "Wow.exe", size: 10, sha256: "a".repeat(64) }] };
  const hashed = (files) => ({ value: { manifest: LIST, observed: { build: null, files, unreadable: {} } } });
  const NO_EXE = { exe: null, version: null, build: null, compatible: false, hint: null };

  await t.test("after a refused folder the check hashes the folder in use, with its build", async (t) => {
    const p = await playPage(t, { hash_install: hashed({ "Wow.exe": { size: 10, sha256: "a".repeat(64) } }) });
    p.fake.answer("detect_client", { value: NO_EXE });
    p.fake.queueDialog("/home/player/Downloads");
    p.$("portal-folder").click();
    await p.until(() => !p.$("client-refusal").hidden && !p.window.OrvaneLauncherBusy(), "the refusal");
    p.fake.queueDialog("/tmp/list.json");
    p.$("manifest-btn").click();
    await p.until(() => p.text("manifest-msg") !== "", "the verdict");
    assert.deepEqual(p.fake.callsOf("hash_install").map((c) => c.args.folder), [FOLDER]);
    assert.equal(p.text("manifest-msg"), "Файлы игры в папке /games/wow: все файлы на месте.");
    assert.equal(p.state(), "ready");
    assert.equal(p.$("portal-folder").title, "Клиент 3.3.5a проверен: файлы на месте");

    // A verdict against the folder in use takes Play; the next pick clears it, line and all.
    p.fake.answer("hash_install", hashed({}));
    p.fake.queueDialog("/tmp/list.json");
    p.$("manifest-btn").click();
    await p.until(() => p.state() === "client_verify_failed", "the failed verdict");
    assert.equal(p.text("manifest-msg"), "Файлы игры в папке /games/wow: есть отличия — нет файла Wow.exe.");
    p.fake.answer("detect_client", { value: INFO });
    p.fake.queueDialog("/games/other");
    p.$("check-btn").click();
    await p.until(() => p.text("check-msg").includes("совместим") && !p.window.OrvaneLauncherBusy(), "the good pick");
    assert.equal(p.text("manifest-msg"), "");
    assert.equal(p.state(), "ready");
  });

  await t.test("with no folder in use nothing is hashed", async (t) => {
    const l = await startLauncher(t, {
      native: {
        client_state: { value: { folder: null, info: null, realmlist: null, realmlist_file: null, error: null } },
        detect_client: { value: NO_EXE },
        hash_install: hashed({}),
      },
    });
    await l.until(() => l.text("client-text") === "Клиент: укажи папку в Настройках", "the start's check");
    l.fake.queueDialog("/home/player/Downloads");
    l.$("check-btn").click();
    await l.until(() => !l.$("manifest-btn").hidden && l.fake.callsOf("client_state").length === 2, "the refused pick");
    l.fake.queueDialog("/tmp/list.json");
    l.$("manifest-btn").click();
    await l.until(() => l.text("manifest-msg") !== "", "the check's answer");
    assert.equal(l.text("manifest-msg"), "Проверка файлов не выполнена: Папка клиента ещё не выбрана. Открой «Настройки» и выбери папку игры.");
    assert.deepEqual(l.fake.callsOf("hash_install"), []);
  });
});

test("a failed start's reason and its mark on the folder button go together", async (t) => {
  const WINE = "Не запустилось: Wine, который запускает игру в Linux, есть, но не открывается. Переустанови Wine и попробуй снова.";
  const mark = (p) => ({ line: p.text("client-text"), bar: p.$("client-progress").className, tooltip: p.$("portal-folder").title });
  const FAILED = { line: "Запуск не выполнен", bar: "progress fail", tooltip: "Запуск не выполнен" };
  const CHECKED = { line: "Клиент 3.3.5a проверен", bar: "progress done", tooltip: "Клиент 3.3.5a проверен" };
  const UP_TO_DATE = { value: { status: "up_to_date", version: "7" } };

  // The site has stopped: the patch fails, and the start without it fails on Wine.
  async function failedStart(t) {
    const p = await playPage(t, {
      realm_plan: { value: { ...PLAN, will_change: false } },
      launch_client: { reject: "wine not started" },
    });
    p.fake.answer("patch_sync", () => Promise.reject({ message: "Нет связи с сервером патчей", code: "network", step: "manifest" }));
    p.press();
    await p.until(() => p.state() === "patch_failed", "the failed patch");
    p.press();
    await p.until(() => p.state() === "launch_failed", "the failed start");
    assert.equal(p.hint(), WINE);
    assert.deepEqual(mark(p), FAILED);
    return p;
  }

  await t.test("actions that start no game keep both; the next start ends them", async (t) => {
    const p = await failedStart(t);
    // The patch row's "Повторить", while the site is still down…
    assert.equal(p.$("play-recovery").dataset.action, "patch_retry");
    p.$("play-recovery").click();
    await p.until(() => p.fake.callsOf("patch_sync").length === 3 && !p.window.OrvaneLauncherBusy(), "the first retry");
    assert.equal(p.state(), "launch_failed");
    assert.equal(p.hint(), WINE);
    assert.equal(p.play().dataset.action, "play_unpatched", "Play repeats the start as it was made");
    assert.equal(p.text("play-background"), "Патч сервера не загрузился.");
    assert.deepEqual(mark(p), FAILED);
    // …and once it is back; then the instruction, a double-click's time later.
    p.fake.answer("patch_sync", UP_TO_DATE);
    p.$("play-recovery").click();
    await p.until(() => p.fake.callsOf("patch_sync").length === 4 && !p.window.OrvaneLauncherBusy(), "the second retry");
    assert.equal(p.$("play-recovery").dataset.action, "faq");
    await p.until(() => !p.$("play-recovery").hasAttribute("data-settling"), "the retry's place settled");
    p.$("play-recovery").click();
    await p.until(() => p.fake.callsOf("open_store_url").length === 1, "the instruction");
    // A folder refused, and the same folder picked again: no new folder. The
    // refusal names the folder that stays in use beside the failure's mark.
    const KEPT = { line: "Запуск не выполнен. Папка клиента не изменилась: " + FOLDER, bar: "progress fail", tooltip: "Запуск не выполнен. Папка клиента не изменилась: " + FOLDER };
    for (const [folder, info, marked] of [["/home/player/Downloads", { exe: null, version: null, build: null, compatible: false, hint: null }, KEPT], [FOLDER, INFO, FAILED]]) {
      const checks = p.fake.callsOf("client_state").length;
      p.fake.answer("detect_client", { value: info });
      p.fake.queueDialog(folder);
      p.$("portal-folder").click();
      await p.until(() => p.fake.callsOf("client_state").length === checks + 1 && !p.window.OrvaneLauncherBusy(), "the pick of " + folder);
      assert.equal(p.state(), "launch_failed", folder);
      assert.equal(p.hint(), WINE, folder);
      assert.deepEqual(mark(p), marked, folder);
    }

    // The next start: the reason and the mark go at once, and its success brings neither back.
    p.fake.answer("launch_client", { value: PID });
    p.press();
    await p.until(() => p.state() === "game_running", "the next start");
    assert.deepEqual(mark(p), CHECKED);
  });

  await t.test("while the player's retry runs, nothing takes its place beside the reason", async (t) => {
    const p = await failedStart(t);
    const sync = deferred();
    p.fake.answer("patch_sync", () => sync.promise);
    p.$("play-recovery").click();
    await p.until(() => p.text("play-background") === "Проверяю патч сервера.", "the retry under way");
    assert.equal(p.state(), "launch_failed");
    assert.equal(p.$("play-recovery").hidden, true);
    // A second click on the same spot opens nothing.
    p.$("play-recovery").click();
    await flush();
    assert.equal(p.fake.callsOf("open_store_url").length, 0);
    assert.equal(p.fake.callsOf("patch_sync").length, 3);
    sync.resolve({ status: "up_to_date", version: "7" });
    await p.until(() => !p.window.OrvaneLauncherBusy() && p.$("play-recovery").dataset.action === "faq", "the retry's end");
    assert.equal(p.$("play-recovery").hidden, false);
  });

  // Quick clicks on the patch row's "Повторить" (a double-click, or five in
  // a row) while the retry ends at once, however it ends: every click lands
  // on the retry or on nothing, never on what takes its place (the failed
  // start's instruction, opening the browser); a double-click's time after
  // the last retry ended, that is there to click.
  for (const [ending, answer, after] of [
    ["the site back", { value: { status: "up_to_date", version: "7" } }, "faq"],
    ["the patch installed", { value: { status: "installed", version: "8", files: 2 } }, "faq"],
    ["the site still down", { reject: "Нет связи с сервером патчей" }, "patch_retry"],
  ]) {
    await t.test(`five quick clicks on the retry, ${ending}: none opens what takes its place`, async (t) => {
      const p = await failedStart(t);
      p.fake.answer("patch_sync", answer);
      await p.mockTimers(t, ["setTimeout"]);
      const syncs = p.fake.callsOf("patch_sync").length;
      for (let click = 0; click < 5; click++) {
        p.$("play-recovery").click();
        await flush();
        t.mock.timers.tick(120);
      }
      await p.until(() => !p.window.OrvaneLauncherBusy(), "the retries' end");
      assert.equal(p.fake.callsOf("open_store_url").length, 0, "a click opened the instruction");
      assert.ok(p.fake.callsOf("patch_sync").length > syncs, "the retry ran");
      assert.equal(p.$("play-recovery").dataset.action, after);
      t.mock.timers.tick(500);
      assert.equal(p.$("play-recovery").hasAttribute("data-settling"), false, "still out of sight");
      if (after !== "faq") return;
      p.$("play-recovery").click();
      await p.until(() => p.fake.callsOf("open_store_url").length === 1, "the instruction, once the retry has settled");
    });
  }

  await t.test("a sign-out ends both: the next account starts clean", async (t) => {
    const p = await failedStart(t);
    p.$("logout-btn").click();
    await p.until(() => p.gatePanel() === "login", "the sign-in form");
    assert.deepEqual(mark(p), CHECKED);
    p.api.addAccount("Other", "secret2");
    await p.login("Other", "secret2");
    // The patch's own failure is the machine's and stays; the start's is gone.
    await p.until(() => p.text("account-name") === "OTHER" && p.state() === "patch_failed", "the other account");
    assert.equal(p.hint(), "Патч сервера не загрузился.");
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.deepEqual(mark(p), CHECKED);
  });

  await t.test("another folder that checks good ends both", async (t) => {
    const p = await failedStart(t);
    p.fake.answer("patch_sync", UP_TO_DATE);
    p.fake.answer("client_state", { value: { ...CLIENT, folder: "/games/other" } });
    p.fake.queueDialog("/games/other");
    p.$("portal-folder").click();
    await p.until(() => p.state() === "ready" && !p.window.OrvaneLauncherBusy(), "the new folder, ready");
    assert.deepEqual(mark(p), CHECKED);
  });
});

test("client folder errors name their cause", async (t) => {
  const NO_WRITE = "Нет прав на запись в папку клиента.";
  const NO_READ = "Нет прав на чтение папки игры. Проверь права на папку или выбери её заново.";

  // The recoveries beside a rights row: the patch again (once the rights are
  // mended) and another folder.
  const recoveries = (p) => ["play-recovery", "play-second-recovery"].map((id) => (p.$(id).hidden ? null : [p.text(id), p.$(id).dataset.action]));
  const RIGHTS = [["Повторить", "patch_retry"], ["Указать папку", "pick_folder"]];

  await t.test("a folder the launcher may not write: no download failure; the patch again, or another folder", async (t) => {
    const refused = { message: NO_WRITE, code: "read_only", step: "check", err: NO_WRITE, http: 200 };
    const p = await playPage(t, {
      patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : Promise.reject(refused)); })(),
      write_realmlist: { reject: NO_WRITE },
    });
    p.press();
    await p.until(() => p.state() === "patch_read_only");
    assert.equal(p.hint(), "Нет прав на запись в папку клиента: патч сервера не установлен.");
    assert.ok(p.$("play-hint").classList.contains("bad-text"));
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.deepEqual(recoveries(p), RIGHTS);

    p.press();
    await p.until(() => p.dialogOpen(), "the realm dialog");
    p.$("realm-yes").click();
    await p.until(() => p.state() === "launch_failed");
    assert.equal(p.hint(), "Не запустилось: " + NO_WRITE);
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.deepEqual(recoveries(p), RIGHTS);
    assert.equal(p.text("play-background"), "Нет прав на запись в папку клиента: патч сервера не установлен.");
  });

  // Once the player has mended the rights, "Повторить" runs the patch again
  // on the same folder: no pick of the same folder needed.
  for (const [row, code, message] of [
    ["patch_read_only", "read_only", NO_WRITE],
    ["patch_unreadable", "unreadable", "Нет прав на чтение файла в папке клиента."],
  ]) {
    await t.test(`${row}: "Повторить" installs the patch once the rights are mended`, async (t) => {
      let mended = false;
      const p = await playPage(t, {
        realm_plan: { value: { ...PLAN, will_change: false } },
        patch_sync: (() => {
          let n = 0;
          return () => (++n === 1 ? { status: "up_to_date", version: "7" }
            : mended ? { status: "installed", version: "8", files: 2 }
            : Promise.reject({ message, code, step: "install", err: message, http: 200 }));
        })(),
      });
      p.press();
      await p.until(() => p.state() === row, "the rights row");
      assert.deepEqual(recoveries(p), RIGHTS);
      mended = true;
      const picks = p.fake.callsOf("client_state").length;
      p.$("play-recovery").click();
      await p.until(() => p.state() === "ready" && !p.window.OrvaneLauncherBusy(), "the patch installed");
      assert.equal(p.text("client-text"), "Файлы сервера обновлены (версия 8)");
      assert.equal(p.fake.callsOf("client_state").length, picks, "no folder picked again");
      assert.deepEqual(recoveries(p), [null, null]);
    });
  }

  await t.test("a client file the launcher may not read: named; the patch again, or another folder", async (t) => {
    const NO_READ_FILE = "Нет прав на чтение файла в папке клиента. Не все файлы удалось вернуть — копии лежат в папке OrvaneKell клиента";
    const refused = { message: NO_READ_FILE, code: "unreadable", step: "uninstall", err: "Нет прав на чтение файла в папке клиента.", patch: "patch-a.mpq", http: 200 };
    const p = await playPage(t, {
      patch_sync: (() => { let n = 0; return () => (++n === 1 ? { status: "up_to_date", version: "7" } : Promise.reject(refused)); })(),
    });
    p.press();
    await p.until(() => p.state() === "patch_unreadable");
    assert.equal(p.hint(), "Нет прав на чтение файла в папке клиента: патч сервера не установлен.");
    assert.ok(p.$("play-hint").classList.contains("bad-text"));
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.deepEqual(recoveries(p), RIGHTS);
    // "Указать папку" beside it opens the folder dialog.
    const dialogs = p.fake.dialogCalls.length;
    p.$("play-second-recovery").click();
    await p.until(() => p.fake.dialogCalls.length === dialogs + 1, "the folder dialog");
  });

  // A full disk under the client folder: the row says so and where, and its
  // "Повторить" stays, since once space is freed the retry succeeds.
  await t.test("a full disk under the client folder: told as such, and the retry installs once space is freed", async (t) => {
    const FULL = "Нет места на диске с папкой клиента. Изменения отменены.";
    const full = { message: FULL, code: "disk", step: "install", err: FULL, patch: "patch-a.mpq", http: 200 };
    let syncs = 0;
    const p = await playPage(t, {
      patch_sync: () => {
        syncs += 1;
        if (syncs === 1) return { status: "up_to_date", version: "7" };
        if (syncs === 2) return Promise.reject(full);
        return { status: "installed", version: "8", files: 2 };
      },
    });
    p.press();
    await p.until(() => p.state() === "patch_disk_full");
    assert.equal(p.hint(), "Нет места на диске с папкой клиента: патч сервера не установлен.");
    assert.ok(p.$("play-hint").classList.contains("bad-text"));
    assert.equal(p.play().dataset.action, "play_unpatched");
    assert.equal(p.$("play-recovery").dataset.action, "patch_retry");
    assert.equal(p.text("play-recovery"), "Повторить");
    assert.ok(!p.commands().includes("launch_client"), "nothing started over a failed patch");

    p.$("play-recovery").click();
    await p.until(() => syncs === 3 && p.state() === "ready" && !p.window.OrvaneLauncherBusy(), "the retry after space was freed");
    assert.equal(p.text("client-text"), "Файлы сервера обновлены (версия 8)");
  });

  // The folder removed while the patch sync runs: the sync names the client
  // folder, and the client's own row says so at once, with the pick as the
  // next step; the server patch is not blamed and no retry is offered.
  await t.test("a folder removed during the patch sync is told as a missing client at once", async (t) => {
    const GONE = { folder: FOLDER, info: null, realmlist: null, realmlist_file: null, error: "folder not found" };
    const runs = [
      ["Play's patch step", (p) => p.press()],
      ["a background check after a pick", (p) => { p.fake.queueDialog(FOLDER); p.$("check-btn").click(); }],
    ];
    for (const [name, start] of runs) {
      let gone = false;
      let syncs = 0;
      const p = await playPage(t, {
        client_state: () => (gone ? GONE : CLIENT),
        patch_sync: () => {
          if (++syncs === 1) return { status: "up_to_date", version: "7" }; // the start's own check
          gone = true;
          return Promise.reject({ message: "folder not found", code: "client_folder", step: "client", err: "folder not found" });
        },
      });
      const presses = p.fake.callsOf("patch_sync").length;
      await start(p);
      await p.until(() => p.fake.callsOf("patch_sync").length === presses + 1 && !p.window.OrvaneLauncherBusy() && p.play().dataset.action !== "", name);
      assert.equal(p.state(), "client_missing", name);
      assert.equal(p.hint(), "Клиент игры не найден. Укажи его папку.", name);
      assert.equal(p.play().dataset.action, "pick_folder", name);
      assert.notEqual(p.$("play-recovery").dataset.action, "patch_retry", name);
      assert.equal(p.text("client-text"), "Клиент: Папка игры не найдена. Выбери её заново в «Настройках».", name);
      assert.ok(!p.commands().includes("launch_client"), name);
    }
  });

  await t.test("a folder the launcher may not read has its own text", async (t) => {
    let token;
    const l = await startLauncher(t, {
      setup: (site) => { site.state.api.addAccount("Hero", "secret1"); token = site.state.api.tokenFor("Hero"); },
      native: {
        credential_load: () => token,
        client_state: { value: { folder: FOLDER, info: null, realmlist: null, realmlist_file: null, error: "folder not readable" } },
        detect_client: { reject: "folder not readable" },
      },
    });
    // The saved folder's check at the start: the client line and the folder button's tooltip.
    await l.until(() => l.text("client-text") === "Клиент: " + NO_READ, "the client line");
    assert.equal(l.$("portal-folder").title, "Клиент: " + NO_READ);
    // The Play bar names the rights too, not a missing client.
    await l.until(() => l.$("play-btn").dataset.state === "client_unreadable", "the Play bar");
    assert.equal(l.text("play-hint"), "Нет прав на чтение папки игры.");
    // Picking it again in Settings.
    l.fake.queueDialog(FOLDER);
    l.$("check-btn").click();
    await l.until(() => l.text("check-msg") === "Проверка не выполнена: " + NO_READ, "the folder check");
  });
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
  assert.equal(p.fake.callsOf("open_store_url")[0].args.url, stagedOrigin() + "/#faq");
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

// Настройки' patch section after the patch changed beneath it: whatever it
// showed (a damaged file, a removal), every synchronisation of the Play road
// (a start, the row's "Повторить", a repair) draws it again from the new
// journal, at once while it is in sight and when it is opened otherwise.
test("the settings' patch section follows every synchronisation", async (t) => {
  const JOURNAL = { installed_at: 1765000000, complete: true, files: [
    { path: "data/ruRU/patch-ruRU-a.mpq", backup: null, sha256: "0".repeat(64) },
    { path: "data/patch-z.mpq", backup: "OrvaneKell/backup-1765000000/patch-z.mpq", sha256: "1".repeat(64) },
  ] };
  const NEWER = { ...JOURNAL, installed_at: 1766000000 };
  const DAMAGED = "Файлы патча изменены или удалены (1). Нажми «Восстановить» и выбери папку патча.";
  const INSTALLED = "Патч установлен (2 файла). Прежние файлы сохранены.";
  const REMOVED = "Патч удалён, клиент в исходном состоянии.";
  const section = (p) => ({
    line: p.text("patch-msg"),
    files: [...p.$("patch-files").children].map((li) => li.textContent),
    repair: !p.$("patch-repair").hidden,
    install: !p.$("patch-install").hidden,
  });
  const showing = (p, view) => p.window.OrvaneLauncher.showTab(view);
  const FRESH = { line: INSTALLED, files: ["data/ruRU/patch-ruRU-a.mpq", "data/patch-z.mpq"], repair: false, install: false };

  // [row, where the section is, how its old verdict comes, how the patch changes]
  const rows = [
    ["a damaged file, then a start installs the next version", "settings", async () => {}, async (p) => {
      p.fake.answer("patch_sync", { value: { status: "installed", version: "8", files: 2 } });
      p.fake.answer("patch_status", { value: NEWER });
      p.press();
    }],
    ["a removal, then the row's «Повторить» installs", "settings", async (p) => {
      p.fake.answer("patch_status", { value: null });
      p.$("patch-remove").click();
      await p.until(() => p.text("patch-msg") === REMOVED, "the removal");
      p.fake.answer("patch_sync", { reject: "Нет связи с сервером патчей" });
      p.press();
      await p.until(() => p.state() === "patch_failed", "the failed patch");
    }, async (p) => {
      p.fake.answer("patch_sync", { value: { status: "installed", version: "9", files: 2 } });
      p.fake.answer("patch_status", { value: NEWER });
      p.$("play-recovery").click();
    }],
    ["a damaged file out of sight, then a start repairs it in place", "home", async () => {}, async (p) => {
      p.fake.answer("patch_sync", { value: { status: "installed", version: "7", files: 1 } });
      p.press();
    }],
  ];
  for (const [row, view, before, change] of rows) {
    await t.test(row, async (t) => {
      const p = await playPage(t, {
        realm_plan: { value: { ...PLAN, will_change: false } },
        patch_status: { value: JOURNAL },
        verify_patch: { value: { damaged: ["data/patch-z.mpq"], unreadable: [] } },
        uninstall_patch: { value: 2 },
      });
      showing(p, "settings");
      await p.until(() => p.text("patch-msg") === DAMAGED, "the damaged file's verdict");
      await before(p);
      showing(p, view);
      p.fake.answer("verify_patch", { value: { damaged: [], unreadable: [] } });
      const syncs = p.fake.callsOf("patch_sync").length;
      await change(p);
      await p.until(() => p.fake.callsOf("patch_sync").length === syncs + 1, "the synchronisation");
      if (view !== "settings") showing(p, "settings");
      await p.until(() => p.text("patch-msg") === INSTALLED, "the section drawn again");
      assert.deepEqual(section(p), FRESH);
    });
  }
});
