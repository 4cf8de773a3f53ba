// The test harness itself: the fake page bridge (same shape as the shell's)
// and the fake product site.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { repoRoot, sourceRoot } = require("./support/paths");
const { installFakeBridge } = require("./support/fake-bridge");
const { runScript } = require("./support/page");
const { startLauncher } = require("./support/launcher-page");
const { PATIENT_API_TIMEOUT_MS } = require("./support/patient-api");
const { createSite } = require(path.join(repoRoot, "tools/fake-site/server.js"));

const settled = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));

// The shell's own bridge script, run in a page whose native message handler
// answers every message with the given reply.
function shellBridge(reply) {
  const dom = new JSDOM("<!doctype html><title>bridge</title>", { runScripts: "outside-only" });
  const sent = [];
  dom.window.webkit = {
    messageHandlers: {
      orvane: { postMessage: (text) => { sent.push(JSON.parse(text)); return Promise.resolve(JSON.stringify(reply)); } },
    },
  };
  runScript(dom, path.join(repoRoot, "src/platform/page_bridge.js"));
  return { bridge: dom.window.__ORVANE_BRIDGE__, sent, close: () => dom.window.close() };
}

// Member names and kinds, nested objects included.
function shapeOf(value) {
  if (value === null || typeof value !== "object") return typeof value;
  return Object.fromEntries(Object.keys(value).sort().map((key) => [key, shapeOf(value[key])]));
}

test("the fake bridge has the shell's shape", async () => {
  const shell = shellBridge({ ok: true, value: null });
  const win = { setTimeout };
  installFakeBridge(win, { unscripted: "null" });
  const fake = win.__ORVANE_BRIDGE__;
  assert.ok(shell.bridge, "page_bridge.js installs a bridge when the native handler is there");
  assert.deepEqual(shapeOf(fake), shapeOf(shell.bridge));
  assert.deepEqual(shapeOf(shell.bridge), {
    dialog: { open: "function" }, fetch: "function", invoke: "function", listen: "function", platform: "string",
    window: { close: "function", minimize: "function", startDragging: "function" },
  });
  assert.equal(fake.platform, shell.bridge.platform);

  // Every call answers with a promise in both, and the shell's carries the call to the native side.
  const calls = [
    (b) => b.invoke("client_state", {}),
    (b) => b.listen("orvane-client-exit", () => {}),
    (b) => b.window.minimize(),
    (b) => b.window.close(),
    (b) => b.window.startDragging(),
    (b) => b.dialog.open({ directory: true, title: "t" }),
  ];
  for (const call of calls) {
    for (const bridge of [shell.bridge, fake]) {
      const answer = call(bridge);
      assert.equal(typeof answer.then, "function", String(call));
      await answer;
    }
  }
  assert.deepEqual(shell.sent.map((m) => m.kind), ["invoke", "window", "window", "window", "dialog"]);
  shell.close();
});

test("the shell's dialog message says where the dialog opens", async (t) => {
  const shell = shellBridge({ ok: true, value: "/games/wow" });
  t.after(shell.close);
  assert.equal(await shell.bridge.dialog.open({ directory: true, title: "Папка", defaultPath: "/games/wow" }), "/games/wow");
  await shell.bridge.dialog.open({ title: "Список", filters: [{ name: "JSON", extensions: ["json"] }] });
  assert.deepEqual(shell.sent, [
    { kind: "dialog", directory: true, title: "Папка", filters: [], defaultPath: "/games/wow" },
    { kind: "dialog", directory: false, title: "Список", filters: [{ name: "JSON", extensions: ["json"] }], defaultPath: null },
  ]);
});

