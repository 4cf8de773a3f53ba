// views/common.js: native error texts, client-folder reasons, glyphs and the
// node-only page helpers.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { runScript } = require("./support/page");
const { sourceRoot } = require("./support/paths");
const views = require(path.join(sourceRoot, "views/common.js"));

const GENERIC = "Что-то пошло не так. Перезапусти лаунчер; если повторится — отправь отчёт из «Настроек».";

// The native side's exact English texts and what the player reads.
const NATIVE = [
  ["client folder not verified", "Папка клиента ещё не выбрана. Открой «Настройки» и выбери папку игры."],
  ["folder not found", "Папка игры не найдена. Выбери её заново в «Настройках»."],
  ["folder not readable", "Нет прав на чтение папки игры. Проверь права на папку или выбери её заново."],
  ["not a folder", "На месте папки игры лежит файл, а не папка. Выбери папку игры заново."],
  ["file not found", "Нужный файл игры не найден. Проверь папку игры в «Настройках»."],
  ["manifest not found", "Список файлов игры не найден. Попробуй позже или переустанови лаунчер."],
  ["manifest not readable", "Нет прав на чтение списка файлов. Проверь права на файл или выбери другой список."],
  ["config dir unavailable", "Лаунчер не может сохранить настройки. Перезапусти его."],
  ["config write failed", "Не удалось сохранить настройки. Проверь права на папку и перезапусти лаунчер."],
  ["prefs write failed", "Не удалось сохранить настройки. Перезапусти лаунчер."],
  ["realmlist write failed", "Не удалось записать адрес сервера в клиент. Закрой игру и попробуй снова."],
  ["backup failed", "Не удалось сохранить резервную копию файла игры. Закрой игру и попробуй снова."],
  ["launch failed", "Игра не запустилась. Проверь папку игры в «Настройках»."],
  ["wine not found", "Не найден Wine, который запускает игру в Linux. Установи Wine и попробуй снова."],
  ["wine not started", "Wine, который запускает игру в Linux, есть, но не открывается. Переустанови Wine и попробуй снова."],
  ["server patch sync failed", "Не удалось обновить файлы сервера. Закрой игру и попробуй снова."],
  ["patch remove failed", "Не удалось удалить файлы сервера. Закрой игру и попробуй снова."],
  ["credential store failed", "Не удалось сохранить вход. Войди ещё раз."],
  ["credential store unavailable", "Сохранение входа недоступно в этой системе. Войди ещё раз."],
  ["downloads folder not found", "Папка «Загрузки» не найдена."],
  ["report folder create failed", "Не удалось создать папку для отчёта."],
  ["report write failed", "Не удалось сохранить отчёт."],
  ["update rollback failed", "Не удалось вернуть прежнюю версию. Скачай лаунчер с сайта заново."],
];

test("the error table holds exactly the native texts", () => {
  assert.deepEqual(Object.entries(views.ERRORS), NATIVE);
  assert.equal(views.GENERIC, GENERIC);
});

test("humanError", async (t) => {
  const LAUNCH = "Игра не запустилась. Проверь папку игры в «Настройках».";
  const cases = [
    ["every native text", null, null],
    ["prefix 'Error: '", "Error: launch failed", LAUNCH],
    ["prefix 'Error:' with several blanks", "Error:   launch failed", LAUNCH],
    ["prefix without a blank", "Error:launch failed", LAUNCH],
    ["Error object", new Error("launch failed"), LAUNCH],
    ["capital first letter is no key", "Launch failed", GENERIC],
    ["upper case is no key", "LAUNCH FAILED", GENERIC],
    ["trailing blank is no key", "launch failed ", GENERIC],
    ["prefix in lower case stays", "error: launch failed", GENERIC],
    ["unknown English code", "Wow.exe not found", GENERIC],
    ["unknown English code 2", "invalid realm address", GENERIC],
    ["inherited property name", "constructor", GENERIC],
    ["English with one Cyrillic letter", "patch x failed д", "patch x failed д"],
    ["capital Cyrillic letter", "ЖУРНАЛ", "ЖУРНАЛ"],
    ["the letter ё alone", "ok ё", "ok ё"],
    ["Russian native sentence", "Подпись патча сервера не подтверждена — файлы не изменены", "Подпись патча сервера не подтверждена — файлы не изменены"],
    ["deadline sentence of the page", "Время ожидания истекло. Повтори проверку или войди заново.", "Время ожидания истекло. Повтори проверку или войди заново."],
    ["Russian after the prefix", "Error: Нет связи с сервером", "Нет связи с сервером"],
    ["patch_sync error object", { code: "network", step: "download", message: "Нет связи с сервером патчей" }, "Нет связи с сервером патчей"],
    ["object with an English message", { code: "x", message: "server patch sync failed" }, "Не удалось обновить файлы сервера. Закрой игру и попробуй снова."],
    ["object without a message", { code: "network" }, GENERIC],
    ["object with an empty message", { message: "" }, GENERIC],
    ["Error without a message", new Error(""), GENERIC],
    ["null", null, GENERIC],
    ["undefined", undefined, GENERIC],
    ["number", 42, GENERIC],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => {
      if (expected === null) {
        for (const [code, text] of NATIVE) {
          assert.equal(views.humanError(code), text);
          assert.equal(views.humanError("Error: " + code), text);
        }
        return;
      }
      assert.equal(views.humanError(input), expected);
    });
  }
});

