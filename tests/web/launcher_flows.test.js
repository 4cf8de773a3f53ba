"use strict";
// The launcher controller in jsdom, against the fake product site and the
// fake page bridge: saved session, login and its messages, registration with
// a real proof of work, stale answers, the roster and the status.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./support/launcher-page");

const PASSWORD = "secret1";
const withHero = (site) => site.state.api.addAccount("Hero", PASSWORD);
const settle = () => new Promise((resolve) => setImmediate(resolve));

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

test("saved session table", async (t) => {
  await t.test("valid token: restored session, roster and game login", async (t) => {
    let token;
    const l = await startLauncher(t, {
      setup: (site) => { withHero(site); token = site.state.api.tokenFor("Hero"); },
      native: { credential_load: () => token, game_login_restore: { value: true } },
    });
    await l.until(() => l.text("account-name") === "сохранённая сессия", "restored name");
    assert.equal(l.gatePanel(), null);
    await l.until(() => l.text("session-msg") === "Сессия и игровой вход восстановлены из связки ключей системы (Secret Service).", "restore message");
    assert.deepEqual(l.fake.callsOf("game_login_restore").map((c) => c.args), [{ token }]);
    await l.until(() => l.$("char-menu").children.length === 2, "roster");
    assert.equal(l.launcher().state().status, "ok");
    assert.equal(l.fake.callsOf("credential_clear").length, 0);
  });

  await t.test("valid token without a remembered game login", async (t) => {
    let token;
    const l = await startLauncher(t, {
      setup: (site) => { withHero(site); token = site.state.api.tokenFor("Hero"); },
      native: { credential_load: () => token, game_login_restore: { value: false } },
    });
    await l.until(() => l.text("session-msg") === "Сессия восстановлена. Для автоматического входа в игру войди с паролем и отдельной опцией сохранения.");
  });

  await t.test("401: the token is cleared everywhere", async (t) => {
    const l = await startLauncher(t, { native: { credential_load: { value: "stale_token_0123456789" } } });
    await l.until(() => l.text("login-msg") === "Сессия истекла — войди снова.", "expired message");
    assert.equal(l.gatePanel(), "login");
    await l.until(() => l.fake.callsOf("credential_clear").length === 1, "credential_clear");
    assert.deepEqual({ ...(await l.launcher().store.wallet()) }, { ok: false, error: "unauthorized" }, "the client holds no token");
  });

  await t.test("network failure: the token is kept and the login panel says so", async (t) => {
    let token;
    const l = await startLauncher(t, {
      setup: (site) => { withHero(site); token = site.state.api.tokenFor("Hero"); },
      native: { credential_load: () => token },
      refuse: (url) => url.endsWith("/auth/session"),
    });
    await l.until(() => l.text("login-msg").startsWith("Нет связи"), "no-connection message");
    assert.equal(l.text("login-msg"), "Нет связи для проверки входа. Сохранённый вход оставлен; попробуй перезапустить лаунчер после восстановления связи.");
    assert.equal(l.gatePanel(), "login");
    assert.equal(l.fake.callsOf("credential_clear").length, 0);
    assert.equal((await l.launcher().store.wallet()).ok, true, "the kept token still works");
  });

  await t.test("no token: registration first", async (t) => {
    const l = await startLauncher(t, {});
    await l.until(() => l.gatePanel() === "register", "register panel");
    await l.until(() => l.launcher().state().status === "login", "roster asks for a login");
    assert.equal(l.document.activeElement, l.$("reg-user"));
  });

  await t.test("credential_load that never answers: registration after 15 s", async (t) => {
    t.mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
    const l = await startLauncher(t, { native: { credential_load: { never: true } } });
    await settle();
    assert.equal(l.gatePanel(), "startup");
    t.mock.timers.tick(14999);
    await settle();
    assert.equal(l.gatePanel(), "startup", "still waiting just before the deadline");
    t.mock.timers.tick(1);
    await settle();
    assert.equal(l.gatePanel(), "register");
  });
});

