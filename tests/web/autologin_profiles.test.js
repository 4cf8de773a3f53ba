"use strict";
// The settings' auto-login group in jsdom with the fake bridge: the profiles'
// state line, importing a login or a character profile through the file
// dialog, and the page outside the launcher window.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");

const settle = () => new Promise((resolve) => setImmediate(resolve));
async function flush(times = 10) {
  for (let i = 0; i < times; i++) await settle();
}

const MODULES = ["views/common.js", "views/autologin-profiles.js"];
const SAVED = "Профиль сохранён и будет использован при следующем запуске игры. Текущая попытка автовхода остановлена.";
const DIALOG = { directory: false, title: "Локальный профиль распознавания", filters: [{ name: "Профиль JSON", extensions: ["json"] }] };
const stateLine = (login, character) =>
  "Экран входа: " + login + ". Выбор персонажа: " + character + ". Совпадение с игрой проверяется при запуске.";

// options: bridge (false: a plain browser), native ({ command: behaviour }).
function group(t, options = {}) {
  const page = loadPage({
    bridge: options.bridge === false ? false : {},
    scripts: (src) => MODULES.includes(src),
    beforeScripts(win) {
      const native = { game_profiles_status: { value: { login: false, character: false } }, ...(options.native || {}) };
      const fake = win.__ORVANE_FAKE__;
      if (fake) for (const [command, behaviour] of Object.entries(native)) fake.answer(command, behaviour);
    },
  });
  t.after(() => page.close());
  const $ = (id) => page.document.getElementById(id);
  const buttons = () => [$("profiles-login"), $("profiles-character")];
  return { ...page, $, text: (id) => $(id).textContent, buttons };
}

test("the group is mounted under its heading in the settings tab", async (t) => {
  const g = group(t);
  await flush();
  const slot = g.$("set-autologin-h").parentElement;
  assert.ok(slot.closest("#tab-settings"));
  assert.deepEqual([...slot.children].map((n) => n.id || n.className), ["set-autologin-h", "profiles-state", "row", "profiles-msg"]);
  assert.deepEqual(g.buttons().map((b) => [b.textContent, b.type]), [["Профиль экрана входа…", "button"], ["Профиль выбора персонажа…", "button"]]);
});

test("the state line names what is loaded, or that it could not be checked", async (t) => {
  const cases = [
    [{ value: { login: true, character: true } }, stateLine("профиль загружен", "профиль загружен")],
    [{ value: { login: true, character: false } }, stateLine("профиль загружен", "в игре")],
    [{ value: { login: false, character: true } }, stateLine("автоматическое распознавание", "профиль загружен")],
    [{ value: { login: false, character: false } }, stateLine("автоматическое распознавание", "в игре")],
    // The product answers booleans only; the page still reads anything else as "no".
    [{ value: { login: "true", character: 1 }, offContract: true }, stateLine("автоматическое распознавание", "в игре")],
    [{ reject: "config dir unavailable" }, "Не удалось проверить профили автовхода."],
  ];
  for (const [answer, said] of cases) {
    const g = group(t, { native: { game_profiles_status: answer } });
    await flush();
    assert.equal(g.text("profiles-state"), said, JSON.stringify(answer));
    assert.ok(g.buttons().every((b) => !b.disabled));
  }
});

test("importing a profile: the dialog, the command, and both buttons held while it runs", async (t) => {
  for (const kind of ["login", "character"]) {
    await t.test(kind, async (t) => {
      let finish;
      const g = group(t, {
        native: { game_profiles_import: () => new Promise((resolve) => { finish = resolve; }) },
      });
      await flush();
      g.fake.queueDialog("/home/player/" + kind + ".json");
      g.$("profiles-" + kind).click();
      await flush();
      assert.deepEqual(g.fake.dialogCalls, [DIALOG]);
      assert.deepEqual(g.fake.callsOf("game_profiles_import").map((c) => c.args), [{ source: "/home/player/" + kind + ".json", kind }]);
      assert.ok(g.buttons().every((b) => b.disabled), "both buttons wait for the import");
      finish({ login: kind === "login", character: kind === "character" });
      await flush();
      assert.ok(g.buttons().every((b) => !b.disabled));
      assert.equal(g.text("profiles-msg"), SAVED);
      assert.equal(g.text("profiles-state"), kind === "login"
        ? stateLine("профиль загружен", "в игре")
        : stateLine("автоматическое распознавание", "профиль загружен"));
    });
  }
});

test("a failed import shows the native text, else its own; the state line stays", async (t) => {
  const cases = [
    ["Повреждён образец входа.", "Повреждён образец входа."],
    ["Не удалось импортировать профиль. Проверь выбранный JSON-файл.", "Не удалось импортировать профиль. Проверь выбранный JSON-файл."],
    [new Error("Образец персонажей слишком большой."), "Образец персонажей слишком большой."],
    ["config dir unavailable", "Импорт не удался. Прежний профиль сохранён."],
    ["", "Импорт не удался. Прежний профиль сохранён."],
    [null, "Импорт не удался. Прежний профиль сохранён."],
  ];
  for (const [error, said] of cases) {
    const g = group(t, {
      native: { game_profiles_status: { value: { login: true, character: false } }, game_profiles_import: { reject: error } },
    });
    await flush();
    g.fake.queueDialog("/home/player/screen.json");
    g.$("profiles-login").click();
    await flush();
    assert.equal(g.text("profiles-msg"), said, String(error));
    assert.equal(g.text("profiles-state"), stateLine("профиль загружен", "в игре"));
    assert.ok(g.buttons().every((b) => !b.disabled));
  }
});

test("a cancelled dialog imports nothing and says nothing", async (t) => {
  const g = group(t, { native: { game_profiles_import: { value: { login: true, character: true } } } });
  await flush();
  g.$("profiles-character").click();
  await flush();
  assert.equal(g.fake.dialogCalls.length, 1);
  assert.equal(g.fake.callsOf("game_profiles_import").length, 0);
  assert.equal(g.text("profiles-msg"), "");
  assert.ok(g.buttons().every((b) => !b.disabled));
});

test("outside the launcher window both buttons are off and the line says where it works", async (t) => {
  const g = group(t, { bridge: false });
  await flush();
  assert.equal(g.text("profiles-state"), "Настройка автовхода доступна в установленном лаунчере.");
  assert.ok(g.buttons().every((b) => b.disabled));
});
