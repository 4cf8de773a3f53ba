// The community and server card: the world's state word, the players-online
// check (at most every 30 s, 10 s deadline, newest answer only; an answer
// without a count is asked again when the 30 s have passed, while the card is
// open) and the two fixed pages of the product site.
(function (root) {
  "use strict";

  const Views = root.OrvaneViews;
  const Events = root.OrvaneEvents;
  if (!Views || !Events) return;
  const { $ } = Views;

  const TIMEOUT_MS = 10000;
  const ASK_GAP_MS = 30000;
  const MAX_ONLINE = 9999999;
  const PATHS = Object.freeze({ rank: "/rank.html", discord: "/discord.html" });
  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  const plural = (n) => Views.plural(n, "игрок", "игрока", "игроков");

  // The check time in Moscow: `checked_at` in Unix seconds, an integer above 0.
  function checkedAt(body) {
    const t = body.checked_at;
    return Number.isInteger(t) && t > 0 ? Events.mskClock(t * 1000) : null;
  }

  function describe(reply) {
    const r = reply;
    const body = r && r.ok ? r.data : null;
    if (!body || typeof body !== "object" || Array.isArray(body)) {
      const limited = !!r && (r.status === 429 || r.error === "rate_limited");
      return { kind: "error", title: "Число игроков сейчас недоступно", note: limited ? "Слишком много запросов, попробуй через минуту." : "Сервер не ответил. Это не значит, что игроков нет." };
    }
    const time = checkedAt(body);
    if (body.state === "offline" && body.online === null) {
      return { kind: "offline", title: "Мир сейчас не в сети", note: "Число игроков недоступно." + (time ? " Проверено в " + time + " МСК." : "") };
    }
    if (body.state === "ok" && Number.isInteger(body.online) && body.online >= 0 && body.online <= MAX_ONLINE && time) {
      return { kind: "ok", title: "В игре: " + body.online + " " + plural(body.online), note: "Проверено в " + time + " МСК." };
    }
    return { kind: "error", title: "Число игроков сейчас недоступно", note: "Ответ сервера не распознан." };
  }

  // The promise's answer within `ms`, else none; a failure gives none too.
  function bounded(promise, ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), ms);
      Promise.resolve(promise).then((value) => { clearTimeout(timer); resolve(value); }, () => { clearTimeout(timer); resolve(null); });
    });
  }

  // One of the two fixed pages below the site's root (the API base without /api/v1).
  function fixedUrl(key, origin) {
    if (!own(PATHS, key) || typeof origin !== "string" || !origin) return null;
    const site = origin.replace(/\/api\/v1\/?$/, "");
    return /^https?:\/\/[^/]+$/.test(site) ? site + PATHS[key] : null;
  }

  // env: { bridge, open(url), apiBase }; done(text) gets the message line.
  function openFixed(key, env, done) {
    const url = fixedUrl(key, env.apiBase);
    const failed = () => done("Не удалось открыть браузер." + (url ? " Открой адрес вручную: " + url : " Адрес недоступен."));
    if (!url) return failed();
    if (env.bridge) {
      Promise.resolve().then(() => env.bridge.invoke("open_store_url", { url }))
        .then(() => done("Страница открыта в браузере."), failed);
      return;
    }
    // A window opened without an opener is never handed back, so only a
    // thrown refusal tells of a failure here.
    try {
      env.open(url);
    } catch (e) {
      failed();
      return;
    }
    done("Страница открыта в браузере.");
  }

  // ---- the card ----------------------------------------------------------------

  let lastAsk = -Infinity;
  let asks = 0;
  let answered = false;
  let shownKind = null;
  let askAgain = null;

  const isOpen = () => { const box = $("world-box"); return !!box && !box.hidden; };

  // "Недоступно" is no lasting answer: the site may be back, the player may
  // have signed in again. While the card is open it is asked again as soon as
  // the gap between asks allows.
  function askAgainLater() {
    clearTimeout(askAgain);
    askAgain = setTimeout(() => {
      askAgain = null;
      if (isOpen() && shownKind === "error") ask();
    }, Math.max(0, lastAsk + ASK_GAP_MS - Date.now()));
  }

  function drawAnswer(view) {
    const box = $("world-box");
    if (!box) return;
    const title = Views.el("strong", null, view.title);
    box.replaceChildren(title, Views.el("p", "hint", view.note));
    box.dataset.kind = view.kind;
    answered = true;
    shownKind = view.kind;
    if (view.kind === "error" && isOpen()) askAgainLater();
  }

  function ask() {
    const launcher = Views.launcher();
    if (!launcher || Date.now() - lastAsk < ASK_GAP_MS) return;
    lastAsk = Date.now();
    const id = ++asks;
    bounded(Promise.resolve().then(() => launcher.population()), TIMEOUT_MS).then((reply) => {
      if (id === asks) drawAnswer(describe(reply));
    });
  }

  function toggle(open) {
    const box = $("world-box");
    const button = $("world-btn");
    if (!box || !button) return;
    box.hidden = !open;
    button.setAttribute("aria-expanded", open ? "true" : "false");
    if (!open) {
      clearTimeout(askAgain);
      return;
    }
    if (!answered) box.replaceChildren(Views.el("p", "hint", "Проверяем…"));
    ask();
    if (shownKind === "error") askAgainLater();
  }

  function wire() {
    const button = $("world-btn");
    const box = $("world-box");
    if (!button || !box) return;
    button.addEventListener("click", () => toggle(box.hidden));
    const escape = (event) => {
      if (Views.keyOf(event) !== "Escape" || box.hidden) return;
      event.preventDefault();
      toggle(false);
      button.focus();
    };
    button.addEventListener("keydown", escape);
    box.addEventListener("keydown", escape);
    const env = () => ({
      bridge: root.__ORVANE_BRIDGE__ || null,
      open: (url) => root.open(url, "_blank", "noopener"),
      apiBase: Views.launcher() ? Views.launcher().apiBase : null,
    });
    const say = (text) => { const m = $("community-msg"); if (m) m.textContent = text; };
    const rank = $("site-rank");
    const discord = $("site-discord");
    if (rank) rank.addEventListener("click", () => openFixed("rank", env(), say));
    if (discord) discord.addEventListener("click", () => openFixed("discord", env(), say));
    Views.on("status", (read) => {
      const word = $("world-state");
      if (!word) return;
      const r = read || {};
      word.textContent = r.source !== "api" ? "нет связи" : r.data && r.data.online ? "в сети" : "недоступен";
    });
  }

  wire();

  root.OrvaneCommunity = Object.freeze({ describe, bounded, openFixed, fixedUrl, PATHS, TIMEOUT_MS, plural });
})(window);