test("login messages table", async (t) => {
  const failures = [
    ["bad name", { user: "ab" }, null, "Логин — 3–17 латинских букв или цифр, пароль — до 16 символов."],
    ["long password", { password: "x".repeat(17) }, null, "Логин — 3–17 латинских букв или цифр, пароль — до 16 символов."],
    ["wrong password", { password: "wrong12" }, null, "Неверный логин или пароль."],
    ["server error", {}, { status: 500, body: { error: "database_unavailable" } }, "Сервер аккаунтов не отвечает. Попробуй чуть позже."],
    ["rate limited", {}, { status: 429, body: { error: "rate_limited" } }, "Слишком много попыток. Попробуй чуть позже."],
    ["locked", {}, { status: 423, body: { error: "temporarily_locked" } }, "Слишком много неудачных попыток. Вход для этого имени временно заблокирован."],
    ["not JSON", {}, { status: 502, raw: "<html>bad gateway</html>" }, "Вход не выполнен (http_502)."],
    ["odd code", {}, { status: 400, body: { error: "x".repeat(40) } }, "Вход не выполнен (" + "x".repeat(32) + ")."],
    ["network", { refuse: true }, null, "Нет связи с сервером Orvane Kell. Проверь интернет и попробуй чуть позже."],
  ];
  for (const [name, input, fault, message] of failures) {
    await t.test(name, async (t) => {
      const l = await startLauncher(t, { setup: withHero });
      await l.until(() => l.gatePanel() === "register");
      if (fault) l.api.fault("POST /auth/session", fault);
      if (input.refuse) l.faults.refuse = (url, init) => url.endsWith("/auth/session") && init.method === "POST";
      const before = l.api.log.length;
      await l.login(input.user || "Hero", input.password || PASSWORD, { "login-remember": true });
      await l.until(() => l.text("login-msg") === message, message);
      assert.equal(l.$("login-pass").value, "", "the password field is emptied at once");
      assert.equal(l.$("login-btn").disabled, false);
      assert.equal(l.text("account-name"), "Вход не выполнен");
      if (input.user || input.password === "x".repeat(17)) assert.equal(l.api.log.length, before, "no request for bad input");
    });
  }

  const successes = [
    ["remembered", { "login-remember": true }, {}, "Сессия API сохранена (токен)."],
    ["remember refused", { "login-remember": true }, { credential_store: { reject: "credential store failed" } },
      "Запомнить не получилось — вход действует до закрытия окна."],
    ["not remembered", {}, {}, "Вход действует до завершения лаунчера."],
    ["old sign-in not removed", {}, { credential_clear: { reject: "credential store failed" } },
      "Вход действует в памяти; удалить прежний сохранённый вход из связки ключей системы не удалось."],
    ["game login clear failed", { "login-remember": true }, { game_login_clear: { reject: "x" } },
      "Сессия API сохранена (токен). Не удалось удалить ранее сохранённый игровой пароль из связки ключей системы. Повтори выход или удали запись вручную."],
    ["game login clear failed, old sign-in kept", {}, { game_login_clear: { reject: "x" }, credential_clear: { reject: "y" } },
      "Вход действует в памяти; удалить прежний сохранённый вход из связки ключей системы не удалось."],
    ["game password remembered", { "login-remember": true, "login-game": true, "login-game-remember": true }, {},
      "Сессия API сохранена (токен). Игровой пароль сохранён в связке ключей системы (Secret Service) для этой учётной записи и сессии. Для входа в игру: нажми «Играть» и оставь окно игры активным. Esc — отмена."],
    ["game password in memory", { "login-game": true }, {},
      "Вход действует до завершения лаунчера. Игровой пароль действует только в памяти текущего запуска. Для входа в игру: нажми «Играть» и оставь окно игры активным. Esc — отмена."],
    ["game password kept only when the token is", { "login-remember": true, "login-game": true, "login-game-remember": true }, { credential_store: { reject: "z" } },
      "Запомнить не получилось — вход действует до закрытия окна. Игровой пароль действует только в памяти текущего запуска. Для входа в игру: нажми «Играть» и оставь окно игры активным. Esc — отмена."],
    ["game login not prepared", { "login-game": true }, { game_login_prepare: { reject: "x" } },
      "Вход действует до завершения лаунчера. Подготовить автовход не удалось — войди в игру вручную."],
  ];
  for (const [name, boxes, native, message] of successes) {
    await t.test("signed in: " + name, async (t) => {
      const l = await startLauncher(t, { setup: withHero, native });
      await l.until(() => l.gatePanel() === "register");
      await l.login("Hero", PASSWORD, boxes);
      await l.until(() => l.text("session-msg") === message, message);
      assert.equal(l.text("account-name"), "HERO");
      assert.equal(l.gatePanel(), null);
      assert.equal(l.text("login-msg"), "");
      const prepare = l.fake.callsOf("game_login_prepare");
      if (boxes["login-game"]) {
        assert.deepEqual(prepare[0].keys, ["username", "password", "remember", "token"]);
        const keep = !!boxes["login-game-remember"] && !native.credential_store;
        assert.equal(prepare[0].args.remember, keep);
        assert.equal(prepare[0].args.token === null, !keep);
      } else {
        assert.equal(prepare.length, 0);
      }
    });
  }

  await t.test("the native commands run one after the other, in order", async (t) => {
    const l = await startLauncher(t, { setup: withHero, native: { game_login_clear: { delay: 30, value: null } } });
    await l.until(() => l.gatePanel() === "register");
    await l.login("Hero", PASSWORD, { "login-remember": true, "login-game": true, "login-game-remember": true });
    await l.until(() => l.fake.callsOf("game_login_prepare").length === 1);
    const order = l.fake.calls.map((c) => c.command).filter((c) => /^(game_login|credential_(store|clear))/.test(c));
    assert.deepEqual(order, ["game_login_clear", "credential_store", "game_login_prepare"]);
    assert.equal(l.fake.callsOf("credential_store")[0].args.token.length >= 16, true);
  });

  await t.test("a Windows build keeps the Windows wording", async (t) => {
    const l = await startLauncher(t, { setup: withHero, bridge: { platform: "windows" }, native: { credential_clear: { reject: "x" } } });
    await l.until(() => l.gatePanel() === "register");
    await l.login("Hero", PASSWORD);
    await l.until(() => l.text("session-msg") === "Вход действует в памяти; удалить прежний сохранённый вход Windows не удалось.");
  });

  await t.test("plain browser: remember works only in the launcher window", async (t) => {
    const l = await startLauncher(t, { setup: withHero, bridge: false });
    await l.until(() => l.gatePanel() === "register");
    await l.login("Hero", PASSWORD, { "login-remember": true });
    await l.until(() => l.text("session-msg") === "«Запомнить меня» работает только в окне лаунчера.");
    assert.equal(l.api.log.find((r) => r.method === "POST" && r.path === "/auth/session").body.remember, false);
  });

  await t.test("ticking the game password box ticks the other two; unticking one unticks it", async (t) => {
    const l = await startLauncher(t, {});
    const change = (id, checked) => { l.$(id).checked = checked; l.$(id).dispatchEvent(new l.window.Event("change")); };
    change("login-game-remember", true);
    assert.deepEqual([l.$("login-remember").checked, l.$("login-game").checked], [true, true]);
    change("login-game", false);
    assert.equal(l.$("login-game-remember").checked, false);
  });
});

