// The weekly expedition rank card: the public list and the player's own place
// for the chosen week, and the player's choice to be shown under an alias.
// The card keeps one model; loads are numbered and only the newest is drawn.
(function (root) {
  "use strict";

  const Views = root.OrvaneViews;
  if (!Views) return; // the controller names the missing library
  const { $, el } = Views;

  const RELOAD_GAP_MS = 60000;
  const WEEK_WORD = Object.freeze({ open: "идёт", closing: "закрывается", closed: "закрыта" });
  const SHORT_MONTHS = ["янв", "фев", "мар", "апр", "мая", "июн", "июл", "авг", "сен", "окт", "ноя", "дек"];
  const MSK_MS = 3 * 3600 * 1000; // Moscow keeps UTC+3 all year.
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const EXPLAIN = "Считаются завершённые контракты всех твоих персонажей; счёт ведётся и при выключенном показе. По умолчанию ты виден в рейтинге под персонажем с самым высоким уровнем; другие игроки видят только псевдоним, место и число контрактов. Персонажа можно выбрать, а показ — выключить в любой момент. За место нет наград.";

  const SAVE_ERRORS = Object.freeze({
    no_session: "Войди в аккаунт, чтобы изменить настройку.",
    unauthorized: "Сессия истекла — войди снова.",
    alias_not_found: "Персонаж не найден среди твоих. Выбери из списка.",
    not_eligible: "Для этого аккаунта показ в рейтинге недоступен.",
    rate_limited: "Слишком часто. Попробуй чуть позже.",
    api_unavailable: "Нет связи с сервером — настройка не сохранена.",
    database_unavailable: "Рейтинг временно недоступен — настройка не сохранена.",
  });

  const mskDay = (seconds) => {
    const d = new Date(seconds * 1000 + MSK_MS);
    return d.getUTCDate() + " " + SHORT_MONTHS[d.getUTCMonth()];
  };
  const isTime = (v) => Number.isFinite(v) && v > 0;

  function weekLabel(week) {
    const w = week || {};
    return isTime(w.start) && isTime(w.end) ? mskDay(w.start) + " – " + mskDay(w.end) : "";
  }
  const statusWord = (status) => (own(WEEK_WORD, status) ? WEEK_WORD[status] : String(status == null ? "" : status));

  function enabled(statusRead) {
    const s = statusRead || {};
    return s.source === "api" && !!s.data && s.data.expeditionRank === true;
  }

  function errorText(r, subject) {
    if (r.error === "api_unavailable") return "Нет связи с сервером. " + subject + " не загружен.";
    if (r.status === 503 || r.error === "database_unavailable" || r.error === "rank_unavailable") return "Рейтинг временно недоступен — загляни позже.";
    if (r.status === 429 || r.error === "rate_limited") return "Слишком много запросов. Попробуй через минуту.";
    return subject + " не загрузился — загляни позже.";
  }
  function saveError(r) {
    if (r.status === 401) return SAVE_ERRORS.unauthorized;
    return own(SAVE_ERRORS, r.error) ? SAVE_ERRORS[r.error] : "Не удалось сохранить настройку.";
  }

  function publicPart(pub) {
    if (!pub) return [el("p", "hint", "Загрузка…")];
    if (!pub.ok) return [el("p", "hint", errorText(pub, "Рейтинг"))];
    const d = pub.data || {};
    const nodes = [];
    const week = d.week || {};
    if (week.start || week.end) {
      nodes.push(el("p", "rank-week", "Неделя " + weekLabel(week) + " · " + statusWord(week.status) +
        (week.provisional ? " · места предварительные" : "") + (week.incomplete ? " · данные могут быть неполными" : "")));
    }
    const entries = Array.isArray(d.entries) ? d.entries.filter((e) => e && typeof e === "object") : [];
    if (!entries.length) {
      nodes.push(el("p", "hint", d.state === "not_started" ? "История рейтинга только начинается: первая неделя ещё не открыта."
        : d.state === "no_participants" ? "На этой неделе пока нет завершённых контрактов." : "Участники есть, но все они скрыли себя из рейтинга."));
      return nodes;
    }
    const list = el("ol", "rank-list");
    for (const e of entries) {
      const line = el("li", e.place >= 1 && e.place <= 3 ? "rank-top" : null);
      line.append(el("span", "rank-place", "#" + e.place), " ", el("strong", null, e.alias), " ", el("span", null, "Контрактов: " + e.points));
      list.appendChild(line);
    }
    nodes.push(list);
    return nodes;
  }

  function placeLine(d) {
    if (!d.me) return "Твоё место появится, когда начнётся первая неделя.";
    if (d.me.place == null) return "Твой результат: нет завершённых контрактов.";
    return "Твоё место: " + d.me.place + (d.week && d.week.provisional ? " (предварительно)" : "") + " · контрактов: " + d.me.points;
  }

  function ownPart(model, handlers) {
    const mine = model.mine;
    if (!mine) return [];
    if (!mine.ok) {
      if (mine.error === "no_session") return [el("p", "hint", "Войди, чтобы увидеть своё место и настроить показ.")];
      if (mine.status === 401 || mine.error === "unauthorized") return [el("p", "hint", "Сессия истекла — войди снова.")];
      return [el("p", "hint", errorText(mine, "Твой результат"))];
    }
    const d = mine.data || {};
    const pref = d.preference || {};
    const chars = Array.isArray(d.characters) ? d.characters.filter((c) => typeof c === "string") : [];
    const shown = pref.visible === true;
    const eligible = pref.eligible === true;
    const nodes = [el("p", "rank-me", placeLine(d))];

    const box = el("input");
    box.type = "checkbox";
    box.id = "rank-visible";
    box.checked = shown;
    box.disabled = model.saving || (!eligible && !shown);
    const label = el("label", "check");
    label.append(box, " Показывать меня в рейтинге");

    const alias = el("select");
    alias.id = "rank-alias";
    alias.setAttribute("aria-label", "Псевдоним в рейтинге: один из твоих персонажей");
    for (const name of chars) {
      const option = el("option", null, name);
      option.value = name;
      if (name === pref.alias) option.selected = true;
      alias.appendChild(option);
    }
    alias.disabled = model.saving || !eligible || !chars.length;

    const save = el("button", "btn", model.saving ? "Сохраняем…" : "Сохранить");
    save.type = "button";
    const valid = () => !box.checked || (!alias.disabled && chars.includes(alias.value));
    const recheck = () => { save.disabled = model.saving || !valid(); };
    recheck();
    box.addEventListener("change", recheck);
    alias.addEventListener("change", recheck);
    save.addEventListener("click", () => { if (!save.disabled) handlers.save(box.checked, box.checked ? alias.value : null); });
    nodes.push(label, alias, save);

    const hints = [];
    if (!eligible) hints.push("Для этого аккаунта показ в рейтинге недоступен" + (shown ? "; снять показ можно в любой момент." : "."));
    if (!chars.length) hints.push("Нет персонажей: включить показ нельзя, выключить — можно.");
    if (shown && pref.published === false) hints.push("Показ включён, но этот псевдоним сейчас не отображается — выбери персонажа и сохрани.");
    if (model.saveError) hints.push(saveError(model.saveError));
    for (const h of hints) nodes.push(el("p", "hint", h));
    return nodes;
  }

  function weekSelect(model, handlers) {
    const d = model.pub && model.pub.ok ? model.pub.data || {} : {};
    const weeks = Array.isArray(d.weeks) ? d.weeks.filter((w) => w && typeof w === "object") : [];
    if (weeks.length <= 1) return [];
    const select = el("select");
    select.id = "rank-week";
    select.setAttribute("aria-label", "Неделя рейтинга");
    const shownEnd = d.week && d.week.end;
    for (const w of weeks) {
      const option = el("option", null, weekLabel(w) + " · " + statusWord(w.status));
      option.value = String(w.end);
      if (w.end === shownEnd) option.selected = true;
      select.appendChild(option);
    }
    select.addEventListener("change", () => handlers.week(Number(select.value)));
    return [select];
  }

  function render(body, model, handlers) {
    body.replaceChildren(...weekSelect(model, handlers), ...publicPart(model.pub), ...ownPart(model, handlers), el("p", "hint rank-explain", EXPLAIN));
    return body;
  }

  // ---- the card's model and its loads ---------------------------------------

  const model = { pub: null, mine: null, saving: false, saveError: null };
  let on = false;
  let weekEnd = null;
  let lastLoad = -Infinity;
  let loads = 0;

  function draw() {
    const card = $("rank-card");
    if (!card) return;
    card.hidden = !on;
    if (on) render($("rank-body"), model, { save, week: chooseWeek });
  }

  function load(force) {
    const launcher = Views.launcher();
    if (!on || !launcher) return;
    if (!force && Date.now() - lastLoad < RELOAD_GAP_MS) return;
    lastLoad = Date.now();
    const id = ++loads;
    const take = (part) => (answer) => { if (id === loads) { model[part] = answer; draw(); } };
    const failed = { ok: false, error: "api_unavailable" };
    Promise.resolve().then(() => launcher.rank.pub(weekEnd)).then(take("pub"), () => take("pub")(failed));
    Promise.resolve().then(() => launcher.rank.mine(weekEnd)).then(take("mine"), () => take("mine")(failed));
  }

  function chooseWeek(end) {
    weekEnd = Number.isInteger(end) && end > 0 ? end : null;
    model.pub = null;
    model.mine = null;
    draw();
    load(true);
  }

  async function save(visible, alias) {
    const launcher = Views.launcher();
    if (model.saving || !launcher) return;
    model.saving = true;
    model.saveError = null;
    draw();
    let answer;
    try {
      answer = await launcher.rank.save(visible, alias);
    } catch (e) {
      answer = { ok: false, error: "api_unavailable" };
    }
    model.saving = false;
    if (!answer || !answer.ok) model.saveError = answer || { ok: false };
    draw();
    load(true);
  }

  Views.on("status", (read) => {
    const was = on;
    on = enabled(read);
    draw();
    if (on && !was) load(false);
  });
  Views.on("view-change", (name) => { if (name === "chars") load(false); });
  let account = null;
  Views.on("session", (name) => {
    if ((name || null) === account) return;
    account = name || null;
    model.mine = null;
    model.saveError = null;
    draw();
    load(true);
  });

  root.OrvaneRank = Object.freeze({ render, weekLabel, enabled });
})(window);
