// The server patch block of the settings: the installed patch and its files,
// verification (on load and on the player's request), installation and repair from a signed local folder, removal,
// and switching the server's patches off and on. One message line, marked
// good or bad; the three patch buttons are disabled while a step runs.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  // Without its library the block stays as the markup has it; the controller
  // names what is missing.
  if (!Views) return;
  const bridge = root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);
  const PATCH_BUTTONS = ["patch-install", "patch-verify", "patch-repair", "patch-remove"];

  let running = false;  // a step of this block runs
  let shownJournal;     // the stamp of the journal shown (undefined before the first read)
  let stale = false;    // the patch changed beneath the block while it was out of sight or busy

  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
  }

  function line(text, tone) {
    const node = $("patch-msg");
    if (!node) return;
    node.textContent = text;
    node.classList.toggle("ok-text", tone === "good");
    node.classList.toggle("bad-text", tone === "bad");
  }

  function show(id, visible) {
    const node = $(id);
    if (node) node.hidden = !visible;
  }

  function busy(on) {
    running = on;
    for (const id of PATCH_BUTTONS) {
      const node = $(id);
      if (node) node.disabled = on;
    }
  }

  // Runs one step with the patch buttons disabled; its failure reaches the
  // player through the common error texts.
  async function step(fn) {
    busy(true);
    try {
      await fn();
    } catch (e) {
      line(Views.humanError(e), "bad");
    } finally {
      busy(false);
    }
  }

  // The journal's files with the check's verdict on each, so the player sees
  // which are damaged and which the launcher may not read (whole, perhaps:
  // rights mend those, not a repair).
  function showFiles(files, check = {}) {
    const list = $("patch-files");
    if (!list) return;
    Views.clear(list);
    const damaged = paths(check.damaged);
    const unreadable = paths(check.unreadable);
    for (const file of files) {
      const path = file && file.path;
      const verdict = damaged.includes(path) ? " — изменён или удалён" : unreadable.includes(path) ? " — нет прав на чтение" : "";
      list.appendChild(Views.el("li", verdict ? "damaged" : null, path + verdict));
    }
    list.hidden = files.length === 0;
  }

  const paths = (value) => (Array.isArray(value) ? value : []);

  // Checks the journal's files; a failure is the caller's to handle. Answers
  // the paths not found whole (damaged or unreadable).
  async function checkFiles(files) {
    const check = (await invoke("verify_patch")) || {};
    const damaged = paths(check.damaged);
    const unreadable = paths(check.unreadable);
    showFiles(files, check);
    show("patch-repair", damaged.length > 0);
    if (damaged.length > 0) {
      line("Файлы патча изменены или удалены (" + damaged.length + "). Нажми «Восстановить» и выбери папку патча.", "bad");
    } else if (unreadable.length > 0) {
      line("Нет прав на чтение файлов патча (" + unreadable.length + "). Проверь права на эти файлы в папке клиента.", "bad");
    }
    return damaged.concat(unreadable);
  }

  // Shows the journal (or its absence) and, with one, checks the files
  // (unless they were just checked); a failed check leaves the journal shown
  // as it is.
  async function showJournal(state, checked = false) {
    const files = journalFiles(state);
    shownJournal = journalStamp(state);
    show("patch-remove", !!files);
    show("patch-verify", !!files);
    show("patch-install", !files);
    show("patch-repair", false);
    showFiles(files || []);
    if (!files) {
      line("");
      return;
    }
    const n = files.length;
    // Files the patch added had nothing before them to keep.
    const kept = files.some((file) => file && file.backup);
    line("Патч установлен (" + n + " " + Views.plural(n, "файл", "файла", "файлов") + ")." + (kept ? " Прежние файлы сохранены." : ""), "good");
    if (!checked) await checkFiles(files).catch(() => undefined);
  }

  const journalFiles = (state) => (state && Array.isArray(state.files) ? state.files : null);
  // Tells one installation from another: the Play road's synchronisation may
  // install or replace the patch while the block shows an older state.
  const journalStamp = (state) => (journalFiles(state) ? JSON.stringify([state.installed_at, state.files.map((f) => f && f.path)]) : null);

  async function readJournal() {
    try {
      return await invoke("patch_status");
    } catch (e) {
      return null;
    }
  }

  async function refresh() {
    await showJournal(await readJournal());
  }

  // Opening the settings shows a patch installed or removed since the block
  // last looked (and checks it once); an unchanged journal is not checked again,
  // unless a synchronisation went by meanwhile (it may have repaired files).
  async function refreshIfChanged() {
    if (running) return;
    const state = await readJournal();
    if (running || (!stale && journalStamp(state) === shownJournal)) return;
    stale = false;
    await showJournal(state);
  }

  // The Play road's synchronisation ended: whatever it did (installed,
  // repaired, replaced, rolled back or nothing), the block's verdict is of the
  // patch before it, so the block is drawn again from the new journal, at once
  // when in sight. A synchronisation that succeeded has checked every file.
  async function patchSynced(event) {
    const status = event.detail && event.detail.status;
    if (running || doc.body.dataset.view !== "settings") {
      stale = true;
      return;
    }
    stale = false;
    const state = await readJournal();
    if (running) stale = true;
    else await showJournal(state, status === "installed" || status === "up_to_date");
  }

  // The player's own check: unlike the one on load, its failure is told.
  function verify() {
    return step(async () => {
      line("Проверяю файлы патча…");
      const files = journalFiles(await invoke("patch_status"));
      if (!files) {
        await showJournal(null);
        line("Патч Orvane Kell не установлен.");
        return;
      }
      const damaged = await checkFiles(files);
      if (damaged.length === 0) line("Файлы патча проверены: все " + files.length + " на месте.", "good");
    });
  }

  async function pickFolder(title) {
    return bridge.dialog ? bridge.dialog.open({ directory: true, title }) : null;
  }

  function install() {
    return step(async () => {
      const source = await pickFolder("Папка с патчем Orvane Kell");
      if (!source) return;
      line("Проверяю подпись и файлы патча…");
      await showJournal(await invoke("install_patch", { source }));
    });
  }

  function repair() {
    return step(async () => {
      const source = await pickFolder("Папка с тем же патчем Orvane Kell");
      if (!source) return;
      line("Проверяю подпись и восстанавливаю файлы…");
      const count = await invoke("repair_patch", { source });
      const files = journalFiles(await readJournal());
      if (files) showFiles(files);
      show("patch-repair", false);
      line("Файлы патча восстановлены (" + count + ").", "good");
    });
  }

  function remove() {
    return step(async () => {
      line("Возвращаю прежние файлы…");
      await invoke("uninstall_patch");
      await showJournal(null);
      line("Патч удалён, клиент в исходном состоянии.", "good");
    });
  }

  function showServerSwitch(off) {
    show("patch-server-off", !off);
    show("patch-server-on", off);
  }

  async function serverPatches(enabled) {
    try {
      if (!enabled) line("Возвращаю оригинальные файлы клиента…");
      await invoke("server_patches_set", { enabled });
    } catch (e) {
      line(Views.humanError(e), "bad");
      return;
    }
    showServerSwitch(!enabled);
    if (enabled) {
      line("Патчи сервера включены — скачаются перед следующим запуском игры.", "good");
      return;
    }
    await showJournal(null);
    line("Патчи сервера убраны, клиент в исходном состоянии. Перед «Играть» они больше не скачиваются.", "good");
  }

  async function loadServerSwitch() {
    try {
      const prefs = (await invoke("prefs_load")) || {};
      showServerSwitch(prefs.server_patches_off === true);
    } catch (e) {
      // Without the settings neither button is offered.
    }
  }

  function start() {
    if (!bridge) {
      const button = $("patch-install");
      if (button) button.disabled = true;
      line("Патч ставится только в окне лаунчера.");
      return;
    }
    const on = (id, fn) => { const node = $(id); if (node) node.addEventListener("click", fn); };
    on("patch-install", install);
    on("patch-verify", verify);
    on("patch-repair", repair);
    on("patch-remove", remove);
    on("patch-server-off", () => serverPatches(false));
    on("patch-server-on", () => serverPatches(true));
    refresh();
    loadServerSwitch();
    doc.addEventListener("orvane:view-change", (e) => {
      if (e.detail === "settings") refreshIfChanged();
    });
    doc.addEventListener("orvane:patch", patchSynced);
  }

  start();

  root.OrvanePatch = Object.freeze({ refresh });
})(window);