test("logout clears the game login and the saved token", async (t) => {
  for (const [native, message] of [
    [{}, "Выход выполнен. Сохранённые токен и игровой пароль удалены."],
    [{ credential_clear: { reject: "credential store failed" } },
      "Выход выполнен, но удалить сохранённые данные из связки ключей системы не удалось. Повтори выход или удали запись в менеджере паролей системы."],
  ]) {
    const l = await startLauncher(t, { setup: withHero });
    await l.until(() => l.gatePanel() === "register");
    await l.login("Hero", PASSWORD, { "login-remember": true });
    await l.until(() => l.$("char-menu").children.length === 2);
    for (const [command, behaviour] of Object.entries(native)) l.fake.answer(command, behaviour);
    l.$("logout-btn").click();
    await l.until(() => l.text("session-msg") === message, message);
    assert.equal(l.gatePanel(), "login");
    assert.equal(l.text("account-name"), "Вход не выполнен");
    assert.equal(l.api.sessions.size, 0, "the server session was deleted");
    await l.until(() => l.launcher().state().status === "login");
  }
});

test("registration with a real proof of work, then name_taken", async (t) => {
  const l = await startLauncher(t, { setup: (site) => { site.state.api.powBits = 12; } });
  await l.until(() => l.gatePanel() === "register");
  await l.until(() => l.answeredFor("/register/challenge") === 1, "challenge fetched at load");
  const fill = (user, pass, pass2 = pass, consent = true) => {
    l.$("reg-user").value = user;
    l.$("reg-pass").value = pass;
    l.$("reg-pass2").value = pass2;
    l.$("reg-consent").checked = consent;
    l.$("register-form").dispatchEvent(new l.window.Event("submit", { cancelable: true }));
  };

  fill("Newbie", "pass123", "pass124");
  assert.equal(l.text("reg-msg"), "Пароли не совпали.");
  assert.deepEqual([l.$("reg-pass").value, l.$("reg-pass2").value], ["", ""]);
  fill("Newbie", "pass 12");
  assert.equal(l.text("reg-msg"), "Имя: 3–17 латинских букв или цифр. Пароль: 6–16 символов без пробелов, не равен имени.");
  fill("Newbie", "pass123", "pass123", false);
  assert.equal(l.text("reg-msg"), "Нужно отметить согласие на обработку персональных данных.");
  assert.equal(l.api.log.filter((r) => r.path === "/register").length, 0);

  fill("Newbie", "pass123");
  assert.equal(l.text("reg-msg"), "Отправляем… это займёт несколько секунд.");
  assert.equal(l.$("reg-btn").disabled, true);
  await l.until(() => l.gatePanel() === "login", "login panel after success");
  assert.ok(l.api.accounts.has("newbie"), "the server checked the form token and the proof of work");
  const sent = l.api.log.find((r) => r.path === "/register").body;
  assert.deepEqual(Object.keys(sent), ["username", "password", "website", "consent", "consent_version", "form_token", "pow_nonce"]);
  assert.equal(l.$("login-user").value, "Newbie");
  assert.equal(l.text("login-notice"), "Аккаунт создан. Входи!");
  assert.equal(l.$("login-notice").hidden, false);
  assert.equal(l.document.activeElement, l.$("login-pass"));
  assert.equal(l.$("reg-user").value, "");
  assert.equal(l.text("reg-msg"), "Пароль уходит только на сервер Orvane Kell по HTTPS и нигде не сохраняется.");
  assert.equal(l.$("reg-btn").disabled, false);

  l.$("to-register").click();
  await l.until(() => l.answeredFor("/register/challenge") === 2, "a new challenge after the attempt");
  fill("newbie", "other12");
  await l.until(() => l.text("reg-msg") === "Это имя уже занято — выбери другое.", "name_taken");
  assert.equal(l.$("reg-user").classList.contains("invalid"), true);
  assert.equal(l.$("reg-user").getAttribute("aria-invalid"), "true");
  assert.equal(l.document.activeElement, l.$("reg-user"));
  assert.equal(l.$("reg-pass").value, "other12", "other fields keep their values");
  const posted = l.api.log.filter((r) => r.path === "/register").map((r) => r.body.form_token);
  assert.notEqual(posted[0], posted[1], "each form token serves one submission");
});

