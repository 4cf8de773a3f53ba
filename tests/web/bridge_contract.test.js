"use strict";
// The page against the product's real command list: at start, sign-in,
// sign-out and Play it must call only commands the product registers (the
// fake bridge answers any other name "Command … not found", as the window
// does). Commands still being built elsewhere are listed in PENDING: their
// own tests below are marked as expected to fail and name the command.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startLauncher } = require("./support/launcher-page");
const { playPage } = require("./support/play-page");
const { productCommands } = require("./support/paths");

// Commands the page calls that the product does not register yet (none now:
// the self-update commands were the last).
const PENDING = [];
const PASSWORD = "secret1";
const withHero = (site) => site.state.api.addAccount("Hero", PASSWORD);

// Each flow returns the names its page called that the product lacks.
const FLOWS = {
  async "start without a saved session"(t) {
    const l = await startLauncher(t, { native: { credential_load: { value: null } } });
    await l.until(() => l.gatePanel() === "register", "register panel");
    return l.fake;
  },
  async "start with a saved session and a remembered game login"(t) {
    let token;
    const l = await startLauncher(t, {
      setup: (site) => { withHero(site); token = site.state.api.tokenFor("Hero"); },
      native: { credential_load: () => token, game_login_restore: { value: true } },
    });
    await l.until(() => l.fake.callsOf("game_login_restore").length === 1, "game_login_restore");
    await l.until(() => l.$("char-menu").children.length === 2, "roster");
    return l.fake;
  },
  async "sign-in remembering the session and the game login, then sign-out"(t) {
    const l = await startLauncher(t, { setup: withHero });
    await l.until(() => l.gatePanel() === "register");
    await l.login("Hero", PASSWORD, { "login-remember": true, "login-game": true, "login-game-remember": true });
    await l.until(() => l.fake.callsOf("game_login_prepare").length === 1, "game_login_prepare");
    assert.equal(l.fake.callsOf("credential_store").length, 1);
    await l.until(() => l.$("char-menu").children.length === 2, "roster");
    l.$("logout-btn").click();
    await l.until(() => l.fake.callsOf("credential_clear").length === 1, "credential_clear");
    await l.until(() => l.gatePanel() === "login", "login panel");
    return l.fake;
  },
  async "Play"(t) {
    const p = await playPage(t);
    p.press();
    await p.until(() => p.dialogOpen(), "the realm dialog");
    p.$("realm-yes").click();
    await p.until(() => p.state() === "game_running", "the running game");
    return p.fake;
  },
};

for (const [name, flow] of Object.entries(FLOWS)) {
  test(`${name}: every command the page calls is registered`, async (t) => {
    const fake = await flow(t);
    const missing = [...new Set(fake.unknown)].filter((command) => !PENDING.includes(command));
    assert.deepEqual(missing, [], "the page calls commands the product does not register");
  });
}

for (const command of PENDING) {
  test(`${command} is registered by the product`, { todo: `${command}: not registered yet, the page's calls fail with "Command ${command} not found"` }, () => {
    assert.ok(productCommands().includes(command), `the product does not register ${command}`);
  });
}
