// The game server's REST API under /api/v1 (all of it but /status, which has
// its own module), with in-memory accounts, sessions, form challenges with
// proof of work and characters. The store (routes/store.js), the account
// e-mail and password recovery (routes/account.js) and support tickets
// (routes/support.js) use this module's accounts, sessions, challenges,
// faults and log through api.route.
//
// Tests reach the state through site.state.api:
//   powBits, minSeconds, formMaxAgeMs   challenge settings (pow_bits at most 12)
//   now()                               the site's clock (ms); tests may replace it
//   accounts, sessions, challenges      Maps
//   fault(route, plan)                  script the next answers of one route,
//                                       route = "METHOD /path" (path below /api/v1):
//     { status, body }   answer this instead
//     { raw }            a body that is not JSON (with `status`, default 200)
//     { delayMs }        answer normally, that much later (e.g. 16000: past the deadline)
//     { hang: true }     never answer
//     { times: n }       only for the next n requests (default: until cleared)
//   clearFaults()
//   log                                 [{ method, path, query, auth, body }] of every API request
//   addAccount(username, password, extra)  and  tokenFor(username) for a ready session
//   route(method, path, handler, { auth })  adds an API route with the log, faults and session check
"use strict";
const crypto = require("node:crypto");

const BASE = "/api/v1";
const MAX_POW_BITS = 12;
const TOKEN_PATTERN = /^[A-Za-z0-9_-]{16,128}$/;
const ACCOUNT_NAME = /^[A-Za-z0-9]{3,17}$/;
const PASSWORD = /^[!-~]{6,16}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const LOCK_AFTER_FAILURES = 5;

// Events across the next three weeks, dated from the site's clock so that
// they always lie ahead: [id, title, days ahead, UTC hour].
const CALENDAR_EVENTS = [
  ["kell-festival", "Праздник келла", 1, 15],
  ["academy-night", "Вечер академии", 4, 16],
  ["echo-hunt", "Охота на Эхо", 9, 17],
  ["winter-tourney", "Зимний турнир", 18, 15],
];

function calendarEvents(now) {
  const midnight = Math.floor(now / 86400000) * 86400000;
  return CALENDAR_EVENTS.map(([id, title, days, hour]) => ({
    id, title, starts_at: new Date(midnight + days * 86400000 + hour * 3600000).toISOString().replace(".000Z", "Z"),
  }));
}

const NEWS = [
  { date: "2026-12-10", title: "Зимний патч 0.9", body: "Новые контракты и поправки баланса.", kind: "patch" },
  { date: "2026-12-05", title: "Эхо келла стало громче", player_impact: "Эхо приходит чаще.", kind: "event" },
  { date: "2026-11-28", title: "Экспедиция на север", body: "Открыт новый маршрут.", kind: "expedition" },
];


function starterCharacters() {
  return [
    { name: "Страж", class: 1, level: 24, guid: 101, realm_id: 1 },
    { name: "Искра", class: 8, level: 17, guid: 102, realm_id: 1 },
  ];
}

function expedition(index) {
  return {
    next_goal: index === 0 ? { schema: 1, text: "Добери два контракта у старосты." } : null,
    starter: { completed: 8, total: 8, done: true, stage: null, current_in_log: false },
    daily: { done: 2 + index, total: 8, copper: 10 },
    weekly: { done: 1, total: 4, copper: 25, cap: 100 },
  };
}

function leadingZeroBits(text) {
  const digest = crypto.createHash("sha256").update(text, "latin1").digest();
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) { bits += 8; continue; }
    return bits + Math.clz32(byte) - 24;
  }
  return bits;
}

