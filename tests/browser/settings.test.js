// The settings tab and the password recovery panel in Chromium against the
// fake product site: each settings section and the recovery panel drawn at
// the minimum window and at 150 %, with its heading in view and no fault
// shown; and outside the launcher window, each native feature's "only in the
// launcher" line, its controls disabled and nothing sent anywhere.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, installPausedClock, injectBridgeWithSite, saveArtifact, imageStats } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const FOLDER = "/games/wow";
const INFO = { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null };
const PREFS = {
  reduce_motion: null, minimize_to_tray: false, news_marker: null, notifications: false,
  notify_last: null, server_patches_off: false, content_revision: null, auto_update_off: false,
};
// An installed patch with every file in place, and a working client.
const NATIVE = {
  credential_load: { value: null },
  client_state: { value: { folder: FOLDER, info: INFO, realmlist: "127.0.0.1", realmlist_file: FOLDER + "/Data/ruRU/realmlist.wtf", error: null } },
  client_process_running: { value: false },
  patch_sync: { value: { status: "up_to_date", version: "7" } },
  update_online_progress: { value: 0 },
  prefs_load: { value: PREFS },
  patch_status: { value: { installed_at: 1765000000, complete: true, files: [
    { path: "Data/patch-O.MPQ", backup: null, sha256: "0".repeat(64) },
    { path: "Data/ruRU/patch-ruRU-O.MPQ", backup: null, sha256: "1".repeat(64) },
  ] } },
  verify_patch: { value: { damaged: [], unreadable: [] } },
};

const SIZES = [
  ["900x600", { viewport: { width: 900, height: 600 } }],
  ["1180x720-zoom150", { viewport: { width: 1180, height: 720 }, zoom: 1.5 }],
];

// What the player sees of one region: its heading's box against the window,
// and every fault line shown in it.
function regionReport(page, headingId) {
  return page.evaluate((id) => {
    const heading = document.getElementById(id);
    const r = heading.getBoundingClientRect();
    const region = heading.closest("[role=region], .gate-panel, section") || document.body;
    const shown = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
    const top = document.elementFromPoint(r.left + Math.min(r.width, 40) / 2, r.top + r.height / 2);
    return {
      heading: heading.textContent.trim(),
      inView: r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
      onTop: !!top && (top === heading || heading.contains(top)),
      faults: [...region.querySelectorAll(".bad-text, [aria-invalid=true]")].filter(shown).map((n) => n.textContent.trim() || n.id),
    };
  }, headingId);
}

async function assertDrawn(context, page, name, width) {
  // The chips' colours fade: the picture waits for the fades to end.
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished)));
  const png = await page.screenshot();
  saveArtifact(`settings-${name}.png`, png);
  const stats = await imageStats(context, png);
  // The zoomed viewport is a whole number of CSS pixels: one device pixel may be added.
  assert.ok(Math.abs(stats.width - width) <= 1, `${name}: ${stats.width} px wide`);
  assert.ok(stats.colours > 200 && stats.deviation > 8, `${name}: not blank (${stats.colours} colours, deviation ${stats.deviation.toFixed(1)})`);
}

