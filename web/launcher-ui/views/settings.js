// The settings tab: its six sections with their chips, the interface
// preferences, quiet reset notifications, the remembered login and the
// diagnostic report. The server patch block (views/patch.js) and the realm
// block (views/realm.js) live in the same tab as modules of their own.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  const Calm = root.OrvaneCalm;
  // Without its libraries the view stays as the markup has it; the
  // controller names what is missing.
  if (!Views || !Calm) return;
  const bridge = root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);
  const say = Views.wording(bridge && bridge.platform);

  const SECTIONS = [
    ["client-h", "Игра"], ["set-account-h", "Аккаунт"], ["set-general-h", "Интерфейс"],
    ["set-api-h", "Диагностика"], ["set-about-h", "О лаунчере"], ["set-legal-h", "Документы"],
  ];
  const NOTIFY_EVERY_MS = 60000;
  const SESSION_SETTLE_MS = 300;
  const NO_STATUS = Object.freeze({ source: "unavailable", auth: null, world: null });

  // The view's state.
  let motionPref = null;
  let notifyLast = null;
  let notifyTimer = null;
  let pendingApi = null;

  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
  }

  function line(id, text) {
    const node = $(id);
    if (node) node.textContent = text;
  }

  const checked = (id) => !!($(id) && $(id).checked);

  // ---- sections ----------------------------------------------------------------

  // Regroups the panel's groups into sections, each from one of the section
  // headings up to the next, behind a row of chips that shows one at a time.
  function buildSections() {
    const panel = $("tab-settings");
    if (!panel || panel.querySelector(".settings-nav")) return;
    const starts = new Map(SECTIONS.map(([id, label]) => [id, label]));
    const sections = [];
    for (const child of Array.from(panel.children)) {
      const heading = child.querySelector(":scope > h3");
      if (heading && starts.has(heading.id)) {
        const section = doc.createElement("div");
        section.className = "settings-section";
        section.id = "group-" + heading.id;
        section.setAttribute("role", "region");
        section.setAttribute("aria-labelledby", heading.id);
        heading.tabIndex = -1;
        sections.push({ section, heading, label: starts.get(heading.id) });
        panel.insertBefore(section, child);
      }
      if (sections.length) sections[sections.length - 1].section.appendChild(child);
    }
    const chips = Views.el("div", "settings-nav");
    chips.setAttribute("role", "group");
    chips.setAttribute("aria-label", "Разделы настроек");
    for (const entry of sections) {
      const chip = Views.el("button", "btn btn-ghost chip", entry.label);
      chip.type = "button";
      chip.setAttribute("aria-controls", entry.section.id);
      chip.addEventListener("click", () => showSection(sections, entry, true));
      entry.chip = chip;
      chips.appendChild(chip);
    }
    const title = Views.el("h2", "panel-h", "Настройки");
    panel.insertBefore(chips, panel.firstChild);
    panel.insertBefore(title, chips);
    if (sections.length) showSection(sections, sections[0], false);
  }

  function showSection(sections, shown, focus) {
    for (const entry of sections) {
      entry.section.hidden = entry !== shown;
      entry.chip.setAttribute("aria-pressed", entry === shown ? "true" : "false");
    }
    if (!focus) return;
    shown.heading.focus({ preventScroll: true });
    const stage = $("stage");
    if (stage) stage.scrollTop = 0;
  }

  // ---- interface preferences -----------------------------------------------------

  function systemReducesMotion() {
    return Boolean(root.matchMedia && root.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  function setMotion(reduce) {
    doc.documentElement.classList.toggle("reduce-motion", reduce);
    const box = $("pref-motion");
    if (box) box.checked = reduce;
    doc.dispatchEvent(new root.CustomEvent("orvane:motion", { detail: { reduce } }));
  }

  async function savePrefs() {
    if (!bridge) {
      line("prefs-msg", "Вне окна лаунчера настройки живут до закрытия страницы.");
      return false;
    }
    try {
      await invoke("prefs_set", { reduceMotion: motionPref, minimizeToTray: checked("pref-tray"), notifications: checked("pref-notify") });
      line("prefs-msg", "Настройки сохранены на этом компьютере.");
      return true;
    } catch (e) {
      line("prefs-msg", "Сохранить настройки не удалось.");
      return false;
    }
  }

  async function loadPrefs() {
    setMotion(systemReducesMotion());
    if (!bridge) return;
    let prefs;
    try {
      prefs = (await invoke("prefs_load")) || {};
    } catch (e) {
      return;
    }
    motionPref = typeof prefs.reduce_motion === "boolean" ? prefs.reduce_motion : null;
    setMotion(motionPref === null ? systemReducesMotion() : motionPref);
    const tray = $("pref-tray");
    if (tray) tray.checked = prefs.minimize_to_tray !== false;
    const notify = $("pref-notify");
    if (notify) notify.checked = prefs.notifications === true;
    if (typeof prefs.notify_last === "string") notifyLast = prefs.notify_last;
    if (prefs.notifications === true) startNotices();
  }

  // ---- quiet reset notifications ---------------------------------------------------

  const Notice = () => (typeof root.Notification === "function" ? root.Notification : null);

  async function askPermission() {
    const N = Notice();
    if (!N) return "В этом окне уведомления недоступны.";
    if (N.permission === "granted") return "Уведомления включены.";
    let answer;
    try {
      answer = await N.requestPermission();
    } catch (e) {
      answer = "denied";
    }
    return answer === "granted" ? "Уведомления включены." : say("Windows не разрешила уведомления — переключатель можно выключить.");
  }

  function mark(key) {
    if (bridge) invoke("notify_mark", { key }).catch(() => undefined);
  }

  function checkNotice() {
    const found = Calm.noticeFor(notifyLast, Date.now());
    if (found.key === notifyLast) return;
    notifyLast = found.key;
    mark(found.key);
    const N = Notice();
    if (!found.notice || !N || N.permission !== "granted") return;
    try {
      new N(found.notice.title, { body: found.notice.body, silent: true });
    } catch (e) {
      // A page that cannot create the notification shows nothing.
    }
  }

  function startNotices() {
    stopNotices();
    checkNotice();
    notifyTimer = setInterval(checkNotice, NOTIFY_EVERY_MS);
  }

  function stopNotices() {
    clearInterval(notifyTimer);
    notifyTimer = null;
  }

  async function toggleNotices() {
    // The switch's own message stays unless the save fails.
    if (!checked("pref-notify")) {
      stopNotices();
      if (await savePrefs()) line("prefs-msg", "Уведомления выключены.");
      return;
    }
    const said = await askPermission();
    // The reset under way counts as handled: nothing is shown at once.
    notifyLast = Calm.armKey(Date.now());
    mark(notifyLast);
    if (await savePrefs()) line("prefs-msg", said);
    startNotices();
  }

  function wirePrefs() {
    const motion = $("pref-motion");
    if (motion) {
      motion.addEventListener("change", () => {
        motionPref = motion.checked;
        setMotion(motionPref);
        savePrefs();
      });
    }
    const tray = $("pref-tray");
    if (tray) {
      tray.addEventListener("change", savePrefs);
      if (!bridge) tray.disabled = true;
    }
    const notify = $("pref-notify");
    if (notify) notify.addEventListener("change", toggleNotices);
    if (!bridge) line("prefs-msg", "Вне окна лаунчера настройки живут до закрытия страницы.");
  }

  // ---- the remembered login ---------------------------------------------------------

  async function readRemembered() {
    if (!bridge) return;
    try {
      const token = await invoke("credential_load");
      line("remember-state", typeof token === "string" && token
        ? say("Сохранённый вход: есть (токен сессии в Windows Credential Manager).")
        : "Сохранённый вход: нет.");
    } catch (e) {
      line("remember-state", "Сохранённый вход: не удалось проверить.");
    }
  }

  async function forget() {
    const launcher = root.OrvaneLauncher;
    try {
      await launcher.forgetSaved();
      line("remember-msg", "Сохранённые токен и игровой пароль удалены. Автовход выключен; текущая сессия API действует до закрытия окна.");
    } catch (e) {
      line("remember-msg", "Не все сохранённые данные удалось удалить. Автовход выключен; повтори удаление.");
    }
    await readRemembered();
  }

  function wireRemembered() {
    const button = $("forget-btn");
    if (!bridge) {
      line("remember-state", "«Запомнить меня» доступно только в окне лаунчера.");
      if (button) button.disabled = true;
      return;
    }
    if (button) button.addEventListener("click", forget);
    doc.addEventListener("orvane:session", () => setTimeout(readRemembered, SESSION_SETTLE_MS));
    readRemembered();
  }

  // ---- the diagnostic report ---------------------------------------------------------

  const word = (value) => (value === undefined || value === null ? null : String(value));

  // The server's status as the report records it, from a fresh read.
  async function reportStatus() {
    const launcher = root.OrvaneLauncher;
    if (!launcher || typeof launcher.apiStatus !== "function") return NO_STATUS;
    try {
      const answer = await launcher.apiStatus();
      const data = (answer && answer.data) || {};
      return { source: answer && answer.source === "api" ? "api" : "unavailable", auth: word(data.auth), world: word(data.world) };
    } catch (e) {
      return NO_STATUS;
    }
  }

  function showPreview(files) {
    const box = $("report-files");
    if (box) {
      Views.clear(box);
      for (const file of files) {
        box.appendChild(Views.el("strong", null, file && file.name));
        const content = file && file.content ? String(file.content) : "";
        box.appendChild(Views.el("pre", null, content === "" ? "(пусто)" : content));
      }
    }
    const preview = $("report-preview");
    if (preview) {
      preview.hidden = false;
      Views.reveal(preview);
    }
  }

  // Why the save failed, beside the save button, where the player looks
  // (the line under the preview may be out of sight); none hides it.
  function saveFailure(text) {
    const node = $("report-save-msg");
    if (!node) return;
    node.textContent = text;
    node.hidden = !text;
    if (text) Views.reveal(node);
  }

  function closePreview() {
    pendingApi = null;
    saveFailure("");
    const preview = $("report-preview");
    if (preview) preview.hidden = true;
  }

  async function buildReport() {
    if (!bridge) {
      line("report-msg", "Диагностика собирается только в окне лаунчера.");
      return;
    }
    line("report-msg", "Собираем…");
    const api = await reportStatus();
    try {
      const answer = await invoke("report_preview", { api });
      const files = Array.isArray(answer) ? answer : [];
      pendingApi = api;
      saveFailure("");
      showPreview(files);
      line("report-msg", "Файлов: " + files.length + ". Ещё ничего не сохранено и не отправлено.");
    } catch (e) {
      line("report-msg", "Собрать пакет не удалось: " + Views.humanError(e));
    }
  }

  async function saveReport() {
    if (!bridge || !pendingApi) return;
    try {
      // The package is built anew from the status the preview showed.
      const folder = await invoke("report_save", { api: pendingApi });
      closePreview();
      line("report-msg", say("Сохранено: " + folder + ". Лаунчер ничего не отправлял."));
    } catch (e) {
      saveFailure(say("Сохранить не удалось: " + Views.humanError(e)));
      line("report-msg", "");
    }
  }

  function wireReport() {
    const on = (id, fn) => { const node = $(id); if (node) node.addEventListener("click", fn); };
    on("report-build", buildReport);
    on("report-save", saveReport);
    on("report-cancel", () => {
      closePreview();
      line("report-msg", "Отменено: ничего не сохранено.");
    });
  }

  // ---- start -------------------------------------------------------------------------

  // The controller loads after this module; what needs it waits for the page.
  function afterController(fn) {
    if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", fn, { once: true });
    else Promise.resolve().then(fn);
  }

  buildSections();
  wirePrefs();
  wireReport();
  loadPrefs();
  afterController(() => {
    const launcher = root.OrvaneLauncher;
    const base = $("api-base");
    if (base && launcher && launcher.apiBase) base.value = launcher.apiBase;
    wireRemembered();
  });

  root.OrvaneSettings = Object.freeze({ reportStatus });
})(window);
