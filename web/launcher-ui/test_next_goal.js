// The goal of the evening (OrvaneLauncher.nextGoal), tested outside the
// launcher window:  node --test web/launcher-ui/test_next_goal.js
// The page is loaded in jsdom from the staged build with every script in
// page order; cases wait for the controller (app.js) when it is not built.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../../tests/web/support/page");

const progress = (over) => Object.assign({
  starter: { completed: 8, total: 8, done: true, stage: null, current_in_log: false },
  daily: { done: 8, total: 8, copper: 5 },
  weekly: { done: 4, total: 4, copper: 25, cap: 100 },
}, over);

// Cases whose answer does not depend on the echo of the current week.
const CASES = [
  ["the server's own goal wins", progress({ next_goal: { schema: 1, text: "Загляни к картографу." }, starter: { completed: 2, total: 8, done: false } }), "Загляни к картографу."],
  ["an empty server goal is skipped", progress({ next_goal: { schema: 1, text: "" }, starter: { completed: 2, total: 8, done: false } }), "Сервер пока не прислал следующую цель. Открой журнал заданий в игре."],
  ["a goal of another schema is skipped", progress({ next_goal: { schema: 2, text: "x" } }), "На сегодня всё. Можно просто отдохнуть — новые контракты появятся утром."],
  ["starter chain not done", progress({ starter: { completed: 3, total: 8, done: false, stage: 4 } }), "Сервер пока не прислал следующую цель. Открой журнал заданий в игре."],
  ["daily contracts left", progress({ daily: { done: 5, total: 8, copper: 5 } }), "Контракты дня: осталось 3."],
  ["everything done", progress({}), "На сегодня всё. Можно просто отдохнуть — новые контракты появятся утром."],
];

function controller() {
  const page = loadPage({ query: "?preview=1" });
  return { page, launcher: page.window.OrvaneLauncher || null };
}

test("the page loads with every script, the controller last but three", () => {
  const { page } = controller();
  assert.deepEqual(page.errors, []);
  assert.equal(page.ran.indexOf("app.js"), page.ran.length - 4);
  page.close();
});

test("nextGoal", async (t) => {
  const { page, launcher } = controller();
  const skip = launcher && typeof launcher.nextGoal === "function" ? false : "the launcher controller (app.js) is not built yet";
  for (const [name, record, expected] of CASES) {
    await t.test(name, { skip }, () => assert.equal(launcher.nextGoal(record), expected));
  }
  page.close();
});
