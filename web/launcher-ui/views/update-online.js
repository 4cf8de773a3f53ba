// Silent online self-update. The native side checks the signed description on
// the product site and installs (update_online_check, update_online_apply);
// this module decides when: a check at start and every 5 minutes, a
// background install when the launcher is not busy, and a relaunch into the
// new build once the player has left the launcher alone for a minute. With
// automatic updates off it only offers the found version. It also announces,
// once, the version a relaunch after an update brought.
(function (root) {
  "use strict";

  const doc = root.document;
  const bridge = root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);

  const CHECK_EVERY_MS = 5 * 60 * 1000;
  const RETRY_MS = 5 * 60 * 1000;
  const RECHECK_AFTER_MS = 30 * 1000;
  const RELAUNCH_POLL_MS = 15 * 1000;
  const QUIET_MS = 60 * 1000;
  const PROGRESS_POLL_MS = 250;
  const MANUAL_RELAUNCH_MS = 1500;
  const ANNOUNCE_POLL_MS = 500;
  const ANNOUNCE_KEEP_MS = 10 * 1000;
  // Intervals are measured on the monotonic clock: a step of the wall clock
  // (a time sync, the player setting the time) must neither cut the quiet
  // minute short nor put it off.
  const now = () => root.performance.now();

  // The failure classes of the usage events, first match wins.
  const FAIL_CLASSES = [
    ["signature", ["подпис", "signature", "ed25519"]],
    ["hash", ["sha", "hash", "хеш", "хэш"]],
    ["busy", ["игр", "занят", "busy", "guard"]],
    ["disk", ["диск", "места", "запис", "прав", "write", "disk", "space", "access", "permission"]],
    ["network", ["сет", "network", "connect", "timeout", "http", "dns", "недоступ", "status"]],
  ];

  const state = {
    auto: true,
    prefsKnown: false,
    checking: false,
    busy: false,
    installed: false,
    relaunching: false,
    lastCheck: null,
    lastVersion: null,
    // The page's start counts as the last input: a page nobody touched is
    // idle only after a quiet minute, like one that was used.
    lastInput: now(),
    retry: null,
    relaunchPoll: null,
    lastCheckState: null,
    preemptedFor: null,
    dlStarted: 0,
  };

  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
  }

  const textOf = (e) => (typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : "");

  function failCode(error) {
    const text = textOf(error).toLowerCase();
    for (const [code, words] of FAIL_CLASSES) if (words.some((w) => text.includes(w))) return code;
    return "other";
  }

  // The version as the usage events carry it.
  function versionWord(version) {
    const word = String(version || "").toLowerCase().replace(/[^a-z0-9.-]/g, "").slice(0, 20);
    return word || "unknown";
  }

  function track(name, data) {
    const analytics = root.OrvaneAnalytics;
    if (analytics && typeof analytics.track === "function") analytics.track(name, data);
  }

  function dispatch(updateState, extra) {
    const detail = { state: updateState, version: state.lastVersion, ...(extra || {}) };
    doc.dispatchEvent(new root.CustomEvent("orvane:update-state", { detail }));
  }

  function line(text) {
    const node = $("update-line");
    if (node) node.textContent = text;
  }

  // The manual button: only with automatic updates off, a found version and nothing installed.
  function drawButton() {
    const button = $("update-now");
    if (!button) return;
    button.hidden = !bridge || state.auto || state.installed || !state.lastVersion;
    button.disabled = state.busy;
    button.textContent = "Обновить до " + (state.lastVersion || "");
  }

  // A Play sequence, a server patch or the game, or a login form the player is filling in.
  function launcherBusy() {
    if (typeof root.OrvaneLauncherBusy === "function" && root.OrvaneLauncherBusy()) return true;
    if (!doc.body.classList.contains("gated")) return false;
    const inputs = doc.querySelectorAll("#gate input, #gate textarea");
    return Array.from(inputs).some((input) => input.type !== "checkbox" && input.value !== "");
  }

  function idle() {
    return now() - state.lastInput >= QUIET_MS && !launcherBusy();
  }

  // ---- the one retry timer ---------------------------------------------------------

  function scheduleRetry(fn) {
    if (state.retry !== null) return;
    state.retry = setTimeout(() => {
      state.retry = null;
      fn();
    }, RETRY_MS);
  }

  function clearRetry() {
    clearTimeout(state.retry);
    state.retry = null;
  }

  // ---- check -------------------------------------------------------------------------

  function reportCheck(checkState, version) {
    if (checkState === state.lastCheckState) return;
    state.lastCheckState = checkState;
    track("update_check", checkState === "available" ? { state: checkState, to: versionWord(version) } : { state: checkState });
  }

  async function check() {
    if (!bridge || state.checking || state.busy || state.installed) return;
    state.checking = true;
    state.lastCheck = now();
    let version;
    try {
      version = await invoke("update_online_check");
    } catch (e) {
      reportCheck("error");
      scheduleRetry(check);
      return;
    } finally {
      state.checking = false;
    }
    clearRetry();
    const found = typeof version === "string" && version !== "";
    reportCheck(found ? "available" : "none", version);
    if (found && !state.busy && !state.installed) onFound(version);
  }

  function offer() {
    dispatch("available");
    line("Доступна версия " + state.lastVersion + ".");
    drawButton();
  }

  function onFound(version) {
    state.lastVersion = version;
    if (!state.prefsKnown) return;
    if (state.auto) backgroundInstall();
    else offer();
  }

  // ---- installs ------------------------------------------------------------------------

  function installed(answer) {
    state.installed = true;
    const version = answer && answer.installed_version ? String(answer.installed_version) : state.lastVersion;
    track("update_download", {
      state: "complete", to: versionWord(state.lastVersion), seconds: Math.floor((now() - state.dlStarted) / 1000),
    });
    return version;
  }

  function startInstall() {
    state.busy = true;
    state.dlStarted = now();
    drawButton();
    track("update_download", { state: "start", to: versionWord(state.lastVersion) });
  }

  function endInstall() {
    state.busy = false;
    drawButton();
  }

  async function backgroundInstall() {
    if (state.busy || state.installed) return;
    if (launcherBusy()) {
      if (state.preemptedFor !== state.lastVersion) {
        state.preemptedFor = state.lastVersion;
        track("update_preempted", { where: "busy", to: versionWord(state.lastVersion) });
      }
      scheduleRetry(backgroundInstall);
      return;
    }
    startInstall();
    try {
      const version = installed(await invoke("update_online_apply"));
      line("Версия " + version + " установлена — включится при перезапуске лаунчера.");
      startRelaunchPoll();
    } catch (e) {
      track("update_fail", { code: failCode(e), to: versionWord(state.lastVersion) });
      scheduleRetry(backgroundInstall);
    } finally {
      endInstall();
    }
  }

  // The manual install, from the button or the Play button's "update" action.
  async function apply() {
    if (!bridge || state.busy) return;
    if (state.installed) {
      relaunch();
      return;
    }
    startInstall();
    let shown = 0;
    let running = true;
    const showProgress = (pct) => {
      line("Скачиваю… " + pct + "%");
      dispatch("downloading", { pct });
    };
    showProgress(0);
    const poll = setInterval(() => {
      invoke("update_online_progress").then((answer) => {
        const pct = Math.min(100, Math.max(0, Number.isFinite(answer) ? Math.floor(answer) : 0));
        // A late answer never moves the line backwards or past the end of the run.
        if (!running || pct < shown) return;
        shown = pct;
        showProgress(pct);
      }, () => undefined);
    }, PROGRESS_POLL_MS);
    try {
      const version = installed(await invoke("update_online_apply"));
      running = false;
      line("Установлена версия " + version + ". Перезапускаю лаунчер…");
      dispatch("restarting");
      setTimeout(relaunch, MANUAL_RELAUNCH_MS);
    } catch (e) {
      running = false;
      track("update_fail", { code: failCode(e), to: versionWord(state.lastVersion) });
      line(textOf(e) || "Обновить не удалось — прежняя версия оставлена.");
      dispatch("failed");
    } finally {
      clearInterval(poll);
      endInstall();
    }
  }

  // ---- relaunch -------------------------------------------------------------------------

  // The refusal as one sentence ending in a period.
  function sentence(text) {
    const said = text || "Закрой и снова открой лаунчер";
    if (said.endsWith(".")) return said;
    if (said.endsWith("!")) return said.slice(0, -1) + ".";
    return said + ".";
  }

  async function relaunch() {
    if (!bridge || state.relaunching) return;
    state.relaunching = true;
    track("update_relaunch", { state: "manual", to: versionWord(state.lastVersion) });
    try {
      await invoke("update_relaunch");
    } catch (e) {
      state.relaunching = false;
      track("update_relaunch", { state: "failed" });
      dispatch("restart_failed");
      line(sentence(textOf(e)) + " Вернуть прежнюю версию можно в Настройках.");
    }
  }

  // After a background install: relaunch once the player has been idle for a minute.
  function startRelaunchPoll() {
    if (state.relaunchPoll !== null) return;
    state.relaunchPoll = setInterval(async () => {
      if (state.relaunching || !idle()) return;
      state.relaunching = true;
      track("update_relaunch", { state: "auto", to: versionWord(state.lastVersion) });
      try {
        await invoke("update_relaunch");
      } catch (e) {
        state.relaunching = false;
        track("update_relaunch", { state: "failed" });
      }
    }, RELAUNCH_POLL_MS);
  }

  // ---- settings ---------------------------------------------------------------------------

  function setAuto(on) {
    state.auto = !!on;
    state.prefsKnown = true;
    const box = $("update-auto");
    if (box) box.checked = state.auto;
    drawButton();
    if (!state.lastVersion || state.installed) return;
    if (state.auto) {
      dispatch("none");
      line("");
      backgroundInstall();
    } else {
      offer();
    }
  }

  async function toggleAuto() {
    const box = $("update-auto");
    const wanted = box.checked;
    try {
      await invoke("auto_update_set", { enabled: wanted });
      setAuto(wanted);
    } catch (e) {
      box.checked = state.auto;
      line("Сохранить настройку не удалось.");
    }
  }

  async function readPrefs() {
    try {
      const prefs = await invoke("prefs_load");
      setAuto(!(prefs && prefs.auto_update_off === true));
    } catch (e) {
      setAuto(true);
    }
  }

  // ---- the announcement after a relaunch ----------------------------------------------------

  async function announce() {
    let version;
    try {
      version = await invoke("update_after_version");
    } catch (e) {
      return;
    }
    if (typeof version !== "string") return;
    const note = doc.createElement("p");
    note.className = "notice update-announce";
    note.id = "update-announce";
    note.setAttribute("role", "status");
    note.textContent = "Лаунчер обновлён до версии " + version + ".";
    const home = $("tab-home");
    const parent = home || doc.body;
    const heading = home ? home.querySelector(":scope > h2") : null;
    parent.insertBefore(note, heading ? heading.nextSibling : parent.firstChild);
    // Shown for 10 s from the moment the login gate is first closed.
    const watch = setInterval(() => {
      if (doc.body.classList.contains("gated")) return;
      clearInterval(watch);
      setTimeout(() => { note.hidden = true; }, ANNOUNCE_KEEP_MS);
    }, ANNOUNCE_POLL_MS);
  }

  // ---- start ----------------------------------------------------------------------------------

  function recheck() {
    if (state.lastCheck === null || now() - state.lastCheck >= RECHECK_AFTER_MS) check();
  }

  function start() {
    const box = $("update-auto");
    const button = $("update-now");
    drawButton();
    if (!bridge) {
      if (box) box.disabled = true;
      return;
    }
    if (box) box.addEventListener("change", toggleAuto);
    if (button) button.addEventListener("click", apply);
    const noteInput = () => { state.lastInput = now(); };
    for (const event of ["keydown", "pointerdown", "wheel"]) doc.addEventListener(event, noteInput, { capture: true, passive: true });
    root.addEventListener("focus", recheck);
    root.addEventListener("online", recheck);
    doc.addEventListener("visibilitychange", () => {
      if (doc.visibilityState === "visible") recheck();
    });
    check();
    setInterval(check, CHECK_EVERY_MS);
    announce();
    readPrefs();
  }

  start();

  root.OrvaneOnlineUpdate = Object.freeze({ failCode, check, apply, relaunch, setAuto });
})(window);
