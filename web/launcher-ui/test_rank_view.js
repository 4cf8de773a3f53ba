// The weekly expedition rank card (views/rank.js), tested outside the launcher window:
//   node --test web/launcher-ui/test_rank_view.js
// The page is loaded in jsdom from the staged build with every script in page
// order. The behaviour cases below become assertions when views/rank.js is built;
// until then node reports them as todo.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../../tests/web/support/page");

test("views/rank.js loads in page order and registers OrvaneRank", () => {
  const page = loadPage({ query: "?preview=1" });
  assert.deepEqual(page.errors, []);
  assert.ok(page.ran.includes("views/rank.js"));
  assert.ok(page.window.OrvaneRank, "OrvaneRank is set");
  page.close();
});

test.todo("the points word follows the last two digits: 1 and 21 \"очко\", 2 to 4 \"очка\", 11 to 14 and 5 to 20 \"очков\"");
test.todo("a status without expeditionRank hides the card and loads nothing");
test.todo("a load within 60 s of the last one is skipped unless forced");
test.todo("the save button is disabled while the box is ticked without a permitted alias");
test.todo("an api_unavailable failure reads \"Нет связи с сервером. Рейтинг не загружен.\"");