for (const [size, options] of SIZES) {
  test(`at ${size} each settings section and the recovery panel show their heading and no fault`, async (t) => {
    const origin = stagedOrigin();
    const site = await startSite(t);
    site.state.api.addAccount("Hero", "secret1");
    site.state.api.emailEnabled = true;
    const { context, page, seen } = await openBrowser(t, options);
    await injectBridgeWithSite(page, site, origin);
    await page.addInitScript((answers) => {
      for (const [command, answer] of Object.entries(answers)) window.__ORVANE_FAKE__.answer(command, answer);
    }, NATIVE);
    await page.goto(site.url + "/index.html");
    await page.waitForFunction(() => !document.getElementById("register").hidden);
    await page.evaluate(() => document.fonts.ready);

    // The recovery panel, from the login panel's "Забыли пароль?".
    await page.click("#to-login");
    await page.fill("#login-user", "Hero");
    await page.getByRole("button", { name: "Забыли пароль?" }).click();
    await page.waitForFunction(() => !document.getElementById("recover").hidden);
    const recovery = await regionReport(page, "recover-h");
    assert.deepEqual(recovery, { heading: "Восстановление пароля", inView: true, onTop: true, faults: [] }, "recovery panel");
    await assertDrawn(context, page, `${size}-recovery`, options.viewport.width);
    await page.getByRole("button", { name: "← Ко входу" }).click();

    await page.fill("#login-user", "Hero");
    await page.fill("#login-pass", "secret1");
    await page.press("#login-pass", "Enter");
    await page.waitForFunction(() => !document.body.classList.contains("gated"));
    await page.click("#tabbtn-settings");
    await page.waitForFunction(() => document.getElementById("patch-msg").textContent !== "");

    const chips = await page.evaluate(() => [...document.querySelectorAll(".settings-nav .chip")]
      .map((chip) => ({ label: chip.textContent, section: chip.getAttribute("aria-controls") })));
    assert.equal(chips.length, 6);
    for (const { label, section } of chips) {
      await page.click(`.settings-nav [aria-controls="${section}"]`);
      await page.waitForFunction((id) => !document.getElementById(id).hidden, section);
      const heading = section.replace(/^group-/, "");
      const report = await regionReport(page, heading);
      assert.deepEqual({ ...report, heading: undefined }, { heading: undefined, inView: true, onTop: true, faults: [] }, `${label}: ${report.heading}`);
      const shownSections = await page.evaluate(() => [...document.querySelectorAll(".settings-section")].filter((s) => !s.hidden).map((s) => s.id));
      assert.deepEqual(shownSections, [section], label);
      await assertDrawn(context, page, `${size}-${heading}`, options.viewport.width);
    }
    // The game section's patch block says what the native side answered.
    await page.click('.settings-nav [aria-controls="group-client-h"]');
    // Both files were new: nothing was replaced, so nothing is said to be kept.
    assert.equal(await page.locator("#patch-msg").textContent(), "Патч установлен (2 файла).");
    assert.deepEqual(seen.errors, []);
    assert.deepEqual(seen.console.filter((m) => m.startsWith("error")), []);
    assert.deepEqual(await page.evaluate(() => window.__ORVANE_FAKE__.unknown), []);
  });
}

// Outside the launcher window the page asks the loopback test API, which the
// fake site answers here.
const LOOPBACK_API = "http://127.0.0.1:8787/api/v1/";

test("outside the launcher window each native feature says so, is disabled and sends nothing", async (t) => {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const { page, seen } = await openBrowser(t, { viewport: { width: 1180, height: 720 } });
  const apiCalls = [];
  await page.route(LOOPBACK_API + "**", async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    apiCalls.push(`${request.method()} ${url.pathname}`);
    route.fulfill({ response: await route.fetch({ url: site.url + url.pathname + url.search }) }).catch(() => {});
  });
  // The page's clock stands still from its start: none of its own timers (the
  // roster's refresh every 30 s among them) fires during the steps, however
  // long a busy machine takes to reach them, so every request made during the
  // steps is theirs.
  await installPausedClock(page, Date.now());
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  assert.equal(await page.evaluate(() => "__ORVANE_BRIDGE__" in window), false);
  await page.click("#to-login");
  await page.fill("#login-user", "Hero");
  await page.fill("#login-pass", "secret1");
  // The page's own reads after the sign-in end with the season pass, asked
  // once the journal has come (which can be after the gate opens). They are
  // all answered before the steps begin, so every request made during the
  // steps is theirs, the season pass's included.
  const passAnswered = page.waitForResponse((response) => response.url() === LOOPBACK_API + "me/season/pass");
  await page.press("#login-pass", "Enter");
  await page.waitForFunction(() => !document.body.classList.contains("gated"));
  // The characters' progress reads start in the same turn as the journal's,
  // before its answer, so before the season pass is even asked.
  await passAnswered;
  await page.click("#tabbtn-settings");

  const lines = () => page.evaluate(() => Object.fromEntries(["prefs-msg", "remember-state", "patch-msg", "report-msg"]
    .map((id) => [id, document.getElementById(id).textContent])));
  const disabled = () => page.evaluate(() => Object.fromEntries(["pref-tray", "forget-btn", "patch-install"]
    .map((id) => [id, document.getElementById(id).disabled])));
  // What the player does: every native feature tried once.
  const before = { requests: seen.requests.length, api: apiCalls.length };
  await page.click('.settings-nav [aria-controls="group-client-h"]');
  assert.equal(await page.locator("#patch-msg").isVisible(), true);
  await page.click('.settings-nav [aria-controls="group-set-account-h"]');
  assert.equal(await page.locator("#remember-state").isVisible(), true);
  await page.click('.settings-nav [aria-controls="group-set-general-h"]');
  await page.click("#pref-motion");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("reduce-motion")), true);
  await page.click('.settings-nav [aria-controls="group-set-api-h"]');
  await page.click("#report-build");

  assert.deepEqual(await lines(), {
    "prefs-msg": "Вне окна лаунчера настройки живут до закрытия страницы.",
    "remember-state": "«Запомнить меня» доступно только в окне лаунчера.",
    "patch-msg": "Патч ставится только в окне лаунчера.",
    "report-msg": "Диагностика собирается только в окне лаунчера.",
  });
  assert.deepEqual(await disabled(), { "pref-tray": true, "forget-btn": true, "patch-install": true });
  assert.equal(await page.locator("#report-preview").isHidden(), true);
  // Nothing left the page for these steps: no request to any host, not even
  // the API. The page's clock runs on 4 s, so that a request a step put off
  // behind a short timer is made too (none of the page's own timers due by
  // then asks the network). A request made that late, or after a slow
  // promise, can reach these lines after them: the check misses it then, but
  // it never fails for the page's own.
  await page.clock.runFor(4000);
  const stepRequests = seen.requests.slice(before.requests);
  assert.deepEqual(stepRequests, [], `the settings steps sent requests: ${stepRequests.join(", ")}`);
  const stepCalls = apiCalls.slice(before.api);
  assert.deepEqual(stepCalls, [], `the settings steps called the API: ${stepCalls.join(", ")}`);
  assert.deepEqual(seen.errors, []);
});

