"use strict";
// The game server API client: base addresses, transport deadline, replies,
// token rules, registration with its wait and proof of work.
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const { scriptedFetch } = require("./support/scripted-fetch.js");
const OrvaneApi = require("../../web/launcher-ui/lib/api.js");

const TOKEN = "tok_" + "A".repeat(28);
const flush = () => new Promise((resolve) => setImmediate(resolve));

function client(routes, options = {}) {
  const fetch = scriptedFetch(routes);
  const api = OrvaneApi.create({ fetch, ...options });
  return { api, fetch };
}

async function signedIn(routes, options) {
  const c = client({ "POST /auth/session": { status: 200, body: { token: TOKEN, expires_in: 3600 } }, ...routes }, options);
  assert.equal((await c.api.login("Hero", "secret", false)).ok, true);
  return c;
}

test("base address table", () => {
  const accepted = [
    [undefined, "http://127.0.0.1:8787/api/v1"],
    [{ port: 18787 }, "http://127.0.0.1:18787/api/v1"],
    [{ baseUrl: "http://127.0.0.1:80/api/v1" }, "http://127.0.0.1:80/api/v1"],
    [{ baseUrl: "http://127.0.0.1:65535/api/v1" }, "http://127.0.0.1:65535/api/v1"],
    [{ baseUrl: OrvaneApi.PROD_BASE }, OrvaneApi.PROD_BASE],
  ];
  for (const [options, base] of accepted) assert.equal(OrvaneApi.create(options).baseUrl, base);

  const refused = [
    "http://127.0.0.1:8787/api/v1/",
    "http://127.0.0.2:8787/api/v1",
    "http://localhost:8787/api/v1",
    "http://127.0.0.1:8/api/v1",
    "http://127.0.0.1:123456/api/v1",
    "https://127.0.0.1:8787/api/v1",
    "https://example.org/api/v1",
    OrvaneApi.PROD_BASE + "/",
    "",
  ];
  for (const baseUrl of refused) {
    assert.throws(() => OrvaneApi.create({ baseUrl }), {
      message: "Launcher API must be " + OrvaneApi.PROD_BASE + " or loopback 127.0.0.1",
    }, baseUrl);
  }
});

test("offline client answers every read from the demonstration set without a request", async () => {
  let calls = 0;
  const api = OrvaneApi.create({ offline: true, fetch: () => { calls++; throw new Error("no"); } });
  const status = await api.status();
  assert.deepEqual([status.source, status.data.realm, status.data.online], ["mock", "Orvane Kell (local)", true]);
  const news = await api.news();
  assert.equal(news.data.length, 2);
  assert.ok(news.data.every((n) => n.body && !n.body.includes("(mock)")), "preview shows demo news without the mark");
  const chars = await api.characters();
  assert.deepEqual(chars.data.map((c) => c.name), ["Тестовый Страж", "Пробная Искра"]);
  assert.deepEqual((await api.login("Hero", "pw", true)).error, "api_unavailable");
  assert.deepEqual(await api.calendar(), { source: "mock", data: {} });
  assert.equal(calls, 0);
});

test("fallback sets: demo outside the shell, honest offline under noMock", async () => {
  const demo = client({ "GET /status": "network", "GET /news": "network" });
  assert.equal((await demo.api.status()).data.realm, "Orvane Kell (local)");
  assert.ok((await demo.api.news()).data.every((n) => n.body.endsWith("(mock)")));

  const honest = client({ "GET /status": "network", "GET /news": "network" }, { noMock: true });
  const status = await honest.api.status();
  assert.equal(status.source, "offline");
  assert.deepEqual([status.data.realm, status.data.online, status.data.auth, status.data.world, status.data.checkedAt],
    ["Orvane Kell", false, "unknown", "unknown", null]);
  assert.deepEqual(await honest.api.news(), { source: "offline", data: [] });
  assert.deepEqual(await honest.api.characters(), { source: "offline", data: [] });
});

