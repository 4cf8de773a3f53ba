// The events card ticks every second (its reminders must come on time, even
// while the window is hidden), but redraws its lists only when what they show
// changes: an idle page does no DOM work a second and the engine repaints
// nothing.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");

const T0 = Date.parse("2026-12-14T12:00:00Z");
const SCRIPTS = new Set(["views/common.js", "lib/events.js", "views/events.js"]);

test("the events card redraws only when an event passes or the calendar changes", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: T0 });
  const at = (minutes) => new Date(T0 + minutes * 60000).toISOString().replace(/\.\d+Z$/, "Z");
  let events = [
    { id: "soon", title: "Скоро", starts_at: at(2) },
    { id: "later", title: "Позже", starts_at: at(90) },
  ];
  const page = loadPage({
    clock: "node",
    bridge: true,
    scripts: (src) => SCRIPTS.has(src),
    beforeScripts: (win) => {
      win.OrvaneLauncher = { eventCalendar: () => ({ source: "api", data: { timezone: "Europe/Moscow", events } }) };
    },
  });
  t.after(() => page.close());
  const $ = (id) => page.document.getElementById(id);
  const settle = async () => { for (let i = 0; i < 5; i++) await Promise.resolve(); };
  await settle();
  assert.equal($("events-upcoming").children.length, 2);

  // Seconds pass with nothing to change: the same nodes stay.
  const shown = [...$("events-upcoming").children, ...$("events-all").children];
  t.mock.timers.tick(30_000);
  await settle();
  const still = [...$("events-upcoming").children, ...$("events-all").children];
  assert.ok(still.length === shown.length && still.every((node, i) => node === shown[i]), "the lists were redrawn");

  // The first event starts: the lists drop it.
  t.mock.timers.tick(2 * 60_000);
  await settle();
  assert.deepEqual([...$("events-upcoming").children].map((li) => li.textContent.split(" · ")[0]), ["Позже"]);

  // A reload with a renamed event redraws it.
  events = [{ id: "later", title: "Позже, с новым именем", starts_at: at(90) }];
  t.mock.timers.tick(5 * 60_000);
  await settle();
  assert.deepEqual([...$("events-upcoming").children].map((li) => li.textContent.split(" · ")[0]), ["Позже, с новым именем"]);
  assert.deepEqual(page.errors, []);
});
