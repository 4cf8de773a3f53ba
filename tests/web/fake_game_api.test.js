"use strict";
// The fake game API of the fake product site: the form checks and orders the
// front-end flows rely on, and its fault scripting.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { repoRoot } = require("./support/paths");
const { createSite } = require(path.join(repoRoot, "tools/fake-site/server.js"));
const OrvanePow = require("../../web/launcher-ui/lib/pow.js");

async function startSite(t) {
  const site = createSite({});
  await site.listen();
  t.after(() => site.close());
  const call = async (method, p, { body, token, raw } = {}) => {
    const headers = {};
    if (body !== undefined) headers["content-type"] = "application/json";
    if (token) headers.authorization = "Bearer " + token;
    const res = await fetch(site.url + "/api/v1" + p, { method, headers, body: raw !== undefined ? raw : body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    let json = null;
    try { json = JSON.parse(text); } catch { json = null; }
    return { status: res.status, json, text };
  };
  return { site, api: site.state.api, call };
}

test("registration form checks", async (t) => {
  const { api, call } = await startSite(t);
  api.powBits = 6;
  api.minSeconds = 2;
  let clock = 1_000_000;
  api.now = () => clock;
  const fresh = async () => (await call("GET", "/register/challenge")).json;
  const form = (c, extra = {}) => ({
    username: "Newbie", password: "pass123", website: "", consent: true,
    form_token: c.form_token, pow_nonce: OrvanePow.solve(c.form_token, c.pow_bits), ...extra,
  });

  const c1 = await fresh();
  assert.deepEqual([c1.pow_bits, c1.min_seconds, c1.email_enabled], [6, 2, false]);
  assert.deepEqual((await call("POST", "/register", { body: form(c1) })).json, { error: "form_too_fast" });
  const c2 = await fresh();
  clock += 11 * 60 * 1000;
  assert.deepEqual((await call("POST", "/register", { body: form(c2) })).json, { error: "form_expired" });
  assert.deepEqual((await call("POST", "/register", { body: form({ form_token: "made-up", pow_bits: 0 }) })).json, { error: "form_invalid" });
  const c3 = await fresh();
  clock += 3000;
  let bad = 0;
  while (OrvanePow.sha256Hex(c3.form_token + ":" + bad).startsWith("0")) bad++;
  assert.deepEqual((await call("POST", "/register", { body: form(c3, { pow_nonce: String(bad) }) })).json, { error: "pow_invalid" });
  assert.deepEqual((await call("POST", "/register", { body: form(c3) })).json, { error: "form_invalid" }, "a form token serves once");

  const c4 = await fresh();
  clock += 3000;
  assert.equal((await call("POST", "/register", { body: form(c4) })).status, 201);
  const c5 = await fresh();
  clock += 3000;
  assert.deepEqual((await call("POST", "/register", { body: form(c5, { username: "NEWBIE" }) })).json, { error: "name_taken" });
  for (const [extra, error] of [[{ password: "other1" }, "invalid_input"], [{ consent: "yes" }, "consent_required"], [{ email: "x@" }, "invalid_email"]]) {
    const c = await fresh();
    clock += 3000;
    assert.deepEqual((await call("POST", "/register", { body: form(c, { username: "Other1", ...extra }) })).json, { error }, error);
  }
  api.powBits = 40;
  assert.equal((await fresh()).pow_bits, 12, "never more than 12 bits");
});

test("session and account routes", async (t) => {
  const { api, call } = await startSite(t);
  api.addAccount("Hero", "secret1");
  assert.deepEqual((await call("POST", "/auth/session", { body: { username: "hero", password: "nope" } })).json, { error: "invalid_credentials" });
  const { json } = await call("POST", "/auth/session", { body: { username: "Hero", password: "secret1", remember: true } });
  assert.match(json.token, /^[A-Za-z0-9_-]{16,128}$/);
  assert.deepEqual((await call("GET", "/auth/session", { token: json.token })).json, { authenticated: true, username: "Hero" });
  assert.equal((await call("GET", "/me/characters/%D0%A1%D1%82%D1%80%D0%B0%D0%B6/expedition", { token: json.token })).json.next_goal.schema, 1);
  assert.equal((await call("GET", "/me/journal")).status, 401);
  assert.equal((await call("DELETE", "/auth/session", { token: json.token })).status, 204);
  assert.equal((await call("GET", "/auth/session", { token: json.token })).status, 401);
  for (let i = 0; i < 5; i++) await call("POST", "/auth/session", { body: { username: "Hero", password: "bad" } });
  assert.deepEqual((await call("POST", "/auth/session", { body: { username: "Hero", password: "secret1" } })).json, { error: "temporarily_locked" });
});

test("orders are idempotent by key", async (t) => {
  const { site, api, call } = await startSite(t);
  api.addAccount("Hero", "secret1");
  const token = api.tokenFor("Hero");
  const order = { idempotency_key: "key-00000001", sku: "cos-pet-bombay", recipient: "Страж" };
  const first = await call("POST", "/store/checkout", { token, body: order });
  assert.equal(first.status, 200);
  assert.equal(first.json.redirect_url, site.url + "/pay/" + first.json.order_id);
  assert.deepEqual((await call("POST", "/store/checkout", { token, body: order })).json, first.json, "same key, same order");
  assert.deepEqual((await call("POST", "/store/checkout", { token, body: { ...order, sku: "svc-rename" } })).json, { error: "idempotency_conflict" });
  assert.deepEqual((await call("POST", "/store/wallet/buy", { token, body: { items: ["pack-pioneer"], expected_total: 999, idempotency_key: "key-00000002", currency: "ember", recipient: "Страж" } })).json,
    { error: "insufficient_balance", missing: 479, top_up: 479 });
  assert.deepEqual((await call("POST", "/store/topup", { token, body: { embers: 20, idempotency_key: "key-00000003" } })).json, { error: "invalid_amount" });
  assert.equal((await call("GET", "/me/purchases", { token })).json.purchases.length, 1);
});

test("fault scripting and the request log", async (t) => {
  const { api, call } = await startSite(t);
  api.fault("GET /population", { status: 429, body: { error: "rate_limited" }, times: 1 });
  assert.deepEqual(await call("GET", "/population"), { status: 429, json: { error: "rate_limited" }, text: '{"error":"rate_limited"}' });
  assert.equal((await call("GET", "/population")).json.state, "ok", "times: 1 ends the fault");
  api.fault("GET /news", { status: 200, raw: "<html>" });
  assert.deepEqual(await call("GET", "/news"), { status: 200, json: null, text: "<html>" });
  api.fault("GET /news", { status: 502 });
  assert.deepEqual(await call("GET", "/news"), { status: 502, json: null, text: "" });
  api.fault("GET /calendar", { hang: true });
  let outcome = "pending";
  call("GET", "/calendar").then(() => { outcome = "answered"; }, () => { outcome = "failed"; });
  while (api.log.length < 5) await new Promise((resolve) => setImmediate(resolve));
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(outcome, "pending", "a hanging route never answers (the site's close ends it)");
  assert.deepEqual(api.log.map((r) => r.method + " " + r.path), ["GET /population", "GET /population", "GET /news", "GET /news", "GET /calendar"]);
});

test("password recovery: codes by mail, expiry, five wrong tries, rate limits", async (t) => {
  const { site, api, call } = await startSite(t);
  api.powBits = 4;
  let clock = 5_000_000;
  api.now = () => clock;
  const account = site.state.account;
  api.addAccount("Hero", "secret1", { email: "hero@example.com" });
  api.addAccount("Nomail", "secret1");
  const forgot = async (login, website = "") => {
    const c = (await call("GET", "/password/challenge")).json;
    return call("POST", "/password/forgot", { body: { login, website, form_token: c.form_token, pow_nonce: OrvanePow.solve(c.form_token, c.pow_bits) } });
  };
  const reset = (login, code, password = "newpass1") => call("POST", "/password/reset", { body: { login, code, new_password: password } });

  assert.equal((await forgot("Hero")).json.error, "feature_unavailable", "mail off");
  api.emailEnabled = true;
  for (const login of ["Hero", "nobody", "Nomail", "hero@example.com"]) assert.deepEqual((await forgot(login)).json, { ok: true }, login);
  assert.deepEqual(account.mail.map((m) => [m.to, m.login]), [["hero@example.com", "Hero"], ["hero@example.com", "Hero"]]);
  assert.equal((await forgot("Hero", "http://spam")).status, 200);
  assert.equal(account.mail.length, 2, "a filled trap field sends nothing");

  // The newest code holds; the older one no longer does.
  const [older, code] = account.mail.map((m) => m.code);
  assert.match(code, /^[A-HJKMNP-Z2-9]{8}$/);
  assert.equal((await reset("Hero", older)).json.error, "invalid_code");
  assert.equal((await reset("Hero", code, "hero")).json.error, "invalid_input");
  assert.deepEqual((await reset("hero@example.com", code)).json, { ok: true, username: "Hero" });
  assert.equal((await reset("Hero", code)).json.error, "invalid_code", "a code serves once");

  await forgot("Hero");
  const burnt = account.lastCode();
  for (let i = 0; i < 5; i++) assert.equal((await reset("Hero", "ABCDEFGH")).json.error, "invalid_code");
  assert.equal((await reset("Hero", burnt)).json.error, "invalid_code", "five wrong tries burn the code");

  await forgot("Hero");
  clock += 45 * 60 * 1000;
  assert.equal((await reset("Hero", account.lastCode())).json.error, "invalid_code", "expired after 45 minutes");

  clock += 60 * 60 * 1000;
  for (let i = 0; i < 5; i++) assert.equal((await forgot("Nomail")).status, 200);
  assert.deepEqual(await forgot("Nomail").then((r) => [r.status, r.json.error]), [429, "rate_limited"]);
  api.fault("POST /password/reset", { status: 500, body: { error: "database_unavailable" }, times: 1 });
  assert.equal((await reset("Hero", "ABCDEFGH")).json.error, "database_unavailable");
});

test("the account's e-mail and support tickets", async (t) => {
  const { site, api, call } = await startSite(t);
  api.addAccount("Hero", "secret1", { email: "hero@example.com" });
  const token = api.tokenFor("Hero");
  assert.equal((await call("GET", "/me/email", { token })).json.error, "feature_unavailable");
  api.emailEnabled = true;
  assert.deepEqual((await call("GET", "/me/email", { token })).json, { email: "hero@example.com", pending: null });
  assert.equal((await call("GET", "/me/email")).status, 401);
  assert.equal((await call("POST", "/me/email", { token, body: { email: "new@example.com", password: "nope12" } })).json.error, "invalid_credentials");
  assert.equal((await call("POST", "/me/email", { token, body: { email: "new@", password: "secret1" } })).json.error, "invalid_email");
  assert.equal((await call("POST", "/me/email", { token, body: { email: "new@example.com", password: "secret1" } })).status, 200);
  assert.deepEqual((await call("GET", "/me/email", { token })).json, { email: "hero@example.com", pending: "new@example.com" });
  assert.equal(site.state.account.confirm(site.state.account.mail.at(-1).token), true);
  assert.deepEqual((await call("GET", "/me/email", { token })).json, { email: "new@example.com", pending: null });

  const ticket = (body) => call("POST", "/support/ticket", { token, body: { category: "bug", message: "Игра падает при входе.", contact: "", website: "", client_version: "launcher-ui-v4", ...body } });
  assert.deepEqual((await ticket({})).json, { ok: true, ticket_id: "T-1001" });
  for (const bad of [{ category: "nope" }, { message: "коротко" }, { message: "x".repeat(1501) }, { contact: "x".repeat(201) }]) {
    assert.equal((await ticket(bad)).json.error, "invalid_input", JSON.stringify(bad).slice(0, 40));
  }
  assert.equal((await ticket({ website: "http://spam" })).status, 201);
  assert.equal(site.state.support.tickets.length, 1, "a filled trap field is never kept");
  for (let i = 0; i < 4; i++) assert.equal((await ticket({})).status, 201);
  assert.deepEqual(await ticket({}).then((r) => [r.status, r.json.error]), [429, "rate_limited"]);
  assert.equal((await call("POST", "/support/ticket", { body: { category: "bug", message: "Игра падает при входе." } })).status, 401);
});