function install(site) {
  const api = {
    powBits: 8,
    minSeconds: 0,
    formMaxAgeMs: 10 * 60 * 1000,
    emailEnabled: false,
    registrationOpen: true,
    now: () => Date.now(),
    accounts: new Map(),
    sessions: new Map(),
    challenges: new Map(),
    orders: new Map(),
    faults: new Map(),
    calendarExtra: [],  // more calendar events, as the API lists them ({ id, title, starts_at })
    log: [],
    population: { state: "ok", online: 12 },
    fault(route, plan) { api.faults.set(route, { ...plan }); return api; },
    clearFaults() { api.faults.clear(); return api; },
    addAccount(username, password, extra = {}) {
      const account = {
        username, password, email: null, failures: 0, characters: starterCharacters(),
        wallet: { paid: 500, bonus: 20, signs: 40 }, purchases: [], offerDismissed: false, ...extra,
      };
      api.accounts.set(username.toLowerCase(), account);
      return account;
    },
    tokenFor(username) {
      const token = crypto.randomBytes(24).toString("base64url");
      api.sessions.set(token, { username: username.toLowerCase() });
      return token;
    },
  };
  site.state.api = api;

  const json = (res, status, body) => site.sendJson(res, status, body);

  async function readJson(req) {
    const raw = (await site.readBody(req)).toString("utf8");
    if (!raw) return {};
    try { return JSON.parse(raw); } catch { return null; }
  }

  function sessionOf(req) {
    const header = req.headers.authorization || "";
    const m = /^Bearer ([A-Za-z0-9_-]+)$/.exec(header);
    const session = m && api.sessions.get(m[1]);
    return session ? { token: m[1], account: api.accounts.get(session.username) } : null;
  }

  // Applies a scripted fault; answers true when the fault has answered.
  async function applyFault(route, res) {
    const plan = api.faults.get(route);
    if (!plan) return false;
    if (plan.times !== undefined && --plan.times <= 0) api.faults.delete(route);
    if (plan.hang) return new Promise(() => {});
    if (plan.delayMs) await new Promise((resolve) => setTimeout(resolve, plan.delayMs));
    if (plan.raw !== undefined) {
      res.writeHead(plan.status || 200, { "content-type": "text/plain" });
      res.end(plan.raw);
      return true;
    }
    if (plan.status !== undefined) {
      if (plan.body === undefined) { res.writeHead(plan.status); res.end(); } else json(res, plan.status, plan.body);
      return true;
    }
    return false;
  }

  // One API route: logs the request, applies faults, parses a JSON body and
  // checks the session when `auth` is "required".
  function route(method, path, handler, { auth = "none" } = {}) {
    const pattern = typeof path === "string" ? BASE + path : new RegExp("^" + BASE.replace(/\//g, "\\/") + path.source.slice(1));
    const key = method + " " + (typeof path === "string" ? path : path.source);
    site.route(method, pattern, async (req, res, url) => {
      const body = method === "POST" ? await readJson(req) : undefined;
      api.log.push({ method, path: url.pathname.slice(BASE.length), query: url.search, auth: req.headers.authorization || null, body });
      const routeKey = typeof path === "string" ? key : method + " " + url.pathname.slice(BASE.length);
      if (await applyFault(routeKey, res)) return;
      if (body === null) return json(res, 400, { error: "invalid_request" });
      const session = sessionOf(req);
      if (auth === "required" && !session) return json(res, 401, { error: "unauthorized" });
      await handler({ req, res, url, body, session, account: session && session.account });
    });
  }

  api.route = route;
  api.json = json;

  // ---- public reads ----
  route("GET", "/calendar", ({ res }) => {
    const now = api.now();
    const day = 24 * 3600 * 1000;
    const daily = Math.ceil((now - 6 * 3600 * 1000) / day) * day + 6 * 3600 * 1000;
    let weekly = daily;
    while (new Date(weekly).getUTCDay() !== 4) weekly += day;
    const hour = Math.floor(now / 3600000) * 3600000;
    const active = now < hour + 15 * 60000;
    json(res, 200, {
      daily_reset: new Date(daily).toISOString(),
      weekly_reset: new Date(weekly).toISOString(),
      kell_echo: { active, start: new Date(active ? hour : hour + 3600000).toISOString(), end: new Date(active ? hour + 15 * 60000 : hour + 3600000 + 15 * 60000).toISOString() },
      timezone: "Europe/Moscow",
      events: [...calendarEvents(now), ...api.calendarExtra],
    });
  });
  route("GET", "/news", ({ res }) => json(res, 200, { news: NEWS }));
  route("GET", "/launch/race", ({ res }) => json(res, 200, { enabled: true, records: [{ position: 1, boss_id: null, character: "Страж", realm: "Orvane Kell", reached_at: 1765900000 }] }));
  route("GET", "/launch/news", ({ res }) => json(res, 200, { enabled: true, records: [] }));
  route("GET", "/season/status", ({ res }) => json(res, 200, {
    enabled: true, start_utc: "2026-12-01T06:00:00Z", end_utc: "2027-02-26T06:00:00Z",
    phases: [{ name: "Первые шаги", status: "active" }, { name: "Зимний перевал", status: "upcoming" }],
  }));
  route("GET", "/population", ({ res }) => json(res, 200, {
    state: api.population.state, online: api.population.online, checked_at: Math.floor(api.now() / 1000),
  }));
  route("GET", "/expedition-rank", ({ res, url }) => json(res, 200, {
    weeks: [], week: { start: 0, end: Number(url.searchParams.get("week_end")) || 0, status: "open", provisional: true, incomplete: false },
    state: "ok", entries: [{ place: 1, alias: "Северянин", points: 120 }],
  }));

  // ---- session ----
  route("POST", "/auth/session", ({ res, body }) => {
    const username = typeof body.username === "string" ? body.username : "";
    const password = typeof body.password === "string" ? body.password : "";
    if (!username || !password) return json(res, 400, { error: "invalid_request" });
    const account = api.accounts.get(username.toLowerCase());
    if (account && account.failures >= LOCK_AFTER_FAILURES) return json(res, 423, { error: "temporarily_locked" });
    if (!account || account.password !== password) {
      if (account) account.failures++;
      return json(res, 401, { error: "invalid_credentials" });
    }
    account.failures = 0;
    json(res, 200, { token: api.tokenFor(account.username), expires_in: body.remember === true ? 30 * 86400 : 86400 });
  });
  route("GET", "/auth/session", ({ res, account }) => json(res, 200, { authenticated: true, username: account.username }), { auth: "required" });
  route("DELETE", "/auth/session", ({ res, session }) => {
    if (session) api.sessions.delete(session.token);
    res.writeHead(204);
    res.end();
  });

  // ---- challenged forms ----
  function issueChallenge(kind) {
    const token = crypto.randomBytes(18).toString("base64url");
    api.challenges.set(token, { kind, issuedAt: api.now(), used: false });
    return { form_token: token, pow_bits: Math.min(api.powBits, MAX_POW_BITS), min_seconds: api.minSeconds };
  }

  // The form token's checks, in the server's order; answers an error code or null.
  function checkForm(kind, body) {
    const challenge = typeof body.form_token === "string" && api.challenges.get(body.form_token);
    if (!challenge || challenge.kind !== kind || challenge.used) return "form_invalid";
    const age = api.now() - challenge.issuedAt;
    if (age > api.formMaxAgeMs) return "form_expired";
    if (age < api.minSeconds * 1000) return "form_too_fast";
    challenge.used = true;
    const nonce = body.pow_nonce;
    if (typeof nonce !== "string" || !/^\d{1,9}$/.test(nonce) ||
        leadingZeroBits(body.form_token + ":" + nonce) < Math.min(api.powBits, MAX_POW_BITS)) return "pow_invalid";
    return null;
  }

  api.issueChallenge = issueChallenge;
  api.checkForm = checkForm;

  route("GET", "/register/challenge", ({ res }) => json(res, 200, { ...issueChallenge("register"), email_enabled: api.emailEnabled }));
  route("POST", "/register", ({ res, body }) => {
    if (!api.registrationOpen) return json(res, 403, { error: "registration_disabled" });
    const formError = checkForm("register", body);
    if (formError) return json(res, 400, { error: formError });
    if (typeof body.website === "string" && body.website) return json(res, 400, { error: "form_invalid" });
    const username = typeof body.username === "string" ? body.username : "";
    const password = typeof body.password === "string" ? body.password : "";
    if (!ACCOUNT_NAME.test(username) || !PASSWORD.test(password) || password.toLowerCase() === username.toLowerCase()) {
      return json(res, 400, { error: "invalid_input" });
    }
    if (body.consent !== true) return json(res, 400, { error: "consent_required" });
    if (body.email !== undefined && (typeof body.email !== "string" || !EMAIL.test(body.email))) return json(res, 400, { error: "invalid_email" });
    if (api.accounts.has(username.toLowerCase())) return json(res, 409, { error: "name_taken" });
    api.addAccount(username, password, { email: body.email || null, characters: [], attribution: body.attribution_code || null });
    json(res, 201, { ok: true });
  });
  // ---- the account's own data ----
  const required = { auth: "required" };
  route("GET", "/me/characters", ({ res, account }) => json(res, 200, { characters: account.characters }), required);
  route("GET", /^\/me\/characters\/([^/]+)\/expedition$/, ({ res, url, account }) => {
    const name = decodeURIComponent(url.pathname.split("/")[5]);
    const index = account.characters.findIndex((c) => c.name === name);
    if (index < 0) return json(res, 404, { error: "unknown_character" });
    json(res, 200, expedition(index));
  }, required);
  route("GET", "/me/journal", ({ res, account }) => json(res, 200, {
    earned: 1, total: 2,
    entries: [
      { id: "first-contact", kind: "chapter", title: "Первый контакт", text: "Встреча у маяка.", earned: true, characters: account.characters.length },
      { id: "two-paths", kind: "milestone", title: "Два пути", text: "Выбор дороги.", earned: false, characters: null },
    ],
    rank: { title: "Полевой рекрут", next: "Разведчик", next_at: 7 },
    first_offer: account.offerDismissed ? null : { card_ru: { title: "Добро пожаловать", lines: ["Первая покупка со скидкой не бывает."], note: "", dismiss: "Понятно" } },
  }), required);
  route("POST", "/me/offer/dismiss", ({ res, account }) => { account.offerDismissed = true; json(res, 200, { ok: true }); }, required);
  route("GET", "/me/expedition-rank", ({ res, account }) => json(res, 200, {
    me: null, week: { start: 0, end: 0, status: "open" },
    preference: { visible: false, alias: "", eligible: true, published: false },
    characters: account.characters.map((c) => c.name),
  }), required);
  route("POST", "/me/expedition-rank/preferences", ({ res }) => json(res, 200, { ok: true }), required);
  route("GET", "/me/season/pass", ({ res, account }) => json(res, 200, {
    enabled: true, points: 40, max_points: 400,
    tiers: [{ tier: 1, points: 50, reached: false, free: { name: { ru: "Значок", en: "Badge" }, state: "locked" }, paid: { name: { ru: "Плащ", en: "Cloak" }, state: "locked" } }],
    pass: { owned: account.passOwned === true, refunded: false, on_sale: true, price_kopecks: 29900 },
  }), required);
  return api;
}

module.exports = { install, MAX_POW_BITS, TOKEN_PATTERN, leadingZeroBits };