test("registration form faults from the server", async (t) => {
  for (const [name, prepare, message] of [
    ["expired form", (api) => { const real = api.now; api.now = () => real() + 11 * 60 * 1000; }, "Форма устарела. Отправь ещё раз."],
    ["rate limited", (api) => api.fault("POST /register", { status: 429, body: { error: "too_many" } }), "Слишком много попыток, подождите минуту."],
    ["closed", (api) => { api.registrationOpen = false; }, "Регистрация на этом стенде выключена."],
  ]) {
    const l = await startLauncher(t, {});
    await l.until(() => l.gatePanel() === "register", "the registration form");
    await l.until(() => l.answeredFor("/register/challenge") === 1);
    prepare(l.api);
    l.$("reg-user").value = "Newbie";
    l.$("reg-pass").value = l.$("reg-pass2").value = "pass123";
    l.$("reg-consent").checked = true;
    l.$("register-form").dispatchEvent(new l.window.Event("submit", { cancelable: true }));
    await l.until(() => l.text("reg-msg") === message, name);
  }
});

test("a failed challenge shows its message at once", async (t) => {
  const l = await startLauncher(t, { setup: (site) => site.state.api.fault("GET /register/challenge", { status: 429, body: {} }) });
  await l.until(() => l.text("reg-msg") === "Слишком много попыток, подождите минуту.");
});

test("stale answers are dropped", async (t) => {
  await t.test("a saved-session check that ends after a manual login changes nothing", async (t) => {
    const load = deferred();
    let token;
    const l = await startLauncher(t, {
      setup: (site) => { withHero(site); token = site.state.api.tokenFor("Hero"); },
      native: { credential_load: () => load.promise },
    });
    await l.until(() => l.gatePanel() === "startup");
    l.$("to-login").click();
    await l.login("Hero", PASSWORD);
    await l.until(() => l.text("session-msg") === "Вход действует до завершения лаунчера.");
    load.resolve(token);
    await settle();
    assert.equal(l.text("account-name"), "HERO");
    assert.equal(l.text("session-msg"), "Вход действует до завершения лаунчера.");
    assert.equal(l.api.log.filter((r) => r.path === "/auth/session" && r.method === "GET").length, 0);
    assert.equal(l.fake.callsOf("game_login_restore").length, 0);
  });

  await t.test("an earlier login's late answer does not touch the later login", async (t) => {
    const l = await startLauncher(t, { setup: withHero });
    await l.until(() => l.gatePanel() === "register");
    l.api.fault("POST /auth/session", { delayMs: 150, status: 401, body: { error: "invalid_credentials" }, times: 1 });
    await l.login("Hero", "wrong12");
    await l.until(() => l.api.log.filter((r) => r.path === "/auth/session").length === 1);
    await l.login("Hero", PASSWORD);
    await l.until(() => l.text("account-name") === "HERO");
    await l.until(() => l.answeredFor("/auth/session") === 2, "the late answer has arrived");
    await settle();
    assert.equal(l.text("login-msg"), "");
    assert.equal(l.text("account-name"), "HERO");
    assert.equal(l.gatePanel(), null);
  });
});

test("a rejected input after a pending login leaves the form usable", async (t) => {
  const l = await startLauncher(t, { setup: withHero });
  await l.until(() => l.gatePanel() === "register");
  l.api.fault("POST /auth/session", { delayMs: 100, status: 401, body: { error: "invalid_credentials" }, times: 1 });
  await l.login("Hero", "wrong12");
  assert.equal(l.$("login-btn").disabled, true);
  await l.login("x", PASSWORD);
  assert.equal(l.$("login-btn").disabled, false);
  await l.until(() => l.answeredFor("/auth/session") === 1, "the dropped answer");
  await settle();
  assert.equal(l.text("login-msg"), "Логин — 3–17 латинских букв или цифр, пароль — до 16 символов.");
  assert.equal(l.$("login-btn").disabled, false);
});

test("roster refresh: kept on a failure, ended on expiry", async (t) => {
  const l = await startLauncher(t, { setup: withHero });
  await l.until(() => l.gatePanel() === "register");
  await l.login("Hero", PASSWORD);
  await l.until(() => l.$("char-menu").children.length === 2, "roster");
  assert.equal(l.text("char-btn").startsWith("Страж"), true);
  assert.equal(l.launcher().state().source, "api");

  const online = () => l.window.dispatchEvent(new l.window.Event("online"));
  const requests = () => l.api.log.filter((r) => r.path === "/me/characters").length;

  for (const [name, fail] of [
    ["server error", () => l.api.fault("GET /me/characters", { status: 503, body: {} })],
    ["lost connection", () => { l.api.clearFaults(); l.faults.refuse = (url) => url.endsWith("/me/characters"); }],
  ]) {
    fail();
    const before = l.answeredFor("/me/characters");
    online();
    await l.until(() => l.answeredFor("/me/characters") === before + 1, name + ": refresh answered");
    await settle();
    assert.equal(l.$("char-menu").children.length, 2, name);
    assert.equal(l.text("chars-src"), "", name + ": the source label stays");
    assert.equal(l.launcher().state().status, "ok", name);
  }

  l.faults.refuse = null;
  l.api.sessions.clear();
  online();
  await l.until(() => l.text("login-msg") === "Сессия истекла — войди снова.", "expired");
  assert.equal(l.gatePanel(), "login");
  assert.equal(l.text("account-name"), "Вход не выполнен");
  assert.equal(l.$("char-menu").children.length, 0);
  await l.until(() => l.fake.callsOf("credential_clear").length >= 1);
});

