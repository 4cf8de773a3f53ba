// The launcher controller, in two halves wired at start-up:
//  - the session: bridge, API session, the login and registration gate, tabs,
//    server status, the character roster and the calendar. It publishes
//    OrvaneLauncher for the views and tells them of changes through
//    "orvane:*" DOM events;
//  - Play: the client folder, the Play sequence, patch runs and the native
//    game events, drawn on the Play button from one resolved state.
// Each half keeps one state record and changes it only through named
// functions that end in the redraw. Nothing is kept in browser storage: the
// API token lives in the API client's memory, a remembered session in the
// system's credential store on the native side.
(function (root) {
  "use strict";

  const doc = root.document;

  // Every library loads before the controller; without one the page is
  // broken, and says so instead of staying quietly dead.
  function need(name) {
    const library = root[name];
    if (!library) throw new Error("app.js: " + name + " must load before the controller");
    return library;
  }

  const Views = need("OrvaneViews");
  const Schedule = need("OrvaneSchedule");
  const Calm = need("OrvaneCalm");
  const Api = need("OrvaneApi");
  const Analytics = need("OrvaneAnalytics");
  const LaunchState = need("OrvaneLaunchState");
  const Manifest = need("OrvaneManifest");
  const Realm = need("OrvaneRealm");
  const Stepped = need("OrvaneStepped");

  const bridge = root.__ORVANE_BRIDGE__ || null;
  const $ = (id) => doc.getElementById(id);

  // Elements that the account-recovery part of the page adds to the gate.
  const RECOVER_PANEL = "recover";
  const EMAIL_FIELD = "reg-email";

  // ---- the page both halves draw on ------------------------------------------

  const preview = !bridge && new URLSearchParams(root.location.search).getAll("preview").includes("1");
  if (preview) doc.documentElement.classList.add("preview");

  // Texts that name the credential store of the system the launcher runs on.
  const say = Views.wording(bridge && bridge.platform);

  const api = bridge
    ? Api.create({ baseUrl: root.__ORVANE_ACCEPTANCE_BASE__ || Api.PROD_BASE, noMock: true })
    : Api.create(preview ? { offline: true } : {});

  function dispatch(name, detail) {
    doc.dispatchEvent(new root.CustomEvent("orvane:" + name, { detail }));
  }

  const track = (name, data) => Analytics.track(name, data);

  function setText(id, text) {
    const node = $(id);
    if (node) node.textContent = text;
  }

  function show(id, visible) {
    const node = $(id);
    if (node) node.hidden = !visible;
  }

  function on(id, type, fn) {
    const node = $(id);
    if (node) node.addEventListener(type, fn);
  }

  function openExternal(url) {
    if (bridge) shell("open_store_url", { url }).catch(() => undefined);
    else root.open(url, "_blank", "noopener");
  }

  // ---- native commands, with deadlines for four reads ------------------------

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

  // ============================================================================
  // The session half
  // ============================================================================

  function createSession() {
    const SOURCE_LABEL = { api: "", offline: "нет связи с сервером", mock: "демо-данные: сервер не отвечает" };
    const ACCOUNT_NAME = /^[A-Za-z0-9]{3,17}$/;
    const RESTORED_NAME = "сохранённая сессия";
    const REFRESH_GAP_MS = 5000;
    const ROSTER_REFRESH_MS = 30000;
    const GATE_PANELS = ["startup", "login", "register", RECOVER_PANEL];
    const GATE_HEADINGS = { startup: "startup-h", register: "register-h", [RECOVER_PANEL]: "recover-h" };

    // The session record: what the page knows of the account, the server, the
    // roster and the calendar. Read-only outside this half.
    const state = {
      account: null,
      sessionExpired: false,
      gameLoginReady: false,
      gatePanel: null,
      apiState: "pending",
      realmOnline: false,
      contentRevision: null,
      chars: [],
      selected: -1,
      progress: {},
      journal: null,
      charsSource: preview ? "mock" : "api",
      roster: { source: preview ? "mock" : "api", status: "loading", error: null },
      calendar: null,
    };

    // Which answers are still wanted: request bookkeeping, never drawn.
    let authRevision = 0;
    let gameLoginQueue = Promise.resolve(true);
    let challenge = null;
    let challengeRequest = 0;
    let installAttr = null;
    let charsRequest = 0;
    let charsPending = null;
    let charsLastRefresh = -Infinity;
    let calendarLoading = null;
    let calendarRead = null;

    const watchers = [];
    const changed = () => watchers.forEach((fn) => fn());

    // The fields each form message speaks of, in the form's order.
    const FORM_FIELDS = {
      "login-msg": ["login-user", "login-pass"],
      "reg-msg": ["reg-user", "reg-pass", "reg-pass2", EMAIL_FIELD, "reg-code", "reg-consent"],
    };
    const LOGIN_FAULTS = { invalid_credentials: ["login-user", "login-pass"], temporarily_locked: ["login-user"] };
    const REGISTER_FAULTS = {
      name_taken: ["reg-user"], invalid_input: ["reg-user", "reg-pass"], invalid_email: [EMAIL_FIELD], consent_required: ["reg-consent"],
    };

    // A form's message line. An error (faults given) takes the error tone and
    // names the fields at fault: they are marked invalid and described by the
    // line, and the first takes focus. The text goes in as a new node, so that
    // the live region announces a repeated identical message again.
    function formMessage(id, text, faults) {
      const line = $(id);
      if (!line) return;
      line.replaceChildren(Views.el("span", null, text));
      line.classList.toggle("bad-text", !!faults);
      for (const fieldId of FORM_FIELDS[id]) {
        const field = $(fieldId);
        if (field) markInvalid(field, !!faults && faults.includes(fieldId), id);
      }
      const first = (faults || []).map($).find(Boolean);
      if (first) first.focus();
    }

    function markInvalid(input, invalid, messageId) {
      input.classList.toggle("invalid", invalid);
      if (invalid) input.setAttribute("aria-invalid", "true");
      else input.removeAttribute("aria-invalid");
      const described = (input.getAttribute("aria-describedby") || "").split(/\s+/).filter((token) => token && token !== messageId);
      if (invalid) described.push(messageId);
      if (described.length) input.setAttribute("aria-describedby", described.join(" "));
      else input.removeAttribute("aria-describedby");
    }

    const loginMsg = (text, faults) => formMessage("login-msg", text, faults);
    const sessionMsg = (text) => setText("session-msg", text);
    const regMsg = (text, faults) => formMessage("reg-msg", text, faults);

    // ---- the session record's changes --------------------------------------

    function setAccount(name, expired) {
      state.account = name || null;
      if (state.account) {
        state.sessionExpired = false;
      } else {
        if (expired) state.sessionExpired = true;
        clearGameLogin();
        const box = $("login-game-remember");
        if (box) box.checked = false;
      }
      show("session-box", !!state.account);
      show("session-none", !state.account);
      setText("account-name", state.account || "Вход не выполнен");
      if (state.account) {
        setText("session-user", state.account);
        gate(false);
      } else if (!preview) {
        gate(true, "login");
      }
      changed();
      dispatch("session", state.account);
    }

    function setGameLoginReady(ready) {
      state.gameLoginReady = ready;
      if (!ready) show("game-login-result", false);
      changed();
    }

    function setServer(fields) {
      Object.assign(state, fields);
      changed();
    }

    // A roster answer replaces the roster; the progress of each character and
    // the journal follow, each in its own request.
    function takeRoster(answer, current) {
      const previous = state.chars[state.selected] ? state.chars[state.selected].name : null;
      state.progress = {};
      state.charsSource = answer.source;
      setText("chars-src", SOURCE_LABEL[answer.source] || "");
      state.chars = Array.isArray(answer.data) ? answer.data : [];

      if (answer.expired) {
        setAccount(null, true);
        loginMsg("Сессия истекла — войди снова.");
        if (!preview) gate(true, "login");
        if (bridge) shell("credential_clear").catch(() => {});
      }
      state.roster = {
        source: answer.source,
        status: answer.needLogin ? "login" : answer.error ? "error" : state.chars.length === 0 ? "empty" : "ok",
        error: answer.error || null,
      };

      for (const c of state.chars) loadProgress(c, current);
      loadJournal(answer, current);

      buildCharMenu();
      const again = state.chars.findIndex((c) => c.name === previous);
      select(again >= 0 ? again : state.chars.length ? 0 : -1);
      dispatch("chars", launcherState());
    }

    function setProgress(c, answer) {
      state.progress[c.name] = answer;
      if (state.chars[state.selected] === c) renderGoal();
      dispatch("chars", launcherState());
    }

    function setJournal(answer) {
      state.journal = answer;
      if (answer) dispatch("journal", launcherState());
    }

    function select(i) {
      state.selected = Number.isInteger(i) && i >= 0 && i < state.chars.length ? i : -1;
      const menu = $("char-menu");
      if (menu) Array.from(menu.children).forEach((o, k) => o.setAttribute("aria-selected", k === state.selected ? "true" : "false"));
      const button = $("char-btn");
      if (button) {
        const c = state.chars[state.selected];
        Views.clear(button);
        button.appendChild(Views.icon(c ? Views.glyph(c) : "cls-rune"));
        const name = c ? c.name : state.account || state.charsSource === "mock" ? "Нет персонажей" : "Войди";
        const metaBox = Views.el("span", "char-meta");
        button.append(Views.el("span", "char-name", name));
        // Without a character there is no class and level to keep room for.
        if (c) {
          metaBox.append(Views.el("span", "char-class", c.className), Views.el("span", "char-sep", " · "), Views.el("span", "char-level", "ур. " + c.level));
          button.append(" ", metaBox);
        }
        // The dock cuts the class short first, then the name, never the
        // separator or the level; the tooltip keeps it all.
        button.title = (name + " " + metaBox.textContent).trim();
      }
      renderGoal();
      dispatch("select", state.selected);
    }

    function setCalendar(calendar) {
      state.calendar = calendar;
      setText("cal-src", calendar ? "" : "по часам компьютера");
    }

    // ---- game login ----------------------------------------------------------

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
      setGameLoginReady(false);
      if (!bridge) return Promise.resolve(true);
      return enqueue(() => shell("game_login_clear").then((answer) => answer, () => false));
    }

    // ---- tabs ----------------------------------------------------------------

    const tabButtons = () => Array.from(doc.querySelectorAll("#tabs [data-tab]"));
    const strip = () => $("tabs");

    function showTab(name) {
      const button = tabButtons().find((b) => b.dataset.tab === name);
      if (!button || (name === "support" && button.hidden)) return;
      // Another tab opens at its top, not at the scroll the previous one left.
      const stage = $("stage");
      if (stage && doc.body.dataset.view !== name) stage.scrollTop = 0;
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

    function focusActiveTab() {
      const active = tabButtons().find((b) => b.getAttribute("aria-selected") === "true");
      if (active) active.focus();
    }

    function scrollTabIntoView(button) {
      const box = strip();
      if (!box || box.scrollWidth <= box.clientWidth) return;
      // Clear of the faded end and the arrow lying over it.
      const margin = 40;
      const left = button.getBoundingClientRect().left - box.getBoundingClientRect().left + box.scrollLeft;
      const right = left + button.offsetWidth;
      const end = box.scrollWidth - box.clientWidth;
      let target = box.scrollLeft;
      if (left - margin < target) target = left - margin;
      else if (right + margin > target + box.clientWidth) target = right + margin - box.clientWidth;
      // At once: a smooth scroll still under way from the tab before (a quick
      // End then Home) could otherwise stop short of this one.
      box.scrollTo({ left: Math.max(0, Math.min(end, target)), behavior: "instant" });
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
        }[Views.keyOf(event)];
        if (!next) return;
        event.preventDefault();
        // showTab scrolls the strip itself; a second, native scroll to the
        // focus would race it.
        next.focus({ preventScroll: true });
        showTab(next.dataset.tab);
      });
      const scrollBy = (direction) => box.scrollBy({
        left: direction * Math.max(80, box.clientWidth * 0.6),
        behavior: Views.reducedMotion() ? "auto" : "smooth",
      });
      on("tabs-prev", "click", () => scrollBy(-1));
      on("tabs-next", "click", () => scrollBy(1));
      box.addEventListener("scroll", updateTabCues);
      root.addEventListener("resize", updateTabCues);
      // The observer's first report comes with the first layout; measuring
      // here would lay out a page the scripts are still building.
      if (typeof root.ResizeObserver === "function") new root.ResizeObserver(updateTabCues).observe(box);
      else updateTabCues();
    }

    function wireWindow() {
      const win = bridge && bridge.window;
      if (!win) return;
      doc.body.classList.add("shell-window");
      show("win-ctl", true);
      on("win-min", "click", () => win.minimize());
      on("win-close", "click", () => win.close());
      // The frameless window moves when the title bar is dragged, but not when
      // a control inside it is pressed.
      doc.addEventListener("mousedown", (event) => {
        if (event.button !== 0 || !event.target.closest("[data-drag-region]")) return;
        if (event.target.closest("button, a, input, select, textarea, [role=tab]")) return;
        Promise.resolve(win.startDragging()).catch(() => {});
      });
    }

    // ---- the gate ------------------------------------------------------------

    const gateTitle = doc.querySelector("#gate h1");
    const titleBand = gateTitle ? Stepped.loop(gateTitle, "background-position", Stepped.TITLE_BAND, Views.reducedMotion) : null;

    function gate(open, panel) {
      doc.body.classList.toggle("gated", open);
      if (titleBand) open ? titleBand.start() : titleBand.stop();
      for (const selector of [".tabs", ".layout", ".bottombar", ".legal"]) {
        for (const region of doc.querySelectorAll(selector)) region.inert = open;
      }
      if (!open) {
        const gateBox = $("gate");
        const focus = doc.activeElement;
        state.gatePanel = null;
        // The player continues on the active tab, not on the page's body.
        if (!focus || focus === doc.body || (gateBox && gateBox.contains(focus))) focusActiveTab();
        return;
      }
      for (const id of GATE_PANELS) show(id, id === panel);
      show("login-notice", false);
      const dialog = $("gate");
      if (dialog) dialog.setAttribute("aria-labelledby", GATE_HEADINGS[panel] || "login-h");
      if (panel === "register" && state.gatePanel !== "register") track("register_view");
      state.gatePanel = panel;
      if (panel === "startup") return;
      const recover = $(RECOVER_PANEL);
      const focus = panel === "register" ? $("reg-user")
        : panel === "recover" && recover ? recover.querySelector("input")
        : $("login-user");
      if (!focus) return;
      focus.focus();
      // A name kept from the last sign-in is selected: the player's typing
      // replaces it instead of running on after it.
      if (focus.value && typeof focus.select === "function") focus.select();
    }

    // ---- login, logout, links, registration ----------------------------------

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
        const faults = [!ACCOUNT_NAME.test(username) && "login-user", (password.length < 1 || password.length > 16) && "login-pass"];
        loginMsg("Логин — 3–17 латинских букв или цифр, пароль — до 16 символов.", faults.filter(Boolean));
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
        loginMsg(Api.loginMessage(result.error), LOGIN_FAULTS[result.error] || []);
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
            setGameLoginReady(true);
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

      setAccount(username.toUpperCase());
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
      setAccount(null);
      sessionMsg(gameCleared !== false && tokenCleared
        ? "Выход выполнен. Сохранённые токен и игровой пароль удалены."
        : say("Выход выполнен, но удалить сохранённые данные Windows не удалось. Повтори выход или удали запись в Диспетчере учётных данных."));
      loadCharacters();
    }

    async function forgetSaved() {
      if (!bridge) throw new Error("no_shell");
      authRevision++;
      const box = $("login-game-remember");
      if (box) box.checked = false;
      const gameCleared = clearGameLogin();
      await enqueue(() => shell("credential_clear"));
      // Nothing of this session is stored any more: its line must not say it is.
      if (state.account) sessionMsg("Вход действует до завершения лаунчера.");
      if ((await gameCleared) === false) throw new Error("game_clear_failed");
    }

    // A pointer press beside a text field being typed into, on anything of
    // its form that takes no typing (a check box, its label, a link, a
    // heading, the panel itself), leaves the focus in the field; the box
    // still toggles, the link still opens. On a busy page the keys typed just
    // before the press can reach the page after it, and they belong to the
    // field (a cut password is a refused sign-in that counts toward the
    // account's lock); so do the keys and the Enter that come after it.
    const TEXT_FIELD = "textarea, input:not([type]), input[type=text], input[type=password], input[type=email], " +
      "input[type=number], input[type=search], input[type=tel], input[type=url]";
    // The form a field belongs to, taken whole: the sign-in card with its
    // headings, a dialog, else the form element.
    const formOf = (field) => field.closest(".gate-card") || field.closest("dialog") || field.closest("form");
    // What takes the focus for typing or choosing when pressed.
    const TAKES_INPUT = "input:not([type=checkbox]), select, textarea, button:not(.link), summary, [contenteditable], [tabindex]:not([tabindex='-1'])";

    // The text field being typed into in the form around `target`, or none.
    function typingBeside(target) {
      const field = doc.activeElement;
      const form = field && field.matches && field.matches(TEXT_FIELD) ? formOf(field) : null;
      return form && form.contains(target) ? field : null;
    }

    // Whether a pointer press on `target` moves the focus somewhere to type
    // or choose: another field, a list, a button; a label leads to its control.
    function takesInput(target) {
      const label = target.closest("label");
      const control = label && label.control ? label.control : target;
      return !!control.closest(TAKES_INPUT) && !control.closest("a[href]");
    }

    function wireTypingFocus() {
      doc.addEventListener("mousedown", (event) => {
        if (event.button !== 0 || !event.target || !event.target.closest) return;
        if (typingBeside(event.target) && !takesInput(event.target)) event.preventDefault();
      });
      // A label's own click would focus its box after toggling it: the box is
      // toggled here instead, and the focus stays.
      doc.addEventListener("click", (event) => {
        const label = event.target.closest ? event.target.closest("label") : null;
        const box = label ? label.control : null;
        if (!box || box.type !== "checkbox" || event.target === box || event.target.closest("a[href], button")) return;
        if (event.defaultPrevented || !typingBeside(box)) return;
        event.preventDefault();
        box.click();
      });
    }

    function wireExternalLinks() {
      doc.addEventListener("click", (event) => {
        const link = event.target.closest && event.target.closest("a[data-external]");
        if (!link) return;
        event.preventDefault();
        openExternal(link.getAttribute("href"));
      });
    }

    async function fetchChallenge() {
      const request = ++challengeRequest;
      const answer = await api.registerChallenge();
      if (request !== challengeRequest) return answer;
      challenge = answer;
      if (!answer.ok) regMsg(Api.registerMessage(answer.error), []);
      return answer;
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

      if (password !== pass2.value) {
        pass.value = pass2.value = "";
        regMsg("Пароли не совпали.", ["reg-pass", "reg-pass2"]);
        return;
      }
      const badName = !ACCOUNT_NAME.test(username);
      const badPassword = !/^[!-~]{6,16}$/.test(password);
      const problem = badName || badPassword ? "invalid_input"
        : emailField && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email) ? "invalid_email"
        : !consentBox.checked ? "consent_required"
        : null;
      if (problem) {
        const faults = problem === "invalid_input" ? [badName && "reg-user", badPassword && "reg-pass"].filter(Boolean) : REGISTER_FAULTS[problem];
        regMsg(Api.registerMessage(problem), faults);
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
        regMsg(Api.registerMessage(result.error), REGISTER_FAULTS[result.error] || []);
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
      on("login-form", "submit", login);
      on("register-form", "submit", register);
      on("logout-btn", "click", logout);
      on("to-register", "click", () => gate(true, "register"));
      on("to-login", "click", () => gate(true, "login"));
      on("open-login", "click", () => gate(true, "login"));
      // Editing a field takes back its mark; the message stays until the next try.
      for (const [messageId, fields] of Object.entries(FORM_FIELDS)) {
        for (const fieldId of fields) on(fieldId, fieldId === "reg-consent" ? "change" : "input", () => markInvalid($(fieldId), false, messageId));
      }
    }

    // ---- server status and the home news -------------------------------------

    async function loadStatus() {
      setServer({ apiState: "pending" });
      let answer;
      try {
        answer = await api.status();
      } catch (e) {
        setServer({ apiState: "offline", realmOnline: false });
        return;
      }
      const data = answer.data || {};
      setText("status-src", answer.source === "api" ? "API" : SOURCE_LABEL[answer.source] || "");
      dispatch("status", answer);
      show("reg-code-box", false);
      setText("realm-name", data.realm || "");
      setServer({
        apiState: answer.source,
        realmOnline: answer.source === "api" && data.online === true,
        contentRevision: answer.source === "api" ? data.contentRevision || null : null,
      });

      const known = answer.source === "api" || preview;
      const realmState = $("realm-state");
      if (realmState) {
        realmState.textContent = !known ? "нет связи" : data.online ? "в сети" : "недоступен";
        realmState.className = known && data.online ? "pill ok" : "pill bad";
      }
      setText("realm-auth", Views.realmWord(data.auth, known));
      setText("realm-world", Views.realmWord(data.world, known));
      const choice = $("realm-select");
      if (choice) {
        Views.clear(choice);
        choice.appendChild(Views.el("option", null, data.realm || ""));
        choice.title = data.realm || "";
      }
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
        const time = Views.el("time", null, Views.storyDate(item.date));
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

    // ---- the roster ----------------------------------------------------------

    function launcherState() {
      return {
        account: state.account,
        chars: state.chars,
        progress: state.progress,
        journal: state.journal,
        selected: state.selected,
        source: state.roster.source,
        status: state.roster.status,
        error: state.roster.error,
      };
    }

    function refreshCharacters(force) {
      if (!state.account || preview || doc.hidden) return;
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
        const keepRoster = state.account && state.charsSource === "api" && state.chars.length > 0 &&
          !answer.expired && !answer.needLogin && (answer.error || answer.source !== "api");
        if (!keepRoster) takeRoster(answer, current);
      })();

      const pending = { revision, promise };
      charsPending = pending;
      promise.finally(() => {
        if (charsPending === pending) charsPending = null;
      });
      return promise;
    }

    async function loadProgress(c, current) {
      const answer = state.charsSource === "mock"
        ? { ok: true, data: c.progress }
        : await api.expedition(c.name).then((r) => (r.ok ? { ok: true, data: r.data } : { ok: false, error: r.error }));
      if (current()) setProgress(c, answer);
    }

    async function loadJournal(rosterAnswer, current) {
      setJournal(null);
      const answer = state.charsSource === "mock" ? { ok: true, data: api.MOCK_JOURNAL }
        : rosterAnswer.needLogin ? { ok: false, error: "no_session" }
        : await api.journal();
      if (current()) setJournal(answer);
    }

    function buildCharMenu() {
      const menu = $("char-menu");
      if (!menu) return;
      // A roster refresh while the list is open keeps it open, with the
      // focus on the same place (the old options leave with the focus).
      const open = !menu.hidden;
      const focused = Array.prototype.indexOf.call(menu.children, doc.activeElement);
      Views.clear(menu);
      state.chars.forEach((c, i) => {
        const option = Views.el("li", "char-option");
        option.setAttribute("role", "option");
        option.tabIndex = -1;
        option.appendChild(Views.icon(Views.glyph(c)));
        option.appendChild(Views.el("span", null, c.name + " · " + c.level));
        option.addEventListener("click", () => pick(i));
        menu.appendChild(option);
      });
      if (!state.chars.length) openCharMenu(false);
      else if (open && focused >= 0) {
        openCharMenu(true);
        focusOption(focused);
      }
    }

    function pick(i) {
      select(i);
      openCharMenu(false, true);
    }

    // The listbox pattern: an open list has focus on its selected option;
    // closing it by a choice or Escape returns focus to the button.
    function openCharMenu(open, refocus) {
      const menu = $("char-menu");
      const button = $("char-btn");
      if (!menu || !button) return;
      const shown = open && state.chars.length > 0;
      menu.hidden = !shown;
      button.setAttribute("aria-expanded", shown ? "true" : "false");
      if (shown) focusOption(state.selected);
      else if (refocus) button.focus();
    }

    function focusOption(i) {
      const options = $("char-menu").children;
      const option = options[Math.max(0, Math.min(options.length - 1, i))];
      if (option) option.focus();
    }

    function wireCharPicker() {
      const button = $("char-btn");
      const menu = $("char-menu");
      if (!button || !menu) return;
      const picker = button.parentElement;
      button.addEventListener("click", () => openCharMenu(menu.hidden));
      button.addEventListener("keydown", (event) => {
        const key = Views.keyOf(event);
        if (!menu.hidden || (key !== "ArrowDown" && key !== "ArrowUp")) return;
        event.preventDefault();
        openCharMenu(true);
      });
      menu.addEventListener("keydown", (event) => {
        const options = Array.from(menu.children);
        const at = options.indexOf(event.target.closest("[role=option]"));
        if (at < 0) return;
        const key = Views.keyOf(event);
        const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: options.length - 1 }[key];
        if (to !== undefined) focusOption(to);
        else if (key === "Enter" || key === " ") pick(at);
        else if (key === "Escape") openCharMenu(false, true);
        else return;
        event.preventDefault();
      });
      // Leaving the picker, by Tab or a click elsewhere, closes the list.
      picker.addEventListener("focusout", (event) => {
        if (!menu.hidden && !picker.contains(event.relatedTarget)) openCharMenu(false);
      });
      doc.addEventListener("click", (event) => {
        if (!menu.hidden && !event.target.closest(".char-picker")) openCharMenu(false);
      });
    }

    // ---- the goal of the evening ---------------------------------------------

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
      const c = state.chars[state.selected];
      if (!c) {
        setText("goal-char", "—");
        setText("goal-text", state.account || state.charsSource === "mock"
          ? "Создай персонажа в игре — цель появится здесь."
          : "Войди — и здесь появится цель на вечер.");
        return;
      }
      setText("goal-char", c.name + (state.charsSource === "mock" && !preview ? " (демо)" : ""));
      const answer = state.progress[c.name];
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

    // ---- the calendar --------------------------------------------------------

    // One calendar read at a time serves the controller and the events card.
    function readCalendar() {
      if (!calendarRead) calendarRead = api.calendar().finally(() => { calendarRead = null; });
      return calendarRead;
    }

    function loadCalendar() {
      if (calendarLoading) return calendarLoading;
      calendarLoading = readCalendar().then((answer) => {
        const d = answer.data;
        const echo = d && d.kell_echo;
        const daily = d ? Date.parse(d.daily_reset) : NaN;
        const weekly = d ? Date.parse(d.weekly_reset) : NaN;
        const active = !!(echo && echo.active === true);
        const change = echo ? Date.parse(active ? echo.end : echo.start) : NaN;
        const complete = answer.source === "api" && [daily, weekly, change].every(Number.isFinite);
        setCalendar(complete ? { daily, weekly, echoActive: active, echoChangesAt: change } : null);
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
      const server = state.calendar;
      if (!server) return local;
      if (at < server.daily && at < server.weekly && at < server.echoChangesAt) {
        return Object.assign(local, server);
      }
      state.calendar = null;
      loadCalendar();
      return local;
    }

    let resetTime = null;  // made on first use: it costs the page's start milliseconds
    function formatReset(at) {
      resetTime = resetTime || new Intl.DateTimeFormat("ru-RU", { weekday: "short", hour: "2-digit", minute: "2-digit" });
      return resetTime.format(at);
    }

    function tick() {
      const now = Date.now();
      const s = snapshot(now);
      setText("cd-daily", "через " + Schedule.formatCalm(s.daily - now));
      setText("cd-weekly", "через " + Schedule.formatCalm(s.weekly - now));
      setText("cd-echo", (s.echoActive ? "ещё " : "через ") + Schedule.formatCalm(s.echoChangesAt - now));
      setText("echo-label", s.echoActive ? "Эхо келла идёт" : "Эхо келла");
      const echoCard = $("echo-card");
      if (echoCard) echoCard.classList.toggle("live", s.echoActive);
      setText("local-daily", formatReset(s.daily));
      setText("local-weekly", formatReset(s.weekly));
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

    // ---- the saved session ---------------------------------------------------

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
          setAccount(RESTORED_NAME);
          loadCharacters();
          loginMsg("");
          sessionMsg(say("Сессия восстановлена из Windows Credential Manager."));
          enqueue(() => shell("game_login_restore", { token })).then((ready) => {
            if (authRevision !== 0) return;
            if (ready === true) {
              setGameLoginReady(true);
              sessionMsg(say("Сессия и игровой вход восстановлены из Windows Credential Manager."));
            } else {
              sessionMsg("Сессия восстановлена. Для автоматического входа в игру войди с паролем и отдельной опцией сохранения.");
            }
          }, () => {
            if (authRevision === 0) sessionMsg("Сессия восстановлена, игровой пароль недоступен. Войди заново или используй ручной вход в игру.");
          });
          return;
        }
        if (answer.expired) {
          setAccount(null, true);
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

    // ---- what the views see --------------------------------------------------

    const launcher = Object.freeze({
      state: launcherState,
      select,
      showTab,
      apiBase: api.baseUrl,
      hasShell: !!bridge,
      snapshot,
      nextGoal,
      supportTicket: (fields) => api.supportTicket(fields),
      apiStatus: () => api.status(),
      eventCalendar: readCalendar,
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
      // The settings' switch for system notifications (event reminders ask it).
      notificationsOn: () => {
        const box = $("pref-notify");
        return !!(box && box.checked);
      },
    });

    // Everything up to the saved session, which waits until Play is wired.
    function start() {
      wireTabs();
      wireWindow();

      if (preview) doc.body.classList.remove("gated");
      else gate(true, bridge ? "startup" : "login");

      wireGateForms();
      wireTypingFocus();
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

      root.OrvaneLauncher = launcher;

      loadCalendar().then(tick);
      startTicking();
    }

    return Object.freeze({
      state,
      start,
      restore: restoreSession,
      watch: (fn) => watchers.push(fn),
      gate,
      showTab,
      focusActiveTab,
      loadStatus,
      loadCharacters,
      // Settles once every game-login step queued so far has.
      gameLoginSettled: () => gameLoginQueue.catch(() => undefined),
    });
  }

  // ============================================================================
  // The Play half: client folder, Play sequence, patch runs, game events
  // ============================================================================
  //
  // Phases: idle -> check (client read, running-game check) -> patch (unless
  // skipped) -> check (realm plan; the dialog may wait here) -> launch ->
  // running -> idle on the exit event. Every failure, quiet stop and cancel
  // returns to idle, and a press outside idle is ignored. Nothing is patched
  // or written before the running-game check has answered false.

  function createPlay(session) {
    const PATCH_WAIT = "Патч обновится после выхода из игры.";
    const PATCH_POLL_MS = 400;
    const SENT_NOTICE_MS = 6000;
    const ALREADY_RUNNING = "game_already_running";
    const RUNNING_CHECK_FAILED = "Не удалось проверить, запущена ли игра. Повтори попытку.";
    const REALM_CANCELLED = "Запуск отменён, файлы клиента не тронуты.";
    const NO_PATCH = Object.freeze({ state: "none", pct: null, error: null });
    const NO_FAILURE = Object.freeze({ launchError: null, launchFolder: null, launchUnpatched: false });
    const START_FAILED_LINE = Object.freeze({ text: "Запуск не выполнен", tone: "fail" });
    // A double-click's time: the second click of a double-click on a
    // recovery comes this long after the first at most.
    const DOUBLE_CLICK_MS = 500;

    // The Play record: everything the Play button's state is resolved from.
    const state = {
      phase: "idle",
      clientCheck: bridge ? "checking" : "done",
      clientInfo: null,
      clientOk: false,
      picked: null, // the folder chosen in Settings: { folder, info }
      folderRefusal: "", // why the folder just picked does not fit, shown beside Play
      verify: "idle",
      launchError: null,
      launchFolder: null, // the good folder in use when that start failed, or none
      launchUnpatched: false, // the start that failed skipped the server patch
      notice: "",
      gameAlreadyRunning: false,
      autologin: null,
      update: { state: "none" },
      dismissedUpdate: null, // the version whose notice the player closed
      patch: NO_PATCH,
      patchFresh: false,
      launchPending: false,
      activeGamePid: null,
      realmPending: false,
    };

    // Bookkeeping of runs under way, never drawn.
    let drawing = false;
    let held = 0;
    let patchRun = null;
    let earlyGameExits = [];
    let shownState = null;
    let resolved = null;
    let loginNoticeTimer = null;
    let statusBlockHome = null; // where the status block sits in the bottom bar
    let focusBack = false; // the start under way was begun on Play or in its realm dialog
    let focusParked = null; // where the focus waits while Play is disabled
    let retrySettling = null; // the timer while a retry that just ended keeps its place free

    const errorText = (e) => (e !== null && typeof e === "object" && e.message ? String(e.message) : String(e));
    const press = (id) => { const node = $(id); if (node) node.click(); };
    const gameActive = () => state.phase === "running" || state.phase === "launch" || state.launchPending || state.activeGamePid !== null;

    // ---- the Play record's changes -------------------------------------------

    function change(fields) {
      Object.assign(state, fields);
      redraw();
    }

    // Runs fn with the redraws held, then draws once: an action's several
    // changes show as one state.
    function batch(fn) {
      held++;
      try {
        fn();
      } finally {
        held--;
        redraw();
      }
    }

    function setPhase(phase, fields) {
      const ended = phase === "idle" && state.phase !== "idle";
      change(Object.assign({ phase }, fields));
      if (ended) returnFocus();
    }

    // The client line beside the folder button (also its tooltip): the
    // folder's last status or, while a failed start's reason stands beside
    // Play, that failure's mark. The mark comes and goes with the reason; a
    // line that names the folder in use (after a refused pick) follows it.
    let folderLine = { text: $("client-text") ? $("client-text").textContent : "", tone: null, namesFolder: false };

    function clientStatus(msg, tone, namesFolder) {
      folderLine = { text: msg, tone, namesFolder: !!namesFolder };
      drawClientLine();
    }

    function shownClientLine() {
      if (!state.launchError) return folderLine;
      if (!folderLine.namesFolder) return START_FAILED_LINE;
      return { text: START_FAILED_LINE.text + ". " + folderLine.text, tone: START_FAILED_LINE.tone };
    }

    function drawClientLine() {
      const line = shownClientLine();
      const text = $("client-text");
      if (text && text.textContent !== line.text) text.textContent = line.text;
      const bar = $("client-progress");
      if (bar) bar.className = line.tone ? "progress " + line.tone : "progress";
    }

    // A failed start, kept with the folder it was made with (none when no
    // good folder was in use).
    function startFailed(reason) {
      return { launchError: reason, launchFolder: state.clientOk && state.clientInfo ? state.clientInfo.folder : null };
    }

    function hintLine(id, text, tone) {
      const node = $(id);
      if (!node) return;
      node.textContent = text;
      node.className = "hint" + (tone ? " " + tone : "");
    }

    function openDialog(id, focusId) {
      const dialog = $(id);
      if (!dialog) return;
      if (!dialog.hasAttribute("open")) {
        if (typeof dialog.showModal === "function") dialog.showModal();
        else dialog.setAttribute("open", "");
      }
      const focus = $(focusId);
      if (focus) focus.focus();
    }

    // While a dialog is open, Tab and Shift+Tab go round its own controls:
    // the page behind it is out of reach until it closes.
    function keepFocusIn(id) {
      const dialog = $(id);
      if (!dialog) return;
      dialog.addEventListener("keydown", (event) => {
        if (Views.keyOf(event) !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
        const controls = [...dialog.querySelectorAll("button, a[href], input, select, textarea, [tabindex]")]
          .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
        if (!controls.length) return;
        const at = doc.activeElement;
        const edge = event.shiftKey ? controls[0] : controls[controls.length - 1];
        if (at !== edge && controls.includes(at)) return;
        event.preventDefault();
        (event.shiftKey ? controls[controls.length - 1] : controls[0]).focus();
      });
    }

    function closeDialog(id) {
      const dialog = $(id);
      if (!dialog || !dialog.hasAttribute("open")) return;
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }

    // ---- the saved client ----------------------------------------------------

    async function refreshClient() {
      if (!bridge) return null;
      let answer;
      try {
        answer = (await shell("client_state")) || {};
      } catch (e) {
        change({ clientOk: false, clientCheck: "error" });
        throw e;
      }
      const ok = !!(answer.folder && answer.info && answer.info.compatible && !answer.error);
      // A saved folder that can no longer be read says why, instead of staying "busy".
      if (answer.folder) {
        if (ok) clientStatus("Клиент 3.3.5a проверен", "done");
        else clientStatus("Клиент: " + (answer.error ? Views.humanError(answer.error) : "несовместим"), "fail");
      }
      // A failed start belongs to the folder it was made with: another folder
      // that checks good (picked, or found by a later check) starts clean.
      const fresh = state.launchError !== null && ok && answer.folder !== state.launchFolder;
      change(Object.assign({ clientInfo: answer, clientCheck: "done", clientOk: ok }, fresh ? NO_FAILURE : {}));
      dispatch("client", { verified: ok });
      return answer;
    }

    async function recheckClient() {
      clientStatus("Проверка сохранённой папки клиента…", "busy");
      change({ clientCheck: "checking" });
      try {
        const answer = await refreshClient();
        if (!answer || !answer.folder) clientStatus("Клиент: укажи папку в Настройках", null);
        backgroundPatch();
      } catch (e) {
        clientStatus("Клиент: " + Views.humanError(e), "fail");
      }
    }

    async function pickFolder() {
      if (!bridge || !bridge.dialog) {
        hintLine("check-msg", "Проверка клиента работает только в окне лаунчера.");
        return;
      }
      try {
        // The dialog opens beside the folder in use (the saved one that Play
        // starts), with it selected; the shell opens it on the home folder
        // when there is none or it is gone.
        const inUse = state.clientInfo && state.clientInfo.folder;
        const folder = await bridge.dialog.open({ directory: true, title: "Папка установленного клиента", defaultPath: inUse || null });
        // No choice is no check: the screen stays as it was.
        if (!folder) return;
        change({ folderRefusal: "" });
        clientStatus("Проверка папки клиента…", "busy");
        // A file verdict from before the pick goes with it, line and all.
        change({ picked: { folder, info: null }, clientCheck: "checking", verify: "idle" });
        hintLine("manifest-msg", "");
        const info = (await shell("detect_client", { folder })) || {};
        change({ picked: { folder, info } });
        show("manifest-btn", true);
        const problem = Views.clientProblem(info);
        if (problem) {
          hintLine("check-msg", problem.text, "bad-text");
          track("client_not_found", { reason: problem.reason });
        } else {
          hintLine("check-msg", info.exe + " " + info.version + " — совместим (3.3.5a, сборка 12340).", "ok-text");
        }
        clientStatus(problem ? "Клиент не найден или несовместим" : "Клиент 3.3.5a проверен", problem ? "fail" : "done");
        change({ patchFresh: false });
        const kept = await refreshClient();
        // A refused folder is told where Play is, and the line (the folder
        // button's tooltip) names the folder that stays in use, not a verdict
        // that reads as the picked folder's.
        if (problem) {
          if (kept && kept.folder) clientStatus("Папка клиента не изменилась: " + kept.folder, null, true);
          change({ folderRefusal: problem.text });
        }
        backgroundPatch();
      } catch (e) {
        track("client_not_found", { reason: "check_error" });
        const why = Views.humanError(e);
        hintLine("check-msg", "Проверка не выполнена: " + why);
        // A folder that could not be checked (unreadable, gone) is refused
        // like one that does not fit: the reason stands where Play is, and the
        // line names the folder that stays in use.
        const kept = state.clientOk && state.clientInfo ? state.clientInfo.folder : null;
        if (kept) clientStatus("Папка клиента не изменилась: " + kept, null, true);
        else clientStatus("Клиент 3.3.5a: папка не проверена", null);
        change(Object.assign({ folderRefusal: why }, state.clientCheck === "checking" ? { clientCheck: "done" } : {}));
      }
    }

    // Compares the client in use (the folder Play starts, which a refused
    // pick leaves as it was) with a checksum list the player chose.
    async function checkManifest() {
      const picked = state.picked;
      if (!bridge || !bridge.dialog || !picked) return;
      try {
        const inUse = state.clientOk ? state.clientInfo : null;
        if (!inUse) throw new Error("client folder not verified");
        const file = await bridge.dialog.open({
          directory: false,
          title: "Список файлов игры (JSON)",
          filters: [{ name: "Список файлов", extensions: ["json"] }],
          defaultPath: inUse.folder, // opens on the client whose files it checks
        });
        // No list chosen: nothing is checked, and nothing on screen changes.
        if (!file) return;
        clientStatus("Проверка файлов игры…", "busy");
        change({ verify: "busy" });
        const answer = (await shell("hash_install", { folder: inUse.folder, manifestPath: file })) || {};
        const info = inUse.info || {};
        const seen = answer.observed || {};
        const observed = { build: Number.isInteger(info.build) ? info.build : -1, files: seen.files || {}, unreadable: seen.unreadable || {} };
        const verdict = Manifest.verify(answer.manifest, observed);
        hintLine("manifest-msg", "Файлы игры в папке " + inUse.folder + ": " + Manifest.describe(verdict) + ".");
        // Files it could not read were not compared: the verdict says so, not "differs".
        if (verdict.status === "ok") clientStatus("Клиент 3.3.5a проверен: файлы на месте", "done");
        else if (verdict.status === "unreadable") clientStatus("Файлы клиента: не все удалось прочитать", "fail");
        else clientStatus("Файлы клиента: есть отличия", "fail");
        change({ verify: verdict.status === "ok" || verdict.status === "unreadable" ? verdict.status : "fail" });
      } catch (e) {
        hintLine("manifest-msg", "Проверка файлов не выполнена: " + Views.humanError(e));
        clientStatus("Проверка файлов не выполнена", "fail");
        change(state.verify === "busy" ? { verify: "fail" } : {});
      }
    }

    // ---- the Play sequence ---------------------------------------------------

    async function startPlay(skipPatch) {
      if (!bridge || state.phase !== "idle") return;
      focusBack = doc.activeElement === $("play-btn");
      setPhase("check", Object.assign({}, NO_FAILURE, {
        folderRefusal: "",
        launchUnpatched: !!skipPatch,
        notice: skipPatch ? "Без файлов сервера часть новых титулов не будет видна." : "",
        gameAlreadyRunning: false,
        patch: skipPatch ? state.patch : NO_PATCH,
      }));
      try {
        const client = await refreshClient();
        if (!state.clientOk) throw new Error((client && client.error) || "клиент не проверен");
        let running;
        try {
          running = await shell("client_process_running");
        } catch (e) {
          throw new Error(RUNNING_CHECK_FAILED);
        }
        // Fails closed: only a plain "false" lets the start go on.
        if (running !== false) throw new Error(ALREADY_RUNNING);
        if (!(await syncPatch(skipPatch))) return;
        const plan = await Realm.plan();
        if (plan && plan.will_change) confirmRealm(plan);
        else await launch();
      } catch (e) {
        playError(e);
      }
    }

    // Resolves false when the start stops quietly (the state explains why).
    async function syncPatch(skipPatch) {
      if (skipPatch) {
        track("patch_check", { state: "skipped" });
        return true;
      }
      setPhase("patch");
      await runPatch(true);
      if (state.patch.state === "failed" || state.patch.state === "waiting") {
        setPhase("idle");
        return false;
      }
      setPhase("check");
      return true;
    }

    function confirmRealm(plan) {
      Realm.fill(plan);
      change({ realmPending: true });
      openDialog("realm-confirm", "realm-yes");
    }

    function cancelRealm() {
      if (!state.realmPending) return;
      change({ realmPending: false });
      focusBack = true;
      closeDialog("realm-confirm");
      setPhase("idle", { notice: REALM_CANCELLED });
    }

    // A start begun on Play or in its realm dialog gives the focus back to
    // Play when it ends (focusBack). Meanwhile Play is disabled and cannot
    // hold it: the focus waits on the active tab (focusParked). Focus the
    // player moved elsewhere stays.
    function parkFocus() {
      session.focusActiveTab();
      focusParked = doc.activeElement;
    }

    function returnFocus() {
      if (!focusBack) return;
      focusBack = false;
      const play = $("play-btn");
      const here = doc.activeElement;
      const dialog = $("realm-confirm");
      const untouched = !here || here === doc.body || here === play || here === focusParked || (!!dialog && dialog.contains(here));
      focusParked = null;
      if (play && !play.disabled && untouched) play.focus();
    }

    async function acceptRealm() {
      if (!state.realmPending) return;
      change({ realmPending: false });
      focusBack = true;
      closeDialog("realm-confirm");
      parkFocus();
      try {
        const result = (await shell("write_realmlist")) || {};
        if (result.changed) Realm.written(result.backup);
        Realm.refresh();
        await launch();
      } catch (e) {
        playError(e);
      }
    }

    async function launch() {
      const s = session.state;
      const character = s.charsSource === "api" && s.chars[s.selected] ? s.chars[s.selected].name : null;
      earlyGameExits = [];
      setPhase("launch", { launchPending: true, activeGamePid: null, autologin: null, gameAlreadyRunning: false });
      loginNotice(s.gameLoginReady ? "Подготавливаю автовход…" : "Автовход не подготовлен: войди в лаунчер с опцией автоматического ввода.");
      await session.gameLoginSettled();
      // A stale cache never blocks the launch.
      if (s.contentRevision) await shell("sync_content_cache", { revision: s.contentRevision }).catch(() => undefined);
      let pid;
      try {
        pid = await shell("launch_client", { character, account: s.account });
      } catch (e) {
        playError(e, { launchPending: false });
        return;
      }
      if (earlyGameExits.includes(pid)) {
        setPhase("idle", Object.assign(startFailed("игра закрылась при запуске."), { launchPending: false, notice: "" }));
        backgroundPatch();
        return;
      }
      setPhase("running", {
        launchPending: false,
        activeGamePid: pid,
        notice: s.gameLoginReady ? "Ожидаю вход в игру и выбранного персонажа. Esc — отмена." : "Игра запускается — дальше в окне клиента.",
      });
    }

    function playError(e, fields) {
      dismissLoginNotice();
      if (errorText(e).includes(ALREADY_RUNNING)) {
        setPhase("idle", Object.assign({ gameAlreadyRunning: true, launchError: null, notice: "" }, fields));
      } else {
        setPhase("idle", Object.assign(startFailed(Views.humanError(e)), { notice: "" }, fields));
      }
    }

    // ---- server patch runs ---------------------------------------------------

    // One synchronisation at a time: a second caller joins the running one. A
    // background run never rejects; its outcome lives in the record's patch.
    // A retry the player asked for is marked, so that its row shows it runs.
    function runPatch(foreground, retry) {
      if (patchRun) return patchRun;
      if (!bridge) return Promise.resolve();
      if (!foreground && gameActive()) {
        // The game's files are never touched while it runs.
        change({ patch: { state: "waiting", pct: null, error: null }, notice: PATCH_WAIT });
        return Promise.resolve();
      }
      change({ patch: { state: "checking", pct: null, error: null, retry: !!retry } });
      const started = Date.now();
      let pending = true;
      const poll = setInterval(() => {
        shell("update_online_progress").then((pct) => {
          if (!pending || typeof pct !== "number" || !(pct > 0)) return;
          change({ patch: { state: "downloading", pct, error: null } });
        }, () => undefined);
      }, PATCH_POLL_MS);
      const over = () => {
        pending = false;
        clearInterval(poll);
        patchRun = null;
        if (retry) {
          clearTimeout(retrySettling);
          retrySettling = setTimeout(() => {
            retrySettling = null;
            redraw();
          }, DOUBLE_CLICK_MS);
        }
      };
      const run = shell("patch_sync").then((answer) => {
        over();
        const status = answer && answer.status;
        if (status === "game_running") {
          change({ patch: { state: "waiting", pct: null, error: null }, notice: PATCH_WAIT });
          return;
        }
        dispatch("patch", { status });
        track("patch_check", { state: status });
        if (status === "installed") {
          track("patch_download", { items: answer.files, seconds: Math.floor((Date.now() - started) / 1000) });
          clientStatus("Файлы сервера обновлены (версия " + answer.version + ")", "done");
        }
        change(Object.assign({ patchFresh: true, patch: NO_PATCH }, state.notice === PATCH_WAIT ? { notice: "" } : {}));
      }, (e) => {
        over();
        dispatch("patch", { status: "failed" });
        const fault = LaunchState.patchFail(e);
        track("patch_fail", fault);
        const failed = { patch: { state: "failed", pct: null, error: Views.humanError(e), code: fault.code } };
        if (fault.code !== "client_folder") return change(failed);
        // The client folder failed the run (gone, say): read it again, so
        // that its own row tells the player at once, as Play would find it.
        return refreshClient().catch(() => undefined).then(() => change(failed));
      });
      patchRun = run;
      return run;
    }

    function backgroundPatch() {
      if (state.clientOk && !state.patchFresh) runPatch(false);
    }

    // ---- native events of the started game -----------------------------------

    // Phases of a run still under way: their notice says what it waits for.
    const WAITING_PHASES = new Set(["waiting_input", "paused"]);
    let loginNoticeWaits = false;

    function dismissLoginNotice() {
      clearTimeout(loginNoticeTimer);
      loginNoticeTimer = null;
      loginNoticeWaits = false;
      show("game-login-result", false);
    }

    // A confirmation that the input was sent goes away by itself; every other
    // text stays until the player closes it.
    function loginNotice(text) {
      dismissLoginNotice();
      setText("game-login-message", text);
      show("game-login-result", true);
      if (text.startsWith("Ввод отправлен.")) loginNoticeTimer = setTimeout(dismissLoginNotice, SENT_NOTICE_MS);
    }

    function onGameLogin(payload) {
      const record = payload !== null && typeof payload === "object" ? payload : null;
      const code = record && typeof record.phase === "string" && record.phase ? record.phase : null;
      const raw = record ? record.text : payload;
      const text = say(raw === undefined || raw === null ? "" : String(raw));
      loginNotice(text);
      loginNoticeWaits = WAITING_PHASES.has(code);
      change({ autologin: code ? { phase: code } : null, notice: text });
    }

    function onClientExit(pid) {
      if (state.launchPending) {
        earlyGameExits.push(pid);
        return;
      }
      if (state.activeGamePid === null || pid !== state.activeGamePid) return;
      // The run ended with the game: what it was waiting for is no longer true.
      if (loginNoticeWaits) dismissLoginNotice();
      if (session.state.account) session.loadCharacters();
      const stalled = state.patch.state === "waiting" || state.patch.state === "failed";
      const patch = stalled ? { patch: NO_PATCH, patchFresh: false } : {};
      setPhase("idle", Object.assign({ activeGamePid: null, autologin: null, notice: "" }, patch));
      // A patch postponed by the game now proceeds.
      backgroundPatch();
    }

    // ---- the Play button -----------------------------------------------------

    function playContext() {
      const s = session.state;
      return {
        shell: !!bridge,
        online: root.navigator.onLine !== false,
        account: !!s.account,
        sessionExpired: s.sessionExpired,
        client: {
          status: state.clientCheck,
          folder: state.clientInfo ? state.clientInfo.folder : null,
          info: state.clientInfo ? state.clientInfo.info : null,
          error: state.clientInfo ? state.clientInfo.error : null,
        },
        verify: state.verify,
        api: s.apiState,
        realmOnline: s.realmOnline,
        update: state.update,
        phase: state.phase,
        launchError: state.launchError,
        launchUnpatched: state.launchUnpatched,
        notice: state.notice,
        patch: state.patch,
        gameAlreadyRunning: state.gameAlreadyRunning,
        autologin: state.autologin,
      };
    }

    function progressOf(shown) {
      if (shown === "update_downloading") return state.update.pct;
      if (shown === "patch_downloading" || shown === "patch_background") return state.patch.pct;
      return undefined;
    }

    // A status line: its text and tone and, for a download, its progress.
    function drawLine(node, row, hidden) {
      node.textContent = row ? row.text : "";
      node.classList.toggle("bad-text", !!row && row.tone === "bad");
      node.classList.toggle("ok-text", !!row && row.tone === "ok");
      node.hidden = hidden;
      const pct = row ? progressOf(row.state) : undefined;
      const shown = pct !== undefined;
      node.classList.toggle("has-progress", shown);
      node.style.setProperty("--state-progress", shown && Number.isFinite(pct) ? Math.min(100, Math.max(0, pct)) + "%" : "0%");
    }

    const playButton = $("play-btn");
    const readyGlow = playButton ? Stepped.loop(playButton, "box-shadow", Stepped.PLAY_GLOW, Views.reducedMotion) : null;

    // Draws the Play button, its state line and recovery link from both records.
    function redraw() {
      if (!drawing || held) return;
      drawClientLine();
      const s = LaunchState.resolve(playContext());
      resolved = s;
      const action = s.primary.action || "";

      const play = $("play-btn");
      if (play) {
        play.disabled = !s.primary.action;
        play.classList.toggle("running", state.phase === "running");
        play.dataset.state = s.state;
        if (readyGlow) s.state === "ready" ? readyGlow.start() : readyGlow.stop();
        play.dataset.action = action;
        play.dataset.analytics = "play-" + (action || "wait");
        const label = typeof root.OrvanePortalPrimaryLabel === "function" ? root.OrvanePortalPrimaryLabel(s.state, s.primary.label) : s.primary.label;
        if (play.textContent !== label) play.textContent = label;
        play.setAttribute("aria-label", s.primary.label);
        play.title = s.primary.label;
      }

      const hint = $("play-hint");
      // "Всё готово." needs no line; a notice of the ready state (a cancelled
      // start) does.
      if (hint) drawLine(hint, s, (s.state === "ready" && !state.notice) || s.state === "preview");
      const background = $("play-background");
      if (background) drawLine(background, s.background, !s.background);

      const recovery = $("play-recovery");
      if (recovery) drawRecovery(recovery, s.recovery);
      const second = $("play-second-recovery");
      if (second) drawRecovery(second, s.second);
      const refusal = $("client-refusal");
      if (refusal) {
        refusal.textContent = state.folderRefusal;
        refusal.hidden = !state.folderRefusal;
      }
      drawUpdateNotice(s.state === "update_available", hint, recovery, refusal);

      if (s.state !== shownState) {
        shownState = s.state;
        track("state_shown", { state: s.state });
      }
    }

    // A recovery link. Right after the player's retry of the patch ends, one
    // with another action keeps out of sight (and out of reach) for a
    // double-click's time: the retry may end before the player's second click,
    // which must not work what takes its place (the failed start's FAQ).
    function drawRecovery(node, record) {
      node.hidden = !record;
      if (node.textContent !== (record ? record.label : "")) node.textContent = record ? record.label : "";
      node.dataset.action = record ? record.action : "";
      node.toggleAttribute("data-settling", !!record && record.action !== "patch_retry" && retrySettling !== null);
    }

    // While an update is available the status block is a notice on the home
    // panel that the player may close; otherwise it is back in the bottom bar.
    // The home tab carries a dot while an update waits and another view shows.
    function drawUpdateNotice(available, hint, recovery, refusal) {
      const block = hint && hint.parentElement;
      const home = $("tab-home");
      const close = $("update-notice-close");
      const onHome = doc.body.dataset.view === "home";
      if (block && home) {
        if (!statusBlockHome) statusBlockHome = { parent: block.parentElement, next: block.nextSibling };
        const target = available ? home : statusBlockHome.parent;
        if (block.parentElement !== target) {
          if (available) home.insertBefore(block, home.firstElementChild ? home.firstElementChild.nextSibling : null);
          else target.insertBefore(block, statusBlockHome.next);
        }
      }
      if (close) close.hidden = !available;
      if (block) {
        block.hidden = available
          ? state.dismissedUpdate === state.update.version || !onHome
          : (!hint || hint.hidden) && (!recovery || recovery.hidden) && (!refusal || refusal.hidden);
      }
      const tab = $("tabbtn-home");
      if (tab) tab.toggleAttribute("data-update", state.update.state === "available" && !onHome);
    }

    function openFaq() {
      const link = $("play-recovery");
      const url = link ? link.getAttribute("data-faq") : null;
      if (url) openExternal(url);
    }

    function refreshGame() {
      shell("client_process_running").then((running) => {
        change({ gameAlreadyRunning: running === true, notice: "" });
      }, () => {
        change({ notice: "Не удалось проверить, закрыта ли игра. Нажми «Обновить статус»." });
      });
    }

    function runAction(action) {
      // A failed start's reason stays through every action that starts no game.
      batch(() => {
        switch (action) {
          case "play": startPlay(false); break;
          case "play_unpatched": startPlay(true); break;
          case "patch_retry":
            change({ patch: NO_PATCH, patchFresh: false });
            runPatch(false, true);
            break;
          case "login": session.gate(true, "login"); break;
          case "pick_folder": press("check-btn"); break;
          case "verify":
            session.showTab("settings");
            press("manifest-btn");
            break;
          case "faq": openFaq(); break;
          case "client_guide": openDialog("client-guide", "client-guide-close"); break;
          case "refresh_game": if (bridge) refreshGame(); break;
          // The launcher's own update lives in its view.
          case "update":
          case "relaunch": {
            const update = root.OrvaneOnlineUpdate;
            if (update && typeof update[action] === "function") update[action]();
            break;
          }
          case "retry":
            if (state.clientCheck === "error") recheckClient();
            else {
              session.loadStatus();
              if (session.state.account) session.loadCharacters();
            }
            break;
          default: break;
        }
      });
    }

    function wire() {
      on("play-btn", "click", () => {
        const action = $("play-btn").dataset.action;
        if (action) runAction(action);
      });
      for (const id of ["play-recovery", "play-second-recovery"]) {
        on(id, "click", (e) => {
          e.preventDefault();
          const link = $(id);
          const action = link.dataset.action;
          if (!action || link.hasAttribute("data-settling")) return;
          track("recovery_click", { state: resolved ? resolved.state : "", action });
          runAction(action);
        });
      }
      on("check-btn", "click", pickFolder);
      on("manifest-btn", "click", checkManifest);
      on("client-text", "click", () => session.showTab("settings"));
      on("realm-yes", "click", acceptRealm);
      on("realm-no", "click", cancelRealm);
      // Escape, or the dialog closed any other way while it still asks, is the
      // same as "Отмена": the start must not wait in "check" for ever.
      on("realm-confirm", "cancel", (e) => {
        e.preventDefault();
        cancelRealm();
      });
      on("realm-confirm", "close", cancelRealm);
      keepFocusIn("realm-confirm");
      keepFocusIn("client-guide");
      // The guide's steps in this platform's words (how to read the file version).
      for (const step of doc.querySelectorAll("#client-guide .steps li")) step.textContent = say(step.textContent);
      on("client-guide-btn", "click", () => openDialog("client-guide", "client-guide-close"));
      on("client-guide-close", "click", () => closeDialog("client-guide"));
      on("client-guide-pick", "click", () => {
        closeDialog("client-guide");
        press("check-btn");
      });
      on("game-login-dismiss", "click", dismissLoginNotice);
      on("update-notice-close", "click", () => change({ dismissedUpdate: state.update.version }));
      root.addEventListener("online", redraw);
      root.addEventListener("offline", redraw);
      doc.addEventListener("orvane:view-change", redraw);
      // A failed start is the signed-out player's: it does not follow into
      // the next account.
      doc.addEventListener("orvane:session", (e) => {
        if (!e.detail) change(NO_FAILURE);
      });
      doc.addEventListener("orvane:update-state", (e) => {
        change({ update: e.detail && e.detail.state ? e.detail : { state: "none" } });
      });
    }

    function listenToGame() {
      const listen = (event, fn) => {
        Promise.resolve()
          .then(() => bridge.listen(event, (e) => fn(e ? e.payload : undefined)))
          .catch(() => undefined);
      };
      listen("orvane-game-login", onGameLogin);
      listen("orvane-client-exit", onClientExit);
    }

    function start() {
      wire();
      if (!bridge) clientStatus("Клиент проверяется только в окне лаунчера", null);
      drawing = true;
      redraw();
      if (!bridge) return;
      listenToGame();
      recheckClient();
    }

    return Object.freeze({
      start,
      redraw,
      // True while the Play sequence, a patch run or the game is under way.
      busy: () => patchRun !== null || gameActive(),
    });
  }

  // ---- start-up --------------------------------------------------------------

  const session = createSession();
  const play = createPlay(session);
  session.watch(play.redraw);
  root.OrvaneLauncherBusy = play.busy;

  session.start();
  play.start();
  session.restore();
})(window);
