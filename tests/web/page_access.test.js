// The page for assistive technology and keys, in jsdom: the gate's form
// errors are tied to their fields (the fields at fault are marked invalid and
// described by the message, the first takes focus, the message takes the
// error tone, and a repeat of the same text is a new node of the live region,
// so that it is announced again); scripted scrolling honours reduced motion.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./support/launcher-page");

const LOGIN_FIELDS = ["login-user", "login-pass"];
const REGISTER_FIELDS = ["reg-user", "reg-pass", "reg-pass2", "reg-consent"];

// Which fields carry the mark, and the state of the message line.
function marks(l, messageId, fields) {
  return {
    invalid: fields.filter((id) => l.$(id).getAttribute("aria-invalid") === "true"),
    described: fields.filter((id) => (l.$(id).getAttribute("aria-describedby") || "").split(" ").includes(messageId)),
    focus: l.document.activeElement.id,
    tone: l.$(messageId).classList.contains("bad-text"),
  };
}

test("login errors point at their fields", async (t) => {
  const cases = [
    ["bad name", "ab", "secret1", null, ["login-user"]],
    ["long password", "Hero", "x".repeat(17), null, ["login-pass"]],
    ["bad name and empty password", "ab", "", null, ["login-user", "login-pass"]],
    ["wrong password", "Hero", "wrong12", null, ["login-user", "login-pass"]],
    ["locked name", "Hero", "secret1", { status: 423, body: { error: "temporarily_locked" } }, ["login-user"]],
    ["server down: an error of no field", "Hero", "secret1", { status: 500, body: { error: "database_unavailable" } }, []],
  ];
  for (const [name, user, password, fault, faults] of cases) {
    await t.test(name, async (t) => {
      const l = await startLauncher(t, { setup: (site) => site.state.api.addAccount("Hero", "secret1") });
      await l.until(() => l.gatePanel() === "register");
      l.$("to-login").click();
      if (fault) l.api.fault("POST /auth/session", fault);
      await l.login(user, password);
      await l.until(() => l.$("login-msg").classList.contains("bad-text"), "the error");
      const focus = faults.length ? faults[0] : l.document.activeElement.id;
      assert.deepEqual(marks(l, "login-msg", LOGIN_FIELDS), { invalid: faults, described: faults, focus, tone: true });
      assert.equal(l.$("login-pass").value, "", "the password field is emptied");
    });
  }
});

test("a repeated login error is a new node; a new try clears the marks; typing takes a field's mark back", async (t) => {
  const l = await startLauncher(t, {});
  await l.until(() => l.gatePanel() === "register");
  l.$("to-login").click();
  await l.login("ab", "secret1");
  const first = l.$("login-msg").firstChild;
  const text = l.text("login-msg");
  await l.login("ab", "secret1");
  assert.equal(l.text("login-msg"), text);
  assert.notEqual(l.$("login-msg").firstChild, first, "the same text comes as a new node");

  l.$("login-user").value = "abc";
  l.$("login-user").dispatchEvent(new l.window.Event("input", { bubbles: true }));
  assert.deepEqual(marks(l, "login-msg", LOGIN_FIELDS).invalid, []);
  assert.equal(l.$("login-user").hasAttribute("aria-describedby"), false);

  await l.login("ab", "secret1");
  assert.deepEqual(marks(l, "login-msg", LOGIN_FIELDS).invalid, ["login-user"]);
  l.api.fault("POST /auth/session", { delayMs: 50, status: 500, body: { error: "database_unavailable" } });
  await l.login("Hero", "secret1");
  assert.equal(l.text("login-msg"), "Входим…");
  assert.deepEqual(marks(l, "login-msg", LOGIN_FIELDS), { invalid: [], described: [], focus: "login-user", tone: false });
});

test("registration errors point at their fields", async (t) => {
  const l = await startLauncher(t, {});
  await l.until(() => l.gatePanel() === "register");
  await l.until(() => l.answeredFor("/register/challenge") === 1);
  const cases = [
    ["passwords differ", ["Newbie", "pass123", "pass124", true], ["reg-pass", "reg-pass2"], "Пароли не совпали."],
    ["bad name", ["N", "pass123", "pass123", true], ["reg-user"], null],
    ["bad password", ["Newbie", "pass 12", "pass 12", true], ["reg-pass"], null],
    ["both bad", ["N", "pass 12", "pass 12", true], ["reg-user", "reg-pass"], null],
    ["no consent", ["Newbie", "pass123", "pass123", false], ["reg-consent"], "Нужно отметить согласие на обработку персональных данных."],
  ];
  for (const [name, [user, pass, pass2, consent], faults, message] of cases) {
    l.$("reg-user").value = user;
    l.$("reg-pass").value = pass;
    l.$("reg-pass2").value = pass2;
    l.$("reg-consent").checked = consent;
    l.$("register-form").dispatchEvent(new l.window.Event("submit", { cancelable: true }));
    if (message) assert.equal(l.text("reg-msg"), message, name);
    assert.deepEqual(marks(l, "reg-msg", REGISTER_FIELDS), { invalid: faults, described: faults, focus: faults[0], tone: true }, name);
  }
  assert.equal(l.api.log.filter((r) => r.path === "/register").length, 0);
});

test("the tab arrows scroll smoothly unless motion is reduced", async (t) => {
  const l = await startLauncher(t, {});
  const strip = l.$("tabs");
  const asked = [];
  strip.scrollBy = (options) => asked.push(options.behavior);
  l.$("tabs-next").click();
  l.document.documentElement.classList.add("reduce-motion");
  l.$("tabs-prev").click();
  assert.deepEqual(asked, ["smooth", "auto"]);
});
