// lib/launch-state.js: the Play button's state table in priority order, and
// the data of the "patch_fail" usage event.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { sourceRoot } = require("./support/paths");
const { resolve, patchFail } = require(path.join(sourceRoot, "lib/launch-state.js"));

// Everything fine: the launcher would show "ready".
const READY = Object.freeze({
  shell: true, online: true, account: true, sessionExpired: false, gameAlreadyRunning: false,
  phase: "idle", update: { state: "none" }, patch: { state: "none" }, autologin: null,
  client: { status: "done", folder: "/games/client", info: { exe: "Wow.exe", version: "3.3.5.12340", compatible: true } },
  verify: "ok", api: "api", realmOnline: true, launchError: null,
});
const ctx = (over) => Object.assign({}, READY, over);
const FAQ = { label: "Инструкция", action: "faq" };
const GUIDE = { label: "Инструкция", action: "client_guide" };
const PICK = { label: "Указать папку", action: "pick_folder" };
const FULL_DISK = "Нет места на диске с папкой клиента. Изменения отменены.";
const PARTIAL = "Патч сервера в клиенте неполный. Нажми «Попробовать снова» — лаунчер поставит его заново.";
const RETRY_PATCH = { label: "Повторить", action: "patch_retry" };
// A rights row offers the patch's retry and, beside it, another folder.
const RIGHTS = [RETRY_PATCH, PICK];

