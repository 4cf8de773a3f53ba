// The realm-address block of the settings: which server address the client
// holds and which one the launcher would write, the undo of the launcher's
// change, and the plan and the dialog texts that the Play sequence uses
// before it writes the address.
(function (root) {
  "use strict";

  const doc = root.document;
  const humanError = (e) => (root.OrvaneViews ? root.OrvaneViews.humanError(e) : String(e));
  const bridge = () => root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);

  function line(text, tone) {
    const node = $("realm-msg");
    if (!node) return;
    node.textContent = text;
    node.classList.toggle("ok-text", tone === "good");
    node.classList.toggle("bad-text", tone === "bad");
  }

  // What the Play sequence's write left behind, shown while it holds: the
  // launcher's address is in the client and the previous file can come back.
  function written(backup) {
    const node = $("realm-written");
    if (!node) return;
    node.textContent = backup ? "Адрес сервера записан; прежний файл сохранён: " + backup : "";
    node.hidden = !backup;
  }

  function showRestore(visible) {
    const button = $("realm-restore");
    if (button) button.hidden = !visible;
  }

  function targetLabel(target) {
    const t = target || {};
    return t.name ? t.name + " (" + t.realmlist + ")" : String(t.realmlist || "");
  }

  function plan() {
    const b = bridge();
    if (!b) return Promise.reject(new Error("доступно только в окне лаунчера"));
    try {
      return Promise.resolve(b.invoke("realm_plan", {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function show(plan) {
    const p = plan || {};
    showRestore(!!p.can_restore);
    if (!p.can_restore || p.will_change) written(null);
    const head = "Мир: " + targetLabel(p.target) + ".";
    if (p.will_change) line(head + " Сейчас в клиенте: " + (p.current || "не задан") + ".");
    else line(head + " Уже записан в клиенте.", "good");
  }

  function refresh() {
    return plan().then(show, (e) => {
      showRestore(false);
      line(humanError(e), "bad");
    });
  }

  // The texts of the Play sequence's confirmation dialog.
  function fill(plan) {
    const p = plan || {};
    const set = (id, text) => { const node = $(id); if (node) node.textContent = text; };
    set("realm-current", p.current || "не задан");
    set("realm-new", targetLabel(p.target));
    set("realm-file", "Файл: " + p.file);
  }

  async function restore() {
    const b = bridge();
    if (!b) {
      line("Адрес сервера меняется только в окне лаунчера.");
      return;
    }
    line("Возвращаю прежний файл…");
    try {
      const message = await b.invoke("restore_realmlist", {});
      written(null);
      line(message || "Готово: в клиенте снова прежний адрес сервера.", "good");
    } catch (e) {
      line(humanError(e), "bad");
      return;
    }
    await refresh();
  }

  const restoreButton = $("realm-restore");
  if (restoreButton) restoreButton.addEventListener("click", restore);
  doc.addEventListener("orvane:client", refresh);
  // Another sign-in is another player's session: an earlier write is not news to them.
  doc.addEventListener("orvane:session", () => written(null));
  refresh();

  root.OrvaneRealm = Object.freeze({ plan, fill, refresh, written });
})(window);
