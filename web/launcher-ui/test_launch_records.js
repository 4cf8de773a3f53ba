// The launch records of the race to level 80 (views/launch.js), tested outside the launcher window:
//   node --test web/launcher-ui/test_launch_records.js
// The page is loaded in jsdom from the staged build with every script in page
// order, alone or against the fake product site.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../../tests/web/support/page");
const { startLauncher } = require("../../tests/web/support/launcher-page");

test("views/launch.js loads in page order and registers OrvaneLaunchRecords", () => {
  const page = loadPage({ query: "?preview=1" });
  assert.deepEqual(page.errors, []);
  assert.ok(page.ran.includes("views/launch.js"));
  assert.ok(page.window.OrvaneLaunchRecords, "OrvaneLaunchRecords is set");
  page.close();
});

test("records are drawn from their own API client with the controller's options", async (t) => {
  const l = await startLauncher(t, {});
  await l.until(() => !l.$("launch-race").hidden && !l.$("launch-news").hidden, "both boxes");
  assert.ok(l.window.__ORVANE_FAKE__.fetchCalls.some((u) => u.endsWith("/api/v1/launch/race")), "through the product base inside the shell");
  assert.equal(l.text("launch-race-h"), "Гонка до 80 · опыт ×5");
  const line = l.document.querySelector("#launch-race li");
  assert.ok(line.classList.contains("launch-top"));
  assert.equal(line.textContent, "#1 Страж Искатель 16 дек, 18:46 МСК");
  assert.equal(l.text("launch-news-h"), "Первые победы");
  assert.equal(l.document.querySelector("#launch-news .launch-body").textContent, "Первых побед пока нет");
  assert.equal(l.api.log.filter((r) => r.path.startsWith("/launch/")).length, 2, "asked once per page load");
});

test("an offline answer shows the records as not loaded, never as empty", async (t) => {
  const l = await startLauncher(t, { refuse: (url) => url.includes("/launch/") });
  const page = loadPage({ query: "?preview=1" });
  t.after(() => page.close());
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(page.document.getElementById("launch-race").hidden, true, "the preview asks nothing and shows nothing");
  const R = page.window.OrvaneLaunchRecords;
  const box = page.document.getElementById("launch-race");
  for (const answer of [null, { enabled: false }, { enabled: true }, { enabled: true, records: "x" }]) {
    R.render(box, answer, "race");
    assert.equal(box.hidden, true, JSON.stringify(answer));
  }
  assert.equal(l.$("launch-race").hidden, true);
});

test("realms show only when the records span more than one; names are inserted as plain text", () => {
  const page = loadPage({ query: "?preview=1" });
  const R = page.window.OrvaneLaunchRecords;
  const box = page.document.getElementById("launch-race");
  const hostile = "<b onclick=x>Хитрец</b>";
  const record = (position, realm, character) => ({ position, character, realm, reached_at: 1765900000 });
  R.render(box, { enabled: true, records: [record(1, "Север", hostile), record(4, "Юг", null)] }, "race");
  const lines = [...box.querySelectorAll("li")].map((li) => li.textContent);
  assert.deepEqual(lines, ["#1 " + hostile + " Искатель Мир Север · 16 дек, 18:46 МСК", "#4 Удалённый персонаж Мир Юг · 16 дек, 18:46 МСК"]);
  assert.equal(box.querySelector("b"), null);
  R.render(box, { enabled: true, records: [record(1, "Север", "А"), record(2, "Север", "Б")] }, "race");
  assert.ok(!box.textContent.includes("Мир "));
  page.close();
});
