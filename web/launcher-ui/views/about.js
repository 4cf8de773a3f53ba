// The settings' "О лаунчере" group: the running version, the update from a
// signed folder on this computer and the rollback to the kept previous build.
// The automatic-update switch in the same group belongs to views/update-online.js.
(function (root) {
  "use strict";

  const doc = root.document;
  const bridge = root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);

  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
  }

  const textOf = (e) => (typeof e === "string" ? e : e && typeof e.message === "string" ? e.message : "");

  function line(text) {
    const node = $("about-msg");
    if (node) node.textContent = text;
  }

  function track(name, data) {
    const analytics = root.OrvaneAnalytics;
    if (analytics && typeof analytics.track === "function") analytics.track(name, data);
  }

  function setBusy(on) {
    for (const id of ["update-folder", "update-rollback"]) {
      const node = $(id);
      if (node) node.disabled = on;
    }
  }

  // The version line and, with an installed update, the rollback button.
  async function readStatus() {
    let answer;
    try {
      answer = await invoke("update_status");
    } catch (e) {
      return;
    }
    if (!Array.isArray(answer)) return;
    const [version, update] = answer;
    const field = $("about-version");
    if (field && typeof version === "string") field.textContent = "Orvane Kell " + version;
    const rollback = $("update-rollback");
    if (!rollback) return;
    rollback.hidden = !update;
    if (update) rollback.textContent = "Вернуть версию " + update.previous_version;
  }

  async function fromFolder() {
    const source = bridge.dialog ? await bridge.dialog.open({ directory: true, title: "Папка с обновлением лаунчера" }) : null;
    if (typeof source !== "string" || source === "") return;
    setBusy(true);
    try {
      line("Проверяю подпись…");
      const version = await invoke("update_check", { source });
      line("Ставлю версию " + version + "…");
      const state = await invoke("update_apply", { source });
      line("Готово: версия " + (state && state.installed_version) + ". Закрой и снова открой лаунчер.");
      await readStatus();
    } catch (e) {
      line(textOf(e) || "Обновить не удалось.");
    } finally {
      setBusy(false);
    }
  }

  async function rollback() {
    setBusy(true);
    try {
      const version = await invoke("update_rollback");
      track("update_rollback", { state: "ok" });
      line("Возвращена версия " + version + ". Закрой и снова открой лаунчер.");
      await readStatus();
    } catch (e) {
      track("update_rollback", { state: "failed" });
      line(textOf(e) || "Откат не удался.");
    } finally {
      setBusy(false);
    }
  }

  function start() {
    const folder = $("update-folder");
    if (!bridge) {
      if (folder) folder.disabled = true;
      line("Обновление доступно только в установленном лаунчере.");
      return;
    }
    if (folder) folder.addEventListener("click", fromFolder);
    const back = $("update-rollback");
    if (back) back.addEventListener("click", rollback);
    readStatus();
  }

  start();

  root.OrvaneAbout = Object.freeze({ readStatus });
})(window);
