// The portal's content views in jsdom: the rules of the events card, the
// community card, the portraits, the season and rank cards, the journal; the
// what's-new step against the fake site; and one table proving that every
// server-provided text is inserted as text.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");
const { startLauncher } = require("./support/launcher-page");
const Events = require("../../web/launcher-ui/lib/events.js");
const Banner = require("../../web/launcher-ui/lib/banner.js");

const PASSWORD = "secret1";
const withHero = (site) => site.state.api.addAccount("Hero", PASSWORD);
const utc = (text) => Date.parse(text);

// A signed-in page inside the shell (saved session), against the fake site.
async function signedIn(t, options = {}) {
  let token = null;
  const l = await startLauncher(t, {
    ...options,
    setup: (site) => {
      withHero(site);
      token = site.state.api.tokenFor("Hero");
      if (options.setup) options.setup(site);
    },
    native: { credential_load: () => token, news_unseen: (args) => args.entries, news_mark_seen: { value: null }, ...(options.native || {}) },
  });
  await l.until(() => l.launcher() && l.launcher().state().status === "ok", "the roster");
  return l;
}

test("events: parse keeps only well-formed events of the Moscow calendar, in time order", () => {
  const good = { id: "b-night", title: "Вечер", starts_at: "2026-12-20T15:00:00Z" };
  const cases = [
    ["title of 121 characters", { id: "long", title: "x".repeat(121), starts_at: "2026-12-20T15:00:00Z" }],
    ["upper-case id", { id: "Kell", title: "t", starts_at: "2026-12-20T15:00:00Z" }],
    ["time without Z", { id: "noz", title: "t", starts_at: "2026-12-20T15:00:00" }],
    ["not a time", { id: "bad", title: "t", starts_at: "2026-13-45T99:00:00Z" }],
    ["not an object", null],
  ];
  for (const [name, event] of cases) assert.deepEqual(Events.parse({ timezone: "Europe/Moscow", events: [event, good] }).map((e) => e.id), ["b-night"], name);
  const tie = { id: "a-tie", title: "Тот же час", starts_at: good.starts_at };
  const early = { id: "z-early", title: "Раньше", starts_at: "2026-12-19T15:00:00Z" };
  assert.deepEqual(Events.parse({ timezone: "Europe/Moscow", events: [good, tie, early] }).map((e) => e.id), ["z-early", "a-tie", "b-night"]);
  assert.deepEqual(Events.parse({ timezone: "UTC", events: [good] }), []);
  assert.deepEqual(Events.parse({ timezone: "Europe/Moscow" }), []);
  assert.equal(Events.parse({ timezone: "Europe/Moscow", events: [{ ...good, title: "x".repeat(120) }] }).length, 1);
});

test("events: Moscow time from a fixed offset, with МСК", () => {
  const cases = [
    ["2026-12-19T15:00:00Z", "сб, 19 декабря, 18:00 МСК"],
    ["2026-12-31T21:30:00Z", "пт, 1 января, 00:30 МСК"],
    ["2026-07-02T20:59:00Z", "чт, 2 июля, 23:59 МСК"],
  ];
  for (const [at, expected] of cases) assert.equal(Events.format(utc(at)), expected);
});