test("focus and visibility within 5 s of a load do nothing; coming online loads at once", async (t) => {
  const l = await startLauncher(t, { setup: withHero });
  await l.until(() => l.gatePanel() === "register");
  await l.login("Hero", PASSWORD);
  await l.until(() => l.$("char-menu").children.length === 2);
  const count = () => l.fetched.filter((u) => u.endsWith("/me/characters")).length;
  const loads = count();
  l.window.dispatchEvent(new l.window.Event("focus"));
  l.document.dispatchEvent(new l.window.Event("visibilitychange"));
  await settle();
  assert.equal(count(), loads);
  l.window.dispatchEvent(new l.window.Event("online"));
  await l.until(() => count() === loads + 1);
});

test("a roster refresh keeps the open character list open, with the focus where it was", async (t) => {
  const l = await startLauncher(t, { setup: withHero });
  await l.until(() => l.gatePanel() === "register");
  await l.login("Hero", PASSWORD);
  await l.until(() => l.$("char-menu").children.length === 2, "roster");
  const key = (el, name) => el.dispatchEvent(new l.window.KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
  key(l.$("char-btn"), "ArrowDown");
  key(l.document.activeElement, "ArrowDown");
  const focusedOption = () => Array.prototype.indexOf.call(l.$("char-menu").children, l.document.activeElement);
  assert.equal(focusedOption(), 1);
  const before = l.answeredFor("/me/characters");
  l.window.dispatchEvent(new l.window.Event("online"));
  await l.until(() => l.answeredFor("/me/characters") === before + 1, "the refresh answered");
  await settle();
  assert.equal(l.$("char-menu").hidden, false, "the list stays open");
  assert.equal(l.$("char-btn").getAttribute("aria-expanded"), "true");
  assert.equal(focusedOption(), 1, "the focus stays on the option it was on");
});

test("progress, goal and journal of the selected character", async (t) => {
  const l = await startLauncher(t, { setup: withHero });
  await l.until(() => l.gatePanel() === "register");
  await l.login("Hero", PASSWORD);
  await l.until(() => l.text("goal-text") === "Добери два контракта у старосты.", "server goal of the first character");
  assert.equal(l.text("goal-char"), "Страж");
  assert.equal(l.text("goal-cap"), "Недельные контракты экспедиции: награда ещё доступна — 25 из 100 меди.");
  await l.until(() => l.launcher().state().journal && l.launcher().state().journal.ok);
  const selects = [];
  l.document.addEventListener("orvane:select", (e) => selects.push(e.detail));
  l.$("char-btn").click();
  assert.equal(l.$("char-menu").hidden, false);
  l.$("char-menu").children[1].click();
  assert.equal(l.$("char-menu").hidden, true);
  assert.deepEqual(selects, [1]);
  assert.equal(l.text("goal-char"), "Искра");
  assert.match(l.text("goal-text"), /^(Контракты дня: осталось 5\.|Сейчас идёт Эхо келла \(.+\) — хороший момент для недельной цели\.)$/);
});

test("status labels", async (t) => {
  const cases = [
    ["online", { auth: "online", world: "online" }, null, ["в сети", "pill ok", "в сети", "в сети", "API"]],
    ["world down", { auth: "online", world: "offline" }, null, ["недоступен", "pill bad", "в сети", "offline", "API"]],
    ["unreachable", null, { status: 502, raw: "" }, ["нет связи", "pill bad", "—", "—", "нет связи с сервером"]],
  ];
  for (const [name, body, fault, [state, cls, auth, world, source]] of cases) {
    const l = await startLauncher(t, {
      setup: (site) => {
        if (body) site.state.status.body = body;
        if (fault) Object.assign(site.state.status, { code: fault.status, raw: fault.raw });
      },
    });
    await l.until(() => l.text("status-src") !== "", name);
    assert.deepEqual([l.text("realm-state"), l.$("realm-state").className, l.text("realm-auth"), l.text("realm-world"), l.text("status-src")],
      [state, cls, auth, world, source], name);
    assert.equal(l.$("realm-select").options.length, 1);
    assert.equal(l.text("realm-name"), "Orvane Kell");
  }
});

test("home news carousel", async (t) => {
  const l = await startLauncher(t, {});
  await l.until(() => l.$("slides").children.length === 2);
  const [first] = l.$("slides").children;
  assert.equal(first.className, "portal-story");
  assert.equal(first.querySelector("h3").textContent, "Зимний патч 0.9");
  assert.equal(first.querySelector("time").textContent, "10 дек. 2026 г.");
  const opened = [];
  l.document.addEventListener("orvane:news-open", (e) => opened.push(e.detail.index));
  l.$("slides").children[1].click();
  assert.deepEqual(opened, [1]);
  assert.equal(l.document.body.dataset.view, "news");

  const empty = await startLauncher(t, { refuse: (url) => url.endsWith("/news") });
  await empty.until(() => empty.$("portal-news-empty").hidden === false);
  assert.equal(empty.text("portal-news-empty"), "Новости сейчас не загрузились.");
});

test("tabs", async (t) => {
  const l = await startLauncher(t, {});
  const views = [];
  l.document.addEventListener("orvane:view-change", (e) => views.push(e.detail));
  const launcher = l.launcher();
  launcher.showTab("chars");
  assert.equal(l.document.body.dataset.view, "chars");
  assert.equal(l.$("tab-chars").hidden, false);
  assert.equal(l.$("tab-home").hidden, true);
  assert.equal(l.$("tabbtn-chars").getAttribute("aria-selected"), "true");
  assert.equal(l.$("tabbtn-chars").tabIndex, 0);
  assert.equal(l.$("tabbtn-home").tabIndex, -1);
  launcher.showTab("support");
  assert.equal(l.document.body.dataset.view, "chars", "hidden support tab is not shown");
  const key = (k) => l.document.activeElement.dispatchEvent(new l.window.KeyboardEvent("keydown", { key: k, bubbles: true }));
  l.$("tabbtn-chars").focus();
  key("ArrowRight");
  assert.equal(l.document.body.dataset.view, "store");
  key("End");
  assert.equal(l.document.body.dataset.view, "settings", "the hidden support tab is skipped");
  key("ArrowRight");
  assert.equal(l.document.body.dataset.view, "home", "wraps around");
  key("ArrowLeft");
  assert.equal(l.document.body.dataset.view, "settings");
  assert.deepEqual(views, ["chars", "store", "settings", "home", "settings"]);
});

test("window buttons and external links go through the bridge", async (t) => {
  const l = await startLauncher(t, {});
  assert.equal(l.document.body.classList.contains("shell-window"), true);
  assert.equal(l.$("win-ctl").hidden, false);
  l.$("win-min").click();
  l.$("win-close").click();
  assert.deepEqual(l.fake.windowCalls, ["minimize", "close"]);
  const link = l.document.querySelector("a[data-external]");
  link.click();
  assert.deepEqual(l.fake.callsOf("open_store_url").map((c) => c.args.url), [link.getAttribute("href")]);
});

test("forgetSaved", async (t) => {
  const l = await startLauncher(t, { native: { game_login_clear: { reject: "x" } } });
  await assert.rejects(l.launcher().forgetSaved(), { message: "game_clear_failed" });
  l.fake.answer("credential_clear", { reject: "credential store failed" });
  await assert.rejects(l.launcher().forgetSaved(), (e) => e === "credential store failed");
  const plain = await startLauncher(t, { bridge: false });
  await assert.rejects(plain.launcher().forgetSaved(), { message: "no_shell" });
});

// The session line says what is stored: once the saved sign-in is forgotten,
// it no longer says the token is saved; a failed removal leaves it as it was.
test("the session line after forgetting the saved sign-in", async (t) => {
  const cases = [
    ["removed", {}, "Вход действует до завершения лаунчера."],
    ["removal failed", { credential_clear: { reject: "credential store failed" } }, "Сессия API сохранена (токен)."],
  ];
  for (const [name, native, after] of cases) {
    await t.test(name, async (t) => {
      const l = await startLauncher(t, { setup: withHero });
      await l.until(() => l.gatePanel() === "register");
      await l.login("Hero", PASSWORD, { "login-remember": true });
      await l.until(() => l.text("session-msg") === "Сессия API сохранена (токен).");
      for (const [command, behaviour] of Object.entries(native)) l.fake.answer(command, behaviour);
      await l.launcher().forgetSaved().catch(() => undefined);
      for (let i = 0; i < 10; i++) await settle();
      assert.equal(l.text("session-msg"), after);
      assert.equal(l.text("account-name"), "HERO", "the session itself goes on");
    });
  }
});

test("preview: demonstration state, no gate, no request, no native call", async (t) => {
  const l = await startLauncher(t, { bridge: false, query: "?preview=1" });
  await l.until(() => l.$("char-menu").children.length === 2, "demo roster");
  await l.until(() => l.$("slides").children.length === 2, "demo news");
  await l.until(() => l.launcher().state().journal !== null, "demo journal");
  assert.equal(l.document.documentElement.classList.contains("preview"), true);
  assert.equal(l.document.body.classList.contains("gated"), false);
  assert.equal(l.launcher().state().source, "mock");
  assert.equal(l.launcher().state().journal.data.entries.length, 10);
  assert.equal(l.text("realm-state"), "в сети");
  assert.ok(!l.text("slides").includes("(mock)"));
  assert.deepEqual(l.fetched, []);
  assert.equal(l.site.requests.length, 0);
});

test("calendar: the server's times while ahead, then the local rules", async (t) => {
  const now = Date.parse("2026-12-14T10:20:00Z");
  const at = (ms) => new Date(now + ms).toISOString();
  const MIN = 60000;
  const l = await startLauncher(t, {
    setup: (site) => site.state.api.fault("GET /calendar", {
      status: 200,
      body: { daily_reset: at(125 * MIN), weekly_reset: at(3 * 1440 * MIN), kell_echo: { active: false, start: at(30 * MIN), end: at(45 * MIN) }, timezone: "Europe/Moscow", events: [] },
    }),
    beforeScripts: (win) => { win.Date.now = () => now; },
  });
  await l.until(() => l.text("cd-daily") !== "", "first tick");
  assert.deepEqual(["cd-daily", "cd-weekly", "cd-echo", "echo-label", "cal-src"].map(l.text),
    ["через 2 ч 5 м", "через 3 д", "через 30 мин", "Эхо келла", ""]);
  assert.equal(l.$("echo-card").classList.contains("live"), false);
  assert.equal(l.$("affix-card").getAttribute("data-affix"), String(l.window.OrvaneSchedule.kellAffix(now).event));
  assert.equal(l.text("affix-name"), l.window.OrvaneSchedule.kellAffix(now).name);

  const later = now + 31 * MIN;
  const asks = l.api.log.filter((r) => r.path === "/calendar").length;
  const snap = l.launcher().snapshot(later);
  assert.deepEqual({ ...snap, affix: null }, { ...l.window.OrvaneSchedule.snapshot(later), affix: null }, "a passed server time falls back to the local rules");
  await l.until(() => l.api.log.filter((r) => r.path === "/calendar").length === asks + 1, "the server is asked again");
});

test("calendar unavailable: the computer's clock", async (t) => {
  const l = await startLauncher(t, { setup: (site) => site.state.api.fault("GET /calendar", { status: 503 }) });
  await l.until(() => l.text("cal-src") === "по часам компьютера");
  assert.match(l.text("cd-daily"), /^через /);
});

test("goal of the evening", async (t) => {
  const l = await startLauncher(t, {});
  const goal = l.launcher().nextGoal;
  const affix = { name: "Мёртвая тишина" };
  const calm = { echoActive: false, affix };
  const echo = { echoActive: true, affix };
  const done = { starter: { done: true }, daily: { done: 8, total: 8 }, weekly: { done: 4, total: 4 } };
  const cases = [
    [{ ...done, next_goal: { schema: 1, text: "Сдай отчёт." } }, calm, "Сдай отчёт."],
    [{ ...done, next_goal: { schema: 2, text: "Новая схема." } }, calm, "На сегодня всё. Можно просто отдохнуть — новые контракты появятся утром."],
    [{ ...done, next_goal: { schema: 1, text: "" }, starter: { done: false } }, echo, "Сервер пока не прислал следующую цель. Открой журнал заданий в игре."],
    [{ ...done, weekly: { done: 1, total: 4 } }, echo, "Сейчас идёт Эхо келла (Мёртвая тишина) — хороший момент для недельной цели."],
    [{ ...done, daily: { done: 5, total: 8 }, weekly: { done: 1, total: 4 } }, calm, "Контракты дня: осталось 3."],
    [{ ...done, weekly: { done: 1, total: 4 } }, calm, "Недельные задания: осталось 3."],
    [done, echo, "На сегодня всё. Можно просто отдохнуть — новые контракты появятся утром."],
  ];
  for (const [record, snap, text] of cases) assert.equal(goal(record, snap), text, text);
});

test("without an account the goal asks for a login; demo data mark the character", async (t) => {
  const signedOut = await startLauncher(t, {});
  await signedOut.until(() => signedOut.launcher().state().status === "login");
  assert.equal(signedOut.text("goal-text"), "Войди — и здесь появится цель на вечер.");
  assert.equal(signedOut.text("char-btn"), "Войди");

  const demo = await startLauncher(t, { bridge: false, refuse: () => true });
  await demo.until(() => demo.launcher().state().source === "mock" && demo.$("char-menu").children.length === 2);
  await demo.until(() => demo.text("goal-text") !== "Смотрим прогресс…");
  assert.equal(demo.text("goal-char"), "Тестовый Страж (демо)");
  assert.equal(demo.text("goal-text"), "Сервер пока не прислал следующую цель. Открой журнал заданий в игре.", "the demo starter chain is at stage 4");
  assert.equal(demo.text("chars-src"), "демо-данные: сервер не отвечает");
});

test("the one-second tick runs only on home or characters, with the gate closed and the page visible", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
  let now = Date.parse("2026-12-14T05:00:00Z");
  const l = await startLauncher(t, { bridge: false, query: "?preview=1", beforeScripts: (win) => { win.Date.now = () => now; } });
  await settle();
  const daily = () => l.text("cd-daily");
  assert.equal(daily(), "через 1 ч", "the first tick after the calendar load");
  const step = (minutes) => { now += minutes * 60000; t.mock.timers.tick(1000); };

  step(10);
  assert.equal(daily(), "через 50 мин", "home");
  l.launcher().showTab("news");
  step(10);
  assert.equal(daily(), "через 50 мин", "another tab: no tick");
  l.launcher().showTab("chars");
  step(0);
  assert.equal(daily(), "через 40 мин", "characters");
  Object.defineProperty(l.document, "hidden", { value: true, configurable: true });
  step(10);
  assert.equal(daily(), "через 40 мин", "hidden page: no tick");
  delete l.document.hidden;
  l.document.body.classList.add("gated");
  step(10);
  assert.equal(daily(), "через 40 мин", "gate open: no tick");
  l.document.body.classList.remove("gated");
  step(0);
  assert.equal(daily(), "через 20 мин");
});