test("invoke answers as scripted and records the argument keys", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const win = { setTimeout: (...a) => setTimeout(...a) };
  // The mechanics alone: the answers' shapes are the next test's.
  const fake = installFakeBridge(win, { contract: null });
  const { invoke } = win.__ORVANE_BRIDGE__;
  fake.answer("prefs_load", { value: { reduce_motion: true } })
    .answer("patch_sync", { reject: { code: "network", message: "Нет связи" } })
    .answer("hash_install", { delay: 500, value: [] })
    .answer("detect_client", { never: true })
    .answer("prefs_set", (args) => args.notifications)
    .answerOnce("realm_plan", { value: "0.2.43" });

  assert.deepEqual(await invoke("prefs_load"), { reduce_motion: true });
  assert.deepEqual(await settled(invoke("patch_sync")), { error: { code: "network", message: "Нет связи" } });
  assert.equal(await invoke("prefs_set", { reduceMotion: null, minimizeToTray: true, notifications: false }), false);
  assert.deepEqual(await settled(invoke("launch_client", { account: "X" })), { error: "unscripted command: launch_client" });
  assert.equal(await invoke("realm_plan"), "0.2.43");
  assert.deepEqual(await settled(invoke("realm_plan")), { error: "unscripted command: realm_plan" });

  let late = null;
  invoke("hash_install", { manifest: "m.json" }).then((v) => { late = v; });
  let never = "pending";
  invoke("detect_client", { path: "/x" }).then(() => { never = "answered"; }, () => { never = "rejected"; });
  await Promise.resolve();
  t.mock.timers.tick(499);
  await Promise.resolve();
  assert.equal(late, null);
  t.mock.timers.tick(1);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(late, []);
  assert.equal(never, "pending");

  assert.deepEqual(fake.keysOf("prefs_set"), [["reduceMotion", "minimizeToTray", "notifications"]]);
  assert.deepEqual(fake.callsOf("detect_client")[0].args, { path: "/x" });
  assert.deepEqual(fake.calls.map((c) => c.command), [
    "prefs_load", "patch_sync", "prefs_set", "launch_client", "realm_plan", "realm_plan", "hash_install", "detect_client",
  ]);
});

test("a scripted answer outside the command contract rejects, naming the command and the field", async () => {
  const win = {};
  const fake = installFakeBridge(win, {});
  const { invoke } = win.__ORVANE_BRIDGE__;
  const entries = [{ date: "2026-12-01", title: "Новое" }];
  const cases = [
    ["news_unseen", { value: { entries } }, "news_unseen: answer: expected array, got object"],
    ["news_unseen", { value: [{ date: "2026-12-01" }] }, "news_unseen: answer[0].title: missing"],
    ["update_relaunch", { value: null }, "update_relaunch: answer: expected string, got null"],
    ["prefs_load", { value: { reduce_motion: true } }, "prefs_load: answer.minimize_to_tray: missing"],
    ["client_process_running", () => "yes", 'client_process_running: answer: expected boolean, got "yes"'],
    ["update_status", { value: ["0.2.42", { installed_version: "0.3.0" }] },
      "update_status: answer[1]: expected null, got object; or answer[1].previous_version: missing"],
    ["update_online_progress", { value: 140 }, "update_online_progress: answer: above 100"],
  ];
  for (const [command, behaviour, reason] of cases) {
    fake.answer(command, behaviour);
    assert.deepEqual(await settled(invoke(command)), { error: reason }, command);
  }
  assert.deepEqual(fake.misfits, cases.map((c) => c[2]));

  // Answers of the product's shape pass unchanged; rejections are not answers.
  fake.answer("news_unseen", { value: entries }).answer("update_relaunch", { value: "0.3.0" })
    .answer("patch_sync", { reject: { code: "network", message: "Нет связи" } });
  assert.deepEqual(await invoke("news_unseen"), entries);
  assert.equal(await invoke("update_relaunch"), "0.3.0");
  assert.deepEqual(await settled(invoke("patch_sync")), { error: { code: "network", message: "Нет связи" } });
  assert.equal(fake.misfits.length, cases.length);
});

test("arguments are recorded as sent, not as later changed", async () => {
  const win = {};
  const fake = installFakeBridge(win, { unscripted: "null" });
  const args = { requests: [{ kind: "item", id: 1 }] };
  assert.equal(await win.__ORVANE_BRIDGE__.invoke("news_unseen", args), null);
  args.requests.push({ kind: "spell", id: 2 });
  assert.equal(fake.callsOf("news_unseen")[0].args.requests.length, 1);
});

