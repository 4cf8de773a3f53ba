// The account-wide expedition journal: rank, meter, the nearest goal, the
// entries (earned first) and the one-time starter offer. Redrawn from the
// controller's state; the offer's closed mark lives for the page's life.
(function (root) {
  "use strict";

  const Views = root.OrvaneViews;
  if (!Views) return; // the controller names the missing library
  const { $, el } = Views;

  const KINDS = Object.freeze({
    chapter: "Глава", trace: "След", patrol: "Контракт дня", survey: "Недельный обзор",
    kell: "Келл недели", companion: "Проводник", explore: "Исследование", milestone: "Веха",
  });
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const kindLabel = (kind) => (own(KINDS, kind) ? KINDS[kind] : String(kind == null ? "" : kind));

  let offerClosed = false;

  function nearest(entries) {
    return entries.find((e) => !e.earned && e.kind !== "milestone") || entries.find((e) => !e.earned && e.kind === "milestone") || null;
  }

  function entryState(e) {
    if (!e.earned) return "Не открыта";
    return Number(e.characters) > 1 ? "Открыта · персонажей: " + e.characters : "Открыта";
  }

  function entryNode(e) {
    const item = el("li", "journal-entry" + (e.earned ? " earned" : ""));
    const state = entryState(e);
    item.setAttribute("aria-label", String(e.title == null ? "" : e.title) + ": " + state);
    const badge = Views.svg("svg", { class: "journal-badge", viewBox: "0 0 40 40", "aria-hidden": "true" });
    badge.appendChild(Views.svg("path", { class: "journal-hex", d: "M20 2 36 11v18L20 38 4 29V11Z" }));
    const rune = own(KINDS, e.kind) ? "jr-" + e.kind : "jr-milestone";
    badge.appendChild(Views.svg("use", { href: "#" + rune, x: 8, y: 8, width: 24, height: 24 }));
    item.appendChild(badge);
    const words = el("div", "journal-words");
    words.append(el("span", "journal-kind", kindLabel(e.kind)), el("strong", null, e.title), el("p", null, e.text), el("span", "journal-state", state));
    item.appendChild(words);
    return item;
  }

  function offerNode(card) {
    const box = el("section", "card journal-offer");
    box.setAttribute("aria-label", String(card.title == null ? "" : card.title));
    box.appendChild(el("h5", null, card.title));
    const lines = el("ul");
    for (const line of Array.isArray(card.lines) ? card.lines : []) lines.appendChild(el("li", null, line));
    box.appendChild(lines);
    if (card.note) box.appendChild(el("p", "hint", card.note));
    const dismiss = el("button", "btn btn-ghost", card.dismiss || "");
    dismiss.type = "button";
    dismiss.addEventListener("click", () => {
      offerClosed = true;
      box.remove();
      const launcher = Views.launcher();
      if (launcher) Promise.resolve().then(() => launcher.dismissOffer()).catch(() => undefined);
    });
    box.appendChild(dismiss);
    return box;
  }

  function body(state) {
    const result = state.journal;
    if (!result) return [el("p", "hint", state.status === "login" ? "Войди, чтобы увидеть журнал." : "Загрузка…")];
    const data = result.ok === false ? null : result.data || result;
    if (!data || !Array.isArray(data.entries)) {
      return [el("p", "hint", result.error === "no_session" ? "Войди, чтобы увидеть журнал." : "Журнал не загрузился — загляни позже.")];
    }
    const nodes = [];
    const rank = data.rank || {};
    nodes.push(el("p", "journal-rank", "Ранг: " + (rank.title == null ? "" : rank.title) +
      (rank.next ? " · далее «" + rank.next + "» с " + rank.next_at + " записей" : "")));
    nodes.push(el("p", null, "Собрано записей · " + data.earned + "/" + data.total));
    nodes.push(root.OrvaneCharacters.bar(Number(data.earned) || 0, Number(data.total) || 0, false));
    nodes.push(el("p", "hint", (state.source === "mock" ? "Демо-данные. " : "") + "Один на все твои персонажи. Только память о пройденном — без силы и покупок."));
    const entries = data.entries.filter((e) => e && typeof e === "object");
    const goal = nearest(entries);
    if (goal) nodes.push(el("p", "journal-goal", "Ближайшее: " + goal.title + " — " + goal.text));
    const offer = data.first_offer && data.first_offer.card_ru;
    if (offer && !offerClosed) nodes.push(offerNode(offer));
    const list = el("ul", "journal-entries");
    for (const e of entries.filter((x) => x.earned).concat(entries.filter((x) => !x.earned))) list.appendChild(entryNode(e));
    nodes.push(list);
    return nodes;
  }

  function draw() {
    const launcher = Views.launcher();
    const box = $("journal-body");
    if (!launcher || !box) return;
    box.replaceChildren(...body(launcher.state()));
  }

  Views.on("chars", draw);
  Views.on("journal", draw);
  Views.on("select", draw);
  Views.on("session", draw);

  root.OrvaneJournal = Object.freeze({ nearest, kindLabel, draw });
})(window);