test("reply table", async (t) => {
  const cases = [
    // [answer, read source, reply]
    [{ status: 200, body: "<html>" }, "mock", { ok: true, status: 200, data: {}, error: "http_200" }],
    [{ status: 500, body: { error: "database_unavailable" } }, "mock", { ok: false, status: 500, data: { error: "database_unavailable" }, error: "database_unavailable" }],
    [{ status: 502, body: "" }, "mock", { ok: false, status: 502, data: {}, error: "http_502" }],
    [{ status: 429, body: { error: "slow_down" } }, "mock", { ok: false, status: 429, data: { error: "slow_down" }, error: "slow_down" }],
    [{ status: 200, body: { state: "ok", online: 3 } }, "api", { ok: true, status: 200, data: { state: "ok", online: 3 }, error: "http_200" }],
  ];
  for (const [answer, source, expected] of cases) {
    await t.test(answer.status + " " + JSON.stringify(answer.body), async () => {
      const { api } = client({ "GET /population": answer, "GET /calendar": answer });
      assert.deepEqual(await api.population(), expected);
      assert.equal((await api.calendar()).source, source);
    });
  }

  await t.test("429 means rate_limited for the challenged forms only", async () => {
    const limited = { status: 429, body: { error: "too_many" } };
    const { api } = client({
      "GET /register/challenge": limited, "GET /password/challenge": limited, "POST /password/reset": limited,
      "POST /auth/session": limited,
    });
    assert.equal((await api.registerChallenge()).error, "rate_limited");
    assert.equal((await api.passwordChallenge()).error, "rate_limited");
    assert.equal((await api.resetPassword("Hero", "123456", "newpass")).error, "rate_limited");
    assert.equal((await api.login("Hero", "pw", false)).error, "too_many");
  });

  await t.test("a network failure is api_unavailable", async () => {
    const { api } = client({ "GET /population": "network" });
    assert.deepEqual(await api.population(), { ok: false, error: "api_unavailable" });
  });
});

test("deadline of 15 s covers the body, and a late answer cannot set the token", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { api, fetch } = client({
    "POST /auth/session": { status: 200, body: { token: TOKEN }, after: 16000 },
    "GET /status": { status: 200, body: { auth: "online", world: "online" }, after: 14999 },
  }, { noMock: true });

  const login = api.login("Hero", "secret", true);
  await flush();
  t.mock.timers.tick(14999);
  await flush();
  t.mock.timers.tick(1);
  assert.deepEqual(await login, { ok: false, error: "api_unavailable" });
  t.mock.timers.tick(1000);
  await flush();
  assert.equal(api.hasToken(), false, "the answer after 16 s is ignored");
  assert.equal(fetch.requests[0].credentials, "omit");

  const status = api.status();
  await flush();
  t.mock.timers.tick(14999);
  assert.equal((await status).source, "api", "an answer just inside the deadline counts");
});

test("a body that never ends runs into the deadline too", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  let aborted = false;
  const api = OrvaneApi.create({
    timeoutMs: 500,
    fetch: (url, init) => {
      init.signal.addEventListener("abort", () => { aborted = true; });
      return { status: 200, text: () => new Promise(() => {}) };
    },
  });
  const population = api.population();
  await flush();
  t.mock.timers.tick(500);
  assert.deepEqual(await population, { ok: false, error: "api_unavailable" });
  assert.equal(aborted, true);
});

test("timeoutMs other than a finite positive number means 15 s", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  for (const timeoutMs of [0, -5, NaN, Infinity, "100"]) {
    const { api } = client({ "GET /population": "hang" }, { timeoutMs });
    let settled = false;
    const p = api.population().then((r) => { settled = true; return r; });
    await flush();
    t.mock.timers.tick(14999);
    await flush();
    assert.equal(settled, false, String(timeoutMs));
    t.mock.timers.tick(1);
    assert.equal((await p).error, "api_unavailable");
  }
});