test("clientProblem", async (t) => {
  const WHY = views.CLIENT_WHY;
  const cases = [
    ["compatible", { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true }, null],
    ["no exe, hint nested", { exe: null, hint: "nested" }, ["nested", WHY.nested]],
    ["no exe, hint subfolder", { hint: "subfolder" }, ["subfolder", WHY.subfolder]],
    ["no exe, hint other", { exe: null, hint: "other" }, ["no_exe", WHY.no_exe]],
    ["no exe, no hint", {}, ["no_exe", WHY.no_exe]],
    ["no answer at all", null, ["no_exe", WHY.no_exe]],
    ["no version", { exe: "Wow.exe", version: null }, ["no_version", WHY.no_version]],
    ["wrong version without build", { exe: "Wow.exe", version: "3.3.0.11159" },
      ["wrong_build", "Версия клиента не подходит: нужна 3.3.5a (сборка 12340), а в папке 3.3.0.11159."]],
    ["wrong version with build", { exe: "Wow.exe", version: "3.3.5.12213", build: 12213 },
      ["wrong_build", "Версия клиента не подходит: нужна 3.3.5a (сборка 12340), а в папке 3.3.5.12213 (сборка 12213)."]],
  ];
  for (const [name, info, expected] of cases) {
    await t.test(name, () => {
      const got = views.clientProblem(info);
      assert.deepEqual(got, expected && { reason: expected[0], text: expected[1] });
    });
  }
  await t.test("no text names the executable or a trade mark", () => {
    for (const text of Object.values(WHY)) assert.doesNotMatch(text, /wow|warcraft|blizzard/i);
  });
});

test("glyph maps the ten classes and falls back to the rune", () => {
  const table = {
    "Воин": "cls-blade", "Паладин": "cls-sun", "Охотник": "cls-arrow", "Разбойник": "cls-fang", "Жрец": "cls-halo",
    "Рыцарь смерти": "cls-frost", "Шаман": "cls-storm", "Маг": "cls-orb", "Чернокнижник": "cls-eye", "Друид": "cls-leaf",
  };
  for (const [className, id] of Object.entries(table)) assert.equal(views.glyph({ className }), id);
  for (const other of [{ className: "класс 12" }, { className: "toString" }, {}, null, undefined, { className: 7 }]) {
    assert.equal(views.glyph(other), "cls-rune");
  }
});

test("pct", () => {
  const cases = [[1, 4, 25], [1, 3, 33], [2, 3, 67], [5, 0, 0], [5, undefined, 0], [5, null, 0], [-1, 10, 0], [30, 10, 100], [0, 10, 0], [NaN, 10, 0]];
  for (const [done, total, expected] of cases) assert.equal(views.pct(done, total), expected, `pct(${done}, ${total})`);
});

test("page helpers build nodes and text only", () => {
  const dom = new JSDOM('<!doctype html><svg id="sprite" class="sprite"></svg><p id="x"></p>', { runScripts: "outside-only" });
  runScript(dom, path.join(sourceRoot, "views/common.js"));
  const V = dom.window.OrvaneViews;

  const p = V.el("p", "hint", "<b>не разметка</b>");
  assert.equal(p.className, "hint");
  assert.equal(p.textContent, "<b>не разметка</b>");
  assert.equal(p.children.length, 0);
  assert.equal(V.el("span", null, 0).textContent, "0");
  assert.equal(V.el("span").textContent, "");

  const box = V.$("x");
  box.append(V.el("i"), V.el("i"));
  assert.equal(V.clear(box).childNodes.length, 0);

  const icon = V.icon("cls-orb");
  assert.equal(icon.namespaceURI, dom.window.document.getElementById("sprite").namespaceURI);
  assert.equal(icon.getAttribute("class"), "cls");
  assert.equal(icon.getAttribute("aria-hidden"), "true");
  assert.equal(icon.firstChild.localName, "use");
  assert.equal(icon.firstChild.getAttribute("href"), "#cls-orb");
  assert.equal(V.icon("mark", "big").getAttribute("class"), "big");

  const seen = [];
  const off = V.on("status", (detail) => seen.push(detail));
  dom.window.document.dispatchEvent(new dom.window.CustomEvent("orvane:status", { detail: { source: "api" } }));
  off();
  dom.window.document.dispatchEvent(new dom.window.CustomEvent("orvane:status", { detail: 2 }));
  assert.deepEqual(seen, [{ source: "api" }]);

  assert.equal(V.launcher(), null);
  dom.window.OrvaneLauncher = { hasShell: false };
  assert.equal(V.launcher(), dom.window.OrvaneLauncher);
  dom.window.close();
});