test("events: each reminder once, never after a sleep gap or a clock moving backwards", () => {
  // An event at 18:00 MSK: reminders at 18:00 MSK the day before and at 17:45 MSK.
  const event = { id: "kell-festival", title: "Праздник келла", at: utc("2026-12-19T15:00:00Z") };
  const run = (ticks) => {
    const seen = new Map();
    const fired = [];
    let previous = null;
    for (const now of ticks.map(utc)) {
      for (const d of Events.due([event], previous, now, seen)) fired.push([new Date(now).toISOString(), d.lead]);
      previous = now;
    }
    return fired;
  };
  const cases = [
    ["a day ahead, at the second", ["2026-12-18T14:59:59Z", "2026-12-18T15:00:00Z", "2026-12-18T15:00:01Z"], [["2026-12-18T15:00:00.000Z", 86400000]]],
    ["a quarter of an hour ahead", ["2026-12-19T14:44:30Z", "2026-12-19T14:45:10Z", "2026-12-19T14:45:40Z"], [["2026-12-19T14:45:10.000Z", 900000]]],
    ["the first tick never fires", ["2026-12-19T14:45:00Z"], []],
    ["asleep from 17:40 to 17:50 MSK", ["2026-12-19T14:40:00Z", "2026-12-19T14:50:00Z"], []],
    ["the clock went back over the moment", ["2026-12-19T14:46:00Z", "2026-12-19T14:44:00Z", "2026-12-19T14:44:30Z"], []],
    ["backwards and forwards again: still once", ["2026-12-19T14:44:50Z", "2026-12-19T14:45:10Z", "2026-12-19T14:44:50Z", "2026-12-19T14:45:10Z"], [["2026-12-19T14:45:10.000Z", 900000]]],
    ["an event that has begun gives nothing", ["2026-12-19T14:59:50Z", "2026-12-19T15:00:10Z"], []],
  ];
  for (const [name, ticks, expected] of cases) assert.deepEqual(run(ticks), expected, name);
});

test("news categories: the server's kind, else the first matching stems", () => {
  const cases = [
    [{ kind: "patch", title: "Праздник" }, "patch"],
    [{ kind: "expedition", title: "Турнир" }, "expedition"],
    [{ title: "Зимний ФЕСТИВАЛЬ", body: "контракты" }, "event"],
    [{ title: "Новый маршрут", body: "" }, "expedition"],
    [{ title: "Лира зовёт" }, "expedition"],
    [{ title: "Поправки баланса" }, "patch"],
    [{ kind: "other", title: "Эхо" }, "event"],
  ];
  for (const [entry, expected] of cases) assert.equal(Banner.classify(entry), expected, JSON.stringify(entry));
});

test("community: plurals, answers, deadline and the two fixed pages", async (t) => {
  const page = loadPage({ query: "?preview=1" });
  t.after(() => page.close());
  const C = page.window.OrvaneCommunity;
  const plurals = [[0, "игроков"], [1, "игрок"], [3, "игрока"], [11, "игроков"], [12, "игроков"], [21, "игрок"], [22, "игрока"], [112, "игроков"], [1001, "игрок"]];
  for (const [n, word] of plurals) assert.equal(C.plural(n), word, String(n));

  const at = Math.floor(utc("2026-12-14T17:05:00Z") / 1000);
  const ok = (data) => ({ ok: true, status: 200, data });
  const cases = [
    ["nothing", null, "Число игроков сейчас недоступно", "Сервер не ответил. Это не значит, что игроков нет."],
    ["rate limited", { ok: false, status: 429, error: "rate_limited" }, "Число игроков сейчас недоступно", "Слишком много запросов, попробуй через минуту."],
    ["zero online", ok({ state: "ok", online: 0, checked_at: at }), "В игре: 0 игроков", "Проверено в 20:05 МСК."],
    ["21 online", ok({ state: "ok", online: 21, checked_at: at }), "В игре: 21 игрок", "Проверено в 20:05 МСК."],
    ["no check time", ok({ state: "ok", online: 12 }), "Число игроков сейчас недоступно", "Ответ сервера не распознан."],
    ["too many", ok({ state: "ok", online: 10000000, checked_at: at }), "Число игроков сейчас недоступно", "Ответ сервера не распознан."],
    ["offline", ok({ state: "offline", online: null, checked_at: at }), "Мир сейчас не в сети", "Число игроков недоступно. Проверено в 20:05 МСК."],
    ["offline, time unknown", ok({ state: "offline", online: null }), "Мир сейчас не в сети", "Число игроков недоступно."],
    ["a list", ok([1]), "Число игроков сейчас недоступно", "Сервер не ответил. Это не значит, что игроков нет."],
  ];
  for (const [name, reply, title, note] of cases) {
    const view = C.describe(reply);
    assert.deepEqual([view.title, view.note], [title, note], name);
  }

  t.mock.timers.enable({ apis: ["setTimeout"] });
  const late = C.bounded(new Promise(() => {}), C.TIMEOUT_MS);
  let settled = "pending";
  late.then((v) => { settled = v; });
  t.mock.timers.tick(C.TIMEOUT_MS - 1);
  await Promise.resolve();
  assert.equal(settled, "pending");
  t.mock.timers.tick(1);
  await late;
  assert.equal(settled, null);
  assert.equal(await C.bounded(Promise.reject(new Error("x")), C.TIMEOUT_MS), null);
  assert.equal(await C.bounded(Promise.resolve(7), C.TIMEOUT_MS), 7);

  assert.equal(C.fixedUrl("rank", "https://orvane-kell.invalid/api/v1"), "https://orvane-kell.invalid/rank.html");
  assert.equal(C.fixedUrl("discord", "http://127.0.0.1:8787/api/v1"), "http://127.0.0.1:8787/discord.html");
  assert.equal(C.fixedUrl("support", "https://orvane-kell.invalid/api/v1"), null);
  const said = [];
  C.openFixed("rank", { bridge: null, open: () => { throw new Error("blocked"); }, apiBase: "https://orvane-kell.invalid/api/v1" }, (m) => said.push(m));
  C.openFixed("toString", { bridge: null, open: () => null, apiBase: "https://orvane-kell.invalid/api/v1" }, (m) => said.push(m));
  assert.deepEqual(said, ["Не удалось открыть браузер. Открой адрес вручную: https://orvane-kell.invalid/rank.html", "Не удалось открыть браузер. Адрес недоступен."]);
});

