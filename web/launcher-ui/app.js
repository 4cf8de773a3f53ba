// The launcher controller: bridge, API session, the login and registration
// gate, tabs, server status, the character roster and the calendar. It
// publishes OrvaneLauncher for the views and tells them of changes through
// "orvane:*" DOM events. Nothing is kept in browser storage: the API token
// lives in the API client's memory, a remembered session in the system's
// credential store on the native side.
//
// The Play half (client folder, Play sequence, patch runs, native game
// events) shares this closure; it plugs in at `setupPlay` and `updatePlay`.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  const Schedule = root.OrvaneSchedule;
  const Calm = root.OrvaneCalm;
  const Api = root.OrvaneApi;
  const Analytics = root.OrvaneAnalytics;
  const bridge = root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);
  // The controller needs every module loaded before it.
  if (!Views || !Schedule || !Calm || !Api) return;

  // Elements that the account-recovery part of the page adds to the gate.
  const RECOVER_PANEL = "recover";
  const EMAIL_FIELD = "reg-email";

  // ---- 1. modules, bridge, preview -----------------------------------------

  const preview = !bridge && new URLSearchParams(root.location.search).getAll("preview").includes("1");
  if (preview) doc.documentElement.classList.add("preview");

  // Texts that name the credential store of the system the launcher runs on.
  const say = wording(bridge && bridge.platform);

  function wording(platform) {
    const LINUX = [
      ["из Windows Credential Manager", "из связки ключей системы (Secret Service)"],
      ["в Windows Credential Manager", "в связке ключей системы (Secret Service)"],
      ["игровой пароль Windows", "игровой пароль из связки ключей системы"],
      ["сохранённый вход Windows", "сохранённый вход из связки ключей системы"],
      ["сохранённые данные Windows", "сохранённые данные из связки ключей системы"],
      ["в Диспетчере учётных данных", "в менеджере паролей системы"],
    ];
    const table = platform === "linux" ? LINUX : [];
    return (text) => table.reduce((t, [from, to]) => t.split(from).join(to), text);
  }

  // ---- 2. API client ---------------------------------------------------------

  const api = bridge
    ? Api.create({ baseUrl: root.__ORVANE_ACCEPTANCE_BASE__ || Api.PROD_BASE, noMock: true })
    : Api.create(preview ? { offline: true } : {});

  // ---- controller state ------------------------------------------------------

  let account = null;
  let authRevision = 0;
  let sessionExpired = false;
  let gameLoginReady = false;
  let gameLoginQueue = Promise.resolve(true);
  let challenge = null;
  let challengeRequest = 0;
  let installAttr = null;
  let apiState = "pending";
  let realmOnline = false;
  let contentRevision = null;
  let chars = [];
  let selected = -1;
  let progress = {};
  let journal = null;
  let charsSource = preview ? "mock" : "api";
  let charsState = { source: charsSource, status: "loading", error: null };
  let charsRequest = 0;
  let charsPending = null;
  let charsLastRefresh = -Infinity;
  let serverCal = null;
  let calendarLoading = null;

  const SOURCE_LABEL = { api: "", offline: "нет связи с сервером", mock: "демо-данные: сервер не отвечает" };
  const ACCOUNT_NAME = /^[A-Za-z0-9]{3,17}$/;
  const RESTORED_NAME = "сохранённая сессия";
  const REFRESH_GAP_MS = 5000;
  const ROSTER_REFRESH_MS = 30000;

  function dispatch(name, detail) {
    doc.dispatchEvent(new root.CustomEvent("orvane:" + name, { detail }));
  }

  function track(name, data) {
    if (Analytics) Analytics.track(name, data);
  }

  function setText(id, text) {
    const node = $(id);
    if (node) node.textContent = text;
  }

  function show(id, visible) {
    const node = $(id);
    if (node) node.hidden = !visible;
  }

  const loginMsg = (text) => setText("login-msg", text);
  const sessionMsg = (text) => setText("session-msg", text);
  const regMsg = (text) => setText("reg-msg", text);

  // ---- 3. native commands, with deadlines for four reads ---------------------

  const DEADLINES = { client_state: 30000, detect_client: 30000, hash_install: 300000, credential_load: 15000 };
  const DEADLINE_TEXT = "Время ожидания истекло. Повтори проверку или войди заново.";

  // The deadline only stops waiting: the native operation is not cancelled,
  // and its late answer is dropped. Writes and launches get no deadline.
  function shell(command, args) {
    const call = new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
    const ms = DEADLINES[command];
    if (!ms) return call;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(DEADLINE_TEXT)), ms);
      call.then((value) => { clearTimeout(timer); resolve(value); }, (e) => { clearTimeout(timer); reject(e); });
    });
  }

  // Game-login commands and their token steps run strictly one after the
  // other, each after the one before has settled, whatever its outcome.
  function enqueue(step) {
    const run = gameLoginQueue.then(step, step);
    gameLoginQueue = run.then(() => undefined, () => undefined);
    return run;
  }

  // Forgets the game login of this session; resolves to false when the
  // native side could not clear it.
  function clearGameLogin() {
    gameLoginReady = false;
    show("game-login-result", false);
    if (!bridge) return Promise.resolve(true);
    return enqueue(() => shell("game_login_clear").then((answer) => answer, () => false));
  }

  // ---- tabs ------------------------------------------------------------------

  const tabButtons = () => Array.from(doc.querySelectorAll("#tabs [data-tab]"));
  const strip = () => $("tabs");

  function showTab(name) {
    const button = tabButtons().find((b) => b.dataset.tab === name);
    if (!button || (name === "support" && button.hidden)) return;
    doc.body.dataset.view = name;
    dispatch("view-change", name);
    for (const b of tabButtons()) {
      const active = b === button;
      b.classList.toggle("active", active);
      b.setAttribute("aria-selected", active ? "true" : "false");
      b.tabIndex = active ? 0 : -1;
      const panel = $("tab-" + b.dataset.tab);
      if (panel) panel.hidden = !active;
    }
    scrollTabIntoView(button);
    updateTabCues();
  }

  function scrollTabIntoView(button) {
    const box = strip();
    if (!box || box.scrollWidth <= box.clientWidth) return;
    const margin = 16;
    const left = button.getBoundingClientRect().left - box.getBoundingClientRect().left + box.scrollLeft;
    const right = left + button.offsetWidth;
    if (left - margin < box.scrollLeft) box.scrollLeft = left - margin;
    else if (right + margin > box.scrollLeft + box.clientWidth) box.scrollLeft = right + margin - box.clientWidth;
  }

  function updateTabCues() {
    const box = strip();
    if (!box) return;
    const over = box.scrollWidth > box.clientWidth + 1;
    const start = over && box.scrollLeft > 1;
    const end = over && box.scrollLeft + box.clientWidth < box.scrollWidth - 1;
    box.setAttribute("data-more-start", start ? "1" : "0");
    box.setAttribute("data-more-end", end ? "1" : "0");
    show("tabs-prev", start);
    show("tabs-next", end);
  }

  function wireTabs() {
    const box = strip();
    if (!box) return;
    box.addEventListener("click", (event) => {
      const button = event.target.closest("[data-tab]");
      if (button) showTab(button.dataset.tab);
    });
    box.addEventListener("keydown", (event) => {
      const current = event.target.closest("[data-tab]");
      if (!current) return;
      const visible = tabButtons().filter((b) => !b.hidden);
      const i = visible.indexOf(current);
      const next = {
        ArrowRight: visible[(i + 1) % visible.length],
        ArrowLeft: visible[(i - 1 + visible.length) % visible.length],
        Home: visible[0],
        End: visible[visible.length - 1],
      }[event.key];
      if (!next) return;
      event.preventDefault();
      next.focus();
      showTab(next.dataset.tab);
    });
    const scrollBy = (direction) => box.scrollBy({ left: direction * Math.max(80, box.clientWidth * 0.6), behavior: "smooth" });
    const prev = $("tabs-prev");
    const next = $("tabs-next");
    if (prev) prev.addEventListener("click", () => scrollBy(-1));
    if (next) next.addEventListener("click", () => scrollBy(1));
    box.addEventListener("scroll", updateTabCues);
    root.addEventListener("resize", updateTabCues);
    if (typeof root.ResizeObserver === "function") new root.ResizeObserver(updateTabCues).observe(box);
    updateTabCues();
  }

  function wireWindow() {
    const win = bridge && bridge.window;
    if (!win) return;
    doc.body.classList.add("shell-window");
    show("win-ctl", true);
    const minimize = $("win-min");
    const close = $("win-close");
    if (minimize) minimize.addEventListener("click", () => win.minimize());
    if (close) close.addEventListener("click", () => win.close());
    // The frameless window moves when the title bar is dragged, but not when
    // a control inside it is pressed.
    doc.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || !event.target.closest("[data-drag-region]")) return;
      if (event.target.closest("button, a, input, select, textarea, [role=tab]")) return;
      Promise.resolve(win.startDragging()).catch(() => {});
    });
  }

  // ---- 4. the gate -----------------------------------------------------------

  const GATE_PANELS = ["startup", "login", "register", RECOVER_PANEL];
  const GATE_HEADINGS = { startup: "startup-h", register: "register-h" };
  let gatePanel = null;

  function gate(open, panel) {
    doc.body.classList.toggle("gated", open);
    for (const selector of [".tabs", ".layout", ".bottombar", ".legal"]) {
      for (const region of doc.querySelectorAll(selector)) region.inert = open;
    }
    if (!open) {
      gatePanel = null;
      return;
    }
    for (const id of GATE_PANELS) show(id, id === panel);
    show("login-notice", false);
    const dialog = $("gate");
    if (dialog) dialog.setAttribute("aria-labelledby", GATE_HEADINGS[panel] || "login-h");
    if (panel === "register" && gatePanel !== "register") track("register_view");
    gatePanel = panel;
    if (panel === "startup") return;
    const recover = $(RECOVER_PANEL);
    const focus = panel === "register" ? $("reg-user")
      : panel === "recover" && recover ? recover.querySelector("input")
      : $("login-user");
    if (focus) focus.focus();
  }

  function setSession(name) {
    account = name || null;
    if (account) {
      sessionExpired = false;
    } else {
      clearGameLogin();
      const box = $("login-game-remember");
      if (box) box.checked = false;
    }
    show("session-box", !!account);
    show("session-none", !account);
    setText("account-name", account || "Вход не выполнен");
    if (account) {
      setText("session-user", account);
      gate(false);
    } else if (!preview) {
      gate(true, "login");
    }
    updatePlay();
    dispatch("session", account);
  }

  // ---- 5. login, logout, links, registration ---------------------------------

  function checkbox(id) {
    const box = $(id);
    return !!(box && box.checked);
  }

  function wireLoginBoxes() {
    const remember = $("login-remember");
    const game = $("login-game");
    const gameRemember = $("login-game-remember");
    if (!remember || !game || !gameRemember) return;
    gameRemember.addEventListener("change", () => {
      if (gameRemember.checked) remember.checked = game.checked = true;
    });
    for (const box of [remember, game]) {
      box.addEventListener("change", () => {
        if (!box.checked) gameRemember.checked = false;
      });
    }
  }

  async function login(event) {
    if (event) event.preventDefault();
    const revision = ++authRevision;
    const gameCleared = clearGameLogin();

    const username = ($("login-user").value || "").trim();
    let password = $("login-pass").value || "";
    $("login-pass").value = "";
    const remember = checkbox("login-remember");
    const game = checkbox("login-game");
    const gameRemember = game && remember && checkbox("login-game-remember");

    const button = $("login-btn");
    if (!ACCOUNT_NAME.test(username) || password.length < 1 || password.length > 16) {
      // An earlier attempt still pending is dropped now, so it cannot enable the button.
      button.disabled = false;
      loginMsg("Логин — 3–17 латинских букв или цифр, пароль — до 16 символов.");
      return;
    }

    button.disabled = true;
    loginMsg("Входим…");
    const result = await api.login(username, password, remember && !!bridge);
    if (revision !== authRevision) return;
    button.disabled = false;
    if (!result.ok) {
      password = null;
      track("login_fail", { code: result.error || "unknown" });
      loginMsg(Api.loginMessage(result.error));
      return;
    }
    track("login_success");

    const clearNote = () => gameCleared.then((cleared) => cleared === false
      ? say(" Не удалось удалить ранее сохранённый игровой пароль Windows. Повтори выход или удали запись вручную.")
      : "");
    let tokenSaved = false;
    const tokenText = enqueue(async () => {
      if (bridge && remember) {
        try {
          await shell("credential_store", { token: result.token });
          tokenSaved = true;
          return "Сессия API сохранена (токен)." + (await clearNote());
        } catch (e) {
          return "Запомнить не получилось — вход действует до закрытия окна." + (await clearNote());
        }
      }
      if (bridge) {
        try {
          await shell("credential_clear");
          return "Вход действует до завершения лаунчера." + (await clearNote());
        } catch (e) {
          return say("Вход действует в памяти; удалить прежний сохранённый вход Windows не удалось.");
        }
      }
      return (remember ? "«Запомнить меня» работает только в окне лаунчера." : "Вход действует до закрытия окна.") + (await clearNote());
    });

    let gameText = Promise.resolve("");
    if (game && bridge) {
      const secret = password;
      gameText = enqueue(async () => {
        if (revision !== authRevision) return "";
        const keep = gameRemember && tokenSaved;
        const prepared = shell("game_login_prepare", {
          username, password: secret, remember: keep, token: keep ? result.token : null,
        });
        try {
          await prepared;
          gameLoginReady = true;
          return (keep
            ? say(" Игровой пароль сохранён в Windows Credential Manager для этой учётной записи и сессии.")
            : " Игровой пароль действует только в памяти текущего запуска.") +
            " Для входа в игру: нажми «Играть» и оставь окно игры активным. Esc — отмена.";
        } catch (e) {
          return " Подготовить автовход не удалось — войди в игру вручную.";
        }
      });
    }
    password = null;

    setSession(username.toUpperCase());
    loginMsg("");
    Promise.all([tokenText, gameText]).then(([a, b]) => {
      if (revision === authRevision) sessionMsg(a + b);
    });
    loadCharacters();
  }

  async function logout() {
    const revision = ++authRevision;
    const [gameCleared] = await Promise.all([clearGameLogin(), api.logout()]);
    let tokenCleared = true;
    if (bridge) {
      try {
        await enqueue(() => shell("credential_clear"));
      } catch (e) {
        tokenCleared = false;
      }
    }
    if (revision !== authRevision) return;
    setSession(null);
    sessionMsg(gameCleared !== false && tokenCleared
      ? "Выход выполнен. Сохранённые токен и игровой пароль удалены."
      : say("Выход выполнен, но удалить сохранённые данные Windows не удалось. Повтори выход или удали запись в Диспетчере учётных данных."));
    loadCharacters();
  }

  function wireExternalLinks() {
    doc.addEventListener("click", (event) => {
      const link = event.target.closest && event.target.closest("a[data-external]");
      if (!link) return;
      event.preventDefault();
      const url = link.getAttribute("href");
      if (bridge) shell("open_store_url", { url }).catch(() => {});
      else root.open(url, "_blank", "noopener");
    });
  }

  async function fetchChallenge() {
    const request = ++challengeRequest;
    const answer = await api.registerChallenge();
    if (request !== challengeRequest) return answer;
    challenge = answer;
    if (!answer.ok) regMsg(Api.registerMessage(answer.error));
    return answer;
  }

  function markInvalid(input, invalid) {
    input.classList.toggle("invalid", invalid);
    if (invalid) input.setAttribute("aria-invalid", "true");
    else input.removeAttribute("aria-invalid");
  }

  async function register(event) {
    if (event) event.preventDefault();
    const user = $("reg-user");
    const pass = $("reg-pass");
    const pass2 = $("reg-pass2");
    const consentBox = $("reg-consent");
    const emailField = $(EMAIL_FIELD);
    const username = user.value.trim();
    let password = pass.value;
    const email = emailField ? emailField.value.trim() : "";
    markInvalid(user, false);

    if (password !== pass2.value) {
      pass.value = pass2.value = "";
      regMsg("Пароли не совпали.");
      return;
    }
    const problem = !ACCOUNT_NAME.test(username) || !/^[!-~]{6,16}$/.test(password) ? "invalid_input"
      : emailField && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email) ? "invalid_email"
      : !consentBox.checked ? "consent_required"
      : null;
    if (problem) {
      regMsg(Api.registerMessage(problem));
      return;
    }

    let code = null;
    let installerCode = false;
    let codeNote = "";
    const codeBox = $("reg-code-box");
    const codeField = $("reg-code");
    if (!codeBox || codeBox.hidden) {
      code = installAttr;
      installerCode = !!code;
    } else if (codeField && codeField.value.trim()) {
      code = Api.normalizeAttributionCode(codeField.value);
      if (!code) codeNote = "Код не распознан — создадим аккаунт без него. ";
    }

    const button = $("reg-btn");
    button.disabled = true;
    regMsg(codeNote + "Отправляем… это займёт несколько секунд.");
    let held = challenge && challenge.ok ? challenge : null;
    challenge = null;
    if (!held) held = await api.registerChallenge();
    const result = await api.register({
      username,
      password,
      website: "",
      consent: consentBox.checked,
      consent_version: consentBox.getAttribute("data-consent-version") || "",
      email,
      attribution_code: code,
    }, held);
    password = null;

    if (result.ok) {
      track("register_success");
      if (installerCode) {
        shell("attribution_clear").catch(() => {});
        installAttr = null;
      }
      for (const field of [codeField, pass, pass2, user]) if (field) field.value = "";
      if (codeBox) codeBox.open = false;
      regMsg("Пароль уходит только на сервер Orvane Kell по HTTPS и нигде не сохраняется.");
      toLogin(username, "Аккаунт создан. Входи!");
    } else {
      track("register_fail", { code: result.error || "unknown" });
      regMsg(Api.registerMessage(result.error));
      if (result.error === "name_taken") {
        markInvalid(user, true);
        user.focus();
      }
    }
    button.disabled = false;
    fetchChallenge();
  }

  // Opens the gate on login, optionally with the name filled in and a notice.
  function toLogin(username, notice) {
    gate(true, "login");
    const user = $("login-user");
    if (username) user.value = username;
    $("login-pass").value = "";
    if (notice) {
      setText("login-notice", notice);
      show("login-notice", true);
    }
    (username ? $("login-pass") : user).focus();
  }

  function wireGateForms() {
    wireLoginBoxes();
    const on = (id, type, fn) => {
      const node = $(id);
      if (node) node.addEventListener(type, fn);
    };
    on("login-form", "submit", login);
    on("register-form", "submit", register);
    on("logout-btn", "click", logout);
    on("to-register", "click", () => gate(true, "register"));
    on("to-login", "click", () => gate(true, "login"));
    on("open-login", "click", () => gate(true, "login"));
    on("reg-user", "input", () => markInvalid($("reg-user"), false));
  }

  // ---- 6. server status and the home news ------------------------------------

  function realmWord(value, known) {
    if (!known || value == null || value === "" || value === "unknown") return "—";
    return value === "online" || value === "up" ? "в сети" : String(value);
  }

  async function loadStatus() {
    apiState = "pending";
    updatePlay();
    let answer;
    try {
      answer = await api.status();
    } catch (e) {
      apiState = "offline";
      realmOnline = false;
      updatePlay();
      return;
    }
    const data = answer.data || {};
    setText("status-src", answer.source === "api" ? "API" : SOURCE_LABEL[answer.source] || "");
    dispatch("status", answer);
    show("reg-code-box", false);
    setText("realm-name", data.realm || "");
    apiState = answer.source;
    realmOnline = answer.source === "api" && data.online === true;
    contentRevision = answer.source === "api" ? data.contentRevision || null : null;
    updatePlay();

    const known = answer.source === "api" || preview;
    const state = $("realm-state");
    if (state) {
      state.textContent = !known ? "нет связи" : data.online ? "в сети" : "недоступен";
      state.className = known && data.online ? "pill ok" : "pill bad";
    }
    setText("realm-auth", realmWord(data.auth, known));
    setText("realm-world", realmWord(data.world, known));
    const select = $("realm-select");
    if (select) {
      Views.clear(select);
      select.appendChild(Views.el("option", null, data.realm || ""));
    }
  }

  const SHORT_DATE = new Intl.DateTimeFormat("ru-RU", { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" });

  function storyDate(value) {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(typeof value === "string" ? value : "");
    const at = m ? Date.UTC(+m[1], +m[2] - 1, +m[3]) : NaN;
    return Number.isFinite(at) ? SHORT_DATE.format(at) : value == null ? "" : String(value);
  }

  async function loadNews() {
    const answer = await api.news();
    dispatch("news", answer);
    const slides = $("slides");
    const dots = $("dots");
    if (!slides) return;
    Views.clear(slides);
    if (dots) Views.clear(dots);
    const items = Array.isArray(answer.data) ? answer.data.slice(0, 2) : [];
    items.forEach((item, index) => {
      const story = Views.el("button", "portal-story");
      story.type = "button";
      story.title = item.title == null ? "" : String(item.title);
      story.setAttribute("aria-label", story.title);
      story.appendChild(Views.el("h3", null, item.title));
      story.appendChild(Views.el("p", null, item.body || "Подробнее — в новости."));
      const time = Views.el("time", null, storyDate(item.date));
      if (typeof item.date === "string") time.setAttribute("datetime", item.date);
      story.appendChild(time);
      story.addEventListener("click", () => {
        showTab("news");
        dispatch("news-open", { index, opener: story });
      });
      slides.appendChild(story);
    });
    const empty = $("portal-news-empty");
    if (empty) {
      empty.hidden = items.length > 0;
      empty.textContent = items.length ? "" : answer.source === "offline" ? "Новости сейчас не загрузились." : "Новостей пока нет.";
    }
  }

  // ---- the roster ------------------------------------------------------------

  function launcherState() {
    return {
      account,
      chars,
      progress,
      journal,
      selected,
      source: charsState.source,
      status: charsState.status,
      error: charsState.error,
    };
  }

  function refreshCharacters(force) {
    if (!account || preview || doc.hidden) return;
    if (charsPending && charsPending.revision === authRevision) return charsPending.promise;
    if (!force && Date.now() - charsLastRefresh < REFRESH_GAP_MS) return;
    return loadCharacters();
  }

  // progress[name] and journal hold answer records: { ok: true, data } or { ok: false, error }.
  function loadCharacters() {
    const revision = authRevision;
    const request = ++charsRequest;
    charsLastRefresh = Date.now();
    const current = () => revision === authRevision && request === charsRequest;

    const promise = (async () => {
      const answer = await api.characters();
      if (!current() || answer.stale) return;
      const keepRoster = account && charsSource === "api" && chars.length > 0 &&
        !answer.expired && !answer.needLogin && (answer.error || answer.source !== "api");
      if (keepRoster) return;

      const previous = chars[selected] ? chars[selected].name : null;
      progress = {};
      charsSource = answer.source;
      setText("chars-src", SOURCE_LABEL[answer.source] || "");
      chars = Array.isArray(answer.data) ? answer.data : [];

      if (answer.expired) {
        sessionExpired = true;
        setSession(null);
        loginMsg("Сессия истекла — войди снова.");
        if (!preview) gate(true, "login");
        if (bridge) shell("credential_clear").catch(() => {});
      }
      charsState = {
        source: answer.source,
        status: answer.needLogin ? "login" : answer.error ? "error" : chars.length === 0 ? "empty" : "ok",
        error: answer.error || null,
      };

      for (const c of chars) loadProgress(c, current);
      loadJournal(answer, current);

      buildCharMenu();
      const again = chars.findIndex((c) => c.name === previous);
      select(again >= 0 ? again : chars.length ? 0 : -1);
      dispatch("chars", launcherState());
    })();

    const pending = { revision, promise };
    charsPending = pending;
    promise.finally(() => {
      if (charsPending === pending) charsPending = null;
    });
    return promise;
  }

  async function loadProgress(c, current) {
    const answer = charsSource === "mock"
      ? { ok: true, data: c.progress }
      : await api.expedition(c.name).then((r) => (r.ok ? { ok: true, data: r.data } : { ok: false, error: r.error }));
    if (!current()) return;
    progress[c.name] = answer;
    if (chars[selected] === c) renderGoal();
    dispatch("chars", launcherState());
  }

  async function loadJournal(rosterAnswer, current) {
    journal = null;
    const answer = charsSource === "mock" ? { ok: true, data: api.MOCK_JOURNAL }
      : rosterAnswer.needLogin ? { ok: false, error: "no_session" }
      : await api.journal();
    if (!current()) return;
    journal = answer;
    dispatch("journal", launcherState());
  }

  function buildCharMenu() {
    const menu = $("char-menu");
    if (!menu) return;
    Views.clear(menu);
    chars.forEach((c, i) => {
      const option = Views.el("li", "char-option");
      option.setAttribute("role", "option");
      option.tabIndex = -1;
      option.appendChild(Views.icon(Views.glyph(c)));
      option.appendChild(Views.el("span", null, c.name + " · " + c.level));
      option.addEventListener("click", () => pick(i));
      option.addEventListener("keydown", (event) => {
        if (event.key === "Enter") pick(i);
      });
      menu.appendChild(option);
    });
    if (!chars.length) openCharMenu(false);
  }

  function pick(i) {
    select(i);
    openCharMenu(false);
  }

  function openCharMenu(open) {
    const menu = $("char-menu");
    const button = $("char-btn");
    if (!menu || !button) return;
    const shown = open && chars.length > 0;
    menu.hidden = !shown;
    button.setAttribute("aria-expanded", shown ? "true" : "false");
  }

  function wireCharPicker() {
    const button = $("char-btn");
    const menu = $("char-menu");
    if (!button || !menu) return;
    button.addEventListener("click", () => openCharMenu(menu.hidden));
    doc.addEventListener("click", (event) => {
      if (!menu.hidden && !event.target.closest(".char-picker")) openCharMenu(false);
    });
  }

  function select(i) {
    selected = Number.isInteger(i) && i >= 0 && i < chars.length ? i : -1;
    const menu = $("char-menu");
    if (menu) Array.from(menu.children).forEach((o, k) => o.setAttribute("aria-selected", k === selected ? "true" : "false"));
    const button = $("char-btn");
    if (button) {
      const c = chars[selected];
      Views.clear(button);
      button.appendChild(Views.icon(c ? Views.glyph(c) : "cls-rune"));
      button.appendChild(Views.el("span", "char-name", c ? c.name : account || charsSource === "mock" ? "Нет персонажей" : "Войди"));
      button.appendChild(Views.el("span", "char-meta", c ? c.className + " · ур. " + c.level : ""));
    }
    renderGoal();
    dispatch("select", selected);
  }

  // ---- the goal of the evening -----------------------------------------------

  function nextGoal(e, snap) {
    const s = snap || snapshot();
    const record = e || {};
    const goal = record.next_goal;
    if (goal && goal.schema === 1 && typeof goal.text === "string" && goal.text) return goal.text;
    if (record.starter && !record.starter.done) return "Сервер пока не прислал следующую цель. Открой журнал заданий в игре.";
    const weekly = record.weekly || {};
    const daily = record.daily || {};
    const weeklyLeft = Math.max(0, (weekly.total || 0) - (weekly.done || 0));
    const dailyLeft = Math.max(0, (daily.total || 0) - (daily.done || 0));
    if (s.echoActive && weeklyLeft > 0) {
      return "Сейчас идёт Эхо келла (" + s.affix.name + ") — хороший момент для недельной цели.";
    }
    if (dailyLeft > 0) return "Контракты дня: осталось " + dailyLeft + ".";
    if (weeklyLeft > 0) return "Недельные задания: осталось " + weeklyLeft + ".";
    return "На сегодня всё. Можно просто отдохнуть — новые контракты появятся утром.";
  }

  function renderGoal() {
    show("goal-cap", false);
    const c = chars[selected];
    if (!c) {
      setText("goal-char", "—");
      setText("goal-text", account || charsSource === "mock"
        ? "Создай персонажа в игре — цель появится здесь."
        : "Войди — и здесь появится цель на вечер.");
      return;
    }
    setText("goal-char", c.name + (charsSource === "mock" && !preview ? " (демо)" : ""));
    const answer = progress[c.name];
    if (!answer) return setText("goal-text", "Смотрим прогресс…");
    if (!answer.ok) return setText("goal-text", "Прогресс сейчас не загрузился — загляни позже.");
    setText("goal-text", nextGoal(answer.data));
    const cap = Calm.weeklyCap(answer.data && answer.data.weekly);
    const line = $("goal-cap");
    if (cap && line) {
      line.textContent = cap.text;
      line.classList.toggle("done", cap.done);
      line.hidden = false;
    }
  }

  // ---- 7. the calendar -------------------------------------------------------

  function loadCalendar() {
    if (calendarLoading) return calendarLoading;
    calendarLoading = api.calendar().then((answer) => {
      const d = answer.data;
      const echo = d && d.kell_echo;
      const daily = d ? Date.parse(d.daily_reset) : NaN;
      const weekly = d ? Date.parse(d.weekly_reset) : NaN;
      const active = !!(echo && echo.active === true);
      const change = echo ? Date.parse(active ? echo.end : echo.start) : NaN;
      if (answer.source === "api" && [daily, weekly, change].every(Number.isFinite)) {
        serverCal = { daily, weekly, echoActive: active, echoChangesAt: change };
        setText("cal-src", "");
      } else {
        serverCal = null;
        setText("cal-src", "по часам компьютера");
      }
    }).finally(() => {
      calendarLoading = null;
    });
    return calendarLoading;
  }

  // The server's times while they all lie ahead; once one has passed, the
  // local rules until the server has been asked again.
  function snapshot(now) {
    const at = now === undefined ? Date.now() : now;
    const local = Schedule.snapshot(at);
    if (!serverCal) return local;
    if (at < serverCal.daily && at < serverCal.weekly && at < serverCal.echoChangesAt) {
      return Object.assign(local, serverCal);
    }
    serverCal = null;
    loadCalendar();
    return local;
  }

  const RESET_TIME = new Intl.DateTimeFormat("ru-RU", { weekday: "short", hour: "2-digit", minute: "2-digit" });

  function tick() {
    const now = Date.now();
    const s = snapshot(now);
    setText("cd-daily", "через " + Schedule.formatCalm(s.daily - now));
    setText("cd-weekly", "через " + Schedule.formatCalm(s.weekly - now));
    setText("cd-echo", (s.echoActive ? "ещё " : "через ") + Schedule.formatCalm(s.echoChangesAt - now));
    setText("echo-label", s.echoActive ? "Эхо келла идёт" : "Эхо келла");
    const echoCard = $("echo-card");
    if (echoCard) echoCard.classList.toggle("live", s.echoActive);
    setText("local-daily", RESET_TIME.format(s.daily));
    setText("local-weekly", RESET_TIME.format(s.weekly));
    setText("affix-name", s.affix.name);
    setText("affix-hint", s.affix.hint);
    const affixCard = $("affix-card");
    if (affixCard) affixCard.setAttribute("data-affix", String(s.affix.event));
    renderGoal();
  }

  function startTicking() {
    setInterval(() => {
      const view = doc.body.dataset.view;
      if (!doc.hidden && !doc.body.classList.contains("gated") && (view === "home" || view === "chars")) tick();
    }, 1000);
  }

  // ---- the Play half ---------------------------------------------------------

  // Client folder, Play sequence and native game events plug in here; until
  // then the Play button keeps the state the page's markup gives it.
  function setupPlay() {}
  function updatePlay() {}

  // ---- 9. the saved session --------------------------------------------------

  async function restoreSession() {
    try {
      let token = null;
      if (bridge) token = await shell("credential_load").catch(() => null);
      if (authRevision !== 0) return;
      if (typeof token !== "string" || !token) {
        if (!preview) gate(true, "register");
        loadCharacters();
        return;
      }
      api.setToken(token);
      loginMsg("Проверяем сохранённый вход…");
      const answer = await api.session();
      if (authRevision !== 0 || answer.stale) return;
      if (answer.ok) {
        setSession(RESTORED_NAME);
        loadCharacters();
        loginMsg("");
        sessionMsg(say("Сессия восстановлена из Windows Credential Manager."));
        enqueue(() => shell("game_login_restore", { token })).then((ready) => {
          if (authRevision !== 0) return;
          if (ready === true) {
            gameLoginReady = true;
            sessionMsg(say("Сессия и игровой вход восстановлены из Windows Credential Manager."));
          } else {
            sessionMsg("Сессия восстановлена. Для автоматического входа в игру войди с паролем и отдельной опцией сохранения.");
          }
        }, () => {
          if (authRevision === 0) sessionMsg("Сессия восстановлена, игровой пароль недоступен. Войди заново или используй ручной вход в игру.");
        });
        return;
      }
      sessionExpired = !!answer.expired;
      if (sessionExpired) {
        setSession(null);
        shell("credential_clear").catch(() => {});
        loginMsg("Сессия истекла — войди снова.");
      } else {
        if (!preview) gate(true, "login");
        loginMsg("Нет связи для проверки входа. Сохранённый вход оставлен; попробуй перезапустить лаунчер после восстановления связи.");
      }
    } catch (e) {
      if (authRevision !== 0) return;
      api.setToken(null);
      if (!preview) gate(true, "login");
      loginMsg("Не удалось проверить сохранённый вход. Попробуй войти снова.");
    }
  }

  // ---- start-up --------------------------------------------------------------

  wireTabs();
  wireWindow();

  if (preview) doc.body.classList.remove("gated");
  else gate(true, bridge ? "startup" : "login");

  wireGateForms();
  wireExternalLinks();
  wireCharPicker();
  fetchChallenge();
  if (bridge) {
    shell("attribution_pending")
      .then((code) => { installAttr = Api.normalizeAttributionCode(code); })
      .catch(() => {});
  }

  loadStatus().then(loadNews);
  root.addEventListener("focus", () => refreshCharacters(false));
  root.addEventListener("online", () => refreshCharacters(true));
  doc.addEventListener("visibilitychange", () => refreshCharacters(false));
  setInterval(() => refreshCharacters(false), ROSTER_REFRESH_MS);

  root.OrvaneLauncher = Object.freeze({
    state: launcherState,
    select,
    showTab,
    apiBase: api.baseUrl,
    hasShell: !!bridge,
    snapshot,
    nextGoal,
    supportTicket: (fields) => api.supportTicket(fields),
    apiStatus: () => api.status(),
    eventCalendar: () => api.calendar(),
    dismissOffer: () => api.dismissOffer(),
    seasonPass: () => api.seasonPass(),
    population: () => api.population(),
    rank: Object.freeze({
      pub: (week) => api.rankPublic(week),
      mine: (week) => api.rankMine(week),
      save: (visible, alias) => api.rankSetPreference(visible, alias),
    }),
    email: Object.freeze({
      status: () => api.emailStatus(),
      mine: () => api.myEmail(),
      change: (address, password) => api.changeEmail(address, password),
      challenge: () => api.passwordChallenge(),
      forgot: (login, c, website) => api.forgotPassword(login, c, website),
      reset: (login, code, password) => api.resetPassword(login, code, password),
      openRecover: () => gate(true, "recover"),
      toLogin,
    }),
    store: Object.freeze({
      catalog: () => api.storeCatalog(),
      checkout: (sku, key, gift, age, recipient) => api.storeCheckout(sku, key, gift, age, recipient),
      characters: () => api.characters(),
      purchases: () => api.purchases(),
      wallet: () => api.wallet(),
      walletBuy: (cart, key, currency, gift, age, recipient) => api.walletBuy(cart, key, currency, gift, age, recipient),
      topUp: (embers, key, age) => api.topUp(embers, key, age),
      giftCode: (orderId) => api.giftCode(orderId),
      redeemGift: (code, recipient) => api.redeemGift(code, recipient),
      previews: (skus) => (bridge ? shell("store_previews", { skus }).catch(() => []) : Promise.resolve([])),
      icons: (keys) => {
        const none = () => (keys || []).map(() => null);
        return bridge ? shell("store_icons", { requests: keys }).catch(none) : Promise.resolve(none());
      },
    }),
    forgetSaved,
  });

  loadCalendar().then(tick);
  startTicking();

  setupPlay();
  restoreSession();

  async function forgetSaved() {
    if (!bridge) throw new Error("no_shell");
    authRevision++;
    const box = $("login-game-remember");
    if (box) box.checked = false;
    const gameCleared = clearGameLogin();
    await enqueue(() => shell("credential_clear"));
    if ((await gameCleared) === false) throw new Error("game_clear_failed");
  }
})(window);
