#!/usr/bin/env node
// The fake product site on loopback: one small HTTP(S) server that serves the
// staged page and the site's routes: the game API (routes/status.js,
// routes/api.js, routes/account.js, routes/support.js, routes/store.js), the
// server's patch folder (routes/patch.js), the launcher's own builds
// (routes/update.js) and the statistics endpoint (routes/stats.js). Each area is one module in routes/
// that adds its routes and keeps its own scriptable state.
//
//   node tools/fake-site/server.js [--port 8787] [--root build/web/launcher-ui]
//
//   const site = createSite({ root });           // tests: port 0 picks a free port
//   createSite({ tls: { key, cert } })           // the same site over HTTPS (test CA)
//   const { url } = await site.listen();
//   site.state.status.body = { auth: "online", world: "offline" };
//   site.requests                                // [{ method, path }]
//   await site.close();
"use strict";
const fs = require("node:fs");
const http = require("node:http");
const https = require("node:https");
const path = require("node:path");

const DEFAULT_PORT = 8787;
const HOST = "127.0.0.1";
const ROUTE_MODULES = ["status", "api", "account", "support", "store", "patch", "update", "stats"].map((name) => require("./routes/" + name));

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".py": "text/plain; charset=utf-8",
  ".png": "image/png",
  ".webp": "image/webp",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

const LOOPBACK_ORIGIN = /^http:\/\/127\.0\.0\.1(:\d{1,5})?$/;

function sendJson(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
  res.end(text);
}

function readBody(req, limit = 1 << 20) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) { reject(new Error("body too large")); req.destroy(); return; }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

// A file below root, or null: the request path never leaves the folder.
function staticFile(root, urlPath) {
  let rel;
  try { rel = decodeURIComponent(urlPath); } catch { return null; }
  if (rel.endsWith("/")) rel += "index.html";
  const file = path.resolve(root, "." + path.posix.normalize("/" + rel));
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  try { return fs.statSync(file).isFile() ? file : null; } catch { return null; }
}

function createSite({ root = null, host = HOST, port = 0, modules = ROUTE_MODULES, tls = null } = {}) {
  const routes = [];
  const requests = [];
  const state = {};
  const site = {
    state,
    requests,
    url: null,
    // pathname: the exact path, or a RegExp for paths with a parameter
    route(method, pathname, handler) { routes.push({ method, pathname, handler }); return site; },
    sendJson,
    readBody,
  };
  for (const mod of modules) mod.install(site);
  const staticRoot = root ? path.resolve(root) : null;

  async function handle(req, res) {
    const url = new URL(req.url, "http://" + HOST);
    requests.push({ method: req.method, path: url.pathname });
    const origin = req.headers.origin;
    if (origin && LOOPBACK_ORIGIN.test(origin)) {
      res.setHeader("access-control-allow-origin", origin);
      res.setHeader("access-control-allow-headers", "content-type, authorization");
      res.setHeader("access-control-allow-methods", "GET, POST, PUT, DELETE, OPTIONS");
      res.setHeader("vary", "origin");
    }
    if (req.method === "OPTIONS") { res.writeHead(204); res.end(); return; }
    const route = routes.find((r) => r.method === req.method &&
      (r.pathname instanceof RegExp ? r.pathname.test(url.pathname) : r.pathname === url.pathname));
    if (route) { await route.handler(req, res, url); return; }
    // Browsers ask for it by themselves; the site has none.
    if (url.pathname === "/favicon.ico") { res.writeHead(204); res.end(); return; }
    if (staticRoot && (req.method === "GET" || req.method === "HEAD")) {
      const file = staticFile(staticRoot, url.pathname);
      if (file) {
        const body = fs.readFileSync(file);
        res.writeHead(200, {
          "content-type": CONTENT_TYPES[path.extname(file)] || "application/octet-stream",
          "content-length": body.length,
          "cache-control": "no-store",
        });
        res.end(req.method === "HEAD" ? undefined : body);
        return;
      }
    }
    sendJson(res, 404, { error: "not_found" });
  }

  const serve = (req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) sendJson(res, 500, { error: "fake_site_error", detail: String(e && e.message) });
      else res.destroy();
    });
  };
  const server = tls ? https.createServer(tls, serve) : http.createServer(serve);
  const sockets = new Set();
  server.on("connection", (socket) => { sockets.add(socket); socket.on("close", () => sockets.delete(socket)); });

  site.listen = () => new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => {
      const { port: bound } = server.address();
      site.url = `${tls ? "https" : "http"}://${host}:${bound}`;
      resolve({ url: site.url, port: bound });
    });
  });
  site.close = () => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(() => resolve());
  });
  return site;
}

module.exports = { createSite, DEFAULT_PORT, HOST, staticFile };

if (require.main === module) {
  const args = process.argv.slice(2);
  const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
  };
  const port = Number(option("--port", DEFAULT_PORT));
  const root = option("--root", path.resolve(__dirname, "../../build/web/launcher-ui"));
  const site = createSite({ root, port });
  site.listen().then(({ url }) => {
    console.log(`fake product site on ${url} (page: ${url}/index.html, root ${root})`);
  });
  const stop = () => site.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