test("token table", async (t) => {
  const allowed = "abcXYZ019_-";
  const of = (n) => Array.from({ length: n }, (_, i) => allowed[i % allowed.length]).join("");
  const cases = [
    [of(15), false], [of(16), true], [of(128), true], [of(129), false],
    [of(20) + ".", false], [of(20) + "\n", false], [of(20) + " ", false], [16, false], [null, false],
  ];
  for (const [value, held] of cases) {
    const { api } = client();
    api.setToken(TOKEN);
    api.setToken(value);
    assert.equal(api.hasToken(), held, JSON.stringify(value));
  }

  await t.test("a login answer whose token breaks the pattern is refused", async () => {
    for (const token of ["abc\r\nX-Evil: 1" + "a".repeat(16), "short", 1234567890123456789]) {
      const { api } = client({ "POST /auth/session": { status: 200, body: { token } } });
      api.setToken(TOKEN);
      assert.deepEqual(await api.login("Hero", "pw", false), { ok: false, error: "invalid_token" });
      assert.equal(api.hasToken(), true, "the earlier token stays");
    }
  });

  await t.test("which 401 clears the token", async () => {
    const unauthorized = { status: 401, body: { error: "unauthorized" } };
    const keeps = ["journal", "dismissOffer", "wallet", "rankMine", "seasonPass", "myEmail"];
    for (const op of keeps) {
      const { api } = await signedIn({
        "GET /me/journal": unauthorized, "POST /me/offer/dismiss": unauthorized, "GET /me/wallet": unauthorized,
        "GET /me/expedition-rank": unauthorized, "GET /me/season/pass": unauthorized, "GET /me/email": unauthorized,
      });
      await api[op]();
      assert.equal(api.hasToken(), true, op);
    }
    const chars = await signedIn({ "GET /me/characters": unauthorized });
    assert.deepEqual(await chars.api.characters(), { source: "api", needLogin: true, expired: true, data: [] });
    assert.equal(chars.api.hasToken(), false);
    const session = await signedIn({ "GET /auth/session": unauthorized });
    assert.deepEqual(await session.api.session(), { ok: false, expired: true });
    assert.equal(session.api.hasToken(), false);
  });

  await t.test("the bearer header goes out only where the table says", async () => {
    const { api, fetch } = await signedIn({});
    await api.status();
    assert.equal(fetch.last().headers.Authorization, "Bearer " + TOKEN);
    await api.population();
    assert.equal(fetch.last().headers.Authorization, undefined);
    await api.season();
    assert.equal(fetch.last().headers.Authorization, undefined);
  });

  await t.test("token-requiring operations send nothing without a token", async () => {
    const { api, fetch } = client();
    assert.deepEqual(await api.journal(), { ok: false, error: "no_session" });
    assert.deepEqual(await api.expedition("Страж"), { ok: false, error: "no_session" });
    assert.deepEqual(await api.wallet(), { ok: false, error: "unauthorized" });
    assert.deepEqual(await api.purchases(), { ok: false, error: "unauthorized", data: [] });
    assert.deepEqual(await api.supportTicket({ message: "x" }), { ok: false, error: "unauthorized" });
    assert.deepEqual(await api.seasonPass(), { enabled: false });
    assert.deepEqual(await api.session(), { ok: false, expired: true });
    assert.equal(fetch.requests.length, 0);
  });
});

// A transport whose answers for one path wait until the test releases them.
function heldFetch(heldPath, answers) {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const sent = [];
  const fetch = async (url, init) => {
    sent.push({ url, init });
    const path = new URL(url).pathname.replace(/^\/api\/v1/, "");
    if (path === heldPath) await held;
    const answer = answers[init.method + " " + path] || { status: 404, body: {} };
    return { status: answer.status, text: async () => (answer.body === undefined ? "" : JSON.stringify(answer.body)) };
  };
  return { fetch, sent, release: () => release() };
}

