// The account's e-mail and password recovery of the game API: whether mail is
// on, the confirmed and pending address, and the recovery by a code sent to
// the confirmed address (challenged request, 45-minute codes burnt after five
// wrong tries, rate limits). Letters are not sent: they land in `mail`.
//
// Tests reach the state through site.state.account (and turn mail on with
// site.state.api.emailEnabled = true):
//   mail                    [{ to, kind: "code" | "confirm", login, code | token }] letters "sent"
//   lastCode()              the code of the newest recovery letter
//   confirm(token)          follows a confirmation link: the pending address becomes the confirmed one
//   codeTtlMs, maxCodeFailures, forgotPerWindow, resetPerWindow, changesPerDay, windowMs
//   answerUsername          false: a reset answers without `username`
// Faults are scripted with site.state.api.fault("POST /password/reset", plan).
"use strict";
const crypto = require("node:crypto");

const PASSWORD = /^[!-~]{6,16}$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
const DAY_MS = 24 * 3600 * 1000;
const LOCK_AFTER_FAILURES = 5;

function newCode() {
  let code = "";
  for (const byte of crypto.randomBytes(8)) code += CODE_ALPHABET[byte % CODE_ALPHABET.length];
  return code;
}

function install(site) {
  const api = site.state.api;
  const json = api.json;
  const account = {
    mail: [],
    codeTtlMs: 45 * 60 * 1000,
    maxCodeFailures: 5,
    forgotPerWindow: 5,
    resetPerWindow: 20,
    changesPerDay: 3,
    windowMs: 15 * 60 * 1000,
    answerUsername: true,
    codes: new Map(), // account name -> { code, expiresAt, failures }
    hits: new Map(), // limit key -> [times]
    lastCode() {
      const letter = account.mail.filter((m) => m.kind === "code").at(-1);
      return letter ? letter.code : null;
    },
    confirm(token) {
      const letter = account.mail.find((m) => m.kind === "confirm" && m.token === token);
      const owner = letter && api.accounts.get(letter.login);
      if (!owner || owner.pending !== letter.to) return false;
      owner.email = owner.pending;
      owner.pending = null;
      return true;
    },
  };
  site.state.account = account;

  // Counts one request under `key`; true when it goes over `limit` per window.
  function limited(key, limit, windowMs) {
    const now = api.now();
    const times = (account.hits.get(key) || []).filter((at) => now - at < windowMs);
    times.push(now);
    account.hits.set(key, times);
    return times.length > limit;
  }

  // The account a login or a confirmed address names.
  function find(login) {
    const text = typeof login === "string" ? login.trim().toLowerCase() : "";
    if (!text) return null;
    if (!text.includes("@")) return api.accounts.get(text) || null;
    for (const candidate of api.accounts.values()) if (candidate.email && candidate.email.toLowerCase() === text) return candidate;
    return null;
  }

  const mailOff = (res) => json(res, 503, { error: "feature_unavailable" });

  api.route("GET", "/email/status", ({ res }) => json(res, 200, { enabled: api.emailEnabled }));
  api.route("GET", "/password/challenge", ({ res }) => json(res, 200, api.issueChallenge("password")));

  // The same answer whether the account exists or not.
  api.route("POST", "/password/forgot", ({ res, body }) => {
    if (!api.emailEnabled) return mailOff(res);
    const formError = api.checkForm("password", body);
    if (formError) return json(res, 400, { error: formError });
    if (typeof body.website === "string" && body.website) return json(res, 200, { ok: true });
    const login = typeof body.login === "string" ? body.login.trim().toLowerCase() : "";
    if (limited("forgot:" + login, account.forgotPerWindow, account.windowMs)) return json(res, 429, { error: "rate_limited" });
    const owner = find(login);
    if (owner && owner.email) {
      const code = newCode();
      account.codes.set(owner.username.toLowerCase(), { code, expiresAt: api.now() + account.codeTtlMs, failures: 0 });
      account.mail.push({ to: owner.email, kind: "code", login: owner.username, code });
    }
    json(res, 200, { ok: true });
  });

  api.route("POST", "/password/reset", ({ res, body }) => {
    if (!api.emailEnabled) return mailOff(res);
    const login = typeof body.login === "string" ? body.login.trim().toLowerCase() : "";
    if (limited("reset:" + login, account.resetPerWindow, account.windowMs)) return json(res, 429, { error: "rate_limited" });
    const owner = find(login);
    const key = owner && owner.username.toLowerCase();
    const held = key && account.codes.get(key);
    if (!held || held.expiresAt <= api.now()) return json(res, 400, { error: "invalid_code" });
    if (body.code !== held.code) {
      if (++held.failures >= account.maxCodeFailures) account.codes.delete(key);
      return json(res, 400, { error: "invalid_code" });
    }
    const password = body.new_password;
    if (typeof password !== "string" || !PASSWORD.test(password) || password.toLowerCase() === key) {
      return json(res, 400, { error: "invalid_input" });
    }
    account.codes.delete(key);
    owner.password = password;
    owner.failures = 0;
    json(res, 200, account.answerUsername ? { ok: true, username: owner.username } : { ok: true });
  });

  const required = { auth: "required" };
  api.route("GET", "/me/email", ({ res, account: owner }) => {
    if (!api.emailEnabled) return mailOff(res);
    json(res, 200, { email: owner.email || null, pending: owner.pending || null });
  }, required);

  api.route("POST", "/me/email", ({ res, body, account: owner }) => {
    if (!api.emailEnabled) return mailOff(res);
    if ((owner.emailFailures || 0) >= LOCK_AFTER_FAILURES) return json(res, 423, { error: "temporarily_locked" });
    if (body.password !== owner.password) {
      owner.emailFailures = (owner.emailFailures || 0) + 1;
      return json(res, 403, { error: "invalid_credentials" });
    }
    owner.emailFailures = 0;
    if (typeof body.email !== "string" || !EMAIL.test(body.email)) return json(res, 400, { error: "invalid_email" });
    if (limited("change:" + owner.username.toLowerCase(), account.changesPerDay, DAY_MS)) return json(res, 429, { error: "rate_limited" });
    owner.pending = body.email;
    const token = crypto.randomBytes(12).toString("base64url");
    account.mail.push({ to: body.email, kind: "confirm", login: owner.username.toLowerCase(), token });
    json(res, 200, { ok: true });
  }, required);

  return account;
}

module.exports = { install, CODE_ALPHABET };
