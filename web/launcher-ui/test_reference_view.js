// The reference tab and its router (views/reference.js), tested outside the launcher window:
//   node --test web/launcher-ui/test_reference_view.js
// The page is loaded in jsdom from the staged build with every script in page
// order. The behaviour cases below become assertions when views/reference.js is built;
// until then node reports them as todo.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../../tests/web/support/page");

test("views/reference.js loads in page order and registers OrvaneReferenceView", () => {
  const page = loadPage({ query: "?preview=1" });
  assert.deepEqual(page.errors, []);
  assert.ok(page.ran.includes("views/reference.js"));
  assert.ok(page.window.OrvaneReferenceView, "OrvaneReferenceView is set");
  page.close();
});

test.todo("every catalog text is inserted as plain text");
test.todo("an unknown article address falls back to the reference's first page");
test.todo("the tab keeps the open article when it is shown again");