test("only the product's registered commands answer; any other name rejects as the window does", async () => {
  const { productCommands } = require("./support/paths");
  const registered = productCommands();
  assert.ok(registered.includes("credential_load") && registered.includes("game_login_restore"), registered.join(" "));
  const win = {};
  const fake = installFakeBridge(win, { unscripted: "null" });
  fake.answer("Prefs_load", { value: 1 }).answer("no_such_command", { value: 1 });
  const { invoke } = win.__ORVANE_BRIDGE__;
  assert.equal(await invoke("prefs_load"), null);
  for (const name of ["Prefs_load", "no_such_command", " prefs_load"]) {
    assert.deepEqual(await settled(invoke(name)), { error: "Command " + name + " not found" });
  }
  assert.deepEqual(fake.unknown, ["Prefs_load", "no_such_command", " prefs_load"]);
});

test("listen, emit and unlisten", async () => {
  const win = {};
  const fake = installFakeBridge(win, {});
  const seen = [];
  const unlisten = await win.__ORVANE_BRIDGE__.listen("orvane-client-exit", (e) => seen.push(e));
  await win.__ORVANE_BRIDGE__.listen("orvane-game-login", (e) => seen.push(e));
  fake.emit("orvane-client-exit", { code: 0 });
  fake.emit("orvane-game-login", { phase: "paused", text: "Пауза" });
  unlisten();
  fake.emit("orvane-client-exit", { code: 1 });
  assert.equal(fake.listenerCount("orvane-client-exit"), 0);
  assert.deepEqual(seen, [
    { event: "orvane-client-exit", payload: { code: 0 } },
    { event: "orvane-game-login", payload: { phase: "paused", text: "Пауза" } },
  ]);
});

test("window calls and the dialog queue", async () => {
  const win = {};
  const fake = installFakeBridge(win, {});
  const bridge = win.__ORVANE_BRIDGE__;
  await bridge.window.minimize();
  await bridge.window.startDragging();
  await bridge.window.close();
  fake.queueDialog("/games/client", null);
  const request = { directory: false, title: "Профиль", filters: [{ name: "JSON", extensions: ["json"] }] };
  assert.equal(await bridge.dialog.open({ directory: true, title: "Папка" }), "/games/client");
  assert.equal(await bridge.dialog.open(request), null);
  assert.equal(await bridge.dialog.open({ directory: true }), null);
  assert.deepEqual(fake.windowCalls, ["minimize", "startDragging", "close"]);
  assert.deepEqual(fake.dialogCalls[1], request);
});

test("fetch reaches only the product API, pointed at a loopback site", async (t) => {
  const site = createSite({});
  const { url } = await site.listen();
  t.after(() => site.close());
  const dom = new JSDOM("", { url: url + "/" });
  t.after(() => dom.window.close());
  const win = { fetch: (...a) => fetch(...a), setTimeout };
  const fake = installFakeBridge(win, { productOrigin: "https://orvane-kell.invalid", apiOrigin: url });
  const answer = await win.__ORVANE_BRIDGE__.fetch("https://orvane-kell.invalid/api/v1/status", { method: "GET" });
  assert.equal(answer.status, 200);
  assert.equal((await answer.json()).world, "online");
  for (const outside of ["https://orvane-kell.invalid/rank.html", "https://orvane-kell.invalid/api/v1", "https://evil.invalid/api/v1/status", url + "/api/v1/status"]) {
    const r = await settled(win.__ORVANE_BRIDGE__.fetch(outside));
    assert.ok(r.error instanceof TypeError, outside);
  }
  assert.deepEqual(site.requests, [{ method: "GET", path: "/api/v1/status" }]);
  assert.equal(fake.fetchCalls.length, 5);
});