test("the installer's attribution code goes with the registration once", async (t) => {
  const l = await startLauncher(t, { native: { attribution_pending: { value: "ab-cd-io-l0" } } });
  // The form a player can fill: shown once the saved-session check has
  // answered, which would otherwise put it back over the sign-in below.
  await l.until(() => l.gatePanel() === "register", "the registration form");
  await l.until(() => l.answeredFor("/register/challenge") === 1);
  l.$("reg-user").value = "Invited";
  l.$("reg-pass").value = l.$("reg-pass2").value = "pass123";
  l.$("reg-consent").checked = true;
  l.$("register-form").dispatchEvent(new l.window.Event("submit", { cancelable: true }));
  await l.until(() => l.gatePanel() === "login");
  assert.equal(l.api.accounts.get("invited").attribution, "ABCD1010");
  assert.equal(l.fake.callsOf("attribution_clear").length, 1);
});

test("the 30 s roster refresh, not within 5 s of a load", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: Date.parse("2026-12-14T12:00:00Z") });
  let token;
  const l = await startLauncher(t, {
    clock: "node",
    setup: (site) => { withHero(site); token = site.state.api.tokenFor("Hero"); },
    native: { credential_load: () => token },
  });
  await l.until(() => l.$("char-menu").children.length === 2, "restored roster");
  await l.until(() => l.answeredFor("/me/journal") === 1 && l.answeredFor("/expedition") === 2, "progress and journal");
  const requests = () => l.fetched.filter((u) => u.endsWith("/me/characters")).length;
  const loads = requests();

  t.mock.timers.tick(4000);
  l.window.dispatchEvent(new l.window.Event("focus"));
  assert.equal(requests(), loads, "4 s after a load: focus does nothing");
  t.mock.timers.tick(26000);
  assert.equal(requests(), loads + 1, "the 30 s timer asks again");
  await l.until(() => l.answeredFor("/me/characters") === loads + 1, "refresh answered");
  l.window.dispatchEvent(new l.window.Event("focus"));
  assert.equal(requests(), loads + 1, "right after that load: focus does nothing");
  t.mock.timers.tick(6000);
  l.window.dispatchEvent(new l.window.Event("focus"));
  assert.equal(requests(), loads + 2, "6 s later: focus loads");
});