// The report preview opens below the button that asks for it; at the smallest
// window it would start out of view, so it is brought into view.
test("the report preview at 900x600 is scrolled into view", async (t) => {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const token = site.state.api.tokenFor("Hero");
  const { page, seen } = await openBrowser(t, { viewport: { width: 900, height: 600 } });
  await injectBridgeWithSite(page, site, stagedOrigin());
  await page.addInitScript((saved) => {
    const fake = window.__ORVANE_FAKE__;
    fake.answer("credential_load", { value: saved });
    fake.answer("report_preview", { value: [
      { name: "README.txt", content: "Пакет диагностики.\n".repeat(12) },
      { name: "report.json", content: "{}" },
      { name: "launcher-log.txt", content: "строка журнала\n".repeat(40) },
    ] });
  }, token);
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  await page.waitForFunction(() => window.OrvaneLauncher && !document.body.classList.contains("gated"));
  await page.click("#tabbtn-settings");
  await page.click('.settings-nav [aria-controls="group-set-api-h"]');
  await page.click("#report-build");
  await page.waitForFunction(() => !document.getElementById("report-preview").hidden);
  const view = await page.evaluate(() => {
    const box = document.getElementById("report-preview").getBoundingClientRect();
    const stage = document.getElementById("stage").getBoundingClientRect();
    return { top: box.top, stageTop: stage.top, visibleBottom: Math.min(stage.bottom, innerHeight) };
  });
  assert.ok(view.top >= view.stageTop - 1 && view.top < view.visibleBottom - 40, `the preview's start is in view: ${JSON.stringify(view)}`);
  assert.deepEqual(seen.errors, []);
});

const REPORT = [
  { name: "README.txt", content: "Пакет диагностики.\n".repeat(12) },
  { name: "report.json", content: "{}" },
  { name: "launcher-log.txt", content: "строка журнала\n".repeat(40) },
];

// The page signed in through a saved session, the commands in `native`
// answered as given.
async function signedInSettings(t, options, native) {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const token = site.state.api.tokenFor("Hero");
  const opened = await openBrowser(t, options);
  await injectBridgeWithSite(opened.page, site, stagedOrigin());
  await opened.page.addInitScript(({ saved, answers }) => {
    const fake = window.__ORVANE_FAKE__;
    for (const [command, behaviour] of Object.entries(answers)) fake.answer(command, behaviour);
    fake.answer("credential_load", { value: saved });
  }, { saved: token, answers: native });
  await opened.page.goto(site.url + "/index.html", { waitUntil: "load" });
  await opened.page.waitForFunction(() => window.OrvaneLauncher && !document.body.classList.contains("gated"));
  return opened;
}

