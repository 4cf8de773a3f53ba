// The weekly expedition rank card (views/rank.js), tested outside the launcher window:
//   node --test web/launcher-ui/test_rank_view.js
// The page is loaded in jsdom from the staged build with every script in page
// order, alone or against the fake product site.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("../../tests/web/support/page");
const { startLauncher } = require("../../tests/web/support/launcher-page");

test("views/rank.js loads in page order and registers OrvaneRank", () => {
  const page = loadPage({ query: "?preview=1" });
  assert.deepEqual(page.errors, []);
  assert.ok(page.ran.includes("views/rank.js"));
  assert.ok(page.window.OrvaneRank, "OrvaneRank is set");
  page.close();
});

test("the points word follows the last two digits: 1 and 21 \"очко\", 2 to 4 \"очка\", 11 to 14 and 5 to 20 \"очков\"", () => {
  const page = loadPage({ query: "?preview=1" });
  const word = (n) => page.window.OrvaneViews.plural(n, "очко", "очка", "очков");
  const cases = [[1, "очко"], [21, "очко"], [2, "очка"], [4, "очка"], [11, "очков"], [12, "очков"], [14, "очков"], [5, "очков"], [20, "очков"], [111, "очков"], [122, "очка"]];
  for (const [n, expected] of cases) assert.equal(word(n), expected, String(n));
  page.close();
});

test("a status without expeditionRank hides the card and loads nothing", async (t) => {
  const l = await startLauncher(t, {});
  await l.until(() => l.text("realm-state") === "в сети", "the status");
  assert.equal(l.$("rank-card").hidden, true);
  l.launcher().showTab("chars");
  await new Promise((r) => setImmediate(r));
  assert.equal(l.api.log.filter((r) => r.path.includes("expedition-rank")).length, 0);
});

test("a load within 60 s of the last one is skipped unless forced", async (t) => {
  const l = await startLauncher(t, { setup: (site) => { site.state.status.body = { ...site.state.status.body, expedition_rank: true }; } });
  const loads = () => l.api.log.filter((r) => r.path === "/expedition-rank").length;
  await l.until(() => l.document.querySelector("#rank-body .rank-list"), "the public list");
  const first = loads();
  l.launcher().showTab("chars");
  await new Promise((r) => setImmediate(r));
  assert.equal(loads(), first, "unforced within the minute");
  l.document.dispatchEvent(new l.window.CustomEvent("orvane:session", { detail: "Hero" }));
  await l.until(() => loads() === first + 1, "a login change forces a load");
});

test("the save button is disabled while the box is ticked without a permitted alias", () => {
  const page = loadPage({ query: "?preview=1" });
  const body = page.document.createElement("div");
  const model = { pub: null, saving: false, saveError: null, mine: { ok: true, data: { me: null, preference: { visible: false, alias: "", eligible: true }, characters: ["Страж", "Искра"] } } };
  page.window.OrvaneRank.render(body, model, { save: () => {}, week: () => {} });
  const box = body.querySelector("#rank-visible");
  const alias = body.querySelector("#rank-alias");
  const save = body.querySelector("button");
  assert.equal(save.disabled, false, "unticked may always be saved");
  box.checked = true;
  box.dispatchEvent(new page.window.Event("change"));
  assert.equal(save.disabled, false, "a listed character is chosen");
  alias.value = "";
  alias.dispatchEvent(new page.window.Event("change"));
  assert.equal(save.disabled, true);
  assert.match(body.textContent, /Твоё место появится, когда начнётся первая неделя\./);
  page.close();
});

test("an api_unavailable failure reads \"Нет связи с сервером. Рейтинг не загружен.\"", () => {
  const page = loadPage({ query: "?preview=1" });
  const body = page.document.createElement("div");
  const render = (pub, mine) => page.window.OrvaneRank.render(body, { pub, mine, saving: false, saveError: null }, { save: () => {}, week: () => {} }).textContent;
  const cases = [
    [{ ok: false, error: "api_unavailable" }, "Нет связи с сервером. Рейтинг не загружен."],
    [{ ok: false, status: 503, error: "http_503" }, "Рейтинг временно недоступен — загляни позже."],
    [{ ok: false, status: 429, error: "x" }, "Слишком много запросов. Попробуй через минуту."],
    [{ ok: false, status: 500, error: "http_500" }, "Рейтинг не загрузился — загляни позже."],
    [{ ok: true, data: { state: "not_started", entries: [] } }, "История рейтинга только начинается: первая неделя ещё не открыта."],
    [{ ok: true, data: { state: "no_published", entries: [] } }, "Участники есть, но все они скрыли себя из рейтинга."],
  ];
  for (const [pub, expected] of cases) assert.ok(render(pub, null).startsWith(expected), expected);
  assert.ok(render({ ok: true, data: { entries: [] } }, { ok: false, error: "api_unavailable" }).includes("Нет связи с сервером. Твой результат не загружен."));
  assert.ok(render(null, { ok: false, error: "no_session" }).includes("Войди, чтобы увидеть своё место и настроить показ."));
  assert.ok(render(null, { ok: false, status: 401, error: "unauthorized" }).includes("Сессия истекла — войди снова."));
  page.close();
});
