// lib/analytics.js: cleaning, rate limit, batches and timers (node's mock
// timers), screens, clicks, scroll depth, impressions and errors.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { sourceRoot } = require("./support/paths");
const { installFakeBridge } = require("./support/fake-bridge");
const { create, clean, slug, LIMITS } = require(path.join(sourceRoot, "lib/analytics.js"));

const T0 = 1_700_000_000_000;
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A page with the fake bridge; the collector uses node's (mocked) clock and timers.
async function setup(t, { html = '<body data-view="home"></body>', bridge = true, before } = {}) {
  const dom = new JSDOM(html, { pretendToBeVisual: true });
  t.after(() => dom.window.close());
  const doc = dom.window.document;
  if (doc.readyState === "loading") await new Promise((resolve) => doc.addEventListener("DOMContentLoaded", resolve, { once: true }));
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: T0 });
  const fake = bridge ? installFakeBridge(dom.window, {}) : null;
  if (fake) fake.answer("analytics_send", { value: null });
  if (before) before(dom.window);
  const analytics = create(dom.window);
  const batches = () => (fake ? fake.callsOf("analytics_send").map((c) => c.args.events) : []);
  const sent = () => batches().flat();
  const named = (name) => sent().filter((e) => e.name === name);
  return { dom, win: dom.window, doc: dom.window.document, fake, analytics, batches, sent, named };
}

test("limits", () => {
  assert.deepEqual(
    [LIMITS.MAX_QUEUE, LIMITS.BATCH, LIMITS.FLUSH_MS, LIMITS.NEXT_BATCH_MS, LIMITS.RATE_PER_MIN, LIMITS.IDLE_MS, LIMITS.ACTIVITY_TICK_MS, LIMITS.IMPRESSION_THRESHOLD],
    [100, 10, 3000, 250, 60, 60000, 5000, 0.6]);
});

test("clean keeps short anonymous values only", async (t) => {
  const thirteen = Object.fromEntries(Array.from({ length: 13 }, (_, i) => ["k" + i, i]));
  const cases = [
    ["text with @ is dropped", { a: "me@example.org", b: "ok" }, { b: "ok" }],
    ["thirteenth valid key is dropped", thirteen, Object.fromEntries(Array.from({ length: 12 }, (_, i) => ["k" + i, i]))],
    ["invalid keys do not count towards twelve", { Bad: 1, "9x": 2, "a-b": 3, ["k".repeat(33)]: 4, ok: 5 }, { ok: 5 }],
    ["numbers rounded to two decimals", { a: 1.005, b: 2.499, c: -3.14159 }, { a: 1, b: 2.5, c: -3.14 }],
    ["non-finite numbers dropped", { a: NaN, b: Infinity, c: 0 }, { c: 0 }],
    ["booleans kept", { a: true, b: false }, { a: true, b: false }],
    ["text cut to 80", { a: "я".repeat(100) }, { a: "я".repeat(80) }],
    ["other values dropped", { a: null, b: undefined, c: {}, d: [1], e: () => 1 }, {}],
    ["array is no plain object", [1, 2], {}],
    ["date is no plain object", new Date(0), {}],
    ["text is no plain object", "x", {}],
    ["null", null, {}],
    ["object without prototype", Object.assign(Object.create(null), { a: 1 }), { a: 1 }],
  ];
  for (const [name, input, expected] of cases) await t.test(name, () => assert.deepEqual(clean(input), expected));
});

test("slug", () => {
  const cases = [
    ["Hello World", "hello-world"], ["  --a__b--  ", "a__b"], ["Кнопка", "x"], ["", "x"],
    ["a/b.c", "a-b-c"], ["x".repeat(50), "x".repeat(40)], [12, "12"], ["tab-home", "tab-home"],
  ];
  for (const [input, expected] of cases) assert.equal(slug(input), expected, JSON.stringify(input));
});

test("ten events go out at once in one call, a single one after 3 s", async (t) => {
  const { analytics, batches, sent } = await setup(t);
  // The collector starts with the pageview of the first screen.
  assert.deepEqual(sent(), []);
  for (let i = 0; i < 9; i += 1) analytics.track("click", { target: "b" + i });
  assert.equal(batches().length, 1);
  assert.equal(batches()[0].length, 10);
  assert.equal(batches()[0][0].kind, "pageview");

  analytics.track("state_shown", { state: "ready" });
  t.mock.timers.tick(2999);
  assert.equal(batches().length, 1);
  t.mock.timers.tick(1);
  assert.equal(batches().length, 2);
  assert.deepEqual(batches()[1], [{ kind: "event", url: "/launcher/home", name: "state_shown", data: { state: "ready" } }]);
});

test("the 61st event within a minute is dropped, and accepted once the oldest stamp is 60 s old", async (t) => {
  const { analytics, sent } = await setup(t);
  for (let i = 1; i < 60; i += 1) analytics.track("click", { n: i });
  analytics.track("click", { n: 60 });
  analytics.flush();
  assert.equal(sent().length, 60);
  assert.equal(sent().some((e) => e.data && e.data.n === 60), false);

  t.mock.timers.tick(59_999);
  analytics.track("click", { n: 61 });
  analytics.flush();
  assert.equal(sent().length, 60);

  t.mock.timers.tick(1);
  analytics.track("click", { n: 62 });
  analytics.flush();
  assert.deepEqual(sent().at(-1).data, { n: 62 });
});

