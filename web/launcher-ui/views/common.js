// Shared helpers of the controller and every view: page building from nodes and
// text only, class glyphs, the controller's DOM events, and the translations
// that keep the native side's English codes away from the player.
(function (root, factory) {
  const views = factory(root);
  if (typeof module === "object" && module && module.exports) module.exports = views;
  else root.OrvaneViews = views;
})(typeof window !== "undefined" ? window : globalThis, function (root) {
  "use strict";

  const own = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  // Exact native error texts and what the player reads instead.
  const ERRORS = Object.freeze({
    "client folder not verified": "Папка клиента ещё не выбрана. Открой «Настройки» и выбери папку игры.",
    "folder not found": "Папка игры не найдена. Выбери её заново в «Настройках».",
    // Shown beside the folder buttons (in Settings and as the bottom bar's
    // tooltip): "choose it again" needs no way to them.
    "folder not readable": "Нет прав на чтение папки игры. Проверь права на папку или выбери её заново.",
    // A saved folder later replaced by a file of the same name.
    "not a folder": "На месте папки игры лежит файл, а не папка. Выбери папку игры заново.",
    "file not found": "Нужный файл игры не найден. Проверь папку игры в «Настройках».",
    "manifest not found": "Список файлов игры не найден. Попробуй позже или переустанови лаунчер.",
    "manifest not readable": "Нет прав на чтение списка файлов. Проверь права на файл или выбери другой список.",
    "config dir unavailable": "Лаунчер не может сохранить настройки. Перезапусти его.",
    "config write failed": "Не удалось сохранить настройки. Проверь права на папку и перезапусти лаунчер.",
    "prefs write failed": "Не удалось сохранить настройки. Перезапусти лаунчер.",
    "realmlist write failed": "Не удалось записать адрес сервера в клиент. Закрой игру и попробуй снова.",
    "backup failed": "Не удалось сохранить резервную копию файла игры. Закрой игру и попробуй снова.",
    "launch failed": "Игра не запустилась. Проверь папку игры в «Настройках».",
    // A failed start reads "Не запустилось: " and the cause: the two Wine texts
    // name the program that runs the game, not the game folder.
    "wine not found": "Не найден Wine, который запускает игру в Linux. Установи Wine и попробуй снова.",
    "wine not started": "Wine, который запускает игру в Linux, есть, но не открывается. Переустанови Wine и попробуй снова.",
    "server patch sync failed": "Не удалось обновить файлы сервера. Закрой игру и попробуй снова.",
    "patch remove failed": "Не удалось удалить файлы сервера. Закрой игру и попробуй снова.",
    "credential store failed": "Не удалось сохранить вход. Войди ещё раз.",
    "credential store unavailable": "Сохранение входа недоступно в этой системе. Войди ещё раз.",
    "downloads folder not found": "Папка «Загрузки» не найдена.",
    "report folder create failed": "Не удалось создать папку для отчёта.",
    "report write failed": "Не удалось сохранить отчёт.",
    "update rollback failed": "Не удалось вернуть прежнюю версию. Скачай лаунчер с сайта заново.",
  });

  const GENERIC = "Что-то пошло не так. Перезапусти лаунчер; если повторится — отправь отчёт из «Настроек».";
  const CYRILLIC = /[а-яё]/i;

  function humanError(e) {
    const message = e !== null && typeof e === "object" ? e.message : undefined;
    const raw = message !== undefined && message !== null && String(message) !== "" ? String(message) : String(e);
    const text = raw.replace(/^Error:\s*/, "");
    if (own(ERRORS, text)) return ERRORS[text];
    if (CYRILLIC.test(text)) return text;
    return GENERIC;
  }

  // Why a chosen folder is not a usable client; the reason is also the
  // category of the "client_not_found" usage event.
  const CLIENT_WHY = Object.freeze({
    subfolder: "Это папка внутри клиента. Выбери папку уровнем выше — ту, где лежит исполняемый файл игры (.exe) и папка Data.",
    nested: "Клиент лежит во вложенной папке. Открой её и выбери ту, где прямо внутри лежит исполняемый файл игры (.exe).",
    no_exe: "В этой папке нет исполняемого файла игры (.exe). Выбери корневую папку клиента 3.3.5a — рядом с .exe там лежит папка Data.",
    no_version: "Исполняемый файл найден, но версию прочитать не удалось. Нужен клиент 3.3.5a (сборка 12340).",
    wrong_build: "Версия клиента не подходит: нужна 3.3.5a (сборка 12340)",
  });

  function clientProblem(info) {
    const i = info || {};
    if (i.compatible) return null;
    if (!i.exe) {
      const reason = i.hint === "subfolder" || i.hint === "nested" ? i.hint : "no_exe";
      return { reason, text: CLIENT_WHY[reason] };
    }
    if (!i.version) return { reason: "no_version", text: CLIENT_WHY.no_version };
    const build = i.build !== undefined && i.build !== null && i.build !== "" ? " (сборка " + i.build + ")" : "";
    return { reason: "wrong_build", text: CLIENT_WHY.wrong_build + ", а в папке " + i.version + build + "." };
  }

  const GLYPHS = Object.freeze({
    "Воин": "cls-blade",
    "Паладин": "cls-sun",
    "Охотник": "cls-arrow",
    "Разбойник": "cls-fang",
    "Жрец": "cls-halo",
    "Рыцарь смерти": "cls-frost",
    "Шаман": "cls-storm",
    "Маг": "cls-orb",
    "Чернокнижник": "cls-eye",
    "Друид": "cls-leaf",
  });

  function glyph(c) {
    const name = c && c.className;
    return typeof name === "string" && own(GLYPHS, name) ? GLYPHS[name] : "cls-rune";
  }

  const doc = () => root.document;
  // Null once the page is gone, so late answers find nothing to draw on.
  const $ = (id) => (doc() ? doc().getElementById(id) : null);

  function el(tag, cls, value) {
    const node = doc().createElement(tag);
    if (cls) node.className = cls;
    if (value !== undefined && value !== null) node.textContent = String(value);
    return node;
  }

  function clear(node) {
    while (node.firstChild) node.removeChild(node.firstChild);
    return node;
  }

  // The SVG namespace comes from the page's sprite, so no namespace address
  // has to stand in the code.
  let svgNamespace = null;
  function svg(tag, attrs) {
    if (!svgNamespace) svgNamespace = doc().querySelector("svg.sprite, svg").namespaceURI;
    const node = doc().createElementNS(svgNamespace, tag);
    for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, String(value));
    return node;
  }

  function icon(id, cls) {
    const box = svg("svg", { class: cls || "cls", "aria-hidden": "true" });
    box.appendChild(svg("use", { href: "#" + id }));
    return box;
  }

  // Brings a result that appeared out of view into it, moving no more than
  // needed; a node already in view stays where it is.
  function reveal(node) {
    if (node && typeof node.scrollIntoView === "function") node.scrollIntoView({ block: "nearest", inline: "nearest" });
  }

  function on(name, fn) {
    const handler = (event) => fn(event.detail);
    doc().addEventListener("orvane:" + name, handler);
    return () => doc().removeEventListener("orvane:" + name, handler);
  }

  const launcher = () => root.OrvaneLauncher || null;

  // The player's "Уменьшить движение" or the system's reduced-motion preference.
  function reducedMotion() {
    if (doc().documentElement.classList.contains("reduce-motion")) return true;
    return Boolean(root.matchMedia && root.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  function pct(done, total) {
    if (!total) return 0;
    const value = Math.round((done * 100) / total);
    return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  }

  // Texts that name a Windows facility (the credential store, the text
  // recogniser) or a Windows path: returns a function that rewrites them for
  // the given platform. Rows apply in order, a whole phrase before its parts.
  const LINUX_WORDING = Object.freeze([
    ["(токен сессии в Windows Credential Manager)", "(токен сессии в связке ключей системы, Secret Service)"],
    // The saved report's folder: its answer marks the home folder as a
    // Windows variable; a Linux player reads a home path as "~".
    ["Сохранено: %USERPROFILE%/", "Сохранено: ~/"],
    ["в папку %USERPROFILE%/", "в папку ~/"],
    ["не найдена: %USERPROFILE%/", "не найдена: ~/"],
    ["из Windows Credential Manager", "из связки ключей системы (Secret Service)"],
    ["в Windows Credential Manager", "в связке ключей системы (Secret Service)"],
    ["игровой пароль Windows", "игровой пароль из связки ключей системы"],
    ["сохранённый вход Windows", "сохранённый вход из связки ключей системы"],
    ["сохранённые данные Windows", "сохранённые данные из связки ключей системы"],
    ["в Диспетчере учётных данных", "в менеджере паролей системы"],
    ["Windows не предоставляет распознавание текста формы входа",
      "в системе нет распознавания текста формы входа (Tesseract с данными eng и rus)"],
    ["Локальное распознавание английского текста Windows недоступно",
      "Локальное распознавание английского текста (Tesseract с данными eng) недоступно"],
    ["Windows не разрешила уведомления", "Система не разрешила уведомления"],
    ["Версию видно в свойствах исполняемого файла, на вкладке «Подробно»: версия файла 3.3.5.12340.",
      "Версию лаунчер читает из исполняемого файла сам, когда ты выбираешь папку: нужна версия файла 3.3.5.12340."],
  ]);

  function wording(platform) {
    const table = platform === "linux" ? LINUX_WORDING : [];
    return (text) => table.reduce((t, [from, to]) => t.split(from).join(to), text);
  }

  // One realm service's state as the status block shows it.
  function realmWord(value, known) {
    if (!known || value == null || value === "" || value === "unknown") return "—";
    return value === "online" || value === "up" ? "в сети" : String(value);
  }

  // Made on first use, as are the page's other locale formatters: each costs
  // milliseconds of locale data, which the page's start need not wait for.
  let shortDate = null;
  function formatShortDate(at) {
    shortDate = shortDate || new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" });
    return shortDate.format(at);
  }

  // A news date "YYYY-MM-DD" in short Russian form; anything else as it came.
  function storyDate(value) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof value === "string" ? value : "");
    const at = m ? Date.UTC(+m[1], +m[2] - 1, +m[3]) : NaN;
    return Number.isFinite(at) ? formatShortDate(at) : value == null ? "" : String(value);
  }

  // An API client of the views' own, made as the controller makes its one:
  // the product (or acceptance) base without demo data inside the shell,
  // loopback outside it, and no network in the page preview.
  function apiClient() {
    const Api = root.OrvaneApi;
    if (root.__ORVANE_BRIDGE__) return Api.create({ baseUrl: root.__ORVANE_ACCEPTANCE_BASE__ || Api.PROD_BASE, noMock: true });
    const preview = new URLSearchParams(root.location.search).getAll("preview").includes("1");
    return Api.create(preview ? { offline: true } : {});
  }

  // The key a keydown stands for, as the page's keyboard rules read it.
  // WebKitGTK names some keys "Unidentified" (Shift+Tab arrives as key
  // "Unidentified" with code "Tab", the key being GDK's ISO_Left_Tab): such
  // a key is read by its place on the keyboard.
  const KEYS_BY_CODE = Object.freeze({
    Tab: "Tab", Escape: "Escape", Enter: "Enter", NumpadEnter: "Enter", Space: " ",
    ArrowUp: "ArrowUp", ArrowDown: "ArrowDown", ArrowLeft: "ArrowLeft", ArrowRight: "ArrowRight", Home: "Home", End: "End",
  });

  function keyOf(event) {
    if (event.key && event.key !== "Unidentified") return event.key;
    return own(KEYS_BY_CODE, event.code) ? KEYS_BY_CODE[event.code] : event.key;
  }

  // Russian plural: one (1, 21, …), few (2–4, 22–24, …) or many.
  function plural(n, one, few, many) {
    const ten = Math.abs(n) % 10;
    const hundred = Math.abs(n) % 100;
    if (ten === 1 && hundred !== 11) return one;
    if (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) return few;
    return many;
  }

  return Object.freeze({
    apiClient, plural, keyOf,
    humanError, ERRORS, GENERIC, CLIENT_WHY, clientProblem, GLYPHS, glyph,
    $, el, clear, svg, icon, reveal, on, launcher, pct, reducedMotion, wording, realmWord, storyDate,
  });
});
