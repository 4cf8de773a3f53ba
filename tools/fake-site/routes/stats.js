// POST /stats/api/send: the statistics endpoint (a self-hosted Umami server on
// the real site). It keeps what it was sent in site.state.stats.events, each
// { headers, body } with the body parsed as JSON (null when it is not).
"use strict";

function install(site) {
  const stats = { events: [] };
  site.state.stats = stats;
  site.route("POST", "/stats/api/send", async (req, res) => {
    const raw = (await site.readBody(req, 64 * 1024)).toString("utf8");
    let body = null;
    try { body = JSON.parse(raw); } catch { /* kept as null */ }
    stats.events.push({ headers: { "user-agent": req.headers["user-agent"] || "" }, body });
    site.sendJson(res, 200, { ok: true });
  });
}

module.exports = { install };
