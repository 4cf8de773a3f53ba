// GET /api/v1/status: the game server's status. Tests change site.state.status:
//   body     the JSON answer
//   code     the HTTP status (200)
//   raw      a text body sent instead of JSON (for "not JSON" cases)
"use strict";

const ONLINE = Object.freeze({
  auth: "online",
  world: "online",
  support_enabled: false,
  analytics_attribution: false,
  expedition_rank: false,
  content_revision: "5c0ffee0",
});

function install(site) {
  site.state.status = { code: 200, body: { ...ONLINE }, raw: null };
  site.route("GET", "/api/v1/status", (req, res) => {
    const { code, body, raw } = site.state.status;
    if (raw !== null && raw !== undefined) {
      res.writeHead(code, { "content-type": "text/plain" });
      res.end(raw);
      return;
    }
    site.sendJson(res, code, body);
  });
}

module.exports = { install, ONLINE };