test("community card: the world word, one ask per 30 s, Escape returns to the button", async (t) => {
  const l = await signedIn(t);
  l.api.population = { state: "ok", online: 3 };
  l.$("world-btn").click();
  assert.equal(l.$("world-btn").getAttribute("aria-expanded"), "true");
  await l.until(() => /В игре: 3 игрока/.test(l.text("world-box")), "the count");
  const asked = () => l.api.log.filter((r) => r.path === "/population").length;
  l.$("world-btn").click();
  l.$("world-btn").click();
  assert.equal(asked(), 1, "a second opening within 30 s does not ask again");
  l.$("world-box").dispatchEvent(new l.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  assert.equal(l.$("world-box").hidden, true);
  assert.equal(l.document.activeElement, l.$("world-btn"));
  assert.equal(l.text("world-state"), "в сети");
});

// "Число игроков сейчас недоступно" is no lasting answer: while the card is
// open it is asked again when the 30 s between asks have passed, so the count
// comes back with the site (after a sign-in as another player too); a count
// is kept, and a closed card asks nothing.
test("community card: an answer without a count is asked again while the card is open", async (t) => {
  const T0 = utc("2026-12-14T12:00:00Z");
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: T0 });
  let reply = null; // the site is down
  let asked = 0;
  const page = loadPage({
    clock: "node",
    bridge: true,
    scripts: (src) => ["views/common.js", "lib/events.js", "views/community.js"].includes(src),
    beforeScripts: (win) => {
      win.OrvaneLauncher = { population: () => { asked++; return reply; } };
    },
  });
  t.after(() => page.close());
  const $ = (id) => page.document.getElementById(id);
  const settle = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };
  const title = () => $("world-box").querySelector("strong") && $("world-box").querySelector("strong").textContent;
  const toggle = async () => { $("world-btn").click(); await settle(); };
  const pass = async (ms) => { t.mock.timers.tick(ms); await settle(); };
  const up = (online) => ({ ok: true, status: 200, data: { state: "ok", online, checked_at: Math.floor(Date.now() / 1000) } });

  await toggle();
  assert.deepEqual([title(), asked], ["Число игроков сейчас недоступно", 1]);
  reply = up(12); // the site is back
  await pass(29_999);
  assert.deepEqual([title(), asked], ["Число игроков сейчас недоступно", 1], "not before the gap");
  await pass(1);
  assert.deepEqual([title(), asked], ["В игре: 12 игроков", 2], "asked again when the gap ends");
  await pass(120_000);
  assert.equal(asked, 2, "a count is not asked again while the card stays open");

  // Closed within the gap after a failed ask, opened again: the old answer
  // shows until the gap ends, then the new one.
  await toggle();
  await pass(30_000);
  reply = { ok: false, status: 503 };
  await toggle();
  assert.deepEqual([title(), asked], ["Число игроков сейчас недоступно", 3]);
  await toggle();
  reply = up(21); // signed in as another player, the site back
  await pass(10_000);
  await toggle();
  assert.deepEqual([title(), asked], ["Число игроков сейчас недоступно", 3], "within the gap");
  await pass(20_000);
  assert.deepEqual([title(), asked], ["В игре: 21 игрок", 4]);

  // A closed card asks nothing.
  await toggle();
  await pass(30_000);
  reply = null;
  await toggle();
  await toggle();
  await pass(300_000);
  assert.equal(asked, 5);
  assert.deepEqual(page.errors, []);
});