test("a logout while the roster is in flight makes its answer stale", async () => {
  const t = heldFetch("/me/characters", {
    "GET /me/characters": { status: 200, body: { characters: [{ name: "A", class: 1, level: 1 }] } },
    "DELETE /auth/session": { status: 204 },
  });
  const api = OrvaneApi.create({ fetch: t.fetch });
  api.setToken(TOKEN);
  const roster = api.characters();
  await flush();
  assert.deepEqual(await api.logout(), { ok: true });
  assert.equal(api.hasToken(), false, "the token is dropped before the DELETE is answered");
  t.release();
  assert.deepEqual(await roster, { source: "api", stale: true, data: [] });
  const deletes = t.sent.filter((r) => r.init.method === "DELETE");
  assert.equal(deletes[0].init.headers.Authorization, "Bearer " + TOKEN, "the DELETE carries the token being dropped");
  assert.deepEqual(await api.logout(), { ok: true });
  assert.equal(t.sent.filter((r) => r.init.method === "DELETE").length, 1, "no token: no request");
});

test("a new login while the session check is in flight makes its answer stale", async () => {
  const other = "new_" + "B".repeat(28);
  const t = heldFetch("/auth/session", {
    "GET /auth/session": { status: 401, body: { error: "unauthorized" } },
  });
  const api = OrvaneApi.create({ fetch: t.fetch });
  api.setToken(TOKEN);
  const check = api.session();
  await flush();
  api.setToken(other); // as a new login does
  t.release();
  assert.deepEqual(await check, { ok: false, stale: true });
  assert.equal(api.hasToken(), true, "the stale 401 does not clear the newer token");
});

test("characters: records and the no-token status probe", async () => {
  const { api } = await signedIn({
    "GET /me/characters": {
      status: 200, body: {
        characters: [
          { name: "Страж", class: 1, level: 12, guid: 77, realm_id: 1 },
          { name: "Тень", class: 10, level: "9", guid: 0, realm_id: 70000 },
          { name: "Искра", class: 8, level: 80, guid: 2 ** 53, realm_id: 65535 },
        ],
      },
    },
  });
  assert.deepEqual((await api.characters()).data, [
    { name: "Страж", className: "Воин", level: 12, guid: 77, realmId: 1 },
    { name: "Тень", className: "класс 10", level: 9 },
    { name: "Искра", className: "Маг", level: 80, realmId: 65535 },
  ]);

  const probe = client({ "GET /status": { status: 200, body: { auth: "online", world: "online" } } });
  assert.deepEqual(await probe.api.characters(), { source: "api", needLogin: true, data: [] });
  const down = client({ "GET /status": "network" }, { noMock: true });
  assert.deepEqual(await down.api.characters(), { source: "offline", data: [] });
  const failing = await signedIn({ "GET /me/characters": { status: 503, body: "" } }, { noMock: true });
  assert.deepEqual(await failing.api.characters(), { source: "api", error: "http_503", data: [] });
});

test("status and news normalisation", () => {
  const status = (data) => OrvaneApi.normalize("/status", data);
  assert.equal(status({ auth: "online", world: "offline" }).online, false);
  assert.equal(status({ auth: "online", world: "online" }).online, true);
  assert.equal(status({ auth: "online", world: "online", content_revision: "abc123" }).contentRevision, "abc123");
  assert.equal(status({ auth: "online", content_revision: "ABC123" }).contentRevision, null);
  assert.equal(status({ auth: "online", content_revision: "a".repeat(65) }).contentRevision, null);
  assert.equal(status({ auth: "online", support_enabled: "true" }).supportEnabled, false);
  assert.deepEqual(status({ auth: "", world: "x" }), { auth: "", world: "x" }, "no truthy auth: handed on");
  assert.deepEqual(OrvaneApi.normalize("/news", { news: [{ date: "d", title: "t", player_impact: "p", kind: "event" }, { title: "u" }] }), [
    { date: "d", title: "t", body: "p", kind: "event" },
    { date: undefined, title: "u", body: "", kind: undefined },
  ]);
});

test("rankPublic sends week_end only for a positive whole number", async () => {
  const { api, fetch } = client({ "GET /expedition-rank": { status: 200, body: {} } });
  for (const [week, search] of [[0, ""], [2.5, ""], [-7, ""], ["17", ""], [1767225600, "?week_end=1767225600"]]) {
    await api.rankPublic(week);
    assert.equal(fetch.last().search, search, String(week));
  }
});