// A report that cannot be saved says where and why beside the save button,
// in sight where the player just pressed it, at the default and the minimum
// window and at 150 % (the line under the tall preview is out of sight).
for (const [size, options] of [["1180x720", { viewport: { width: 1180, height: 720 } }], ...SIZES]) {
  test(`at ${size} a report that cannot be saved says why beside its button, in sight`, async (t) => {
    const { page, seen } = await signedInSettings(t, options, {
      report_preview: { value: REPORT },
      report_save: { reject: "Не удалось сохранить отчёт в папку %USERPROFILE%/Downloads: нет прав на запись." },
    });
    await page.click("#tabbtn-settings");
    await page.click('.settings-nav [aria-controls="group-set-api-h"]');
    await page.click("#report-build");
    await page.waitForFunction(() => !document.getElementById("report-preview").hidden);
    await page.click("#report-save");
    await page.waitForFunction(() => document.getElementById("report-save-msg").textContent !== "");
    const said = await page.evaluate(() => {
      const line = document.getElementById("report-save-msg");
      const box = line.getBoundingClientRect();
      const button = document.getElementById("report-save").getBoundingClientRect();
      const stage = document.getElementById("stage").getBoundingClientRect();
      return {
        text: line.textContent,
        inSight: box.height > 0 && box.top >= stage.top - 1 && box.bottom <= Math.min(stage.bottom, innerHeight) + 1 && box.left >= 0 && box.right <= innerWidth + 1,
        nearButton: Math.abs(box.top - button.top) < 3 * button.height + box.height,
        colour: getComputedStyle(line).color,
      };
    });
    saveArtifact(`report-save-failed-${size}.png`, await page.screenshot());
    assert.equal(said.text, "Сохранить не удалось: Не удалось сохранить отчёт в папку ~/Downloads: нет прав на запись.");
    assert.deepEqual({ inSight: said.inSight, nearButton: said.nearButton }, { inSight: true, nearButton: true }, JSON.stringify(said));
    assert.deepEqual(seen.errors, []);
  });
}

// Настройки' patch section in sight while Play's synchronisation installs
// the next version: the verdict of the damaged file gives way to the new
// patch, drawn from its journal.
test("the patch section in sight follows Play's synchronisation", async (t) => {
  const { page, seen } = await signedInSettings(t, { viewport: { width: 1180, height: 720 } }, {
    ...NATIVE,
    verify_patch: { value: { damaged: ["Data/ruRU/patch-ruRU-O.MPQ"], unreadable: [] } },
    realm_plan: { value: { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: null, file: "realmlist.wtf", will_change: false, can_restore: false } },
    launch_client: { value: 4242 },
  });
  await page.click("#tabbtn-settings");
  await page.click('.settings-nav [aria-controls="group-client-h"]');
  await page.waitForFunction(() => document.getElementById("patch-msg").textContent.startsWith("Файлы патча изменены"));
  await page.evaluate(() => document.getElementById("patch-msg").scrollIntoView({ block: "center" }));
  saveArtifact("patch-section-before-sync-1180x720.png", await page.screenshot());
  await page.evaluate(() => {
    const fake = window.__ORVANE_FAKE__;
    fake.answer("patch_sync", { value: { status: "installed", version: "0.9.3", files: 2 } });
    fake.answer("patch_status", { value: { installed_at: 1766000000, complete: true, files: [
      { path: "Data/patch-O.MPQ", backup: null, sha256: "2".repeat(64) },
      { path: "Data/ruRU/patch-ruRU-O.MPQ", backup: null, sha256: "3".repeat(64) },
    ] } });
    fake.answer("verify_patch", { value: { damaged: [], unreadable: [] } });
  });
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready");
  await page.click("#play-btn");
  await page.waitForFunction(() => document.getElementById("patch-msg").textContent === "Патч установлен (2 файла).");
  await page.evaluate(() => document.getElementById("patch-msg").scrollIntoView({ block: "center" }));
  saveArtifact("patch-section-after-sync-1180x720.png", await page.screenshot());
  const section = await page.evaluate(() => ({
    damaged: document.querySelectorAll("#patch-files li.damaged").length,
    repair: !document.getElementById("patch-repair").hidden,
  }));
  assert.deepEqual(section, { damaged: 0, repair: false });
  assert.deepEqual(seen.errors, []);
});
