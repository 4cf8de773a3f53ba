"use strict";
// Account e-mail and password recovery: the whole page in jsdom against the
// fake product site with mail switched on (or off), as a plain browser.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./support/launcher-page");

const SENT = "Запрос обработан. Код придёт только на ранее подтверждённую почту аккаунта. Он действует 45 минут; проверь «Спам». " +
  "Если почта не была привязана и подтверждена, восстановить пароль этим способом нельзя.";

async function mailPage(t, options = {}) {
  const l = await startLauncher(t, {
    bridge: false,
    setup(site) {
      site.state.api.emailEnabled = options.mail !== false;
      site.state.api.addAccount("Hero", "secret1", { email: "hero@example.com" });
      if (options.setup) options.setup(site);
    },
  });
  if (options.mail !== false) await l.until(() => l.$("recover"), "the recovery panel");
  else await l.until(() => l.answeredFor("/email/status") === 1, "the mail status");
  const recover = () => l.$("recover");
  const inputs = () => [...recover().querySelectorAll("input")];
  const p = {
    ...l,
    recover,
    field: (label) => [...recover().querySelectorAll("label")].find((x) => x.textContent.trim().startsWith(label)).querySelector("input"),
    button: (text) => [...recover().querySelectorAll("button")].find((b) => b.textContent === text),
    status: () => recover().querySelector(":scope > p.hint").textContent,
    inputs,
    submit(form) { form.dispatchEvent(new l.window.Event("submit", { cancelable: true })); },
    requests: (method, path) => l.api.log.filter((r) => r.method === method && r.path === path),
    passwordChallenges: () => [...l.api.challenges.entries()].filter(([, c]) => c.kind === "password").map(([token]) => token),
    async openRecover(login) {
      l.$("login-user").value = login || "";
      [...l.$("login").querySelectorAll("button")].find((b) => b.textContent === "Забыли пароль?").click();
      await l.until(() => l.gatePanel() === "recover", "the recovery panel open");
    },
    async ask(login) {
      if (login !== undefined) p.field("Логин или почта").value = login;
      p.submit(recover().querySelector("form.recover-ask"));
      await l.until(() => p.status() !== "Отправляем… это займёт несколько секунд." && !p.button("Получить код").disabled, "the ask answered");
    },
    // The set step: the code as typed and the two passwords; answers what the
    // password fields held right after the press.
    setPassword(code, password, again = password) {
      p.field("Код из письма").value = code;
      p.field("Новый пароль").value = password;
      p.field("Ещё раз").value = again;
      p.submit(recover().querySelector("form.recover-set"));
      return [p.field("Новый пароль").value, p.field("Ещё раз").value];
    },
  };
  return p;
}

test("mail switched off: no e-mail field, no forgot link, no recovery, no account section", async (t) => {
  const p = await mailPage(t, { mail: false });
  await p.until(() => p.answeredFor("/status") >= 1);
  assert.equal(p.$("reg-email"), null);
  assert.equal(p.recover(), null);
  assert.equal([...p.$("login").querySelectorAll("button")].some((b) => b.textContent === "Забыли пароль?"), false);
  assert.equal(p.document.querySelector(".email-group"), null);
});

test("mail on: the registration asks for an address before the consent", async (t) => {
  const p = await mailPage(t);
  const address = p.$("reg-email");
  assert.equal(address.type, "email");
  assert.equal(address.required, true);
  assert.equal(address.closest("label").textContent, "Почта (для восстановления пароля) ");
  assert.equal(address.closest("label").nextElementSibling, p.$("reg-consent").closest("label"));
  assert.equal(p.$("recover").previousElementSibling, p.$("register"));
  assert.equal(p.recover().hidden, true);
});