test("portrait arc: 2 % at level 1, the level's share up to 80, full beyond", () => {
  const page = loadPage({ query: "?preview=1" });
  const { arcShare } = page.window.OrvaneCharacters;
  const cases = [[1, 0.02], [0, 0.02], [40, 0.5], [79, 79 / 80], [80, 1], [85, 1], ["x", 0.02]];
  for (const [level, share] of cases) assert.equal(arcShare(level), share, String(level));
  page.close();
});

test("characters tab: cards, selection and the dossier from the controller's state", async (t) => {
  const l = await signedIn(t);
  await l.until(() => l.$("char-cards").children.length === 2 && /Что дальше/.test(l.text("dossier-body")), "cards and dossier");
  const cards = [...l.document.querySelectorAll(".char-card")];
  assert.deepEqual(cards.map((c) => c.getAttribute("aria-label")), ["Выбрать персонажа Страж", "Выбрать персонажа Искра"]);
  assert.equal(cards[0].getAttribute("aria-pressed"), "true");
  assert.equal(l.text("dossier-h"), "Приключения: Страж");
  assert.match(l.text("dossier-body"), /Стартовая цепочка · пройдена/);
  assert.match(l.text("dossier-body"), /Контракты дня · 2\/8/);
  assert.match(l.text("dossier-body"), /Что дальше: Добери два контракта у старосты\./);
  assert.equal(l.document.querySelector("#dossier .bar-fill").dataset.pct, "100");
  // A level-24 portrait covers 24/80 of its ring.
  const arc = cards[0].querySelector(".portrait-arc").getAttribute("stroke-dasharray").split(" ").map(Number);
  assert.ok(Math.abs(arc[0] / arc[1] - 24 / 80) < 0.001);

  cards[1].focus();
  cards[1].click();
  await l.until(() => l.text("dossier-h") === "Приключения: Искра", "the second character");
  assert.equal(l.document.activeElement.getAttribute("aria-label"), "Выбрать персонажа Искра", "the focus stays on the pressed card");
  assert.equal(l.launcher().state().selected, 1);
  assert.equal(l.text("chars-hint"), "Выбери персонажа и нажми «Играть».");
});

test("journal: rank, meter, nearest goal, earned first; the offer closes for the page's life", async (t) => {
  const l = await signedIn(t);
  await l.until(() => /Ранг:/.test(l.text("journal-body")), "the journal");
  const body = l.text("journal-body");
  assert.match(body, /Ранг: Полевой рекрут · далее «Разведчик» с 7 записей/);
  assert.match(body, /Собрано записей · 1\/2/);
  assert.match(body, /Ближайшее: Два пути — Выбор дороги\./, "only a milestone is left, so it is the goal");
  const entries = [...l.document.querySelectorAll(".journal-entry")].map((e) => e.getAttribute("aria-label"));
  assert.deepEqual(entries, ["Первый контакт: Открыта · персонажей: 2", "Два пути: Не открыта"]);
  const dismiss = l.document.querySelector(".journal-offer button");
  assert.equal(dismiss.textContent, "Понятно");
  dismiss.click();
  assert.equal(l.document.querySelector(".journal-offer"), null);
  await l.until(() => l.api.accounts.get("hero").offerDismissed === true, "the dismissal sent");
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:journal", { detail: null }));
  assert.equal(l.document.querySelector(".journal-offer"), null, "stays closed after a redraw");
});

