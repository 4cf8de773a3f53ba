// The reference tab and its router (views/reference.js), tested outside the launcher window:
//   node --test web/launcher-ui/test_reference_view.js
// The page is loaded in jsdom from the staged build with every script in page
// order; the catalog's own rules are checked against its sources.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage } = require("../../tests/web/support/page");
const { build, source, OUTPUT } = require("../../tools/reference/build-catalog.js");
const Reference = require("./lib/reference-core.js");

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test("views/reference.js loads in page order and registers OrvaneReferenceView", () => {
  const page = loadPage({ query: "?preview=1" });
  assert.deepEqual(page.errors, []);
  assert.ok(page.ran.includes("views/reference.js"));
  assert.ok(page.window.OrvaneReferenceView, "OrvaneReferenceView is set");
  page.close();
});

test("the checked-in catalog is the one its sources build", () => {
  assert.equal(fs.readFileSync(OUTPUT, "utf8"), source(build()), "run node tools/reference/build-catalog.js");
});

test("the catalog's own rules: ids, topics, order, both languages", () => {
  const data = require(OUTPUT);
  assert.equal(data.version, 1);
  assert.ok(Reference.valid(data));
  assert.deepEqual(data.topics.map((t) => t.id), ["guides", "kell", "contracts", "journal"]);
  assert.deepEqual(data.articles.map((a) => a.id), [
    "guides.where-to-find", "guides.return-route", "kell.weekly-rules", "kell.weekly-reward", "kell.weekly-reset",
    "contracts.daily", "contracts.weekly", "journal.ranks", "journal.entries",
  ]);
  for (const a of data.articles) {
    assert.match(a.id, Reference.ID);
    assert.equal(a.id.split(".")[0], a.topic, a.id + " lies under its topic");
    for (const locale of Reference.LOCALES) {
      assert.ok(a.title[locale] && a.summary[locale] && a.body[locale].length, `${a.id} in ${locale}`);
    }
  }
  assert.deepEqual(data.articles.filter((a) => a.limits).map((a) => a.id), ["kell.weekly-rules"]);
  const reset = Reference.find(data, "kell.weekly-reset");
  assert.equal(reset.summary.ruRU, "Келл меняется при еженедельном сбросе, в четверг в 06:00 UTC.");
  assert.deepEqual(reset.body.en, [
    "The active affix changes at the weekly reset: Thursday, 06:00 UTC. Nobody has to switch it by hand.",
    "A server restart does not reset the week, because the active affix is worked out from the clock.",
  ]);
});

test("the renderer: validity, missing texts, empty topics, the language fallback", () => {
  const page = loadPage({ query: "?preview=1", scripts: false });
  const doc = page.document;
  const box = doc.createElement("div");
  doc.body.appendChild(box);
  const article = (over) => Object.assign({ id: "a.one", topic: "a", title: { ruRU: "Один", en: "One" }, summary: { en: "Only English" }, body: { en: ["Body"] } }, over);
  const draw = (data, state) => Reference.render(box, { locale: "ruRU", focus: false, ...state }, { doc, data, href: (id) => (id ? "#reference/" + id : "#reference") });
  const cases = [
    ["an article without summary breaks the whole catalog", { topics: [], articles: [article({ summary: undefined })] }, {}, "Справочник не загрузился. Попробуй позже."],
    ["no articles", { topics: [{ id: "a", title: "A" }], articles: [] }, {}, "Справочник пока пуст."],
    ["a topic without articles has no section", { topics: [{ id: "a", title: "Тема" }, { id: "b", title: "Пустая" }], articles: [article()] }, {}, "СправочникТемаОдинOnly English"],
    ["a text missing in Russian falls back to English", { topics: [], articles: [article()] }, { id: "a.one" }, "ОдинOnly EnglishBody← К списку статей"],
  ];
  for (const [name, data, state, text] of cases) {
    draw(data, state);
    assert.equal(box.textContent.replace(/^RUEN/, ""), text, name);
  }
  assert.equal(box.getAttribute("lang"), "ru");
  assert.equal(Reference.parseId("#kell.weekly-reset"), "kell.weekly-reset");
  assert.equal(Reference.parseId("#"), null);
  assert.equal(Reference.find({ topics: [], articles: [article()] }, "A.ONE"), null);
  page.close();
});