test("recovery by login: the code as the letter shows it, a new password, back to the login", async (t) => {
  const p = await mailPage(t);
  await p.openRecover("Hero");
  assert.equal(p.field("Логин или почта").value, "Hero", "the typed login is carried over");
  assert.equal(p.$("gate").getAttribute("aria-labelledby"), "recover-h");
  await p.ask();
  assert.equal(p.status(), SENT);
  assert.equal(p.recover().querySelector("form.recover-set").hidden, false);
  assert.equal(p.document.activeElement, p.field("Код из письма"));

  const code = p.site.state.account.lastCode();
  assert.match(code, /^[A-HJKMNP-Z2-9]{8}$/);
  const typed = code.slice(0, 4).toLowerCase() + "-" + code.slice(4).toLowerCase();
  assert.deepEqual(p.setPassword(typed, "newpass1"), ["", ""], "the password fields are emptied at once");
  await p.until(() => p.gatePanel() === "login", "the login panel");
  const reset = p.requests("POST", "/password/reset");
  assert.deepEqual(reset.map((r) => r.body), [{ login: "Hero", code, new_password: "newpass1" }]);
  assert.equal(p.text("login-notice"), "Пароль изменён. Войди с новым паролем.");
  assert.equal(p.$("login-notice").hidden, false);
  assert.equal(p.$("login-user").value, "Hero");
  assert.equal(p.$("login-pass").value, "");
  assert.equal(p.api.accounts.get("hero").password, "newpass1");
});

test("codes and passwords the page refuses before sending", async (t) => {
  const p = await mailPage(t);
  await p.openRecover("Hero");
  await p.ask();
  const cases = [
    ["ABCD-EFG0", "newpass1", "newpass1", "Код — 8 букв и цифр из письма, например ABCD-EFGH."],
    ["ABCD-EFGO", "newpass1", "newpass1", "Код — 8 букв и цифр из письма, например ABCD-EFGH."],
    ["ABCD-EFGI", "newpass1", "newpass1", "Код — 8 букв и цифр из письма, например ABCD-EFGH."],
    ["abcd-efg1", "newpass1", "newpass1", "Код — 8 букв и цифр из письма, например ABCD-EFGH."],
    ["ABCD-EFGL", "newpass1", "newpass1", "Код — 8 букв и цифр из письма, например ABCD-EFGH."],
    ["ABCD-EFG", "newpass1", "newpass1", "Код — 8 букв и цифр из письма, например ABCD-EFGH."],
    ["ABCD-EFGH", "newpass1", "newpass2", "Пароли не совпали."],
    ["ABCD-EFGH", "new pass", "new pass", "Пароль: 6–16 символов без пробелов, не равен имени аккаунта."],
    ["ABCD-EFGH", "a".repeat(17), "a".repeat(17), "Пароль: 6–16 символов без пробелов, не равен имени аккаунта."],
    ["ABCD-EFGH", "short", "short", "Пароль: 6–16 символов без пробелов, не равен имени аккаунта."],
  ];
  for (const [code, password, again, said] of cases) {
    assert.deepEqual(p.setPassword(code, password, again), ["", ""], code + " " + password);
    assert.equal(p.status(), said, code + " " + password);
  }
  assert.equal(p.requests("POST", "/password/reset").length, 0, "nothing was sent");

  // A well-formed code that is wrong: the server's answer, in the recovery words.
  p.setPassword(" abcd efgh ", "newpass1");
  await p.until(() => p.status() !== "Сохраняем…");
  assert.equal(p.requests("POST", "/password/reset")[0].body.code, "ABCDEFGH");
  assert.equal(p.status(), "Код не подошёл: неверный, устарел или уже использован. После 5 ошибок код сгорает — запроси новый.");
});

test("the second ask uses the challenge fetched after the first", async (t) => {
  const p = await mailPage(t);
  await p.openRecover("Hero");
  await p.ask();
  await p.until(() => p.answeredFor("/password/challenge") === 2, "the challenge fetched ahead");
  const [first, ahead] = p.passwordChallenges();
  p.button("Отправить код ещё раз").click();
  assert.equal(p.recover().querySelector("form.recover-ask").hidden, false);
  assert.equal(p.field("Логин или почта").value, "Hero", "the remembered login is put back");
  await p.ask();
  assert.equal(p.status(), SENT);
  const forgot = p.requests("POST", "/password/forgot");
  assert.deepEqual(forgot.map((r) => r.body.form_token), [first, ahead]);
  assert.equal(forgot[1].body.website, "", "the trap field stays empty");
  await p.until(() => p.passwordChallenges().length === 3, "the next one fetched ahead");
});

