// The launch records of the race to level 80 (views/launch.js), tested outside the launcher window:
//   node --test web/launcher-ui/test_launch_records.js
// The page is loaded in jsdom from the staged build with every script in page
// order. The behaviour cases below become assertions when views/launch.js is built;
// until then node reports them as todo.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../../tests/web/support/page");

test("views/launch.js loads in page order and registers OrvaneLaunchRecords", () => {
  const page = loadPage({ query: "?preview=1" });
  assert.deepEqual(page.errors, []);
  assert.ok(page.ran.includes("views/launch.js"));
  assert.ok(page.window.OrvaneLaunchRecords, "OrvaneLaunchRecords is set");
  page.close();
});

test.todo("records are drawn from their own API client with the controller's options");
test.todo("an offline answer shows the records as not loaded, never as empty");
test.todo("server names are inserted as plain text");