test("season card and pass block", () => {
  const page = loadPage({ query: "?preview=1" });
  const S = page.window.OrvaneSeason;
  const season = { enabled: true, start_utc: "2026-12-01T06:00:00Z", end_utc: "2027-02-26T06:00:00Z", phases: [{ name: "Первые шаги", status: "closed" }, { name: "Перевал", status: "closed" }] };
  const during = S.card(season, utc("2026-12-14T12:00:00Z"));
  assert.equal(during.now, "Сейчас: фаза «Первые шаги»");
  assert.equal(during.open, "Открыто: пока ничего");
  assert.match(during.until, /^Сезон идёт до 26 февраля\. /);
  const before = S.card(season, utc("2026-11-20T00:00:00Z"));
  assert.equal(before.now, "Начало сезона — 1 декабря, первая фаза «Первые шаги»");
  assert.equal(S.card(season, utc("2027-02-26T06:00:01Z")), null);
  assert.equal(S.card({ ...season, end_utc: "soon" }, utc("2026-12-14T12:00:00Z")), null);
  assert.equal(S.card({ ...season, enabled: "true" }, utc("2026-12-14T12:00:00Z")), null);

  const tier = (points) => ({ tier: 1, points, reached: true, free: { name: { ru: "Значок" }, state: "granted" }, paid: { name: { ru: "Плащ" }, state: "bogus" } });
  const pass = S.passCard({ enabled: true, points: 40, max_points: 400, tiers: [tier(21), tier(12)], pass: { on_sale: true, price_kopecks: 49950 } }, "ru");
  assert.equal(pass.tiers[0], "✓ Ступень 1 · 21 очко: Значок — придёт почтой при входе / с пропуском: Плащ — впереди");
  assert.match(pass.tiers[1], /· 12 очков:/);
  assert.match(pass.pass, /^Платная дорожка — 500 ₽, разово/);
  assert.equal(pass.store, true);
  assert.equal(S.passCard({ enabled: true, tiers: [] }, "ru"), null);
  page.close();
});

test("rank card: enabled by the status, week labels, and the save rules", () => {
  const page = loadPage({ query: "?preview=1" });
  const R = page.window.OrvaneRank;
  assert.equal(R.enabled({ source: "api", data: { expeditionRank: true } }), true);
  assert.equal(R.enabled({ source: "mock", data: { expeditionRank: true } }), false);
  assert.equal(R.enabled({ source: "api", data: { expeditionRank: false } }), false);
  // Thursday 06:00 UTC is 09:00 in Moscow.
  const week = { start: utc("2026-12-10T06:00:00Z") / 1000, end: utc("2026-12-17T06:00:00Z") / 1000 };
  assert.equal(R.weekLabel(week), "10 дек – 17 дек");
  assert.equal(R.weekLabel({ start: week.start }), "");

  const mine = (preference, characters = ["Страж"]) => ({ ok: true, data: { me: { place: 4, points: 9 }, week: { provisional: true }, preference, characters } });
  const controls = (model) => {
    const body = page.document.createElement("div");
    const saved = [];
    R.render(body, { pub: null, saving: false, saveError: null, ...model }, { save: (...a) => saved.push(a), week: () => {} });
    return { body, saved, box: body.querySelector("#rank-visible"), alias: body.querySelector("#rank-alias"), save: body.querySelector("button") };
  };
  const cases = [
    ["eligible, shown", { visible: true, alias: "Страж", eligible: true, published: true }, { box: false, alias: false, save: false }],
    ["not eligible, shown: may switch off", { visible: true, alias: "Страж", eligible: false, published: true }, { box: false, alias: true, save: true }],
    ["not eligible, hidden: cannot tick", { visible: false, alias: "", eligible: false, published: false }, { box: true, alias: true, save: false }],
  ];
  for (const [name, preference, disabled] of cases) {
    const c = controls({ mine: mine(preference) });
    assert.deepEqual({ box: c.box.disabled, alias: c.alias.disabled, save: c.save.disabled }, disabled, name);
  }
  const off = controls({ mine: mine({ visible: true, alias: "Страж", eligible: false, published: true }) });
  off.box.checked = false;
  off.box.dispatchEvent(new page.window.Event("change"));
  assert.equal(off.save.disabled, false);
  off.save.click();
  assert.deepEqual(off.saved, [[false, null]]);
  assert.match(off.body.textContent, /Твоё место: 4 \(предварительно\) · контрактов: 9/);
  const none = controls({ mine: mine({ visible: true, alias: "", eligible: true, published: false }, []) });
  assert.equal(none.save.disabled, true, "ticked without a permitted alias");
  assert.match(none.body.textContent, /Нет персонажей: включить показ нельзя, выключить — можно\./);
  page.close();
});