// [case, context, state, text, primary label, primary action, recovery (or
// [recovery, the second one beside it]), tone, background row (none when absent)]
const TABLE = [
  ["restart outranks a running Play sequence", ctx({ update: { state: "restarting" }, phase: "check", online: false }),
    "update_restarting", "Перезапускаю лаунчер с новой версией.", "Перезапуск…", null, null, "info"],
  ["failed restart outranks the launch phase", ctx({ update: { state: "restart_failed" }, phase: "launch" }),
    "update_restart_failed", "Обновление установлено. Закрой и снова открой лаунчер.", "Перезапустить", "relaunch", FAQ, "bad"],
  ["update download outranks a running game", ctx({ update: { state: "downloading", pct: 42 }, phase: "running" }),
    "update_downloading", "Скачиваю обновление: 42%.", "Обновление…", null, null, "info"],
  ["update download without a percent", ctx({ update: { state: "downloading" } }),
    "update_downloading", "Скачиваю обновление: 0%.", "Обновление…", null, null, "info"],
  ["check phase outranks an open second game and no network", ctx({ phase: "check", gameAlreadyRunning: true, online: false }),
    "launch_checking", "Проверяю клиент перед запуском.", "Проверка…", null, null, "info"],
  ["patch phase while downloading", ctx({ phase: "patch", patch: { state: "downloading", pct: 7 } }),
    "patch_downloading", "Скачиваю патч сервера: 7%.", "Патч…", null, null, "info"],
  ["patch phase while downloading, no percent", ctx({ phase: "patch", patch: { state: "downloading" } }),
    "patch_downloading", "Скачиваю патч сервера: 0%.", "Патч…", null, null, "info"],
  ["patch phase otherwise", ctx({ phase: "patch", patch: { state: "checking" } }),
    "patch_checking", "Проверяю патч сервера.", "Проверка…", null, null, "info"],
  ["launch phase", ctx({ phase: "launch", launchError: "x" }),
    "launching", "Запускаю игру.", "Запуск…", null, null, "info"],
  ["autologin waiting", ctx({ phase: "running", autologin: { phase: "waiting_input" } }),
    "autologin_waiting", "Автовход ждёт форму входа. Не трогай мышь, Esc — отмена.", "Игра запущена", null, null, "info"],
  ["autologin paused", ctx({ phase: "running", autologin: { phase: "paused" } }),
    "autologin_paused", "Автовход на паузе: останови мышь, и он продолжится.", "Игра запущена", null, null, "info"],
  ["autologin cancelled", ctx({ phase: "running", autologin: { phase: "cancelled" } }),
    "autologin_cancelled", "Автовход отменён: продолжи вход в окне игры.", "Игра запущена", null, FAQ, "bad"],
  ["autologin timed out", ctx({ phase: "running", autologin: { phase: "timed_out" } }),
    "autologin_timed_out", "Автовход остановлен: продолжи вход в окне игры.", "Игра запущена", null, FAQ, "bad"],
  ["autologin sent, unconfirmed", ctx({ phase: "running", autologin: { phase: "sent_unconfirmed" } }),
    "autologin_sent_unconfirmed", "Данные отправлены, вход не подтверждён. Проверь окно игры.", "Игра запущена", null, null, "info"],
  ["autologin pressed enter world", ctx({ phase: "running", autologin: { phase: "enter_world_sent" } }),
    "autologin_enter_world_sent", "Кнопка входа в мир нажата. Проверь загрузку в окне игры.", "Игра запущена", null, null, "ok"],
  ["autologin unavailable", ctx({ phase: "running", autologin: { phase: "unavailable" } }),
    "autologin_unavailable", "Автовход недоступен: продолжи вход в окне игры.", "Игра запущена", null, FAQ, "bad"],
  ["autologin failed", ctx({ phase: "running", autologin: { phase: "failed" } }),
    "autologin_failed", "Автовход не завершён: проверь поля и продолжи в окне игры.", "Игра запущена", null, FAQ, "bad"],
  ["running game, unknown autologin phase, with notice", ctx({ phase: "running", autologin: { phase: "typing" }, notice: "Клиент открыт." }),
    "game_running", "Клиент открыт.", "Игра запущена", null, null, "ok"],
  ["running game, inherited name as phase", ctx({ phase: "running", autologin: { phase: "toString" } }),
    "game_running", "Игра запущена — дальше в окне клиента.", "Игра запущена", null, null, "ok"],
  ["running game, prototype key as phase", ctx({ phase: "running", autologin: { phase: "__proto__" } }),
    "game_running", "Игра запущена — дальше в окне клиента.", "Игра запущена", null, null, "ok"],
  ["running game, no autologin", ctx({ phase: "running", autologin: undefined }),
    "game_running", "Игра запущена — дальше в окне клиента.", "Игра запущена", null, null, "ok"],
  ["game already running outranks preview", ctx({ gameAlreadyRunning: true, shell: false }),
    "game_already_running", "Игра уже запущена. Второе окно не открываю.", "Обновить статус", "refresh_game", null, "info"],
  ["game already running with a notice is bad", ctx({ gameAlreadyRunning: true, notice: "Закрой второе окно игры." }),
    "game_already_running", "Закрой второе окно игры.", "Обновить статус", "refresh_game", null, "bad"],
  ["preview outranks no network", ctx({ shell: false, online: false, account: false }),
    "preview", "Запуск работает только в установленном лаунчере.", "Играть", null, null, "info"],
  ["no network outranks an expired session", ctx({ online: false, sessionExpired: true, account: false }),
    "no_network", "Нет подключения к интернету.", "Повторить", "retry", FAQ, "bad"],
  ["online unknown is not offline", ctx({ online: undefined }),
    "ready", "Всё готово.", "Играть", "play", null, "ok"],
  ["expired session outranks a missing login", ctx({ sessionExpired: true, account: false }),
    "session_expired", "Сессия истекла. Войди снова.", "Войти заново", "login", null, "bad"],
  ["missing login comes before any client check", ctx({ account: false, client: { status: "checking" } }),
    "login_required", "Войди в аккаунт, чтобы играть.", "Войти", "login", null, "info"],
  ["client check outranks a missing folder", ctx({ client: { status: "checking", folder: null } }),
    "client_checking", "Проверяю папку клиента…", "Проверка…", null, null, "info"],
  ["client check failed", ctx({ client: { status: "error", folder: null }, api: "offline" }),
    "client_check_failed", "Не удалось проверить папку клиента.", "Повторить", "retry", PICK, "bad"],
  ["no folder ever set is neutral", ctx({ client: { status: "done", folder: null, info: null }, api: "pending" }),
    "client_missing", "Клиент игры не найден. Укажи его папку.", "Указать папку клиента", "pick_folder", GUIDE, "info"],
  ["saved folder lost its client is bad", ctx({ client: { status: "done", folder: "/games/client", info: { exe: null } } }),
    "client_missing", "Клиент игры не найден. Укажи его папку.", "Указать папку клиента", "pick_folder", GUIDE, "bad"],
  ["saved folder we may not read names its rights", ctx({ client: { status: "done", folder: "/games/client", info: null, error: "folder not readable" } }),
    "client_unreadable", "Нет прав на чтение папки игры.", "Указать папку клиента", "pick_folder", GUIDE, "bad"],
  ["wrong version names the folder's version", ctx({ client: { status: "done", folder: "/g", info: { exe: "Wow.exe", version: "3.3.0.11159", compatible: false } }, verify: "busy" }),
    "client_wrong_version", "Нужен клиент 3.3.5a (сборка 12340), а в папке 3.3.0.11159.", "Выбрать другую папку", "pick_folder", GUIDE, "bad"],
  ["wrong version without a version", ctx({ client: { status: "done", folder: "/g", info: { exe: "Wow.exe" } } }),
    "client_wrong_version", "Нужен клиент 3.3.5a (сборка 12340).", "Выбрать другую папку", "pick_folder", GUIDE, "bad"],
  ["file check outranks the server status", ctx({ verify: "busy", api: "pending" }),
    "client_verifying", "Проверяю файлы клиента…", "Проверка…", null, null, "info"],
  ["file check failed", ctx({ verify: "fail", api: "offline" }),
    "client_verify_failed", "Часть файлов клиента не совпала с эталоном.", "Проверить снова", "verify", PICK, "bad"],
  ["file check that could not read some files says so, not that they differ", ctx({ verify: "unreadable", api: "offline" }),
    "client_verify_unreadable", "Часть файлов клиента не удалось прочитать.", "Проверить снова", "verify", PICK, "bad"],
  ["server status pending outranks a closed world", ctx({ api: "pending", realmOnline: false }),
    "api_checking", "Проверяю связь с сервером…", "Проверка…", null, null, "info"],
  ["server offline", ctx({ api: "offline" }),
    "api_down", "Сервер не отвечает. Это временно.", "Повторить", "retry", FAQ, "bad"],
  ["demo data count as no server", ctx({ api: "mock" }),
    "api_down", "Сервер не отвечает. Это временно.", "Повторить", "retry", FAQ, "bad"],
  ["closed world outranks a failed update", ctx({ realmOnline: false, update: { state: "failed" } }),
    "realm_offline", "Мир сейчас недоступен. Загляни чуть позже.", "Обновить статус", "retry", FAQ, "bad"],
  ["failed update still allows Play", ctx({ update: { state: "failed" }, patch: { state: "failed" } }),
    "update_failed", "Обновить не удалось — прежняя версия осталась.", "Играть", "play", { label: "Повторить обновление", action: "update" }, "bad"],
  // A failed start over each background row: its line comes first, Play repeats
  // the start as it was made, and the row's own recovery and line stay.
  ["a failed unpatched start over the patch failure retries without the patch", ctx({ patch: { state: "failed" }, launchError: "realmlist write refused", launchUnpatched: true }),
    "launch_failed", "Не запустилось: realmlist write refused", "Попробовать снова", "play_unpatched", { label: "Повторить", action: "patch_retry" }, "bad",
    { state: "patch_failed", text: "Патч сервера не загрузился.", tone: "info" }],
  ["a failed patched start over a later patch failure retries with the patch", ctx({ patch: { state: "failed" }, launchError: "игра закрылась при запуске.", launchUnpatched: false }),
    "launch_failed", "Не запустилось: игра закрылась при запуске.", "Попробовать снова", "play", { label: "Повторить", action: "patch_retry" }, "bad",
    { state: "patch_failed", text: "Патч сервера не загрузился.", tone: "info" }],
  ["a failed start over a patch downloading keeps its progress line", ctx({ patch: { state: "downloading", pct: 5 }, launchError: "x" }),
    "launch_failed", "Не запустилось: x", "Попробовать снова", "play", FAQ, "bad",
    { state: "patch_background", text: "Загружаю файлы сервера: 5%. Можно нажать «Играть».", tone: "info" }],
  ["a failed unpatched start over a patch waiting for the game", ctx({ patch: { state: "waiting" }, launchError: "x", launchUnpatched: true }),
    "launch_failed", "Не запустилось: x", "Попробовать снова", "play_unpatched", FAQ, "bad",
    { state: "patch_waiting", text: "Патч обновится после выхода из игры.", tone: "info" }],
  ["a failed start over a failed update keeps the update's retry", ctx({ update: { state: "failed" }, patch: { state: "failed" }, launchError: "x" }),
    "launch_failed", "Не запустилось: x", "Попробовать снова", "play", { label: "Повторить обновление", action: "update" }, "bad",
    { state: "update_failed", text: "Обновить не удалось — прежняя версия осталась.", tone: "bad" }],
  ["a failed start over a client folder that refused the patch", ctx({ patch: { state: "failed", code: "read_only" }, launchError: "Нет прав на запись в папку клиента.", launchUnpatched: true }),
    "launch_failed", "Не запустилось: Нет прав на запись в папку клиента.", "Попробовать снова", "play_unpatched", RIGHTS, "bad",
    { state: "patch_read_only", text: "Нет прав на запись в папку клиента: патч сервера не установлен.", tone: "bad" }],
  // The realm file (or its backup) the client folder's rights refused: the folder is offered, as on the patch's rights rows.
  ["a start the client folder's rights refused offers the folder", ctx({ launchError: "Нет прав на запись в папку клиента: адрес сервера не записан." }),
    "launch_failed", "Не запустилось: Нет прав на запись в папку клиента: адрес сервера не записан.", "Попробовать снова", "play", PICK, "bad"],
  ["a start the rights refused offers the folder over a patch failure's retry too", ctx({ patch: { state: "failed", code: "network" }, launchError: "Нет прав на запись в папку клиента: адрес сервера не записан.", launchUnpatched: true }),
    "launch_failed", "Не запустилось: Нет прав на запись в папку клиента: адрес сервера не записан.", "Попробовать снова", "play_unpatched", PICK, "bad",
    { state: "patch_failed", text: "Патч сервера не загрузился.", tone: "info" }],
  ["a start over a full disk keeps the plain help", ctx({ launchError: "Нет места на диске с папкой клиента: адрес сервера не записан." }),
    "launch_failed", "Не запустилось: Нет места на диске с папкой клиента: адрес сервера не записан.", "Попробовать снова", "play", FAQ, "bad"],
  // A start refused on a patch only partly in the client: the retry puts a whole set in place first, even after a start without the patch.
  ["an unpatched start refused on a partial patch retries with the patch", ctx({ patch: { state: "failed", code: "unreadable" }, launchError: PARTIAL, launchUnpatched: true }),
    "launch_failed", "Не запустилось: " + PARTIAL, "Попробовать снова", "play", RIGHTS, "bad",
    { state: "patch_unreadable", text: "Нет прав на чтение файла в папке клиента: патч сервера не установлен.", tone: "bad" }],
  ["a closed world outranks a failed start", ctx({ realmOnline: false, launchError: "x" }),
    "realm_offline", "Мир сейчас недоступен. Загляни чуть позже.", "Обновить статус", "retry", FAQ, "bad"],
  ["failed patch plays without it, neutral", ctx({ patch: { state: "failed", code: "network" } }),
    "patch_failed", "Патч сервера не загрузился.", "Играть", "play_unpatched", { label: "Повторить", action: "patch_retry" }, "info"],
  ["a client folder that refuses the patch says so, and offers the patch again beside another folder", ctx({ patch: { state: "failed", code: "read_only" } }),
    "patch_read_only", "Нет прав на запись в папку клиента: патч сервера не установлен.", "Играть", "play_unpatched", RIGHTS, "bad"],
  ["a failed update outranks a client folder that refuses the patch", ctx({ update: { state: "failed" }, patch: { state: "failed", code: "read_only" } }),
    "update_failed", "Обновить не удалось — прежняя версия осталась.", "Играть", "play", { label: "Повторить обновление", action: "update" }, "bad"],
  ["a client file that refuses to be read says so, and offers the patch again beside another folder", ctx({ patch: { state: "failed", code: "unreadable" } }),
    "patch_unreadable", "Нет прав на чтение файла в папке клиента: патч сервера не установлен.", "Играть", "play_unpatched", RIGHTS, "bad"],
  ["a failed start over a client file that refused to be read keeps both of its recoveries", ctx({ patch: { state: "failed", code: "unreadable" }, launchError: "x" }),
    "launch_failed", "Не запустилось: x", "Попробовать снова", "play", RIGHTS, "bad",
    { state: "patch_unreadable", text: "Нет прав на чтение файла в папке клиента: патч сервера не установлен.", tone: "bad" }],
  // A full disk keeps the statistics' code "disk"; its message tells it from the disk's other failures.
  ["a full disk says where, and the retry stays", ctx({ patch: { state: "failed", code: "disk", error: FULL_DISK } }),
    "patch_disk_full", "Нет места на диске с папкой клиента: патч сервера не установлен.", "Играть", "play_unpatched", { label: "Повторить", action: "patch_retry" }, "bad"],
  ["a failure of another kind on the disk is still the plain one", ctx({ patch: { state: "failed", code: "disk" } }),
    "patch_failed", "Патч сервера не загрузился.", "Играть", "play_unpatched", { label: "Повторить", action: "patch_retry" }, "info"],
  ["a failed start over a full disk keeps the patch's retry", ctx({ patch: { state: "failed", code: "disk", error: FULL_DISK }, launchError: "x" }),
    "launch_failed", "Не запустилось: x", "Попробовать снова", "play", { label: "Повторить", action: "patch_retry" }, "bad",
    { state: "patch_disk_full", text: "Нет места на диске с папкой клиента: патч сервера не установлен.", tone: "bad" }],
  ["patch waits for the game to close", ctx({ patch: { state: "waiting" } }),
    "patch_waiting", "Патч обновится после выхода из игры.", "Играть", "play", null, "info"],
  ["patch downloads in the background", ctx({ patch: { state: "downloading", pct: 55 } }),
    "patch_background", "Загружаю файлы сервера: 55%. Можно нажать «Играть».", "Играть", "play", null, "info"],
  ["the player's retry of the patch says it runs; Play joins it", ctx({ patch: { state: "checking", retry: true } }),
    "patch_retrying", "Проверяю патч сервера.", "Играть", "play", null, "info"],
  ["a background check of the launcher's own holds nothing up", ctx({ patch: { state: "checking" } }),
    "ready", "Всё готово.", "Играть", "play", null, "ok"],
  ["a failed start over the patch's retry keeps its line, and nothing takes the retry's place while it runs", ctx({ patch: { state: "checking", retry: true }, launchError: "x" }),
    "launch_failed", "Не запустилось: x", "Попробовать снова", "play", null, "bad",
    { state: "patch_retrying", text: "Проверяю патч сервера.", tone: "info" }],
  ["failed start outranks an available update", ctx({ launchError: "Игра не запустилась.", update: { state: "available", version: "0.2.43" } }),
    "launch_failed", "Не запустилось: Игра не запустилась.", "Попробовать снова", "play", FAQ, "bad"],
  ["update available", ctx({ update: { state: "available", version: "0.2.43" } }),
    "update_available", "Доступна версия 0.2.43. Можно играть и обновить позже.", "Играть", "play", { label: "Обновить", action: "update" }, "info"],
  ["update available without a version", ctx({ update: { state: "available" } }),
    "update_available", "Доступна версия . Можно играть и обновить позже.", "Играть", "play", { label: "Обновить", action: "update" }, "info"],
  ["ready", ctx({}), "ready", "Всё готово.", "Играть", "play", null, "ok"],
  ["ready shows the notice", ctx({ notice: "Патч сервера установлен." }), "ready", "Патч сервера установлен.", "Играть", "play", null, "ok"],
  ["empty context", {}, "preview", "Запуск работает только в установленном лаунчере.", "Играть", null, null, "info"],
  ["no context", undefined, "preview", "Запуск работает только в установленном лаунчере.", "Играть", null, null, "info"],
];

