// The season card and its pass block. The season status is read once per
// page load; the pass after every journal that came from the server. Any
// failure or switched-off answer hides what it would show.
(function (root) {
  "use strict";

  const Views = root.OrvaneViews;
  if (!Views) return; // the controller names the missing library
  const { $, el } = Views;

  const TITLE = "Сезон 0: Орвейнская экспедиция";
  const MONTHS = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"];
  const REWARD = Object.freeze({
    locked: "впереди", granted: "придёт почтой при входе", delivered: "получено", needs_pass: "нужен пропуск",
    revoked: "отозвано после возврата", unlocked: "образ открыт у Хранителя обликов",
  });
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  // A time (ms or an ISO text) as "<UTC day> <month, genitive>"; null when unreadable.
  function instant(value) {
    const at = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
    return Number.isFinite(at) ? at : null;
  }
  function day(at) {
    const d = new Date(at);
    return d.getUTCDate() + " " + MONTHS[d.getUTCMonth()];
  }

  function card(status, now) {
    const s = status || {};
    if (s.enabled !== true || !Array.isArray(s.phases) || !s.phases.length) return null;
    const end = instant(s.end_utc);
    if (end === null || !(now < end)) return null;
    const phases = s.phases.filter((p) => p && typeof p === "object");
    if (!phases.length) return null;
    const open = phases.filter((p) => p.status === "open");
    const current = open.length ? open[open.length - 1] : phases[0];
    const start = instant(s.start_utc);
    const before = start !== null && now < start;
    const openNames = open.length ? open.map((p) => p.name).join(", ") : "пока ничего";
    return {
      title: TITLE,
      now: before
        ? "Начало сезона — " + day(start) + ", первая фаза «" + phases[0].name + "»"
        : "Сейчас: фаза «" + current.name + "»",
      open: (before ? "С начала сезона будет открыто: " : "Открыто: ") + openNames,
      until: "Сезон идёт до " + day(end) + ". Можно начать в любой момент — ничего не сгорает, открытые фазы остаются доступны.",
      rewards: "Награды сезона — облики и запись в журнале, без рейтингов.",
    };
  }

  const stateText = (reward) => (reward && own(REWARD, reward.state) ? REWARD[reward.state] : "впереди");
  const rewardName = (reward, language) => {
    const name = reward && reward.name;
    return name && typeof name === "object" && typeof name[language] === "string" ? name[language] : "";
  };

  function passCard(pass, language) {
    const p = pass || {};
    if (p.enabled !== true || !Array.isArray(p.tiers) || !p.tiers.length) return null;
    const lang = language || "ru";
    const tiers = p.tiers.filter((t) => t && typeof t === "object").map((t) =>
      (t.reached ? "✓ " : "· ") + "Ступень " + t.tier + " · " + t.points + " " + Views.plural(Number(t.points) || 0, "очко", "очка", "очков") +
      ": " + rewardName(t.free, lang) + " — " + stateText(t.free) + " / с пропуском: " + rewardName(t.paid, lang) + " — " + stateText(t.paid));
    const sale = p.pass || {};
    const onSale = !sale.owned && sale.on_sale === true;
    let line;
    if (sale.owned) line = "Пропуск куплен: платная дорожка открыта, уже пройденные ступени тоже.";
    else if (sale.refunded) line = "Пропуск возвращён: платные награды отозваны, бесплатные остаются.";
    else if (onSale && Number.isFinite(sale.price_kopecks)) {
      line = "Платная дорожка — " + Math.round(sale.price_kopecks / 100) + " ₽, разово, один раз на аккаунт: два питомца и накидка почтой, облик «Облачение чародея» у Хранителя обликов. Уже пройденные ступени выдаются сразу.";
    } else line = "Платная дорожка пока не продаётся. Бесплатные награды уже выдаются.";
    return {
      title: "Пропуск сезона 0",
      points: "Очки сезона: " + p.points + " из " + p.max_points + ". Очко — за сезонное задание; еженедельное — раз в неделю на аккаунт, не больше 5 раз за сезон.",
      tiers,
      pass: line,
      keep: "Очки не сгорают до конца сезона.",
      store: onSale,
    };
  }

  function drawCard(texts) {
    const box = $("season-card");
    if (!box) return;
    box.hidden = !texts;
    if (!texts) return;
    $("season-h").textContent = texts.title;
    const now = el("p");
    now.append(el("strong", null, "Сезон: "), texts.now);
    $("season-body").replaceChildren(now, el("p", null, texts.open), el("p", "hint", texts.until), el("p", "hint", texts.rewards));
  }

  function drawPass(texts) {
    const box = $("season-pass");
    if (!box) return;
    box.hidden = !texts;
    if (!texts) return box.replaceChildren();
    const tiers = el("ul", "season-tiers");
    for (const line of texts.tiers) tiers.appendChild(el("li", null, line));
    const nodes = [el("h5", null, texts.title), el("p", null, texts.points), tiers, el("p", null, texts.pass), el("p", "hint", texts.keep)];
    if (texts.store) {
      const open = el("button", "btn btn-ghost", "Открыть магазин");
      open.type = "button";
      open.addEventListener("click", () => { const l = Views.launcher(); if (l) l.showTab("store"); });
      nodes.push(open);
    }
    box.replaceChildren(...nodes);
  }

  let passRequest = 0;
  function onJournal() {
    const launcher = Views.launcher();
    const state = launcher ? launcher.state() : null;
    const request = ++passRequest;
    const journal = state && state.journal;
    if (!journal || journal.ok !== true || state.source !== "api") return drawPass(null);
    Promise.resolve().then(() => launcher.seasonPass())
      .then((pass) => { if (request === passRequest) drawPass(passCard(pass, "ru")); }, () => { if (request === passRequest) drawPass(null); });
  }

  function start() {
    const client = Views.apiClient();
    client.season().then((status) => drawCard(card(status, Date.now())), () => drawCard(null));
    Views.on("journal", onJournal);
    Views.on("session", (account) => { if (!account) { passRequest++; drawPass(null); } });
  }

  start();

  root.OrvaneSeason = Object.freeze({ TITLE, card, passCard });
})(window);