test("the fake site serves files below its root only, with their types", async (t) => {
  const site = createSite({ root: sourceRoot });
  const { url } = await site.listen();
  t.after(() => site.close());
  const cases = [
    ["/index.html", 200, "text/html; charset=utf-8"],
    ["/", 200, "text/html; charset=utf-8"],
    ["/lib/launch-state.js", 200, "text/javascript; charset=utf-8"],
    ["/portal.css", 200, "text/css; charset=utf-8"],
    ["/../package.json", 404, "application/json"],
    ["/%2e%2e/package.json", 404, "application/json"],
    ["/lib/%2e%2e/%2e%2e/%2e%2e/package.json", 404, "application/json"],
    ["/%E0%A4%A", 404, "application/json"],
    ["/missing.js", 404, "application/json"],
  ];
  for (const [p, status, type] of cases) {
    const r = await fetch(url + p);
    assert.equal(r.status, status, p);
    assert.equal(r.headers.get("content-type"), type, p);
    await r.arrayBuffer();
  }
});

test("the status route is scriptable and answers loopback origins", async (t) => {
  const site = createSite({});
  const { url } = await site.listen();
  t.after(() => site.close());
  site.state.status.body = { auth: "online", world: "offline" };
  let r = await fetch(url + "/api/v1/status", { headers: { origin: "http://127.0.0.1:5173" } });
  assert.deepEqual(await r.json(), { auth: "online", world: "offline" });
  assert.equal(r.headers.get("access-control-allow-origin"), "http://127.0.0.1:5173");
  r = await fetch(url + "/api/v1/status", { headers: { origin: "https://evil.invalid" } });
  assert.equal(r.headers.get("access-control-allow-origin"), null);
  await r.arrayBuffer();
  Object.assign(site.state.status, { code: 503, raw: "upstream down" });
  r = await fetch(url + "/api/v1/status");
  assert.equal(r.status, 503);
  assert.equal(await r.text(), "upstream down");
  r = await fetch(url + "/api/v1/status", { method: "OPTIONS", headers: { origin: "http://127.0.0.1:8787" } });
  assert.equal(r.status, 204);
});

test("the fake site also speaks HTTPS with a test certificate", async (t) => {
  const { execFileSync } = require("node:child_process");
  const os = require("node:os");
  const https = require("node:https");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "orvane-tls-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const key = path.join(dir, "key.pem");
  const cert = path.join(dir, "cert.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "1",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  const site = createSite({ tls: { key: fs.readFileSync(key), cert: fs.readFileSync(cert) } });
  const { url } = await site.listen();
  t.after(() => site.close());
  assert.match(url, /^https:\/\/127\.0\.0\.1:\d+$/);
  const get = (ca) => new Promise((resolve, reject) => {
    https.get(url + "/api/v1/status", { ca }, (res) => {
      let body = "";
      res.on("data", (c) => { body += c; });
      res.on("end", () => resolve(JSON.parse(body)));
    }).on("error", reject);
  });
  assert.equal((await get(fs.readFileSync(cert))).auth, "online");
  await assert.rejects(get(undefined), /self[- ]signed/i);
});

test("a jsdom page can run on node's mocked clock and timers", (t) => {
  const { loadPage } = require("./support/page");
  t.mock.timers.enable({ apis: ["setTimeout", "Date"], now: 1_000 });
  const page = loadPage({ scripts: false, clock: "node" });
  t.after(() => page.close());
  const seen = [];
  page.window.setTimeout(() => seen.push(page.window.Date.now()), 500);
  t.mock.timers.tick(499);
  assert.deepEqual(seen, []);
  t.mock.timers.tick(1);
  assert.deepEqual(seen, [1_500]);
});

test("a page against the fake site gives the API more time than any test waits, and a deadline still", async (t) => {
  const l = await startLauncher(t, {});
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const api = l.window.OrvaneApi.create({ fetch: () => new Promise(() => {}) });
  let answer = null;
  api.population().then((r) => { answer = r; });
  const flush = () => new Promise((resolve) => setImmediate(resolve));
  t.mock.timers.tick(16_000);
  await flush();
  assert.equal(answer, null, "still waiting past the product's 15 s");
  t.mock.timers.tick(PATIENT_API_TIMEOUT_MS);
  await flush();
  assert.equal(answer && answer.error, "api_unavailable");
});