test("proof of work", async (t) => {
  const OrvanePow = require("../../web/launcher-ui/lib/pow.js");
  await t.test("digest matches node:crypto, one byte per character", () => {
    for (const s of ["", "abc", "x".repeat(55), "x".repeat(56), "x".repeat(64), "tok:" + "9".repeat(300), "\u0141\u00ff"]) {
      const bytes = Buffer.from(Array.from(s, (ch) => ch.charCodeAt(0) & 0xff));
      assert.equal(OrvanePow.sha256Hex(s), crypto.createHash("sha256").update(bytes).digest("hex"));
    }
  });
  await t.test("leading zero bits over big-endian words", () => {
    assert.equal(OrvanePow.leadingZeroBits([0x80000000, 0, 0, 0, 0, 0, 0, 0]), 0);
    assert.equal(OrvanePow.leadingZeroBits([0, 0x00010000, 0, 0, 0, 0, 0, 0]), 47);
    assert.equal(OrvanePow.leadingZeroBits([0, 0, 0, 0, 0, 0, 0, 0]), 256);
  });
  await t.test("solve", () => {
    assert.equal(OrvanePow.solve("anything", 0), "0");
    assert.equal(OrvanePow.solve("anything", -3), "0");
    assert.throws(() => OrvanePow.solve("tok", 20, 3), { message: "pow: nonce not found" });
    assert.throws(() => OrvanePow.solve("tok", 257), { message: "pow: nonce not found" });
    const nonce = OrvanePow.solve("form-token", 10);
    assert.ok(zeroBits("form-token:" + nonce) >= 10);
    for (let n = 0; n < Number(nonce); n++) assert.ok(zeroBits("form-token:" + n) < 10, "first qualifying nonce");
  });
});

function zeroBits(textValue) {
  const digest = crypto.createHash("sha256").update(textValue, "latin1").digest();
  let bits = 0;
  for (const byte of digest) {
    if (byte === 0) { bits += 8; continue; }
    return bits + Math.clz32(byte) - 24;
  }
  return bits;
}

test("registration: wait, key order and a nonce that node:crypto accepts", async () => {
  let clock = 1000;
  const sleeps = [];
  const { api, fetch } = client({
    "GET /register/challenge": { status: 200, body: { form_token: "ft-123", pow_bits: 11, min_seconds: 3, email_enabled: true } },
    "POST /register": { status: 201, body: { ok: true } },
  }, { now: () => clock, sleep: async (ms) => { sleeps.push(ms); clock += ms; } });

  const challenge = await api.registerChallenge();
  assert.deepEqual(challenge, { ok: true, formToken: "ft-123", powBits: 11, minSeconds: 3, receivedAt: 1000, emailEnabled: true });
  clock += 1000;
  const result = await api.register({
    attribution_code: "ab-cd-io-l0", email: "  me@example.org ", consent_version: "2", consent: true,
    website: undefined, password: "secret1", username: "Hero",
  }, challenge);
  assert.deepEqual(result, { ok: true });
  assert.deepEqual(sleeps, [2250]);
  const sent = fetch.last();
  assert.deepEqual(Object.keys(sent.body), [
    "username", "password", "website", "consent", "consent_version", "form_token", "pow_nonce", "email", "attribution_code",
  ]);
  assert.equal(sent.body.website, "");
  assert.equal(sent.body.email, "me@example.org");
  assert.equal(sent.body.attribution_code, "ABCD1010");
  assert.equal(sent.headers["Content-Type"], "application/json");
  assert.ok(zeroBits("ft-123:" + sent.body.pow_nonce) >= 11);
});

