// What the Play button and the line above it say. resolve(c) is pure: it reads
// the context, keeps no state, and the first rule that holds wins, so the order
// of RULES is the priority.
(function (root, factory) {
  const launchState = factory();
  if (typeof module === "object" && module && module.exports) module.exports = launchState;
  else root.OrvaneLaunchState = launchState;
})(typeof window !== "undefined" ? window : globalThis, function () {
  "use strict";

  const FAQ = Object.freeze({ label: "Инструкция", action: "faq" });
  const GUIDE = Object.freeze({ label: "Инструкция", action: "client_guide" });

  const PICK = Object.freeze({ label: "Указать папку", action: "pick_folder" });
  const PLAYING = "Игра запущена";

  // `background` is the row of work going on behind a failed start (its state,
  // text and tone), drawn beneath the failure; none in every other state.
  // `second` is a recovery offered beside the first one, or none.
  const action = (record) => (record ? { label: record.label, action: record.action } : null);
  const result = (state, text, label, primaryAction, recovery, tone, second) => ({
    state,
    text,
    primary: { label, action: primaryAction || null },
    recovery: action(recovery),
    second: action(second),
    tone: tone || "info",
    background: null,
  });
  const percent = (value) => (value === undefined || value === null ? 0 : value);

  // Phases of the native automatic login while the game runs.
  const AUTOLOGIN = Object.freeze({
    waiting_input: ["autologin_waiting", "Автовход ждёт форму входа. Не трогай мышь, Esc — отмена.", null, "info"],
    paused: ["autologin_paused", "Автовход на паузе: останови мышь, и он продолжится.", null, "info"],
    cancelled: ["autologin_cancelled", "Автовход отменён: продолжи вход в окне игры.", FAQ, "bad"],
    timed_out: ["autologin_timed_out", "Автовход остановлен: продолжи вход в окне игры.", FAQ, "bad"],
    sent_unconfirmed: ["autologin_sent_unconfirmed", "Данные отправлены, вход не подтверждён. Проверь окно игры.", null, "info"],
    enter_world_sent: ["autologin_enter_world_sent", "Кнопка входа в мир нажата. Проверь загрузку в окне игры.", null, "ok"],
    unavailable: ["autologin_unavailable", "Автовход недоступен: продолжи вход в окне игры.", FAQ, "bad"],
    failed: ["autologin_failed", "Автовход не завершён: проверь поля и продолжи в окне игры.", FAQ, "bad"],
  });

  function running(c) {
    const phase = c.autologin.phase;
    if (typeof phase === "string" && Object.prototype.hasOwnProperty.call(AUTOLOGIN, phase)) {
      const [state, text, recovery, tone] = AUTOLOGIN[phase];
      return result(state, text, PLAYING, null, recovery, tone);
    }
    return result("game_running", c.notice || "Игра запущена — дальше в окне клиента.", PLAYING, null, null, "ok");
  }

  // A saved folder that cannot be read is still there: its rights, not the
  // client, are what the player must mend.
  function missingClient(c) {
    if (c.client.folder && c.client.error === "folder not readable")
      return result("client_unreadable", "Нет прав на чтение папки игры.", "Указать папку клиента", "pick_folder", GUIDE, "bad");
    const tone = c.client.folder ? "bad" : "info";
    return result("client_missing", "Клиент игры не найден. Укажи его папку.", "Указать папку клиента", "pick_folder", GUIDE, tone);
  }

  function wrongVersion(c) {
    const version = c.client.info.version;
    const inFolder = version ? ", а в папке " + version : "";
    return result("client_wrong_version", "Нужен клиент 3.3.5a (сборка 12340)" + inFolder + ".", "Выбрать другую папку", "pick_folder", GUIDE, "bad");
  }

  // Work behind a free Play button: the launcher's failed update and the
  // server patch. The patch_sync codes "read_only" and "unreadable" say the
  // client folder refused the patch its files: the player mends the rights
  // (or picks another folder) and runs the patch again; a full disk (code
  // "disk", told by its message) says
  // where space must be freed, after which the retry succeeds.
  const RETRY_PATCH = Object.freeze({ label: "Повторить", action: "patch_retry" });
  const patchFailed = (c, code) => c.patch.state === "failed" && c.patch.code === code;
  const FULL_DISK = "Нет места на диске с папкой клиента";
  const fullDisk = (c) => c.patch.state === "failed" && String(c.patch.error || "").startsWith(FULL_DISK);
  const BACKGROUND = [
    [(c) => c.update.state === "failed", () => result("update_failed", "Обновить не удалось — прежняя версия осталась.", "Играть", "play", { label: "Повторить обновление", action: "update" }, "bad")],
    [(c) => patchFailed(c, "read_only"), () => result("patch_read_only", "Нет прав на запись в папку клиента: патч сервера не установлен.", "Играть", "play_unpatched", RETRY_PATCH, "bad", PICK)],
    [(c) => patchFailed(c, "unreadable"), () => result("patch_unreadable", "Нет прав на чтение файла в папке клиента: патч сервера не установлен.", "Играть", "play_unpatched", RETRY_PATCH, "bad", PICK)],
    [fullDisk, () => result("patch_disk_full", "Нет места на диске с папкой клиента: патч сервера не установлен.", "Играть", "play_unpatched", RETRY_PATCH, "bad")],
    [(c) => c.patch.state === "failed", () => result("patch_failed", "Патч сервера не загрузился.", "Играть", "play_unpatched", RETRY_PATCH, "info")],
    [(c) => c.patch.state === "waiting", () => result("patch_waiting", "Патч обновится после выхода из игры.", "Играть", "play")],
    [(c) => c.patch.state === "downloading", (c) => result("patch_background", "Загружаю файлы сервера: " + percent(c.patch.pct) + "%. Можно нажать «Играть».", "Играть", "play")],
    // The player's "Повторить" shows that it runs; the launcher's own checks
    // in the background stay out of sight.
    [(c) => c.patch.state === "checking" && c.patch.retry === true, () => result("patch_retrying", "Проверяю патч сервера.", "Играть", "play")],
  ];

  const first = (rules, c) => {
    for (const [holds, make] of rules) if (holds(c)) return make(c);
    return null;
  };

  // The failure of the player's latest start (it stays until the next start,
  // another folder that checks good, or a sign-out) is the first line, and
  // Play repeats that start as it was made. The background row stays beneath
  // it with its own recovery (and the view its progress). While the player's
  // retry runs, its place stays empty: a second click on the same spot must
  // not open something else.
  // A start the client folder's rights refused (the realm file, say) offers
  // the folder beside the retry, as the patch's rights rows do. A start
  // refused on a server patch only partly in the client runs the patch on
  // the retry, whichever start failed.
  const RIGHTS_REFUSED = "Нет прав на запись в папку клиента";
  const PARTIAL_PATCH = "Патч сервера в клиенте неполный.";
  function launchFailed(c) {
    const behind = first(BACKGROUND, c);
    const error = String(c.launchError);
    const retry = c.launchUnpatched && !error.startsWith(PARTIAL_PATCH) ? "play_unpatched" : "play";
    const own = error.startsWith(RIGHTS_REFUSED) ? PICK : null;
    // A background row with two recoveries (the patch's rights rows) keeps
    // both, whatever the start's own failure.
    const retrying = behind && behind.state === "patch_retrying";
    const both = behind && behind.second;
    const recovery = retrying ? null : both ? behind.recovery : own || (behind && behind.recovery) || FAQ;
    const second = retrying ? null : both || null;
    const failed = result("launch_failed", "Не запустилось: " + c.launchError, "Попробовать снова", retry, recovery, "bad", second);
    if (behind) failed.background = { state: behind.state, text: behind.text, tone: behind.tone };
    return failed;
  }

  const RULES = [
    [(c) => c.update.state === "restarting", () => result("update_restarting", "Перезапускаю лаунчер с новой версией.", "Перезапуск…")],
    [(c) => c.update.state === "restart_failed", () => result("update_restart_failed", "Обновление установлено. Закрой и снова открой лаунчер.", "Перезапустить", "relaunch", FAQ, "bad")],
    [(c) => c.update.state === "downloading", (c) => result("update_downloading", "Скачиваю обновление: " + percent(c.update.pct) + "%.", "Обновление…")],
    [(c) => c.phase === "check", () => result("launch_checking", "Проверяю клиент перед запуском.", "Проверка…")],
    [(c) => c.phase === "patch" && c.patch.state === "downloading", (c) => result("patch_downloading", "Скачиваю патч сервера: " + percent(c.patch.pct) + "%.", "Патч…")],
    [(c) => c.phase === "patch", () => result("patch_checking", "Проверяю патч сервера.", "Проверка…")],
    [(c) => c.phase === "launch", () => result("launching", "Запускаю игру.", "Запуск…")],
    [(c) => c.phase === "running", running],
    [(c) => c.gameAlreadyRunning, (c) => result("game_already_running", c.notice || "Игра уже запущена. Второе окно не открываю.", "Обновить статус", "refresh_game", null, c.notice ? "bad" : "info")],
    [(c) => !c.shell, () => result("preview", "Запуск работает только в установленном лаунчере.", "Играть")],
    [(c) => c.online === false, () => result("no_network", "Нет подключения к интернету.", "Повторить", "retry", FAQ, "bad")],
    [(c) => c.sessionExpired, () => result("session_expired", "Сессия истекла. Войди снова.", "Войти заново", "login", null, "bad")],
    [(c) => !c.account, () => result("login_required", "Войди в аккаунт, чтобы играть.", "Войти", "login")],
    [(c) => c.client.status === "checking", () => result("client_checking", "Проверяю папку клиента…", "Проверка…")],
    [(c) => c.client.status === "error", () => result("client_check_failed", "Не удалось проверить папку клиента.", "Повторить", "retry", PICK, "bad")],
    [(c) => !c.client.folder || !c.client.info.exe, missingClient],
    [(c) => !c.client.info.compatible, wrongVersion],
    [(c) => c.verify === "busy", () => result("client_verifying", "Проверяю файлы клиента…", "Проверка…")],
    [(c) => c.verify === "fail", () => result("client_verify_failed", "Часть файлов клиента не совпала с эталоном.", "Проверить снова", "verify", PICK, "bad")],
    [(c) => c.verify === "unreadable", () => result("client_verify_unreadable", "Часть файлов клиента не удалось прочитать.", "Проверить снова", "verify", PICK, "bad")],
    [(c) => c.api === "pending", () => result("api_checking", "Проверяю связь с сервером…", "Проверка…")],
    [(c) => c.api !== "api", () => result("api_down", "Сервер не отвечает. Это временно.", "Повторить", "retry", FAQ, "bad")],
    [(c) => !c.realmOnline, () => result("realm_offline", "Мир сейчас недоступен. Загляни чуть позже.", "Обновить статус", "retry", FAQ, "bad")],
    [(c) => c.launchError, launchFailed],
    ...BACKGROUND,
    [(c) => c.update.state === "available", (c) => result("update_available", "Доступна версия " + (c.update.version || "") + ". Можно играть и обновить позже.", "Играть", "play", { label: "Обновить", action: "update" })],
  ];

  const record = (value) => (value && typeof value === "object" ? value : {});

  function resolve(context) {
    const given = record(context);
    const client = record(given.client);
    const c = Object.assign({}, given, {
      update: record(given.update),
      patch: record(given.patch),
      autologin: record(given.autologin),
      client: Object.assign({}, client, { info: record(client.info) }),
    });
    return first(RULES, c) || result("ready", c.notice || "Всё готово.", "Играть", "play", null, "ok");
  }

  // Data of the usage event "patch_fail" for a rejection of the patch run.
  const ID = /^[a-z0-9_.:/-]{1,48}$/;
  const isId = (value) => typeof value === "string" && ID.test(value);

  const CLASSES = [
    [["Подпись", "Ключ"], "signature"],
    [["не совпал"], "mismatch"],
    [["Нет связи", "не отдал", "чужой адрес", "слишком большой"], "network"],
    [["закрой игру", "нет места", "Нет доступа", "сохранить"], "disk"],
    [["подожди"], "busy"],
    [["Время ожидания"], "timeout"],
  ];

  function patchFail(e) {
    if (e && typeof e === "object" && isId(e.code)) {
      const data = { code: e.code, step: isId(e.step) ? e.step : "unknown" };
      if (isId(e.patch)) data.patch = e.patch;
      if (typeof e.http === "number" && e.http >= 1 && e.http <= 999) data.http = e.http;
      if (typeof e.err === "string" && e.err !== "") data.err = Array.from(e.err).slice(0, 80).join("");
      return data;
    }
    const text = String(e && typeof e === "object" && "message" in e ? e.message : e);
    const hit = CLASSES.find(([needles]) => needles.some((needle) => text.includes(needle)));
    return { code: hit ? hit[1] : "unknown_other", step: "unknown" };
  }

  return Object.freeze({ resolve, patchFail, FAQ, GUIDE });
});
