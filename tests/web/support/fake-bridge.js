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
//
// Each answer is checked against the product's description of that command
// (options.contract, the command contract the build writes; node's require
// fills it in): a scripted value the product would never give rejects the
// call with "<command>: answer<path>: …" and is kept in fake.misfits, so
// the page never runs on an answer the real window cannot give. A test of
// the page's own guard against such an answer says so on the behaviour:
//   fake.answer("prefs_load", { value: {}, offContract: true });
function installFakeBridge(win, options) {
  "use strict";
  const opts = options || {};
  const contract = opts.contract || null;

  // The small JSON Schema subset the contract uses. Returns the first misfit
  // as "<path>: <reason>", or null when the value fits.
  function misfit(schema, value, at) {
    if (schema === true || schema === undefined) return null;
    if (schema === false) return at + ": not in the description";
    if (schema.$ref) {
      const name = schema.$ref.replace("#/definitions/", "");
      const target = contract.definitions && contract.definitions[name];
      if (!target) return at + ": unknown reference " + schema.$ref;
      const found = misfit(target, value, at);
      if (found) return found;
    }
    const kind = value === null ? "null" : Array.isArray(value) ? "array"
      : typeof value === "number" ? (Number.isInteger(value) ? "integer" : "number") : typeof value;
    if (schema.type !== undefined) {
      const types = [].concat(schema.type);
      const fits = types.includes(kind) || (kind === "integer" && types.includes("number"));
      if (!fits) return at + ": expected " + types.join(" or ") + ", got " + (kind === "string" ? JSON.stringify(value) : kind);
    }
    if (schema.enum && !schema.enum.some((v) => v === value)) return at + ": expected one of " + JSON.stringify(schema.enum) + ", got " + JSON.stringify(value);
    if (typeof value === "number") {
      if (schema.minimum !== undefined && value < schema.minimum) return at + ": below " + schema.minimum;
      if (schema.maximum !== undefined && value > schema.maximum) return at + ": above " + schema.maximum;
    }
    if (schema.anyOf) {
      const reasons = schema.anyOf.map((s) => misfit(s, value, at));
      if (reasons.every((r) => r !== null)) return reasons.join("; or ");
    }
    if (kind === "array") {
      const prefix = schema.prefixItems || [];
      if (schema.minItems !== undefined && value.length < schema.minItems) return at + ": fewer than " + schema.minItems + " elements";
      for (let i = 0; i < value.length; i += 1) {
        const found = misfit(i < prefix.length ? prefix[i] : schema.items, value[i], at + "[" + i + "]");
        if (found) return found;
      }
    }
    if (kind === "object") {
      const props = schema.properties || {};
      for (const key of schema.required || []) if (!(key in value)) return at + "." + key + ": missing";
      for (const key of Object.keys(value)) {
        const sub = key in props ? props[key] : schema.additionalProperties;
        const found = misfit(sub, value[key], at + "." + key);
        if (found) return found;
      }
    }
    return null;
  }

  function answerMisfit(command, value) {
    if (!contract) return null;
    const entry = contract.commands && contract.commands[command];
    if (!entry) return command + ": no description of this command";
    const found = misfit(entry.answer, value, "answer");
    return found ? command + ": " + found : null;
  }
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
    misfits: [],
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
      fake.calls.length = 0; fake.unknown.length = 0; fake.misfits.length = 0; fake.windowCalls.length = 0; fake.dialogCalls.length = 0; fake.fetchCalls.length = 0;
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
      if (behaviour) {
        if (behaviour.offContract === true) return settle(behaviour, copy);
        return settle(behaviour, copy).then((value) => {
          const found = answerMisfit(command, value === undefined ? null : value);
          if (!found) return value;
          fake.misfits.push(found);
          throw found;
        });
      }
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
  const { productCommands, productContract } = require("./paths");
  module.exports = {
    installFakeBridge: (win, options) => installFakeBridge(win, { commands: productCommands(), contract: productContract(), ...(options || {}) }),
    fakeBridgeSource: installFakeBridge.toString(),
  };
}
