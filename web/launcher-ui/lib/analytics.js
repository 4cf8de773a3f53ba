// Anonymous usage events of the page: screens and their time, clicks, scroll
// depth, store items seen, script errors and the named events of the views.
// Events carry identifiers, numbers and short codes only, never field text.
// They are queued, rate-limited and handed in batches to the native command
// "analytics_send"; outside the launcher window every call does nothing.
(function (root, factory) {
  if (typeof module === "object" && module && module.exports) module.exports = factory;
  else root.OrvaneAnalytics = factory.create(root);
})(typeof window !== "undefined" ? window : globalThis, (function () {
  "use strict";

  const LIMITS = Object.freeze({
    MAX_QUEUE: 100,
    BATCH: 10,
    FLUSH_MS: 3000,
    NEXT_BATCH_MS: 250,
    RATE_PER_MIN: 60,
    RATE_WINDOW_MS: 60000,
    IDLE_MS: 60000,
    ACTIVITY_TICK_MS: 5000,
    IMPRESSION_THRESHOLD: 0.6,
  });

  const EVENT_NAME = /^[a-z][a-z0-9_]{0,39}$/;
  const DATA_KEY = /^[a-z][a-z0-9_]{0,31}$/;
  const ROUTE_PART = /^[a-z0-9][a-z0-9_-]{0,39}$/;
  const GATE_PANELS = ["startup", "login", "register", "recover"];
  const SCROLL_MARKS = [25, 50, 75, 100];
  const CLICKABLE = 'button, a, summary, [role="tab"], [role="button"], [data-analytics]';
  const INPUT_EVENTS = ["mousemove", "mousedown", "keydown", "wheel", "touchstart"];

  function isPlainObject(value) {
    if (Object.prototype.toString.call(value) !== "[object Object]") return false;
    const proto = Object.getPrototypeOf(value);
    return proto === Object.prototype || proto === null;
  }

  // Keeps only short, anonymous values under well-formed keys.
  function clean(data) {
    const out = {};
    if (!isPlainObject(data)) return out;
    let kept = 0;
    for (const key of Object.keys(data)) {
      if (kept === 12) break;
      if (!DATA_KEY.test(key)) continue;
      const value = data[key];
      if (typeof value === "number" && Number.isFinite(value)) out[key] = Math.round(value * 100) / 100;
      else if (typeof value === "boolean") out[key] = value;
      else if (typeof value === "string" && !value.includes("@")) out[key] = value.slice(0, 80);
      else continue;
      kept += 1;
    }
    return out;
  }

  function slug(value) {
    const text = String(value).toLowerCase().replace(/[^a-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40);
    return text || "x";
  }

  const NOOP = Object.freeze({
    track() {}, page() {}, sub() {}, error() {}, observeImpression() {}, resetImpressions() {}, flush() {},
    clean, slug, LIMITS,
  });

  // One collector for one window. Timers and the clock are the global ones
  // (the window's in a page), read at call time.
  function create(win) {
    const bridge = win && win.__ORVANE_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return NOOP;
    const doc = win.document;

    const queue = [];
    let stamps = [];
    let sendTimer = null;

    let url = null;
    let subPath = null;
    let screenStart = 0;
    let activeMs = 0;
    let lastCount = 0;
    let lastInput = -Infinity;
    let scrollMarks = new Set();
    const seen = new Set();

    function push(event) {
      const now = Date.now();
      stamps = stamps.filter((t) => now - t < LIMITS.RATE_WINDOW_MS);
      if (stamps.length >= LIMITS.RATE_PER_MIN) return;
      stamps.push(now);
      queue.push(event);
      if (queue.length > LIMITS.MAX_QUEUE) queue.splice(0, queue.length - LIMITS.MAX_QUEUE);
      if (queue.length >= LIMITS.BATCH) flush();
      else if (sendTimer === null) sendTimer = setTimeout(flush, LIMITS.FLUSH_MS);
    }

    function flush() {
      if (sendTimer !== null) clearTimeout(sendTimer);
      sendTimer = null;
      if (queue.length === 0) return;
      const events = queue.splice(0, LIMITS.BATCH);
      try {
        Promise.resolve(bridge.invoke("analytics_send", { events })).catch(() => {});
      } catch (_) {
        // Fire and forget: a failed send loses the batch.
      }
      if (queue.length > 0) sendTimer = setTimeout(flush, LIMITS.NEXT_BATCH_MS);
    }

    const currentUrl = () => url || "/launcher/home";
    const currentScreen = () => currentUrl().slice("/launcher/".length);

    function track(name, data) {
      if (typeof name !== "string" || !EVENT_NAME.test(name)) return;
      push({ kind: "event", url: currentUrl(), name, data: clean(data) });
    }

    function error(code, where) {
      track("error", { code: slug(code), where: slug(where === undefined || where === null ? currentScreen() : where) });
    }

    function countActive() {
      const now = Date.now();
      if (doc.visibilityState === "visible" && now - lastInput < LIMITS.IDLE_MS) activeMs += now - lastCount;
      lastCount = now;
    }

    function page(path, title) {
      const parts = String(path === undefined || path === null ? "" : path)
        .split("/").filter(Boolean).map(slug).filter((p) => ROUTE_PART.test(p)).slice(0, 3);
      const next = parts.length ? "/launcher/" + parts.join("/") : "/launcher/home";
      if (next === url) return;
      if (url !== null) {
        countActive();
        track("screen_time", {
          screen: currentScreen(),
          active_s: Math.round(activeMs / 1000),
          total_s: Math.round((Date.now() - screenStart) / 1000),
        });
      }
      url = next;
      screenStart = lastCount = Date.now();
      activeMs = 0;
      scrollMarks = new Set();
      push({ kind: "pageview", url: next, title: String(title || parts[0] || "home").slice(0, 60) });
    }

    function baseRoute() {
      const body = doc.body;
      if (!body) return "home";
      if (body.classList.contains("gated")) {
        const open = GATE_PANELS.find((id) => {
          const panel = doc.getElementById(id);
          return panel && !panel.hidden;
        });
        return "gate/" + (open || "login");
      }
      return body.getAttribute("data-view") || "home";
    }

    const reroute = () => page(subPath || baseRoute());

    function sub(path) {
      subPath = path || null;
      reroute();
    }

    function targetName(node) {
      if (node.hasAttribute("data-analytics")) return slug(node.getAttribute("data-analytics"));
      if (node.id) return slug(node.id);
      if (node.hasAttribute("data-tab")) return "tab-" + slug(node.getAttribute("data-tab"));
      const holder = node.parentElement && node.parentElement.closest("[id]");
      const own = node.classList.length ? node.classList[0] : node.tagName.toLowerCase();
      return slug((holder ? holder.id + "." : "") + own);
    }

    function onClick(event) {
      const start = event.target && event.target.closest ? event.target : null;
      const node = start && start.closest(CLICKABLE);
      if (!node) return;
      const data = { target: targetName(node), screen: currentScreen() };
      const card = node.closest("[data-sku]");
      if (card) data.item = card.getAttribute("data-sku");
      track("click", data);
    }

    function onScroll(event) {
      const box = event.target === doc || !event.target || event.target.nodeType !== 1 ? doc.documentElement : event.target;
      const content = box.scrollHeight;
      const visible = box.clientHeight;
      if (!content || content <= 1.3 * visible) return;
      const percent = Math.min(100, Math.round(((box.scrollTop + visible) / content) * 100));
      for (const mark of SCROLL_MARKS) {
        if (percent >= mark && !scrollMarks.has(mark)) {
          scrollMarks.add(mark);
          track("scroll_depth", { percent: mark, screen: currentScreen() });
        }
      }
    }

    const observer = typeof win.IntersectionObserver === "function"
      ? new win.IntersectionObserver((entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting || entry.intersectionRatio < LIMITS.IMPRESSION_THRESHOLD) continue;
          const data = entry.target.__orvaneImpression || {};
          const key = data.sku || data.item || entry.target;
          if (seen.has(key)) continue;
          seen.add(key);
          track("item_impression", data);
        }
      }, { threshold: LIMITS.IMPRESSION_THRESHOLD })
      : null;

    function observeImpression(node, data) {
      if (!observer || !node) return;
      node.__orvaneImpression = clean(data);
      observer.observe(node);
    }

    function resetImpressions() {
      seen.clear();
    }

    function wire() {
      for (const name of INPUT_EVENTS) {
        doc.addEventListener(name, () => { countActive(); lastInput = Date.now(); }, { capture: true, passive: true });
      }
      doc.addEventListener("visibilitychange", () => {
        countActive();
        if (doc.visibilityState === "hidden") flush();
      });
      setInterval(countActive, LIMITS.ACTIVITY_TICK_MS);
      doc.addEventListener("click", onClick, true);
      doc.addEventListener("scroll", onScroll, { capture: true, passive: true });
      win.addEventListener("error", () => error("js_error"));
      win.addEventListener("unhandledrejection", () => error("unhandled_rejection"));

      const watch = () => {
        if (typeof win.MutationObserver !== "function" || !doc.body) return;
        const routeWatch = new win.MutationObserver(reroute);
        routeWatch.observe(doc.body, { attributes: true, attributeFilter: ["class", "data-view"] });
        for (const id of GATE_PANELS) {
          const panel = doc.getElementById(id);
          if (panel) routeWatch.observe(panel, { attributes: true, attributeFilter: ["hidden"] });
        }
      };
      const ready = () => { watch(); reroute(); };
      if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", ready, { once: true });
      else ready();
    }

    wire();
    return Object.freeze({ track, page, sub, error, observeImpression, resetImpressions, flush, clean, slug, LIMITS });
  }

  return { create, clean, slug, LIMITS };
})());