test("rank card: one load a minute, a chosen week reloads both parts at once", async (t) => {
  const l = await signedIn(t, {
    setup: (site) => {
      site.state.status.body = { ...site.state.status.body, expedition_rank: true };
      site.state.api.fault("GET /expedition-rank", { status: 200, body: {
        weeks: [{ start: 1765346400, end: 1765951200, status: "closed" }, { start: 1765951200, end: 1766556000, status: "open" }],
        week: { start: 1765951200, end: 1766556000, status: "open", provisional: true }, state: "ok", entries: [{ place: 1, alias: "Северянин", points: 12 }],
      } });
    },
  });
  const loads = () => l.api.log.filter((r) => r.path === "/expedition-rank").length;
  await l.until(() => !l.$("rank-card").hidden && l.$("rank-week"), "the card with its week selector");
  const first = loads();
  l.launcher().showTab("chars");
  l.launcher().showTab("home");
  l.launcher().showTab("chars");
  await new Promise((r) => setImmediate(r));
  assert.equal(loads(), first, "tab switches within the minute load nothing");
  const select = l.$("rank-week");
  select.value = "1765951200";
  select.dispatchEvent(new l.window.Event("change"));
  await l.until(() => loads() === first + 1 && l.api.log.filter((r) => r.path === "/me/expedition-rank").length >= 2, "a forced reload");
  assert.ok(l.api.log.some((r) => r.path === "/expedition-rank" && /week_end=1765951200/.test(r.query || "")));
});