test("every catalog text is inserted as plain text", () => {
  const page = loadPage({ query: "?preview=1", scripts: false });
  const doc = page.document;
  const box = doc.createElement("div");
  const hostile = '<img src=x onerror="window.__ran=1">';
  const data = { topics: [{ id: "a", title: hostile + "topic" }], articles: [{ id: "a.b", topic: "a", title: hostile + "title", summary: hostile + "summary", body: [hostile + "body"], limits: [hostile + "limit"] }] };
  Reference.render(box, { id: null }, { doc, data, href: () => "#" });
  assert.ok(box.textContent.includes(hostile + "topic") && box.textContent.includes(hostile + "summary"));
  Reference.render(box, { id: "a.b" }, { doc, data, href: () => "#" });
  for (const part of ["title", "summary", "body", "limit"]) assert.ok(box.textContent.includes(hostile + part), part);
  assert.equal(box.querySelector("img"), null);
  page.close();
});

// The router on the whole page: deep links, back, focus and the language.
async function referencePage(hash) {
  const page = loadPage({ query: "?preview=1" + (hash || "") });
  await settle();
  const { window, document } = page;
  const go = async (to) => {
    window.location.hash = to;
    await settle();
  };
  return { page, window, document, go, root: document.getElementById("reference-root") };
}

test("routes: deep links, unknown ids, the list and back with the focus on the article's link", async () => {
  const r = await referencePage("#reference/contracts.daily");
  const heading = () => r.root.querySelector("h3").textContent;
  assert.equal(r.document.body.dataset.view, "reference", "a deep link opens the tab");
  assert.equal(heading(), "Контракты дня");
  assert.equal(r.document.activeElement, r.root.querySelector("h3"));

  const routes = [
    ["#reference", "Справочник"],
    ["#reference/", "Справочник"],
    ["#reference/Contracts.Daily", "Недоступно: такой статьи нет."],
    ["#reference/no.such-article", "Недоступно: такой статьи нет."],
    ["#reference/kell.weekly-rules", "Келл недели: как это устроено"],
  ];
  for (const [hash, expected] of routes) {
    await r.go(hash);
    assert.equal(heading(), expected, hash);
  }
  assert.equal(r.window.OrvaneReferenceView.route("#settings"), null);
  assert.match(r.root.textContent, /Что пока неизвестно/);

  await r.go("#reference/contracts.daily");
  const back = [...r.root.querySelectorAll("a")].find((a) => a.textContent === "← К списку статей");
  assert.equal(back.getAttribute("href"), "#reference");
  await r.go(back.getAttribute("href"));
  assert.equal(r.document.activeElement.dataset.article, "contracts.daily", "focus returns to the article's link");

  // Another tab, then a reference link again.
  r.window.OrvaneLauncher.showTab("home");
  await r.go("#reference/journal.ranks");
  assert.equal(r.document.body.dataset.view, "reference");
  assert.equal(heading(), "Ранги Журнала экспедиции");
  r.page.close();
});

test("languages: EN re-renders the same article with the focus on EN", async () => {
  const r = await referencePage("#reference/kell.weekly-reset");
  const en = [...r.root.querySelectorAll("button")].find((b) => b.textContent === "EN");
  en.click();
  assert.equal(r.root.querySelector("h3").textContent, "Kell of the Week: when it changes");
  assert.equal(r.root.getAttribute("lang"), "en");
  const pressed = r.root.querySelector('button[aria-pressed="true"]');
  assert.equal(pressed.textContent, "EN");
  assert.equal(r.document.activeElement, pressed);
  await r.go("#reference");
  assert.equal(r.root.querySelector("h3").textContent, "Reference");
  r.page.close();
});

test("the tab keeps the open article when it is shown again", async () => {
  const r = await referencePage("");
  r.window.OrvaneLauncher.showTab("reference");
  assert.equal(r.root.querySelector("h3").textContent, "Справочник", "selected with an empty box: the list, focus unmoved");
  assert.notEqual(r.document.activeElement, r.root.querySelector("h3"));
  await r.go("#reference/journal.entries");
  r.window.OrvaneLauncher.showTab("home");
  r.window.OrvaneLauncher.showTab("reference");
  assert.equal(r.root.querySelector("h3").textContent, "Что считает Журнал экспедиции");
  r.page.close();
});
