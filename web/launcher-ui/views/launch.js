// The launch records in the adventures section: the race to level 80 and the
// first victories, asked once per page load; a box shows only when its
// answer is switched on, and stays hidden on any failure.
(function (root) {
  "use strict";

  const Views = root.OrvaneViews;
  if (!Views) return;
  const { $, el } = Views;

  const MSK_OFFSET_MS = 3 * 3600 * 1000;
  const SHORT_MONTHS = ["янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"];
  const KINDS = Object.freeze({
    race: { heading: "Гонка до 80 · опыт ×5", empty: "Гонка ещё не началась" },
    news: { heading: "Первые победы", empty: "Первых побед пока нет" },
  });
  const two = (n) => String(n).padStart(2, "0");

  function reached(seconds) {
    if (!Number.isFinite(seconds) || seconds <= 0) return "";
    const d = new Date(seconds * 1000 + MSK_OFFSET_MS);
    return d.getUTCDate() + " " + SHORT_MONTHS[d.getUTCMonth()] + ", " + two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + " МСК";
  }

  function recordLine(r, kind, manyRealms) {
    const top = kind === "race" && r.position >= 1 && r.position <= 3;
    const item = el("li", top ? "launch-top" : null);
    item.appendChild(el("span", "launch-mark", "#" + (kind === "race" ? r.position : r.boss_id)));
    item.append(" ", el("strong", null, typeof r.character === "string" && r.character ? r.character : "Удалённый персонаж"));
    if (top) item.append(" ", el("span", "launch-title", "Искатель"));
    const details = [];
    if (manyRealms) details.push("Мир " + r.realm);
    if (kind === "news" && r.guild) details.push(String(r.guild));
    const time = reached(r.reached_at);
    if (time) details.push(time);
    if (details.length) item.append(" ", el("span", "hint", details.join(" · ")));
    return item;
  }

  // Fills the box (a section with a heading and a .launch-body) from an answer.
  function render(box, data, kind) {
    if (!box || !KINDS[kind]) return;
    const d = data || {};
    if (d.enabled !== true || !Array.isArray(d.records)) {
      box.hidden = true;
      return;
    }
    box.querySelector("h4").textContent = KINDS[kind].heading;
    const body = box.querySelector(".launch-body");
    const records = d.records.filter((r) => r && typeof r === "object");
    if (!records.length) {
      body.replaceChildren(el("p", "hint", KINDS[kind].empty));
    } else {
      const manyRealms = new Set(records.map((r) => r.realm)).size > 1;
      const list = el("ol", "launch-list");
      for (const r of records) list.appendChild(recordLine(r, kind, manyRealms));
      body.replaceChildren(list);
    }
    box.hidden = false;
  }

  function start() {
    const client = Views.apiClient();
    for (const kind of Object.keys(KINDS)) {
      Promise.resolve().then(() => client.launchRecords(kind))
        .then((data) => render($("launch-" + kind), data, kind), () => render($("launch-" + kind), null, kind));
    }
  }

  start();

  root.OrvaneLaunchRecords = Object.freeze({ render, reached });
})(window);