test("recovery failures: the server's codes in the recovery words", async (t) => {
  const cases = [
    [{ status: 429, body: { error: "rate_limited" } }, "Слишком много попыток. Подожди немного и попробуй снова."],
    [{ status: 503, body: { error: "feature_unavailable" } }, "Восстановление пароля сейчас недоступно. Попробуй позже."],
    [{ status: 400, body: { error: "pow_invalid" } }, "Проверка формы не прошла. Отправь ещё раз."],
    [{ status: 500, body: { error: "database_unavailable" } }, "Сервер аккаунтов не отвечает. Попробуй чуть позже."],
    [{ status: 500, body: { error: "something_else" } }, "Не получилось. Попробуй позже."],
  ];
  for (const [fault, said] of cases) {
    const p = await mailPage(t);
    p.api.fault("POST /password/forgot", { ...fault, times: 1 });
    await p.openRecover();
    await p.ask("");
    assert.equal(p.status(), "Введи логин или почту.");
    await p.ask("Hero");
    assert.equal(p.status(), said);
    assert.equal(p.recover().querySelector("form.recover-ask").hidden, false);
  }
  const p = await mailPage(t);
  p.api.fault("GET /password/challenge", { status: 429, body: {}, times: 1 });
  await p.openRecover("Hero");
  await p.ask();
  assert.equal(p.status(), "Слишком много попыток. Подожди немного и попробуй снова.", "a failed challenge ends the step");
  assert.equal(p.requests("POST", "/password/forgot").length, 0);
});

test("a reset asked by address and answered without a username returns to an empty login", async (t) => {
  const p = await mailPage(t, { setup: (site) => { site.state.account.answerUsername = false; } });
  await p.openRecover();
  await p.ask("hero@example.com");
  assert.equal(p.status(), SENT);
  p.setPassword(p.site.state.account.lastCode(), "newpass2");
  await p.until(() => p.gatePanel() === "login", "the login panel");
  assert.equal(p.$("login-user").value, "");
  assert.equal(p.document.activeElement, p.$("login-user"));
  assert.equal(p.api.accounts.get("hero").password, "newpass2");

  // "← Ко входу" leaves the panel in its first step.
  await p.openRecover();
  [...p.recover().querySelectorAll("button")].find((b) => b.textContent === "← Ко входу").click();
  assert.equal(p.gatePanel(), "login");
  assert.equal(p.$("login-notice").hidden, true);
});

test("the e-mail section: hidden while signed out, filled after login, a change by password", async (t) => {
  const p = await mailPage(t);
  const box = () => p.document.querySelector(".email-group");
  assert.equal(box().hidden, true);
  assert.equal(box().previousElementSibling.querySelector("h3").id, "set-account-h");
  await p.login("Hero", "secret1");
  await p.until(() => !box().hidden, "the section shown");
  const state = () => box().querySelector("p.hint").textContent;
  assert.equal(state(), "Подтверждённый адрес: hero@example.com.");

  const [address, password] = box().querySelectorAll("input");
  const message = () => box().querySelector("form p").textContent;
  const send = (a, pw) => {
    address.value = a;
    password.value = pw;
    box().querySelector("form").dispatchEvent(new p.window.Event("submit", { cancelable: true }));
    assert.equal(password.value, "", "the password is emptied at once");
  };
  send("not-an-address", "secret1");
  assert.equal(message(), "Проверь адрес почты: например, name@example.com.");
  send("new@example.com", "wrong1");
  await p.until(() => message() === "Неверный текущий пароль.");
  send(" new@example.com ", "secret1");
  await p.until(() => message() === "Письмо отправлено. Адрес заработает после перехода по ссылке из письма (24 часа).");
  assert.equal(address.value, "");
  assert.deepEqual(p.requests("POST", "/me/email").at(-1).body, { email: "new@example.com", password: "secret1" });
  await p.until(() => state() === "Подтверждённый адрес: hero@example.com. Ждёт подтверждения: new@example.com.");

  p.api.fault("GET /me/email", { status: 503, body: { error: "feature_unavailable" } });
  p.document.dispatchEvent(new p.window.CustomEvent("orvane:session", { detail: "HERO" }));
  await p.until(() => box().hidden, "hidden when the server turns mail off");
});
