// index.html as the window loads it: head, sprite, scene, portal shell, tabs,
// dialogs, gate and the scripts in their fixed order.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage } = require("./support/page");
const { stagedOrigin, stagedRoot } = require("./support/paths");
const { idsReferencedByMarkup, idsReferencedByScripts } = require("./support/ids");
const { STYLESHEETS, SCRIPTS } = require("./support/layout");

const SYMBOLS = [
  "mark", "crest", "seal",
  "cls-blade", "cls-sun", "cls-arrow", "cls-fang", "cls-halo", "cls-frost", "cls-storm", "cls-orb", "cls-eye", "cls-leaf", "cls-rune",
  "jr-chapter", "jr-trace", "jr-patrol", "jr-survey", "jr-kell", "jr-companion", "jr-explore", "jr-milestone",
  "tg-look", "tg-service", "tg-bind", "tg-once", "tg-gift",
  "ph-pet", "ph-set", "ph-shirt", "ph-toy", "ph-look", "ph-service",
  "art-0", "art-1", "art-2",
];
const TABS = [
  ["home", "Главная"], ["news", "Новости"], ["chars", "Персонажи"], ["store", "Магазин"],
  ["reference", "Справочник"], ["support", "Поддержка"], ["settings", "Настройки"],
];
const SETTINGS_GROUPS = [
  "Папка клиента", "Адрес сервера в клиенте", "Настройка автовхода", "Патч Orvane Kell", "Учётная запись",
  "Запомнить меня", "Общие", "Подключение", "Сообщить о проблеме", "О лаунчере", "Правовая информация",
];

const markup = () => loadPage({ scripts: false });
const text = (doc, id) => doc.getElementById(id).textContent.trim();