test("resolve", async (t) => {
  for (const [name, context, state, text, label, action, recoveries, tone, background = null] of TABLE) {
    const [recovery, second = null] = Array.isArray(recoveries) ? recoveries : [recoveries];
    await t.test(name, () => {
      assert.deepEqual(resolve(context), { state, text, primary: { label, action }, recovery, second, tone, background });
    });
  }
});

test("resolve neither changes its context nor shares records between answers", () => {
  const context = ctx({ update: { state: "restart_failed" } });
  const before = JSON.stringify(context);
  const first = resolve(context);
  first.recovery.action = "changed";
  first.primary.label = "changed";
  assert.equal(JSON.stringify(context), before);
  assert.deepEqual(resolve(context).recovery, FAQ);
  assert.equal(resolve(context).primary.label, "Перезапустить");
});

test("patchFail", async (t) => {
  const long = "x".repeat(200);
  const cases = [
    ["plain text without network", "Нет связи с сервером", { code: "network", step: "unknown" }],
    ["Error with a signature message", new Error("Подпись патча сервера не подтверждена"), { code: "signature", step: "unknown" }],
    ["key", "Ключ не подошёл", { code: "signature", step: "unknown" }],
    ["mismatch", "Размер файла не совпал", { code: "mismatch", step: "unknown" }],
    ["server sent nothing", "Сервер не отдал файл", { code: "network", step: "unknown" }],
    ["foreign address", "Описание ведёт на чужой адрес", { code: "network", step: "unknown" }],
    ["too large", "Файл слишком большой", { code: "network", step: "unknown" }],
    ["close the game", "Сначала закрой игру", { code: "disk", step: "unknown" }],
    ["no space", "На диске нет места", { code: "disk", step: "unknown" }],
    ["no access", "Нет доступа к папке", { code: "disk", step: "unknown" }],
    ["cannot save", "Не удалось сохранить файл", { code: "disk", step: "unknown" }],
    ["busy", "Загрузка уже идёт — подожди", { code: "busy", step: "unknown" }],
    ["timeout", "Время ожидания истекло.", { code: "timeout", step: "unknown" }],
    ["first matching row wins", "Подпись не совпал", { code: "signature", step: "unknown" }],
    ["anything else", "server patch sync failed", { code: "unknown_other", step: "unknown" }],
    ["null", null, { code: "unknown_other", step: "unknown" }],
    ["the patch_sync object", { code: "network", step: "download", patch: "patch-4.mpq", http: 503, err: "connection reset", message: "Нет связи" },
      { code: "network", step: "download", patch: "patch-4.mpq", http: 503, err: "connection reset" }],
    ["http 0 is left out", { code: "http", http: 0 }, { code: "http", step: "unknown" }],
    ["http 1000 is left out", { code: "http", http: 1000 }, { code: "http", step: "unknown" }],
    ["http as text is left out", { code: "http", http: "404" }, { code: "http", step: "unknown" }],
    ["http 1 and 999 stay", { code: "http", http: 1 }, { code: "http", step: "unknown", http: 1 }],
    ["http 999 stays", { code: "http", http: 999 }, { code: "http", step: "unknown", http: 999 }],
    ["err is cut to 80 characters", { code: "io", err: long }, { code: "io", step: "unknown", err: "x".repeat(80) }],
    ["empty err is left out", { code: "io", err: "" }, { code: "io", step: "unknown" }],
    ["invalid step and patch", { code: "io", step: "Install", patch: "Patch-A.MPQ" }, { code: "io", step: "unknown" }],
    ["code of 48 characters is valid", { code: "a".repeat(48) }, { code: "a".repeat(48), step: "unknown" }],
    ["code of 49 characters falls to the message", { code: "a".repeat(49), message: "Нет доступа к папке" }, { code: "disk", step: "unknown" }],
    ["upper-case code falls to the message", { code: "IO", message: "Время ожидания" }, { code: "timeout", step: "unknown" }],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.deepEqual(patchFail(input), expected));
  }
});