test("registration: left-out keys, failures and the wait floor", async () => {
  let clock = 0;
  const sleeps = [];
  const options = { now: () => clock, sleep: async (ms) => { sleeps.push(ms); } };
  const challenge = { ok: true, formToken: "t", powBits: 1, minSeconds: 1, receivedAt: 0 };

  const { api, fetch } = client({ "POST /register": { status: 409, body: { error: "name_taken" } } }, options);
  clock = 60000;
  assert.deepEqual(await api.register({ username: "Hero", password: "secret1", consent: "yes", consent_version: "", email: " ", attribution_code: "BAD" }, challenge),
    { ok: false, error: "name_taken" });
  assert.deepEqual(Object.keys(fetch.last().body), ["username", "password", "website", "consent", "form_token", "pow_nonce"]);
  assert.equal(fetch.last().body.consent, false);
  assert.deepEqual(sleeps, [0]);

  assert.deepEqual(await api.register({}, null), { ok: false, error: "form_invalid" });
  assert.deepEqual(await api.register({}, { ok: false, error: "rate_limited" }), { ok: false, error: "form_invalid" });
  const limited = client({ "POST /register": { status: 429, body: { error: "x" } } }, options);
  assert.deepEqual(await limited.api.register({}, challenge), { ok: false, error: "rate_limited" });
  const impossible = client({ "POST /register": { status: 201, body: {} } }, options);
  assert.deepEqual(await impossible.api.register({}, { ...challenge, powBits: 300 }), { ok: false, error: "api_unavailable" });
  assert.equal(impossible.fetch.requests.length, 0, "no nonce: nothing is posted");
  const offline = OrvaneApi.create({ offline: true });
  assert.deepEqual(await offline.register({}, challenge), { ok: false, error: "api_unavailable" });
});

test("password recovery posts", async () => {
  const { api, fetch } = client({
    "GET /password/challenge": { status: 200, body: { form_token: "pw-1", pow_bits: 4, min_seconds: 0, email_enabled: true } },
    "POST /password/forgot": { status: 200, body: {} },
    "POST /password/reset": { status: 200, body: { username: "HERO" } },
  }, { sleep: async () => {} });
  const challenge = await api.passwordChallenge();
  assert.equal("emailEnabled" in challenge, false);
  assert.deepEqual(await api.forgotPassword("  Hero ", challenge), { ok: true });
  assert.deepEqual(Object.keys(fetch.last().body), ["login", "website", "form_token", "pow_nonce"]);
  assert.equal(fetch.last().body.login, "Hero");
  assert.deepEqual(await api.resetPassword(" Hero", "123", "newpass"), { ok: true, username: "HERO" });
  assert.deepEqual(fetch.last().body, { login: "Hero", code: "123", new_password: "newpass" });
});

test("attribution code normalisation", () => {
  const cases = [
    [" ab-cd-io-l0 ", "ABCD1010"], ["0123456789", null], ["7ZZZZZZZ", "7ZZZZZZZ"], ["abcdefg", null],
    ["ABCDEFGU", null], ["x".repeat(33), null], ["A B C D E F G H", "ABCDEFGH"], [12345678, null], [null, null],
  ];
  for (const [input, expected] of cases) assert.equal(OrvaneApi.normalizeAttributionCode(input), expected, String(input));
});

test("payment address rule of checkout and top-up", async () => {
  const cases = [
    ["https://pay.example/checkout?id=1", true],
    ["http://127.0.0.1:8787/pay/1", true],
    ["https://pay.example/a b", false],
    ["https://pay.example/\"x", false],
    ["http://127.0.0.1:8/pay", false],
    ["http://127.0.0.1:123456/pay", false],
    ["http://pay.example/x", false],
    ["javascript:alert(1)", false],
    [undefined, false],
  ];
  for (const [url, accepted] of cases) {
    const { api } = await signedIn({
      "POST /store/checkout": { status: 200, body: { order_id: 42, redirect_url: url } },
      "POST /store/topup": { status: 200, body: { order_id: 43, redirect_url: url } },
    });
    const expectCheckout = accepted ? { ok: true, orderId: "42", redirectUrl: url } : { ok: false, error: "provider_unavailable" };
    assert.deepEqual(await api.storeCheckout("sku-1", "key-1"), expectCheckout, String(url));
    assert.equal((await api.topUp(100, "key-2")).ok, accepted);
  }
});