test("a long burst never sends more than ten per call nor more than sixty a minute", async (t) => {
  const { analytics, batches } = await setup(t);
  for (let second = 0; second < 300; second += 1) {
    for (let i = 0; i < 5; i += 1) analytics.track("click", { s: second });
    t.mock.timers.tick(1000);
  }
  analytics.flush();
  assert.ok(batches().every((b) => b.length >= 1 && b.length <= 10));
  const perMinute = new Map();
  for (const e of batches().flat()) if (e.data) perMinute.set(Math.floor(e.data.s / 60), (perMinute.get(Math.floor(e.data.s / 60)) || 0) + 1);
  assert.ok([...perMinute.values()].every((n) => n <= 60), JSON.stringify([...perMinute]));
  assert.equal(batches().flat().length, 300);
});

test("invalid event names are ignored", async (t) => {
  const { analytics, named, sent } = await setup(t);
  for (const name of ["Click", "1abc", "", "a".repeat(41), "has-dash", null, 5]) analytics.track(name, {});
  analytics.track("a".repeat(40), {});
  analytics.flush();
  assert.deepEqual(sent().filter((e) => e.kind === "event").map((e) => e.name), ["a".repeat(40)]);
  assert.equal(named("Click").length, 0);
});

test("a failing send is swallowed and the queue goes on", async (t) => {
  const { analytics, fake, batches } = await setup(t);
  fake.answer("analytics_send", { reject: "analytics off" });
  analytics.track("click", {});
  analytics.flush();
  fake.answer("analytics_send", () => { throw new Error("boom"); });
  analytics.track("click", {});
  assert.doesNotThrow(() => analytics.flush());
  assert.equal(batches().length, 2);
});

test("without the bridge nothing is queued or sent", async (t) => {
  const { analytics, win } = await setup(t, { bridge: false });
  const fake = installFakeBridge(win, {});
  analytics.page("store");
  analytics.track("click", { a: 1 });
  analytics.error("x");
  analytics.flush();
  t.mock.timers.tick(10_000);
  assert.deepEqual(fake.calls, []);
});

test("screens: routes, repeats, gate panels and sub-screens", async (t) => {
  const html = `<body class="gated" data-view="home">
    <section id="startup" hidden></section><section id="login"></section><section id="register" hidden></section></body>`;
  const { analytics, doc, sent } = await setup(t, { html });
  const urls = () => sent().filter((e) => e.kind === "pageview").map((e) => e.url);
  analytics.flush();
  assert.deepEqual(urls(), ["/launcher/gate/login"]);

  doc.getElementById("login").hidden = true;
  doc.getElementById("register").hidden = false;
  await settle();
  doc.body.classList.remove("gated");
  doc.body.setAttribute("data-view", "store");
  await settle();
  analytics.sub("store/purchases");
  analytics.page("store/purchases");
  analytics.sub(null);
  doc.body.setAttribute("data-view", "store");
  await settle();
  analytics.page("a//b/c/d", "Заголовок ".repeat(10));
  analytics.page("");
  analytics.flush();
  assert.deepEqual(urls(), [
    "/launcher/gate/login", "/launcher/gate/register", "/launcher/store", "/launcher/store/purchases",
    "/launcher/store", "/launcher/a/b/c", "/launcher/home",
  ]);
  const titled = sent().find((e) => e.url === "/launcher/a/b/c" && e.kind === "pageview");
  assert.equal(titled.title.length, 60);
  assert.equal(sent().find((e) => e.url === "/launcher/gate/login").title, "gate");
});

test("screen time counts only visible, recent input", async (t) => {
  const { analytics, doc, win, named } = await setup(t);
  analytics.page("a");
  doc.dispatchEvent(new win.MouseEvent("mousemove"));
  t.mock.timers.tick(20_000);
  analytics.page("b");
  doc.dispatchEvent(new win.KeyboardEvent("keydown"));
  // Node's mock clock jumps to the end of a tick before running the timers due
  // in it, so time moves in steps of the activity tick.
  for (let i = 0; i < 18; i += 1) t.mock.timers.tick(5_000);
  analytics.page("c");
  let visibility = "hidden";
  Object.defineProperty(doc, "visibilityState", { configurable: true, get: () => visibility });
  doc.dispatchEvent(new win.Event("visibilitychange"));
  for (let i = 0; i < 6; i += 1) {
    doc.dispatchEvent(new win.MouseEvent("mousedown"));
    t.mock.timers.tick(5_000);
  }
  analytics.page("d");
  visibility = "visible";
  analytics.flush();
  const times = named("screen_time").map((e) => e.data);
  assert.deepEqual(times.slice(-3), [
    { screen: "a", active_s: 20, total_s: 20 },
    { screen: "b", active_s: 55, total_s: 90 },
    { screen: "c", active_s: 0, total_s: 30 },
  ]);
});

