"use strict";
// The launcher page signed in, with a working client and the Play road's
// native commands answered by the fake bridge, for the Play tests.
const { startLauncher } = require("./launcher-page");

const FOLDER = "/games/wow";
const INFO = { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null };
const CLIENT = { folder: FOLDER, info: INFO, realmlist: "logon.old.example", realmlist_file: FOLDER + "/Data/ruRU/realmlist.wtf", error: null };
const PLAN = {
  target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" },
  current: "logon.old.example",
  file: FOLDER + "/Data/ruRU/realmlist.wtf",
  will_change: true,
  can_restore: false,
};
const PID = 4242;
const ROAD_ORDER = ["client_state", "client_process_running", "patch_sync", "realm_plan", "write_realmlist", "sync_content_cache", "launch_client"];

// A working client and system, answered at once.
const ROAD = {
  client_state: { value: CLIENT },
  detect_client: { value: INFO },
  client_process_running: { value: false },
  patch_sync: { value: { status: "up_to_date", version: "7" } },
  update_online_progress: { value: 0 },
  realm_plan: { value: PLAN },
  write_realmlist: { value: { file: PLAN.file, backup: PLAN.file + ".orvanekell-1700000000.bak", changed: true } },
  restore_realmlist: { value: "" },
  sync_content_cache: { value: "cleared 3" },
  launch_client: { value: PID },
  analytics_send: { value: null },
};

// Commands that the page sends for other reasons (session, usage events).
const BACKGROUND = new Set(["analytics_send", "credential_load", "game_login_restore", "game_login_clear", "attribution_pending", "update_online_progress"]);

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function flush(times = 20) {
  for (let i = 0; i < times; i++) await settle();
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// The page signing in through a saved session, with the status from the fake
// site and the Play road's commands answered as `native` says; answered as
// soon as it has loaded.
async function signedInPage(t, native = {}) {
  let token;
  return startLauncher(t, {
    setup: (site) => { site.state.api.addAccount("Hero", "secret1"); token = site.state.api.tokenFor("Hero"); },
    native: { credential_load: () => token, ...ROAD, ...native },
  });
}

// The same page once Play is ready and the start's checks have answered.
async function playPage(t, native = {}) {
  const l = await signedInPage(t, native);
  const play = () => l.$("play-btn");
  const road = {
    ...l,
    play,
    state: () => play().dataset.state,
    hint: () => l.text("play-hint"),
    // The calls of the Play road since `mark()`, without the background ones.
    mark() { road.from = l.fake.calls.length; },
    from: 0,
    calls() { return l.fake.calls.slice(road.from).filter((c) => !BACKGROUND.has(c.command)); },
    commands() { return road.calls().map((c) => c.command); },
    // The road's own steps: without the realm block's refreshes, which follow
    // every client read and every realm write.
    steps() {
      return road.commands().filter((name, i, all) => !(name === "realm_plan" && (all[i - 1] === "client_state" || all[i - 1] === "write_realmlist")));
    },
    press() { play().click(); },
    // Node's mock timers for the page: enabled once no API request is in
    // flight (a real timer cleared while mocked would outlive the test), and
    // reset when the test ends.
    async mockTimers(t, apis = ["setTimeout", "setInterval"]) {
      await l.until(() => l.answered.length >= l.fetched.length, "no request in flight");
      t.mock.timers.enable({ apis });
      t.after(() => t.mock.timers.reset());
    },
    dialogOpen: () => l.$("realm-confirm").hasAttribute("open"),
    // Usage events sent so far, the queue flushed first.
    events(name) {
      for (let i = 0; i < 10; i++) l.window.OrvaneAnalytics.flush();
      return l.fake.callsOf("analytics_send").flatMap((c) => c.args.events).filter((e) => e.name === name);
    },
  };
  await l.until(() => road.state() === "ready", "the ready state");
  await l.until(() => l.$("char-menu").children.length === 2, "the roster");
  // The background patch check of the start has answered.
  await l.until(() => l.fake.callsOf("patch_sync").length === 1 && !l.window.OrvaneLauncherBusy(), "the start's patch check");
  return road;
}


module.exports = { FOLDER, INFO, CLIENT, PLAN, PID, ROAD_ORDER, flush, settle, deferred, playPage, signedInPage, startLauncher };