test("news tab: chips, the featured card, the article and back to the opener", async (t) => {
  const l = await signedIn(t);
  await l.until(() => l.$("news-list").children.length === 3, "three cards");
  l.launcher().showTab("news");
  const cards = [...l.document.querySelectorAll(".news-card")];
  assert.ok(cards[0].classList.contains("featured"));
  assert.equal(cards[0].querySelector(".news-meta").textContent, "Обновление · 10.12.2026");
  assert.equal(l.text("news-src"), "");
  l.document.querySelector('#news-chips [data-category="event"]').click();
  assert.deepEqual([...l.document.querySelectorAll(".news-title")].map((n) => n.textContent), ["Эхо келла стало громче"]);
  assert.equal(l.document.querySelector('#news-chips [data-category="event"]').getAttribute("aria-pressed"), "true");
  l.document.querySelector('#news-chips [data-category="all"]').click();
  const opener = l.document.querySelectorAll(".news-read")[1];
  opener.click();
  assert.equal(l.$("news-article").hidden, false);
  assert.equal(l.$("news-list").hidden, true);
  assert.equal(l.document.activeElement, l.$("news-article-title"));
  assert.equal(l.text("news-article-meta"), "05.12.2026 · Событие");
  l.$("news-article").dispatchEvent(new l.window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  assert.equal(l.$("news-article").hidden, true);
  assert.equal(l.document.activeElement, opener);
  // The home carousel opens the same article view.
  l.document.querySelector(".portal-story").click();
  assert.equal(l.text("news-article-title"), "Зимний патч 0.9");
});

test("news tab: notes for offline and demo news, the empty hint, service-only bodies", () => {
  const page = loadPage({ query: "?preview=1" });
  const send = (detail) => page.document.dispatchEvent(new page.window.CustomEvent("orvane:news", { detail }));
  const $ = (id) => page.document.getElementById(id);
  send({ source: "offline", data: [] });
  assert.equal($("news-src").textContent, "· Нет связи с сервером");
  assert.equal($("news-hint").textContent, "Здесь пока пусто — загляни позже.");
  send({ source: "mock", data: [{ date: "12 декабря", title: "Без тела", body: "" }, { date: "2026-12-01", title: "Служебное", body: "None: internal" }] });
  assert.equal($("news-src").textContent, "· Демо: нет связи с сервером");
  assert.equal(page.document.querySelector(".news-body").textContent, "Подробности — в статье.");
  assert.match(page.document.querySelector(".news-meta").textContent, /12 декабря$/);
  page.document.querySelectorAll(".news-read")[1].click();
  assert.equal($("news-article-body").textContent, "Изменение служебное: на игру не влияет.");
  page.close();
});

test("what's new: once per login, only from the server, marked seen with the entries sent", async (t) => {
  const l = await signedIn(t);
  await l.until(() => !l.$("whats-new").hidden, "the panel");
  const asked = l.fake.callsOf("news_unseen");
  assert.equal(asked.length, 1);
  assert.deepEqual(asked[0].args.entries.map((e) => e.title), ["Зимний патч 0.9", "Эхо келла стало громче", "Экспедиция на север"]);
  assert.deepEqual(Object.keys(asked[0].args.entries[0]).sort(), ["date", "title"]);
  assert.equal(l.$("whats-new-list").children.length, 3);
  assert.match(l.text("whats-new-list"), /Новые контракты и поправки баланса\./);

  // Another news answer in the same login asks nothing more.
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:news", { detail: { source: "api", data: [{ date: "2026-12-11", title: "Ещё", body: "" }] } }));
  assert.equal(l.fake.callsOf("news_unseen").length, 1);

  l.$("whats-new-ok").click();
  assert.equal(l.$("whats-new").hidden, true);
  await l.until(() => l.fake.callsOf("news_mark_seen").length === 1, "the mark");
  assert.deepEqual(l.fake.callsOf("news_mark_seen")[0].args.entries, asked[0].args.entries);

  // A logout and a new login run the step again.
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:session", { detail: null }));
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:session", { detail: "Hero" }));
  await l.until(() => l.fake.callsOf("news_unseen").length === 2, "asked again after a new login");
});

test("what's new: nothing for news that did not come from the server, nor outside the shell", async (t) => {
  const l = await signedIn(t, { native: { news_unseen: { reject: "x" } } });
  await l.until(() => l.fake.callsOf("news_unseen").length === 1, "asked once");
  assert.equal(l.$("whats-new").hidden, true, "a failed news_unseen shows nothing");
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:session", { detail: null }));
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:news", { detail: { source: "offline", data: [] } }));
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:session", { detail: "Hero" }));
  await new Promise((r) => setImmediate(r));
  assert.equal(l.fake.callsOf("news_unseen").length, 1);

  const plain = await startLauncher(t, { bridge: false });
  plain.document.dispatchEvent(new plain.window.CustomEvent("orvane:session", { detail: "Hero" }));
  plain.document.dispatchEvent(new plain.window.CustomEvent("orvane:news", { detail: { source: "api", data: [{ date: "2026-12-11", title: "x" }] } }));
  assert.equal(plain.$("whats-new").hidden, true);
});

// Every server-provided text of these views, set to markup that would run
// script if it were parsed: each must show as its own characters.
const HOSTILE = '<img src=x onerror="window.__ran=1">';
test("server texts are inserted as text in every view", async (t) => {
  const h = (suffix) => HOSTILE + suffix;
  const l = await signedIn(t, {
    setup: (site) => {
      const api = site.state.api;
      site.state.status.body = { ...site.state.status.body, expedition_rank: true };
      api.accounts.get("hero").characters = [{ name: h("name"), class: 1, level: 20, guid: 1, realm_id: 1 }];
      const when = new Date(Date.now() + 2 * 86400000).toISOString().replace(/\.\d+Z$/, "Z");
      const body = (b) => ({ status: 200, body: b });
      api.fault("GET /news", body({ news: [{ date: "2026-12-10", title: h("news-title"), body: h("news-body"), kind: "patch" }] }));
      api.fault("GET /calendar", body({ timezone: "Europe/Moscow", events: [{ id: "x-event", title: h("event"), starts_at: when }] }));
      api.fault("GET /me/characters/" + encodeURIComponent(h("name")) + "/expedition", body({
        next_goal: { schema: 1, text: h("goal") }, starter: { completed: 1, total: 8, done: false }, daily: { done: 0, total: 8 }, weekly: { done: 0, total: 4 },
      }));
      api.fault("GET /me/journal", body({
        earned: 1, total: 1, rank: { title: h("rank"), next: null },
        entries: [{ id: "e", kind: h("kind"), title: h("entry"), text: h("entry-text"), earned: true, characters: 1 }],
        first_offer: { card_ru: { title: h("offer"), lines: [h("line")], note: h("note"), dismiss: h("dismiss") } },
      }));
      api.fault("GET /season/status", body({ enabled: true, start_utc: "2026-01-01T00:00:00Z", end_utc: "2099-01-01T00:00:00Z", phases: [{ name: h("phase"), status: "open" }] }));
      api.fault("GET /me/season/pass", body({ enabled: true, points: 1, max_points: 2, tiers: [{ tier: 1, points: 1, reached: true, free: { name: { ru: h("free") }, state: "granted" }, paid: { name: { ru: h("paid") } } }], pass: {} }));
      api.fault("GET /expedition-rank", body({ week: {}, state: "ok", entries: [{ place: 1, alias: h("alias"), points: 1 }] }));
      api.fault("GET /me/expedition-rank", body({ me: null, preference: { visible: true, alias: h("name"), eligible: true, published: true }, characters: [h("name")] }));
      api.fault("GET /launch/race", body({ enabled: true, records: [{ position: 1, character: h("racer"), realm: h("realm-a"), reached_at: 1765900000 }, { position: 2, character: "b", realm: "B", reached_at: 1765900000 }] }));
      api.fault("GET /launch/news", body({ enabled: true, records: [{ boss_id: 7, character: h("victor"), guild: h("guild"), reached_at: 1765900000 }] }));
    },
  });
  await l.until(() => !l.$("whats-new").hidden && l.$("events-upcoming").children.length && !l.$("rank-card").hidden
    && l.document.querySelector(".rank-list") && !l.$("season-pass").hidden && !l.$("launch-news").hidden && /Что дальше/.test(l.text("dossier-body")), "every view drawn");
  const places = [
    ["news card", () => l.text("news-list"), ["news-title", "news-body"]],
    ["what's new", () => l.text("whats-new-list"), ["news-title", "news-body"]],
    ["events", () => l.text("events-upcoming"), ["event"]],
    ["character card", () => l.text("char-cards"), ["name"]],
    ["dossier", () => l.text("dossier"), ["name", "goal"]],
    ["journal", () => l.text("journal-body"), ["rank", "kind", "entry", "entry-text", "offer", "line", "note", "dismiss"]],
    ["season", () => l.text("season-card"), ["phase", "free", "paid"]],
    ["rank", () => l.text("rank-card"), ["alias", "name"]],
    ["launch records", () => l.text("launch-race") + l.text("launch-news"), ["racer", "realm-a", "victor", "guild"]],
  ];
  for (const [view, text, suffixes] of places) {
    for (const suffix of suffixes) assert.ok(text().includes(h(suffix)), `${view}: ${suffix} shown as characters`);
  }
  l.launcher().showTab("news");
  l.document.querySelector(".news-read").click();
  assert.equal(l.text("news-article-title"), h("news-title"));
  assert.equal(l.document.querySelectorAll("img[src='x']").length, 0, "no element was made from a server text");
  assert.equal(l.window.__ran, undefined);
});