test("a due event reminder raises one system notification while the settings' switch is on", async (t) => {
  const T0 = Date.parse("2026-12-14T12:00:00Z");
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: T0 });
  const iso = (ms) => new Date(ms).toISOString().replace(/\.\d+Z$/, "Z");
  // Its 15-minute reminder is due 5 s after the page starts.
  const calendar = {
    daily_reset: iso(T0 + 18 * 3600000), weekly_reset: iso(T0 + 3 * 86400000), timezone: "Europe/Moscow",
    kell_echo: { active: false, start: iso(T0 + 3600000), end: iso(T0 + 3600000 + 900000) },
    events: [{ id: "raid", title: "Ночной рейд", starts_at: iso(T0 + 15 * 60000 + 5000) }],
  };
  const prefs = {
    reduce_motion: null, minimize_to_tray: false, news_marker: null, notifications: true,
    notify_last: null, server_patches_off: false, content_revision: null, auto_update_off: false,
  };
  const shown = [];
  let token;
  const l = await startLauncher(t, {
    clock: "node",
    setup: (site) => {
      withHero(site);
      token = site.state.api.tokenFor("Hero");
      site.state.api.fault("GET /calendar", { status: 200, body: calendar });
    },
    native: { credential_load: () => token, prefs_load: { value: prefs }, notify_mark: { value: null } },
    beforeScripts(win) {
      class Notification {
        constructor(title, options) { shown.push({ title, body: options.body }); }
        static requestPermission() { return Promise.resolve("granted"); }
      }
      Notification.permission = "granted";
      win.Notification = Notification;
    },
  });
  await l.until(() => l.gatePanel() === null, "signed in");
  await l.until(() => l.$("pref-notify").checked, "the stored switch");
  assert.equal(l.launcher().notificationsOn(), true);
  for (let second = 0; second < 8 && l.$("events-reminder").hidden; second += 1) {
    t.mock.timers.tick(1000);
    await settle();
  }
  assert.match(l.text("events-reminder"), /^Ночной рейд — через 15 минут · /);
  assert.deepEqual(shown, [{ title: "Ближайшие события", body: l.text("events-reminder") }]);

  // Switched off in the settings, the next reminder stays a line in the page.
  l.$("pref-notify").checked = false;
  assert.equal(l.launcher().notificationsOn(), false);
});

test("the client guide tells how the version is read in this system's words", async (t) => {
  const step = (l) => l.document.querySelectorAll("#client-guide .steps li")[3].textContent;
  const shell = await startLauncher(t, {});
  assert.equal(step(shell), "Версию лаунчер читает из исполняемого файла сам, когда ты выбираешь папку: нужна версия файла 3.3.5.12340.");
  assert.doesNotMatch(shell.text("client-guide"), /«Подробно»|свойствах/);
});
