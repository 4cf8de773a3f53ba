// The whole page in jsdom against the fake product site: the fake bridge
// points the product API at the site, and the page's own fetch (a plain
// browser) is node's fetch with the loopback test base sent to the site too.
"use strict";
const path = require("node:path");
const { loadPage } = require("./page");
const { repoRoot, stagedOrigin } = require("./paths");
const { createSite } = require(path.join(repoRoot, "tools/fake-site/server.js"));
const { patientApi, PATIENT_API_TIMEOUT_MS } = require("./patient-api");

// Native commands of the session and gate, answered as a working system would.
const NATIVE_DEFAULTS = {
  credential_load: { value: null },
  credential_store: { value: null },
  credential_clear: { value: null },
  game_login_clear: { value: null },
  game_login_prepare: { value: null },
  game_login_restore: { value: false },
  attribution_pending: { value: null },
  attribution_clear: { value: null },
  open_store_url: { value: null },
};

// window.fetch for the page: node's fetch, the page's abort signal carried
// over, the loopback test base redirected to the site, and `refuse(url)` to
// make single requests fail like a lost connection.
function pageFetch(win, site, refuse, seen, answered) {
  return (url, init = {}) => {
    const text = String(url).replace(/^http:\/\/127\.0\.0\.1:8787/, site.url);
    seen.push(text);
    if (refuse && refuse(text, init)) {
      answered.push(text);
      return Promise.reject(new win.TypeError("Failed to fetch"));
    }
    const controller = new AbortController();
    if (init.signal) {
      if (init.signal.aborted) controller.abort();
      else init.signal.addEventListener("abort", () => controller.abort());
    }
    // Notes the answer once the page has read its body, or once the request
    // failed (the page's deadline cancelled it, say): either way none is in flight.
    return fetch(text, { ...init, signal: controller.signal }).then(
      (response) => {
        const read = response.text.bind(response);
        response.text = () => read().finally(() => answered.push(text));
        return response;
      },
      (error) => {
        answered.push(text);
        throw error;
      },
    );
  };
}

// options: bridge (false for a plain browser; else fake bridge options),
// native ({ command: behaviour } over the defaults), query, refuse(url),
// setup(site) before the page loads, beforeScripts(window), clock ("node":
// the page reads node's Date, so t.mock.timers moves its clock).
async function startLauncher(t, options = {}) {
  const site = createSite({});
  await site.listen();
  t.after(() => site.close());
  if (options.setup) options.setup(site);
  const fetched = [];
  const answered = [];
  const faults = { refuse: options.refuse || null };
  const origin = stagedOrigin();
  const bridge = options.bridge === false ? false : { productOrigin: origin, apiOrigin: site.url, ...(options.bridge || {}) };
  const page = loadPage({
    bridge,
    query: options.query,
    clock: options.clock,
    beforeScripts(win) {
      patientApi(win, PATIENT_API_TIMEOUT_MS);
      win.fetch = pageFetch(win, site, (url, init) => !!faults.refuse && faults.refuse(url, init), fetched, answered);
      const fake = win.__ORVANE_FAKE__;
      if (fake) for (const [command, behaviour] of Object.entries({ ...NATIVE_DEFAULTS, ...(options.native || {}) })) fake.answer(command, behaviour);
      if (options.beforeScripts) options.beforeScripts(win);
    },
  });
  t.after(() => page.close());
  const { window, document } = page;
  const $ = (id) => document.getElementById(id);
  return {
    site,
    api: site.state.api,
    page,
    window,
    document,
    fake: page.fake,
    fetched,
    answered,
    faults,
    // How many answers the page has read (or failed) for URLs ending in suffix.
    answeredFor: (suffix) => answered.filter((u) => u.split("?")[0].endsWith(suffix)).length,
    $,
    launcher: () => window.OrvaneLauncher,
    text: (id) => $(id).textContent,
    // Waits (bounded, polling) until the page shows what the test expects.
    // Polls on setImmediate and measures with performance.now, so it works
    // while a test mocks the timers and Date. The bound only ends a failing
    // wait: a page's start that takes under a second beside 24 busy loops on
    // 8 cores took over 60 s beside three whole test runs as well. A run
    // that puts faults back to see tests fail may shorten it
    // (ORVANE_TEST_WAIT_MS).
    async until(check, what, ms = Number(process.env.ORVANE_TEST_WAIT_MS) || 300_000) {
      const end = performance.now() + ms;
      for (;;) {
        let ok = false;
        try { ok = check(); } catch { ok = false; }
        if (ok) return;
        if (performance.now() > end) throw new Error("timed out waiting for " + (what || check.toString()));
        await new Promise((resolve) => setImmediate(resolve));
      }
    },
    gatePanel() {
      if (!document.body.classList.contains("gated")) return null;
      return ["startup", "login", "register", "recover"].find((id) => $(id) && !$(id).hidden) || null;
    },
    async login(username, password, boxes = {}) {
      $("login-user").value = username;
      $("login-pass").value = password;
      for (const id of ["login-remember", "login-game", "login-game-remember"]) $(id).checked = !!boxes[id];
      $("login-form").dispatchEvent(new window.Event("submit", { cancelable: true }));
    },
  };
}

module.exports = { startLauncher, NATIVE_DEFAULTS };