test("the page flushes when it is hidden", async (t) => {
  const { analytics, doc, win, batches } = await setup(t);
  analytics.track("click", {});
  Object.defineProperty(doc, "visibilityState", { configurable: true, get: () => "hidden" });
  doc.dispatchEvent(new win.Event("visibilitychange"));
  assert.equal(batches().length, 1);
});

test("clicks name their target", async (t) => {
  const html = `<body data-view="store"><div id="shelf">
      <article data-sku="cos-aura-ember"><button class="buy big">Купить</button></article>
      <a data-analytics="Open FAQ" id="faq-link" href="#">FAQ</a>
      <button id="play-btn">Играть</button>
      <button role="tab" data-tab="news">Новости</button>
      <summary>Ещё</summary>
      <span role="button"><i id="inner">x</i></span>
      <p id="plain">текст</p>
    </div></body>`;
  const { analytics, doc, win, named } = await setup(t, { html });
  const click = (selector) => doc.querySelector(selector).dispatchEvent(new win.MouseEvent("click", { bubbles: true }));
  for (const s of [".buy", "#faq-link", "#play-btn", '[data-tab="news"]', "summary", "#inner", "#plain"]) click(s);
  analytics.flush();
  assert.deepEqual(named("click").map((e) => e.data), [
    { target: "shelf-buy", screen: "store", item: "cos-aura-ember" },
    { target: "open-faq", screen: "store" },
    { target: "play-btn", screen: "store" },
    { target: "tab-news", screen: "store" },
    { target: "shelf-summary", screen: "store" },
    { target: "shelf-span", screen: "store" },
  ]);
});

test("scroll depth marks are sent once per screen", async (t) => {
  const html = '<body data-view="news"><div id="list"></div><div id="short"></div></body>';
  const { analytics, doc, win, named } = await setup(t, { html });
  const box = doc.getElementById("list");
  const geometry = (node, content, visible) => {
    let top = 0;
    Object.defineProperty(node, "scrollHeight", { value: content });
    Object.defineProperty(node, "clientHeight", { value: visible });
    Object.defineProperty(node, "scrollTop", { get: () => top });
    return (to) => { top = to; node.dispatchEvent(new win.Event("scroll")); };
  };
  const scrollList = geometry(box, 1000, 300);
  const scrollShort = geometry(doc.getElementById("short"), 390, 300);
  scrollShort(90);
  scrollList(150);
  scrollList(450);
  scrollList(100);
  scrollList(450);
  analytics.page("home");
  scrollList(700);
  analytics.flush();
  assert.deepEqual(named("scroll_depth").map((e) => e.data), [
    { percent: 25, screen: "news" }, { percent: 50, screen: "news" }, { percent: 75, screen: "news" },
    { percent: 25, screen: "home" }, { percent: 50, screen: "home" }, { percent: 75, screen: "home" }, { percent: 100, screen: "home" },
  ]);
});

test("a store card counts once per store visit when 60 % of it is seen", async (t) => {
  let fire = null;
  const observed = [];
  const before = (win) => {
    win.IntersectionObserver = class {
      constructor(callback, options) { fire = callback; this.options = options; assert.equal(options.threshold, 0.6); }
      observe(node) { observed.push(node); }
    };
  };
  const { analytics, doc, named } = await setup(t, { html: '<body data-view="store"><div id="a"></div><div id="b"></div></body>', before });
  const a = doc.getElementById("a");
  const b = doc.getElementById("b");
  analytics.observeImpression(a, { sku: "cos-aura-ember", shelf: "looks", mail: "x@y" });
  analytics.observeImpression(b, { sku: "pass-season0" });
  assert.deepEqual(observed, [a, b]);
  fire([{ target: a, isIntersecting: true, intersectionRatio: 0.7 }, { target: b, isIntersecting: true, intersectionRatio: 0.5 }]);
  fire([{ target: a, isIntersecting: true, intersectionRatio: 1 }]);
  analytics.resetImpressions();
  fire([{ target: a, isIntersecting: true, intersectionRatio: 0.6 }, { target: b, isIntersecting: false, intersectionRatio: 0.9 }]);
  analytics.flush();
  assert.deepEqual(named("item_impression").map((e) => e.data), [
    { sku: "cos-aura-ember", shelf: "looks" }, { sku: "cos-aura-ember", shelf: "looks" },
  ]);
});

test("script errors and unhandled rejections are recorded", async (t) => {
  const { analytics, win, named } = await setup(t, { html: '<body data-view="settings"></body>' });
  win.dispatchEvent(new win.ErrorEvent("error", { message: "boom" }));
  win.dispatchEvent(new win.Event("unhandledrejection"));
  analytics.error("Patch Failed!", "Настройки");
  analytics.flush();
  assert.deepEqual(named("error").map((e) => e.data), [
    { code: "js_error", where: "settings" },
    { code: "unhandled_rejection", where: "settings" },
    { code: "patch-failed", where: "x" },
  ]);
});