test("order bodies send the optional keys only when set", async () => {
  const { api, fetch } = await signedIn({
    "POST /store/checkout": { status: 200, body: { redirect_url: "https://pay.example/1" } },
    "POST /store/wallet/buy": { status: 402, body: { error: "insufficient_balance", missing: 50, top_up: 100 } },
    "POST /store/topup": { status: 429, body: { error: "rate_limited" } },
  });
  await api.storeCheckout("sku-1", "k1");
  assert.deepEqual(fetch.last().body, { idempotency_key: "k1", sku: "sku-1" });
  await api.storeCheckout({ items: ["a", "b"], total: 300 }, "k2", true, true, "Страж");
  assert.deepEqual(fetch.last().body, { idempotency_key: "k2", items: ["a", "b"], expected_total: 300, recipient: "Страж", gift: true, age_confirmed: true });
  assert.deepEqual(await api.walletBuy({ items: ["a"], total: 10 }, "k3", "sign", false, false, ""),
    { ok: false, error: "insufficient_balance", status: 402, missing: 50, topUp: 100 });
  assert.deepEqual(fetch.last().body, { items: ["a"], expected_total: 10, idempotency_key: "k3", currency: "sign" });
  assert.deepEqual(await api.topUp("250.7", "k4", true), { ok: false, error: "rate_limited", status: 429 });
  assert.deepEqual(fetch.last().body, { embers: 250, idempotency_key: "k4", age_confirmed: true });
});

test("catalog, wallet and purchases mapping", async () => {
  const { api } = await signedIn({
    "GET /store/catalog": {
      status: 200, body: {
        enabled: true, media_schema: 1,
        items: [{ id: "svc-rename", type: "service", price_kopecks: 19900 }, { id: "free" }, null,
          { id: "cos-pet-bombay", name: "Питомец: бомбейская кошка", price_kopecks: 49900 }],
        wallet: { rate_rub: 1, packs: [{ embers: 100, bonus: 5 }, { embers: 0 }], custom_min: 50, custom_max: 15000 },
      },
    },
    "GET /me/wallet": { status: 200, body: { embers: 12, signs: "3" } },
    "GET /me/purchases": { status: 200, body: { purchases: [{ order_id: 1, sku: "x", amount_kopecks: 100, status: "paid" }], subscriptions: [{ name: "S" }] } },
  });
  const catalog = await api.storeCatalog();
  assert.equal(catalog.enabled, true);
  assert.deepEqual(catalog.items.map((i) => i.id), ["svc-rename", "cos-pet-bombay"]);
  assert.deepEqual(catalog.media, { state: "current", schema: 1, missing: 0 });
  assert.deepEqual(catalog.wallet, { packs: [{ embers: 100, bonus: 5 }], min: 50, max: 15000, steps: [] });
  assert.deepEqual(await api.wallet(), { ok: true, embers: 12, paid: 0, bonus: 0, signs: 3 });
  const purchases = await api.purchases();
  assert.deepEqual([purchases.data.length, purchases.subscriptions, purchases.received], [1, [], []]);

  const down = await signedIn({ "GET /store/catalog": { status: 404, body: "" } });
  assert.deepEqual(await down.api.storeCatalog(), { enabled: false, items: [], error: "http_404" });
});

test("message tables", () => {
  assert.equal(OrvaneApi.loginMessage("invalid_credentials"), "Неверный логин или пароль.");
  assert.equal(OrvaneApi.loginMessage("x".repeat(40)), "Вход не выполнен (" + "x".repeat(32) + ").");
  assert.equal(OrvaneApi.loginMessage("constructor"), "Вход не выполнен (constructor).");
  assert.equal(OrvaneApi.registerMessage("form_invalid"), "Форма устарела. Отправь ещё раз.");
  assert.equal(OrvaneApi.registerMessage("form_expired"), "Форма устарела. Отправь ещё раз.");
  assert.equal(OrvaneApi.registerMessage(undefined), "Регистрация не выполнена ().");
  assert.equal(OrvaneApi.registerMessage("api_unavailable"), "Нет связи с локальным сервером.");
});