test("head: language, title, policy, stylesheets", () => {
  const { document: doc, close } = markup();
  const origin = stagedOrigin();
  assert.equal(doc.documentElement.lang, "ru");
  assert.equal(doc.title, "Orvane Kell — лаунчер");
  assert.equal(doc.characterSet, "UTF-8");
  assert.equal(doc.querySelector('meta[name="viewport"]').content, "width=device-width, initial-scale=1");
  const policy = doc.querySelector('meta[http-equiv="Content-Security-Policy"]').content;
  assert.equal(policy, [
    "default-src 'self'", "script-src 'self'", "style-src 'self'", "font-src 'self'",
    `connect-src orvane-ipc: http://ipc.localhost ${origin} http://127.0.0.1:8787`, "img-src 'self' data:",
  ].join("; "));
  if (process.env.ORVANE_PAGE_CSP_FILE) {
    // The shell serves the same policy without the loopback test origin and
    // without the IPC origins the Linux shell never uses.
    const served = fs.readFileSync(process.env.ORVANE_PAGE_CSP_FILE, "utf8");
    assert.equal(served, policy.replace(" http://127.0.0.1:8787", "").replace(" orvane-ipc: http://ipc.localhost", ""));
  }
  assert.deepEqual([...doc.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")), STYLESHEETS);
  close();
});

test("the preloaded fonts are faces of fonts.css, fetched as the faces fetch them", () => {
  const { document: doc, close } = markup();
  const faces = [...fs.readFileSync(path.join(stagedRoot(), "fonts.css"), "utf8").matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1]);
  const preloads = [...doc.querySelectorAll('link[rel="preload"]')];
  assert.ok(preloads.length > 0);
  for (const link of preloads) {
    const href = link.getAttribute("href");
    assert.ok(faces.includes(href), `${href} is no face of fonts.css`);
    // A font preload without CORS mode is not reused by the face: the file would load twice.
    assert.deepEqual([link.getAttribute("as"), link.getAttribute("type"), link.hasAttribute("crossorigin")], ["font", "font/woff2", true], href);
  }
  close();
});

test("body starts gated on home, in the portal composition, with content in order", () => {
  const { document: doc, close } = markup();
  const body = doc.body;
  assert.equal(body.className, "gated");
  assert.equal(body.dataset.view, "home");
  assert.equal(body.dataset.portal, "true");
  const order = [...body.children].map((n) => n.id || n.className || n.localName);
  assert.deepEqual(order.slice(0, 4), ["sprite", "scene", "portal-shell", "legal"]);
  assert.deepEqual([...body.children].slice(4).map((n) => n.getAttribute("src")), SCRIPTS);
  close();
});

test("the sprite holds every symbol and serves as the SVG namespace", () => {
  const { document: doc, close } = markup();
  const sprite = doc.body.firstElementChild;
  assert.equal(sprite.localName, "svg");
  assert.equal(sprite.getAttribute("aria-hidden"), "true");
  assert.deepEqual([...sprite.querySelectorAll("symbol")].map((s) => s.id), SYMBOLS);
  assert.ok(sprite.querySelectorAll("linearGradient, radialGradient").length > 0);
  for (const symbol of sprite.querySelectorAll("symbol")) assert.ok(symbol.getAttribute("viewBox"), symbol.id);
  close();
});

test("the background scene", () => {
  const { document: doc, close } = markup();
  const scene = doc.querySelector(".scene");
  assert.deepEqual([...scene.querySelectorAll("[data-depth]")].map((n) => Number(n.dataset.depth)), [6, 10, 18, 24, 34, 52]);
  assert.equal(scene.querySelectorAll(".aurora-band").length, 3);
  for (const selector of [".moon", ".citadel", "#kell-glow", "canvas#snow", ".frost-vignette"]) assert.ok(scene.querySelector(selector), selector);
  close();
});

test("title bar, tabs and window controls", () => {
  const { document: doc, close } = markup();
  const header = doc.querySelector("#portal-shell > header.titlebar");
  assert.ok(header.hasAttribute("data-drag-region"));
  assert.ok(header.querySelector(".brand").hasAttribute("data-drag-region"));
  const mark = header.querySelector(".brand img");
  assert.deepEqual([mark.getAttribute("src"), mark.alt, mark.width, mark.height], ["art/portal-brand.ebf2e75ba397e74b.png", "Orvane Kell", 390, 175]);
  const age = header.querySelector(".age-mark");
  assert.equal(age.textContent, "16+");
  assert.equal(age.getAttribute("aria-label"), "Возрастное ограничение 16+");
  const strip = doc.querySelector('[role="tablist"]');
  assert.equal(strip.getAttribute("aria-label"), "Разделы лаунчера");
  const tabs = [...strip.querySelectorAll('[role="tab"]')];
  assert.deepEqual(tabs.map((b) => [b.dataset.tab, b.textContent]), TABS);
  for (const tab of tabs) {
    const panel = doc.getElementById("tab-" + tab.dataset.tab);
    assert.equal(panel.getAttribute("role"), "tabpanel");
    assert.equal(panel.hidden, tab.dataset.tab !== "home");
    assert.equal(tab.getAttribute("aria-selected"), String(tab.dataset.tab === "home"));
  }
  assert.equal(doc.querySelector('[data-tab="support"]').hidden, true);
  assert.equal(doc.getElementById("stage").querySelectorAll(':scope > [role="tabpanel"]').length, 7);
  assert.deepEqual([...doc.querySelectorAll(".tabs-arrow")].map((b) => [b.textContent, b.hidden]), [["‹", true], ["›", true]]);
  assert.ok(doc.getElementById("cart-toggle").contains(doc.getElementById("cart-count")));
  assert.equal(text(doc, "account-name"), "Вход не выполнен");
  assert.equal(doc.getElementById("win-ctl").hidden, true);
  for (const [id, label] of [["win-min", "Свернуть"], ["win-close", "Закрыть"]]) {
    const button = doc.getElementById(id);
    assert.deepEqual([button.title, button.getAttribute("aria-label")], [label, label]);
  }
  assert.ok(doc.getElementById("win-close").classList.contains("close"));
  close();
});

test("rail, notice, dock and the Play column before any script", () => {
  const { document: doc, close } = markup();
  assert.equal(doc.querySelector("#portal-news-h").textContent, "Последние новости");
  for (const id of ["slides", "dots", "portal-news-empty", "portal-login", "portal-register", "portal-profile", "portal-account-name", "portal-logout"]) {
    assert.ok(doc.getElementById(id), id);
  }
  assert.equal(doc.getElementById("game-login-result").hidden, true);
  const dismiss = doc.getElementById("game-login-dismiss");
  assert.deepEqual([dismiss.textContent, dismiss.getAttribute("aria-label")], ["×", "Закрыть сообщение автовхода"]);
  assert.equal(doc.getElementById("realm-select").getAttribute("aria-label"), "Игровой мир");
  assert.ok(doc.getElementById("portal-world-status"));
  assert.equal(text(doc, "char-btn"), "Нет персонажа");
  assert.equal(doc.getElementById("char-menu").getAttribute("role"), "listbox");
  assert.equal(text(doc, "portal-folder"), "Папка клиента");
  assert.equal(text(doc, "client-text"), "Клиент 3.3.5a: папка не выбрана");
  assert.ok(doc.getElementById("client-progress"));
  assert.ok(doc.querySelector(".bottombar .build-mark").textContent === "3.3.5a");
  assert.ok(doc.querySelector(".portal-launch-status").contains(doc.getElementById("play-hint")));
  assert.equal(text(doc, "play-hint"), "Проверяю связь с сервером…");
  assert.equal(doc.getElementById("play-hint").getAttribute("aria-live"), "polite");
  const recovery = doc.getElementById("play-recovery");
  assert.equal(recovery.hidden, true);
  // The help address the link allow-list accepts, as its exact text.
  assert.equal(recovery.dataset.faq, stagedOrigin() + "/#faq");
  assert.equal(recovery.getAttribute("href"), stagedOrigin() + "/#faq");
  const play = doc.getElementById("play-btn");
  assert.deepEqual([play.disabled, play.dataset.state, play.textContent], [true, "api_checking", "Проверка…"]);
  close();
});

test("the two dialogs and the gate", () => {
  const { document: doc, close } = markup();
  const guide = doc.getElementById("client-guide");
  assert.equal(guide.localName, "dialog");
  assert.ok(guide.classList.contains("confirm"));
  assert.equal(guide.querySelector("h2").textContent, "Как проверить клиент");
  assert.equal(guide.querySelectorAll("ol > li").length, 4);
  assert.ok(guide.querySelector(".tree"));
  assert.deepEqual([text(doc, "client-guide-pick"), text(doc, "client-guide-close")], ["Выбрать папку", "Закрыть"]);

  const realm = doc.getElementById("realm-confirm");
  assert.ok(realm.classList.contains("confirm"));
  assert.equal(realm.querySelector("h2").textContent, "Адрес сервера в клиенте");
  const paragraphs = [...realm.querySelectorAll("p")].map((p) => p.textContent);
  assert.ok(paragraphs.includes("Чтобы игра подключилась к Orvane Kell, лаунчер поменяет адрес сервера в клиенте."));
  assert.ok(paragraphs.includes("Прежний файл сохранится рядом. Вернуть всё как было можно в Настройках → «Адрес сервера в клиенте». Другие файлы клиента не меняются."));
  assert.deepEqual([...realm.querySelectorAll("dt")].map((d) => d.textContent), ["Сейчас", "Будет"]);
  for (const id of ["realm-current", "realm-new", "realm-file"]) assert.ok(realm.querySelector("#" + id), id);
  assert.deepEqual([text(doc, "realm-yes"), text(doc, "realm-no")], ["Записать и играть", "Отмена"]);

  const gate = doc.getElementById("gate");
  assert.deepEqual([gate.getAttribute("role"), gate.getAttribute("aria-modal")], ["dialog", "true"]);
  assert.equal(gate.querySelector("h1").textContent, "Orvane Kell");
  assert.equal(gate.querySelector(".tagline").textContent, "Экспедиция в ледяные земли");
  assert.equal(gate.querySelector(".test-note").textContent, "ЗБТ: регистрация открыта, мир небольшой, бывают ошибки и перезапуски сервера.");
  assert.deepEqual([...gate.querySelectorAll(".gate-panel")].map((p) => [p.id, p.hidden]), [["startup", false], ["login", true], ["register", true]]);
  assert.equal(text(doc, "startup-h"), "Запускаем лаунчер…");
  assert.equal(doc.querySelector("#startup .hint").textContent, "Проверяем сохранённый вход.");
  for (const id of ["login-h", "register-h", "login-remember", "login-game", "login-game-remember", "to-register", "to-login", "open-login"]) {
    assert.ok(doc.getElementById(id), id);
  }
  close();
});

test("settings groups in order with the named controls", () => {
  const { document: doc, close } = markup();
  const panel = doc.getElementById("tab-settings");
  assert.deepEqual([...panel.querySelectorAll(":scope > .group > h3")].map((h) => h.textContent), SETTINGS_GROUPS);
  for (const id of ["client-h", "set-account-h", "set-general-h", "set-api-h", "set-about-h", "set-legal-h"]) {
    assert.equal(doc.getElementById(id).localName, "h3", id);
  }
  const buttons = [["check-btn", "Выбрать папку клиента"], ["client-guide-btn", "Как проверить клиент"], ["manifest-btn", "Проверить файлы игры по списку"], ["logout-btn", "Выйти"], ["open-login", "Войти"]];
  for (const [id, label] of buttons) assert.equal(text(doc, id), label);
  for (const id of ["check-msg", "manifest-msg", "session-box", "session-user", "session-msg", "session-none", "realm-name", "realm-state", "status-src", "realm-auth", "realm-world"]) {
    assert.ok(panel.querySelector("#" + id), id);
  }
  assert.equal(doc.getElementById("session-box").hidden, true);
  assert.equal(doc.querySelector(".world-card h4").textContent, "Игровой мир");
  const base = doc.getElementById("api-base");
  assert.equal(base.readOnly, true);
  assert.equal(base.value, stagedOrigin() + "/api/v1");
  close();
});

test("every id the markup and the scripts refer to exists", () => {
  const { document: doc, close } = markup();
  const missing = [...idsReferencedByMarkup(doc)].filter((id) => !doc.getElementById(id));
  const fromScripts = idsReferencedByScripts(stagedRoot(), SCRIPTS);
  const missingInScripts = [...fromScripts].filter(([id]) => !doc.getElementById(id));
  assert.deepEqual(missing, []);
  assert.deepEqual(missingInScripts, []);
  close();
});

// The module each script registers; portal.js adds one more window function.
const GLOBALS = {
  "lib/analytics.js": "OrvaneAnalytics", "lib/launch-state.js": "OrvaneLaunchState", "views/common.js": "OrvaneViews",
  "lib/api.js": "OrvaneApi", "lib/schedule.js": "OrvaneSchedule", "lib/manifest.js": "OrvaneManifest", "lib/banner.js": "OrvaneBanner",
  "lib/calm.js": "OrvaneCalm", "lib/pow.js": "OrvanePow", "lib/store-media.js": "OrvaneStoreMedia",
  "lib/reference-data.js": "OrvaneReferenceData", "lib/reference-core.js": "OrvaneReference", "lib/stepped.js": "OrvaneStepped",
  "views/season.js": "OrvaneSeason",
  "views/rank.js": "OrvaneRank", "views/realm.js": "OrvaneRealm", "views/update-online.js": "OrvaneOnlineUpdate",
  "views/about.js": "OrvaneAbout",
};

for (const bridge of [false, true]) {
  test(`the scripts load in page order, each registering its own global (${bridge ? "with" : "without"} the bridge)`, () => {
    const { window, errors, ran, close } = loadPage({ bridge: bridge && { unscripted: "null" } });
    assert.deepEqual(ran, SCRIPTS);
    assert.deepEqual(errors, []);
    for (const [src, name] of Object.entries(GLOBALS)) assert.ok(window[name], `${src} sets ${name}`);
    assert.equal(typeof window.OrvaneViews.humanError, "function");
    assert.equal(typeof window.OrvaneLaunchState.resolve, "function");
    assert.equal(typeof window.OrvaneAnalytics.track, "function");
    close();
  });
}

test("each script adds only Orvane globals", () => {
  const added = {};
  let before = null;
  const page = loadPage({
    beforeScripts: (w) => { before = () => new Set(Object.keys(w)); },
    scripts: (src) => {
      // Called just before each script runs: what the previous one added is
      // the difference since the call before.
      added[src] = before();
      return true;
    },
  });
  added.end = before();
  page.close();
  const order = Object.keys(added);
  assert.deepEqual(order.slice(0, -1), SCRIPTS);
  for (let i = 0; i < order.length - 1; i += 1) {
    const src = order[i];
    const names = [...added[order[i + 1]]].filter((k) => !added[src].has(k));
    assert.ok(names.every((n) => /^Orvane[A-Z]\w*$/.test(n)), `${src} adds ${names}`);
    assert.ok(names.length <= 2, `${src} adds ${names}`);
    if (GLOBALS[src]) assert.ok(names.includes(GLOBALS[src]), `${src} adds ${names}`);
  }
});

test("the controller refuses to start without a library it builds on", () => {
  for (const [src, name] of [["lib/manifest.js", "OrvaneManifest"], ["views/common.js", "OrvaneViews"], ["views/realm.js", "OrvaneRealm"], ["lib/stepped.js", "OrvaneStepped"]]) {
    let window = null;
    let launcher = "not run";
    try {
      assert.throws(() => loadPage({
        bridge: { unscripted: "null" },
        beforeScripts: (w) => { window = w; },
        scripts: (s) => {
          if (s === "app.js") launcher = "run";
          return s !== src;
        },
      }), new RegExp(name + " must load before the controller"), src);
    } finally {
      if (window) window.close();
    }
    assert.equal(launcher, "run", src);
  }
});