test("wording names the system's credential store, text recogniser and home folder on Linux and leaves other texts alone", () => {
  const linux = views.wording("linux");
  const cases = [
    ["Сессия восстановлена из Windows Credential Manager.", "Сессия восстановлена из связки ключей системы (Secret Service)."],
    ["Игровой пароль сохранён в Windows Credential Manager для этой учётной записи.", "Игровой пароль сохранён в связке ключей системы (Secret Service) для этой учётной записи."],
    ["Не удалось удалить ранее сохранённый игровой пароль Windows.", "Не удалось удалить ранее сохранённый игровой пароль из связки ключей системы."],
    ["удалить прежний сохранённый вход Windows не удалось.", "удалить прежний сохранённый вход из связки ключей системы не удалось."],
    ["удалить сохранённые данные Windows не удалось. Удали запись в Диспетчере учётных данных.",
      "удалить сохранённые данные из связки ключей системы не удалось. Удали запись в менеджере паролей системы."],
    ["Автовход недоступен: Windows не предоставляет распознавание текста формы входа. Войди в игру вручную; настройки игры менять не нужно.",
      "Автовход недоступен: в системе нет распознавания текста формы входа (Tesseract с данными eng и rus). Войди в игру вручную; настройки игры менять не нужно."],
    ["Данные для входа уже отправлены. Локальное распознавание английского текста Windows недоступно. Продолжи в игре вручную; повторной отправки не будет.",
      "Данные для входа уже отправлены. Локальное распознавание английского текста (Tesseract с данными eng) недоступно. Продолжи в игре вручную; повторной отправки не будет."],
    ["Сохранённый вход: есть (токен сессии в Windows Credential Manager).", "Сохранённый вход: есть (токен сессии в связке ключей системы, Secret Service)."],
    ["Сохранено: %USERPROFILE%/Downloads/orvane-kell-report-1765860000. Лаунчер ничего не отправлял.",
      "Сохранено: ~/Downloads/orvane-kell-report-1765860000. Лаунчер ничего не отправлял."],
    ["Вход действует до закрытия окна.", "Вход действует до закрытия окна."],
  ];
  for (const [text, expected] of cases) {
    assert.equal(linux(text), expected);
    assert.equal(views.wording("windows")(text), text);
    assert.equal(views.wording(undefined)(text), text);
  }
});

test("realmWord", () => {
  const cases = [
    ["online", true, "в сети"], ["up", true, "в сети"], ["down", true, "down"], [7, true, "7"],
    ["unknown", true, "—"], ["", true, "—"], [null, true, "—"], [undefined, true, "—"], ["online", false, "—"],
  ];
  for (const [value, known, expected] of cases) assert.equal(views.realmWord(value, known), expected, `${value}, ${known}`);
});

test("storyDate shows a calendar date in short Russian form and anything else as it came", () => {
  const cases = [
    ["2026-03-01", /^1 мар\.? 2026( г\.)?$/],
    ["2026-12-31", /^31 дек\.? 2026( г\.)?$/],
    ["1 марта", /^1 марта$/],
    ["2026-3-1", /^2026-3-1$/],
    [20260301, /^20260301$/],
    [null, /^$/],
    [undefined, /^$/],
  ];
  for (const [value, expected] of cases) assert.match(views.storyDate(value), expected, String(value));
});

test("every page text that names Windows has its Linux wording", () => {
  const fs = require("node:fs");
  const path = require("node:path");
  const { sourceRoot } = require("./support/paths");
  const linux = views.wording("linux");
  const files = ["index.html", "app.js", ...fs.readdirSync(path.join(sourceRoot, "views")).map((f) => "views/" + f),
    ...fs.readdirSync(path.join(sourceRoot, "lib")).map((f) => "lib/" + f)];
  const texts = [];
  for (const file of files) {
    const source = fs.readFileSync(path.join(sourceRoot, file), "utf8");
    // Quoted texts and the markup's element texts that name Windows.
    for (const match of source.matchAll(/"([^"\n]*Windows[^"\n]*)"|>([^<\n]*Windows[^<\n]*)</g)) {
      const text = match[1] || match[2];
      if (file === "views/common.js" && source.includes(`["${text}"`)) continue;  // the table's own keys
      texts.push([file, text]);
    }
  }
  assert.ok(texts.length >= 8, `${texts.length} texts found`);
  for (const [file, text] of texts) assert.doesNotMatch(linux(text), /Windows/, `${file}: ${text}`);
});
