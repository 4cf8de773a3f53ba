// A scriptable stand-in for the launcher window's page bridge, with exactly
// the shape of src/platform/page_bridge.js. installFakeBridge is self-contained
// so that browser tests can inject its source into a page as it is.
//
//   const fake = installFakeBridge(window, { productOrigin, apiOrigin });
//   fake.answer("client_state", { value: {...} });         // resolve
//   fake.answer("patch_sync", { reject: { code: "x" } });  // reject with a value
//   fake.answer("hash_install", { delay: 500, value: [] }); // answer later (page timers)
//   fake.answer("detect_client", { never: true });          // never answer
//   fake.answer("prefs_set", (args) => args.notifications); // compute (may return a promise)
//   fake.answerOnce("update_online_check", { value: "1.2.3" });
//   fake.calls / fake.callsOf("prefs_set") / fake.keysOf("prefs_set")
//   fake.emit("orvane-client-exit", { code: 0 });
//   fake.queueDialog("/games/client");  fake.dialogCalls
//   fake.windowCalls                                      // ["minimize", ...]
//   fake.unknown                                          // names called that the product lacks
//
// Only the commands the product registers are answered (options.commands, the
// list the build writes; node's require fills it in): any other name rejects
// with "Command <name> not found", as the real window does, scripted or not.
//   fake.fetchCalls                                       // URLs the page fetched
function installFakeBridge(win, options) {
  "use strict";
  const opts = options || {};
  const productOrigin = opts.productOrigin || "https://orvane-kell.invalid";
  const apiScope = productOrigin + "/api/v1/";
  const unscripted = opts.unscripted || "reject";
  const registered = Array.isArray(opts.commands) ? new Set(opts.commands) : null;

  const answers = new Map();
  const once = new Map();
  const listeners = new Map();
  const dialogQueue = [];

  const fake = {
    calls: [],
    windowCalls: [],
    dialogCalls: [],
    fetchCalls: [],
    unknown: [],
    answer(command, behaviour) { answers.set(command, behaviour); return fake; },
    answerOnce(command, behaviour) {
      if (!once.has(command)) once.set(command, []);
      once.get(command).push(behaviour);
      return fake;
    },
    callsOf(command) { return fake.calls.filter((c) => c.command === command); },
    keysOf(command) { return fake.callsOf(command).map((c) => c.keys); },
    listenerCount(event) { return (listeners.get(event) || []).length; },
    emit(event, payload) {
      for (const handler of (listeners.get(event) || []).slice()) handler({ event, payload });
    },
    queueDialog(...paths) { dialogQueue.push(...paths); return fake; },
    reset() {
      answers.clear(); once.clear(); dialogQueue.length = 0;
      fake.calls.length = 0; fake.unknown.length = 0; fake.windowCalls.length = 0; fake.dialogCalls.length = 0; fake.fetchCalls.length = 0;
    },
  };

  function settle(behaviour, args) {
    if (typeof behaviour === "function") {
      try { return Promise.resolve(behaviour(args)); } catch (e) { return Promise.reject(e); }
    }
    if (behaviour.never) return new Promise(() => {});
    const outcome = () => ("reject" in behaviour ? Promise.reject(behaviour.reject) : Promise.resolve(behaviour.value === undefined ? null : behaviour.value));
    if (behaviour.delay > 0) return new Promise((resolve) => win.setTimeout(resolve, behaviour.delay)).then(outcome);
    return outcome();
  }

  const bridge = {
    platform: opts.platform || "linux",
    invoke(command, args) {
      const given = args === undefined ? {} : args;
      const copy = JSON.parse(JSON.stringify(given));
      fake.calls.push({ command, args: copy, keys: Object.keys(copy) });
      if (registered && !registered.has(command)) {
        fake.unknown.push(command);
        return Promise.reject("Command " + command + " not found");
      }
      const queued = once.get(command);
      const behaviour = queued && queued.length ? queued.shift() : answers.get(command);
      if (behaviour) return settle(behaviour, copy);
      return unscripted === "null" ? Promise.resolve(null) : Promise.reject("unscripted command: " + command);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {
        const list = listeners.get(event) || [];
        const at = list.indexOf(handler);
        if (at >= 0) list.splice(at, 1);
      });
    },
    window: {
      minimize() { fake.windowCalls.push("minimize"); return Promise.resolve(); },
      close() { fake.windowCalls.push("close"); return Promise.resolve(); },
      startDragging() { fake.windowCalls.push("startDragging"); return Promise.resolve(); },
    },
    dialog: {
      open(request) {
        fake.dialogCalls.push(JSON.parse(JSON.stringify(request || {})));
        return Promise.resolve(dialogQueue.length ? dialogQueue.shift() : null);
      },
    },
    // Like the shell: only <product origin>/api/v1/... leaves the page; a test
    // points that origin at a loopback server with apiOrigin.
    fetch(url, init) {
      const text = String(url);
      fake.fetchCalls.push(text);
      if (!text.startsWith(apiScope)) return Promise.reject(new TypeError("url not allowed on the configured scope: " + text));
      const target = opts.apiOrigin ? opts.apiOrigin + text.slice(productOrigin.length) : text;
      return win.fetch(target, init);
    },
  };

  win.__ORVANE_BRIDGE__ = bridge;
  win.__ORVANE_FAKE__ = fake;
  return fake;
}

if (typeof module === "object" && module.exports) {
  // In node the product's own command list is the default.
  const { productCommands } = require("./paths");
  module.exports = {
    installFakeBridge: (win, options) => installFakeBridge(win, { commands: productCommands(), ...(options || {}) }),
    fakeBridgeSource: installFakeBridge.toString(),
  };
}
