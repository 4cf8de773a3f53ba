// The account's e-mail and password recovery, built only when the game server
// sends mail: the e-mail field of the registration, "Забыли пароль?" with the
// two-step recovery panel of the gate, and the e-mail section of the account
// settings. Passwords are read only to be sent; their fields are emptied at
// once and nothing is kept.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  const $ = (id) => doc.getElementById(id);
  const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);

  const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
  const CODE = /^[A-HJKMNP-Z2-9]{8}$/;
  const PASSWORD = /^[!-~]{6,16}$/;
  const FALLBACK = "Не получилось. Попробуй позже.";
  // The gate panel and the registration field this module adds.
  const RECOVER_PANEL = "recover";
  const EMAIL_FIELD = "reg-email";

  const RECOVER_TEXTS = Object.freeze({
    invalid_code: "Код не подошёл: неверный, устарел или уже использован. После 5 ошибок код сгорает — запроси новый.",
    invalid_input: "Пароль: 6–16 символов без пробелов, не равен имени аккаунта.",
    rate_limited: "Слишком много попыток. Подожди немного и попробуй снова.",
    feature_unavailable: "Восстановление пароля сейчас недоступно. Попробуй позже.",
    form_too_fast: "Слишком быстро. Подожди пару секунд и отправь ещё раз.",
    form_expired: "Форма устарела. Отправь ещё раз.",
    form_invalid: "Форма устарела. Отправь ещё раз.",
    pow_invalid: "Проверка формы не прошла. Отправь ещё раз.",
    database_unavailable: "Сервер аккаунтов не отвечает. Попробуй чуть позже.",
    api_unavailable: "Нет связи с сервером. Попробуй позже.",
  });

  const EMAIL_TEXTS = Object.freeze({
    invalid_email: "Проверь адрес почты: например, name@example.com.",
    invalid_credentials: "Неверный текущий пароль.",
    temporarily_locked: "Слишком много неверных попыток. Попробуй через 15 минут.",
    rate_limited: "Слишком много смен адреса за сутки. Попробуй завтра.",
    feature_unavailable: "Почта сейчас недоступна на сервере.",
    unauthorized: "Сначала войди в аккаунт.",
    api_unavailable: "Нет связи с сервером. Попробуй позже.",
  });

  const SENT = "Запрос обработан. Код придёт только на ранее подтверждённую почту аккаунта. Он действует 45 минут; проверь «Спам». " +
    "Если почта не была привязана и подтверждена, восстановить пароль этим способом нельзя.";

  const recoverText = (code) => own(RECOVER_TEXTS, code) || FALLBACK;
  const emailText = (code) => own(EMAIL_TEXTS, code) || FALLBACK;

  // A code as the letter shows it ("abcd-efgh") in the form the server takes.
  const cleanCode = (text) => String(text == null ? "" : text).replace(/[\s-]/g, "").toUpperCase();

  // An error code as a usage event carries it.
  function eventCode(code) {
    const text = String(code == null ? "" : code).toLowerCase().replace(/[^a-z0-9_]/g, "_").slice(0, 32);
    return text || "unknown";
  }

  function track(name, data) {
    if (root.OrvaneAnalytics) root.OrvaneAnalytics.track(name, data || {});
  }

  const email = () => (root.OrvaneLauncher && root.OrvaneLauncher.email) || null;

  // ---- building blocks -------------------------------------------------------------

  function input(type, attrs) {
    const node = doc.createElement("input");
    node.type = type;
    for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, value);
    return node;
  }

  function field(label, control) {
    const box = Views.el("label", "field", label);
    box.appendChild(control);
    return box;
  }

  function button(text, cls, type) {
    const node = Views.el("button", cls, text);
    node.type = type || "button";
    return node;
  }

  // ---- the registration field and the forgot link ------------------------------------

  function buildRegistrationField() {
    const form = $("register-form");
    if (!form || form.querySelector('input[type="email"]')) return;
    const address = input("email", { id: EMAIL_FIELD, name: "email", maxlength: "254", autocomplete: "off", spellcheck: "false" });
    address.required = true;
    const box = field("Почта (для восстановления пароля) ", address);
    const consent = $("reg-consent");
    const block = consent ? consent.closest("label") || consent : null;
    form.insertBefore(box, block && block.parentElement === form ? block : form.firstChild);
  }

  // ---- the recovery panel --------------------------------------------------------------

  const recovery = { login: null, challenge: null };
  let panel = null;

  function buildRecoverPanel() {
    const register = $("register");
    if (!register || $(RECOVER_PANEL)) return;
    const section = Views.el("section", "gate-panel");
    section.id = RECOVER_PANEL;
    section.hidden = true;
    const heading = Views.el("h2", null, "Восстановление пароля");
    heading.id = "recover-h";

    const login = input("text", { maxlength: "254", autocomplete: "username", spellcheck: "false" });
    const trap = input("text", { name: "website", autocomplete: "off", maxlength: "200" });
    trap.hidden = true;
    const ask = button("Получить код", "btn btn-primary", "submit");
    const askForm = Views.el("form", "recover-ask");
    askForm.noValidate = true;
    askForm.append(
      Views.el("p", "hint", "Введи логин или почту. Если к аккаунту привязана подтверждённая почта, мы пришлём код."),
      field("Логин или почта", login), trap, ask);

    const code = input("text", { maxlength: "9", placeholder: "XXXX-XXXX", autocomplete: "one-time-code", spellcheck: "false" });
    const pass = input("password", { maxlength: "16", autocomplete: "new-password" });
    const pass2 = input("password", { maxlength: "16", autocomplete: "new-password" });
    const set = button("Сменить пароль", "btn btn-primary", "submit");
    const again = button("Отправить код ещё раз", "link");
    const setForm = Views.el("form", "recover-set");
    setForm.noValidate = true;
    setForm.hidden = true;
    setForm.append(field("Код из письма", code), field("Новый пароль", pass), field("Ещё раз", pass2), set, Views.el("p", "switch"));
    setForm.lastChild.appendChild(again);

    const status = Views.el("p", "hint");
    status.setAttribute("aria-live", "polite");
    const back = button("← Ко входу", "link");
    const backLine = Views.el("p", "switch");
    backLine.appendChild(back);

    section.append(heading, askForm, setForm, status, backLine);
    register.after(section);
    panel = { section, login, trap, ask, askForm, code, pass, pass2, set, setForm, status };

    askForm.addEventListener("submit", askCode);
    setForm.addEventListener("submit", setPassword);
    again.addEventListener("click", () => {
      resetPanel();
      panel.login.value = recovery.login || "";
      panel.login.focus();
    });
    back.addEventListener("click", () => {
      resetPanel();
      recovery.login = null;
      const api = email();
      if (api) api.toLogin("", "");
    });
  }

  function say(text) {
    panel.status.textContent = text;
  }

  function showStep(step) {
    panel.askForm.hidden = step !== "ask";
    panel.setForm.hidden = step !== "set";
  }

  function resetPanel() {
    showStep("ask");
    say("");
    for (const node of [panel.code, panel.pass, panel.pass2]) node.value = "";
    panel.ask.disabled = false;
    panel.set.disabled = false;
  }

  // One challenge is fetched ahead after every ask and serves the next one.
  function prefetch(api) {
    Promise.resolve(api.challenge()).then((c) => {
      recovery.challenge = c && c.ok ? c : null;
    }, () => undefined);
  }

  async function askCode(event) {
    if (event) event.preventDefault();
    const login = panel.login.value.trim();
    if (!login) return say("Введи логин или почту.");
    const api = email();
    if (!api) return say(recoverText("api_unavailable"));
    panel.ask.disabled = true;
    say("Отправляем… это займёт несколько секунд.");
    let held = recovery.challenge;
    recovery.challenge = null;
    if (!held) held = await api.challenge();
    const result = held && held.ok ? await api.forgot(login, held, panel.trap.value) : held || { ok: false, error: "api_unavailable" };
    panel.ask.disabled = false;
    track("password_reset_request", result.ok ? {} : { code: eventCode(result.error) });
    prefetch(api);
    if (!result.ok) return say(recoverText(result.error));
    recovery.login = login;
    showStep("set");
    say(SENT);
    panel.code.focus();
  }

  async function setPassword(event) {
    if (event) event.preventDefault();
    const code = cleanCode(panel.code.value);
    let password = panel.pass.value;
    const repeated = panel.pass2.value;
    panel.pass.value = panel.pass2.value = "";
    if (!CODE.test(code)) return say("Код — 8 букв и цифр из письма, например ABCD-EFGH.");
    if (password !== repeated) return say("Пароли не совпали.");
    if (!PASSWORD.test(password)) return say(recoverText("invalid_input"));
    const api = email();
    if (!api) return say(recoverText("api_unavailable"));
    panel.set.disabled = true;
    say("Сохраняем…");
    track("password_reset_code_submit");
    const login = recovery.login;
    const result = await api.reset(login, code, password);
    password = null;
    panel.set.disabled = false;
    if (!result.ok) {
      track("password_reset_fail", { code: eventCode(result.error) });
      return say(recoverText(result.error));
    }
    track("password_reset_success");
    resetPanel();
    recovery.login = null;
    const name = result.username || (login && !login.includes("@") ? login : "");
    api.toLogin(name, "Пароль изменён. Войди с новым паролем.");
  }

  function buildForgotLink() {
    const links = $("login") && $("login").querySelector(".switch");
    if (!links || !panel) return;
    const forgot = button("Забыли пароль?", "link");
    links.append(" ", forgot);
    forgot.addEventListener("click", () => {
      const typed = $("login-user") ? $("login-user").value : "";
      if (!panel.login.value && typed) panel.login.value = typed;
      const api = email();
      if (api) api.openRecover();
    });
  }

  // ---- the e-mail section of the account settings --------------------------------------

  let section = null;
  let fillRequest = 0;

  function buildSection() {
    const accountGroup = $("set-account-h") ? $("set-account-h").parentElement : null;
    if (!accountGroup) return;
    const box = Views.el("section", "group email-group");
    box.setAttribute("aria-labelledby", "set-email-h");
    box.hidden = true;
    const heading = Views.el("h3", null, "Почта для восстановления пароля");
    heading.id = "set-email-h";
    const state = Views.el("p", "hint");
    const address = input("email", { maxlength: "254", autocomplete: "email", spellcheck: "false" });
    const password = input("password", { maxlength: "16", autocomplete: "current-password" });
    const send = button("Отправить ссылку для подтверждения", "btn", "submit");
    const message = Views.el("p", "hint");
    message.setAttribute("aria-live", "polite");
    const form = Views.el("form", "email-form");
    form.noValidate = true;
    form.append(field("Новый адрес ", address), field("Текущий пароль ", password), send, message);
    box.append(heading, state, form);
    accountGroup.after(box);
    section = { box, state, address, password, send, message };
    form.addEventListener("submit", changeAddress);
  }

  async function fillSection() {
    if (!section) return;
    const request = ++fillRequest;
    const launcher = root.OrvaneLauncher;
    const account = launcher && launcher.state ? launcher.state().account : null;
    if (!account) {
      section.box.hidden = true;
      return;
    }
    const answer = await email().mine();
    if (request !== fillRequest) return;
    if (!answer.ok) {
      section.box.hidden = answer.error === "feature_unavailable" || answer.error === "unauthorized";
      section.state.textContent = emailText(answer.error);
      return;
    }
    section.box.hidden = false;
    let text = answer.email ? "Подтверждённый адрес: " + answer.email + "." : "Адрес не указан: восстановить пароль по почте не получится.";
    if (answer.pending) text += " Ждёт подтверждения: " + answer.pending + ".";
    section.state.textContent = text;
  }

  async function changeAddress(event) {
    if (event) event.preventDefault();
    const address = section.address.value.trim();
    let password = section.password.value;
    section.password.value = "";
    const say = (text) => { section.message.textContent = text; };
    if (!EMAIL.test(address)) return say(emailText("invalid_email"));
    const api = email();
    if (!api) return say(emailText("api_unavailable"));
    section.send.disabled = true;
    say("Отправляем…");
    const result = await api.change(address, password);
    password = null;
    section.send.disabled = false;
    if (!result.ok) return say(emailText(result.error));
    section.address.value = "";
    say("Письмо отправлено. Адрес заработает после перехода по ссылке из письма (24 часа).");
    fillSection();
  }

  // ---- start ------------------------------------------------------------------------------

  async function start() {
    const api = email();
    if (!api) return;
    let status;
    try {
      status = await api.status();
    } catch (e) {
      return;
    }
    if (!status || status.enabled !== true) return;
    buildRegistrationField();
    buildRecoverPanel();
    buildForgotLink();
    buildSection();
    fillSection();
    doc.addEventListener("orvane:session", fillSection);
  }

  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", start, { once: true });
  else Promise.resolve().then(start);

  root.OrvaneAccountEmail = Object.freeze({ cleanCode, eventCode, recoverText, emailText, CODE });
})(window);
