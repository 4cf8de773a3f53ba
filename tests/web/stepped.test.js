"use strict";
// Decorative loops stepped by a timer: their frames, their pace, and their
// sleep while the page is hidden or motion is reduced.
const test = require("node:test");
const assert = require("node:assert/strict");
const Stepped = require("../../web/launcher-ui/lib/stepped.js");

// A page with a hand-driven clock: run(ms) fires the timers due by then, each
// `lateBy` ms after the time it asked for, as a busy event loop would.
function fakePage({ lateBy = 0 } = {}) {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  const listeners = [];
  const style = new Map();
  const doc = {
    hidden: false,
    addEventListener: (type, fn) => type === "visibilitychange" && listeners.push(fn),
  };
  const win = {
    setTimeout(fn, ms) {
      timers.set(nextId, { fn, at: now + ms + lateBy });
      return nextId++;
    },
    clearTimeout: (id) => timers.delete(id),
  };
  doc.defaultView = win;
  const element = {
    ownerDocument: doc,
    style: {
      setProperty: (name, value) => style.set(name, value),
      removeProperty: (name) => style.delete(name),
    },
  };
  // Every value the element shows, with the time it appeared.
  const shown = [];
  const look = () => style.get("background-position") ?? null;
  const motion = { reduced: false };
  return {
    element, motion, shown, timers,
    get now() { return now; },
    look,
    run(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        if (shown.length === 0 || shown[shown.length - 1].value !== look()) shown.push({ at: now, value: look() });
      }
      now = end;
    },
    setHidden(hidden) {
      doc.hidden = hidden;
      for (const fn of listeners) fn();
    },
  };
}

const FRAMES = [["a", 100], ["b", 50], ["c", 850]];

function started(options) {
  const page = fakePage(options);
  const loop = Stepped.loop(page.element, "background-position", FRAMES, () => page.motion.reduced);
  loop.start();
  page.shown.push({ at: 0, value: page.look() });
  return { page, loop };
}

test("the frames show in order, each for its time, cycle after cycle", () => {
  const { page } = started();
  page.run(2000);
  assert.deepEqual(page.shown, [
    { at: 0, value: "a" }, { at: 100, value: "b" }, { at: 150, value: "c" },
    { at: 1000, value: "a" }, { at: 1100, value: "b" }, { at: 1150, value: "c" },
    { at: 2000, value: "a" },
  ]);
});

test("a late timer delays the steps after it instead of hurrying them", () => {
  const { page } = started({ lateBy: 7 });
  // A timer 5 s late, as after a suspended machine: the steps after it keep
  // their own times.
  const [id, timer] = [...page.timers.entries()][0];
  page.timers.set(id, { ...timer, at: timer.at + 5000 });
  page.run(8000);
  const times = page.shown.map((s) => s.at);
  assert.deepEqual(page.shown.map((s) => s.value).slice(0, 5), ["a", "b", "c", "a", "b"]);
  assert.deepEqual(times.slice(1, 5), [5107, 5164, 6021, 6128]);
});

test("a hidden page stops the loop and shows the stylesheet's look; visible again, it starts over", () => {
  const { page } = started();
  page.run(120);
  assert.equal(page.look(), "b");
  page.setHidden(true);
  assert.equal(page.look(), null);
  assert.equal(page.timers.size, 0, "no timer runs while the page is hidden");
  page.run(5000);
  assert.equal(page.look(), null);
  page.setHidden(false);
  assert.equal(page.look(), "a");
  assert.equal(page.timers.size, 1);
});

test("while motion is reduced the element keeps its stylesheet's look, asked again each cycle", () => {
  const { page } = started();
  page.run(120);
  page.motion.reduced = true;
  page.run(1000);
  assert.equal(page.look(), null);
  assert.equal(page.timers.size, 1, "one timer waits for the next look");
  page.motion.reduced = false;
  page.run(1000);
  assert.notEqual(page.look(), null, "the loop moves again once motion is allowed");
});

test("stop clears the timer and the look; start twice runs one loop", () => {
  const { page, loop } = started();
  loop.start();
  assert.equal(page.timers.size, 1);
  loop.stop();
  assert.equal(page.timers.size, 0);
  assert.equal(page.look(), null);
  page.setHidden(true);
  page.setHidden(false);
  assert.equal(page.timers.size, 0, "a stopped loop stays stopped when the page shows again");
});

test("the title's band crosses in 21 steps over 1.8 s, at most 12.5 a second, then rests for 2.2 s", () => {
  const band = Stepped.TITLE_BAND;
  assert.equal(band.length, 22);
  assert.equal(band[0][0], "5% 0");
  assert.deepEqual(band[21], ["95% 0", 2200]);
  const crossing = band.slice(0, 21);
  assert.ok(Math.abs(crossing.reduce((sum, [, ms]) => sum + ms, 0) - 1800) < 1e-9);
  assert.ok(crossing.every(([, ms]) => ms >= 80));
  const positions = crossing.map(([value]) => parseFloat(value));
  assert.ok(positions.every((p, i) => i === 0 || p > positions[i - 1]), "the band moves one way");
  assert.ok(positions[20] < 95);
});
