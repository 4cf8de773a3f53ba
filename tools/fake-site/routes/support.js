// Support tickets of the game API: POST /support/ticket for a signed-in
// player, checked as the server checks them, with an hourly limit. Whether
// support is on is the status' `support_enabled` (routes/status.js).
//
// Tests reach the state through site.state.support:
//   tickets          [{ ticket_id, username, category, message, contact, client_version }]
//   perHour          tickets one account may send per hour (default 5)
// Faults are scripted with site.state.api.fault("POST /support/ticket", plan).
"use strict";

const CATEGORIES = new Set([
  "access", "password", "bug", "connection", "launcher", "patch", "stuck", "report", "payments", "suggestion", "appeal",
  "beta_feedback", "other",
]);
const HOUR_MS = 3600 * 1000;

const text = (value, max) => typeof value === "string" && value.length <= max;

function install(site) {
  const api = site.state.api;
  const support = { tickets: [], perHour: 5, sent: new Map() };
  site.state.support = support;

  api.route("POST", "/support/ticket", ({ res, body, account }) => {
    const message = typeof body.message === "string" ? body.message.trim() : "";
    const fieldsOk = CATEGORIES.has(body.category) && message.length >= 10 && text(body.message, 1500) &&
      (body.contact === undefined || text(body.contact, 200)) && (body.website === undefined || text(body.website, 200));
    if (!fieldsOk) return api.json(res, 400, { error: "invalid_input" });
    // A filled trap field is a robot: answered like a person, never kept.
    if (body.website) return api.json(res, 201, { ok: true, ticket_id: "T-0" });
    const name = account.username.toLowerCase();
    const now = api.now();
    const recent = (support.sent.get(name) || []).filter((at) => now - at < HOUR_MS);
    if (recent.length >= support.perHour) return api.json(res, 429, { error: "rate_limited" });
    recent.push(now);
    support.sent.set(name, recent);
    const ticket = {
      ticket_id: "T-" + (1000 + support.tickets.length + 1), username: account.username, category: body.category,
      message, contact: typeof body.contact === "string" ? body.contact : "", client_version: String(body.client_version || ""),
    };
    support.tickets.push(ticket);
    api.json(res, 201, { ok: true, ticket_id: ticket.ticket_id });
  }, { auth: "required" });

  return support;
}

module.exports = { install, CATEGORIES };
