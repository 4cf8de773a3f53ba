// Character cards with their level portrait, and the dossier of the selected
// character: starter chain, the day's and week's contracts, the next goal.
// Everything is redrawn from the controller's state; only the focus is kept.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  if (!Views) return; // the controller names the missing library
  const { $, el, clear, svg } = Views;

  const MAX_LEVEL = 80;
  const ARC_RADIUS = 34;

  const HINTS = {
    login: "Войди — и здесь появятся твои персонажи.",
    empty: "Персонажей пока нет — создай первого в игре.",
    loading: "Загрузка…",
  };

  function hint(state) {
    if (state.status === "error") return "Персонажи не загрузились (" + state.error + "). Попробуй позже.";
    return HINTS[state.status] || "Выбери персонажа и нажми «Играть».";
  }

  // The share of the ring the level covers: at least 2 %, at most all of it.
  function arcShare(level) {
    const value = Number(level) / MAX_LEVEL;
    return Math.min(1, Math.max(0.02, Number.isFinite(value) ? value : 0));
  }

  function portrait(c) {
    const box = svg("svg", { class: "portrait", viewBox: "0 0 84 84", "aria-hidden": "true" });
    const length = 2 * Math.PI * ARC_RADIUS;
    box.appendChild(svg("circle", { class: "portrait-back", cx: 42, cy: 42, r: 38 }));
    box.appendChild(svg("circle", { class: "portrait-track", cx: 42, cy: 42, r: ARC_RADIUS }));
    box.appendChild(svg("circle", {
      class: "portrait-arc", cx: 42, cy: 42, r: ARC_RADIUS,
      "stroke-dasharray": (length * arcShare(c.level)).toFixed(2) + " " + length.toFixed(2),
      transform: "rotate(-90 42 42)",
    }));
    box.appendChild(svg("circle", { class: "portrait-gem", cx: 42, cy: 42, r: 25 }));
    for (const [x, y] of [[42, 4], [80, 42], [42, 80], [4, 42]]) box.appendChild(svg("circle", { class: "portrait-stud", cx: x, cy: y, r: 2.5 }));
    box.appendChild(svg("use", { href: "#" + Views.glyph(c), x: 30, y: 28, width: 24, height: 24 }));
    box.appendChild(svg("circle", { class: "portrait-badge", cx: 42, cy: 72, r: 10 }));
    const badge = svg("text", { class: "portrait-level", x: 42, y: 76, "text-anchor": "middle" });
    badge.textContent = String(c.level);
    box.appendChild(badge);
    return box;
  }

  function card(c, index, selected) {
    const item = el("li");
    const button = el("button", "char-card");
    button.type = "button";
    button.dataset.index = String(index);
    button.setAttribute("aria-pressed", selected ? "true" : "false");
    button.setAttribute("aria-label", "Выбрать персонажа " + c.name);
    button.appendChild(portrait(c));
    const words = el("span", "char-card-text");
    words.append(el("strong", "char-card-name", c.name), el("span", null, c.className), el("span", null, "Уровень " + c.level));
    words.appendChild(el("span", "char-card-mark", selected ? "Выбран" : "Выбрать"));
    button.appendChild(words);
    button.addEventListener("click", () => {
      const launcher = Views.launcher();
      if (launcher) launcher.select(index);
      const again = doc.querySelector('#char-cards [data-index="' + index + '"]');
      if (again) again.focus();
    });
    item.appendChild(button);
    return item;
  }

  function bar(done, total, steps) {
    const track = el("div", "bar");
    track.setAttribute("role", "img");
    const value = Views.pct(done, total);
    track.setAttribute("aria-label", value + " %");
    const fill = el("div", "bar-fill");
    fill.dataset.pct = String(value);
    // Through the style object: the page's rules allow no style attribute.
    fill.style.width = value + "%";
    track.appendChild(fill);
    for (let i = 1; steps && i < total; i++) {
      const tick = el("span", "bar-step");
      tick.style.left = (i * 100) / total + "%";
      track.appendChild(tick);
    }
    return track;
  }

  function pips(label, part) {
    const p = part || {};
    const done = Number(p.done) || 0;
    const total = Math.max(0, Math.min(50, Number(p.total) || 0));
    const row = el("div", "pips-row");
    row.appendChild(el("p", null, label + " · " + done + "/" + total));
    const lights = el("span", "pips");
    lights.setAttribute("aria-hidden", "true");
    for (let i = 0; i < total; i++) lights.appendChild(el("span", i < done ? "pip lit" : "pip"));
    row.appendChild(lights);
    return row;
  }

  function dossierBody(progress) {
    if (!progress) return [el("p", "hint", "Загрузка прогресса…")];
    if (!progress.ok || !progress.data) return [el("p", "hint", "Прогресс экспедиции недоступен.")];
    const d = progress.data;
    const s = d.starter || {};
    const total = Number(s.total) || 0;
    const done = s.done ? total : Number(s.completed) || 0;
    const launcher = Views.launcher();
    return [
      el("p", null, "Стартовая цепочка · " + (s.done ? "пройдена" : (Number(s.completed) || 0) + "/" + total)),
      bar(done, total, true),
      pips("Контракты дня", d.daily),
      pips("Недельные", d.weekly),
      el("p", "dossier-goal", "Что дальше: " + (launcher ? launcher.nextGoal(d) : "—")),
    ];
  }

  function draw() {
    const launcher = Views.launcher();
    if (!launcher) return;
    const state = launcher.state();
    const list = $("char-cards");
    if (!list) return;
    const focused = doc.activeElement && list.contains(doc.activeElement) ? doc.activeElement.dataset.index : null;
    $("chars-hint").textContent = hint(state);
    clear(list);
    state.chars.forEach((c, i) => list.appendChild(card(c, i, i === state.selected)));
    if (focused !== null && focused !== undefined) {
      const again = list.querySelector('[data-index="' + focused + '"]');
      if (again) again.focus();
    }
    const c = state.chars[state.selected];
    const dossier = $("dossier");
    dossier.hidden = !c;
    if (!c) return;
    $("dossier-h").textContent = "Приключения: " + c.name;
    $("dossier-body").replaceChildren(...dossierBody(state.progress[c.name]));
  }

  Views.on("chars", draw);
  Views.on("select", draw);
  Views.on("session", draw);

  root.OrvaneCharacters = Object.freeze({ arcShare, hint, draw, bar });
})(window);
