// Idle cost of the page: every animation that runs while the player only
// looks — the title's light band on the sign-in form, the ready glow of Play on
// the home tab — moves in steps, so the engine repaints per step and not on
// every frame (under software rendering each repaint of the window costs
// about the same, however small the change).
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridgeWithSite } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const MAX_STEPS_PER_SECOND = 12.5;  // while something moves
const MAX_MEAN_STEPS_PER_SECOND = 6; // over a whole iteration

const CLIENT = {
  folder: "/games/wow",
  info: { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null },
  realmlist: null, realmlist_file: null, error: null,
};

async function openPage(t, answers) {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const { page } = await openBrowser(t);
  await injectBridgeWithSite(page, site, stagedOrigin());
  await page.addInitScript((a) => {
    for (const [command, behaviour] of Object.entries(a)) window.__ORVANE_FAKE__.answer(command, behaviour);
  }, { ...answers, credential_load: { value: answers.credential_load ? site.state.api.tokenFor("Hero") : null } });
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  return page;
}

// The running animations with each keyframe interval's length and easing.
const runningAnimations = (page) => page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === "running")
  .map((a) => {
    const timing = a.effect.getComputedTiming();
    const frames = a.effect.getKeyframes();
    return {
      name: a.animationName || a.id || "(script)",
      iterations: timing.iterations,
      duration: timing.duration,
      intervals: frames.slice(0, -1).map((f, i) => ({
        seconds: ((frames[i + 1].computedOffset - f.computedOffset) * timing.duration) / 1000,
        easing: f.easing,
      })),
    };
  }));

// Steps per second of one animation: at most MAX_STEPS_PER_SECOND in any
// interval, MAX_MEAN_STEPS_PER_SECOND over the iteration; an interval that
// does not step (linear, ease...) asks for a repaint every frame.
function checkStepped(animation) {
  let steps = 0;
  for (const { seconds, easing } of animation.intervals) {
    if (seconds === 0) continue;
    const stepped = /^steps\((\d+)/.exec(easing);
    assert.ok(stepped, `${animation.name}: an interval of ${seconds} s eases "${easing}": a repaint every frame`);
    const count = Number(stepped[1]);
    assert.ok(count / seconds <= MAX_STEPS_PER_SECOND, `${animation.name}: ${count} steps in ${seconds} s`);
    steps += count;
  }
  const mean = steps / (animation.duration / 1000);
  assert.ok(mean <= MAX_MEAN_STEPS_PER_SECOND, `${animation.name}: ${mean.toFixed(1)} steps a second`);
}

test("idle animations move in steps", async (t) => {
  await t.test("the sign-in form", async (t) => {
    const page = await openPage(t, { credential_load: false });
    await page.waitForFunction(() => document.body.classList.contains("gated"));
    const animations = await runningAnimations(page);
    assert.ok(animations.some((a) => a.name === "shimmer"), JSON.stringify(animations));
    for (const animation of animations.filter((a) => a.iterations === Infinity)) checkStepped(animation);

    // While the band rests, the title shows no trace of it: the same pixels as
    // the title with its band parked beyond its right end.
    const title = page.locator(".gate-brand h1");
    const at = (ms) => page.evaluate((t) => {
      const band = document.querySelector(".gate-brand h1").getAnimations()[0];
      band.pause();
      band.currentTime = t;
    }, ms);
    const shots = [];
    for (const ms of [1850, 3000, 3990]) {
      await at(ms);
      shots.push(await title.screenshot({ animations: "allow" }));
    }
    await page.evaluate(() => {
      const h1 = document.querySelector(".gate-brand h1");
      h1.style.animation = "none";
      h1.style.backgroundPosition = "0% 0";
    });
    const parked = await title.screenshot({ animations: "allow" });
    for (const shot of shots) assert.ok(shot.equals(parked), "the resting band shows on the title");
    await page.evaluate(() => { document.querySelector(".gate-brand h1").removeAttribute("style"); });
    await at(900);
    assert.ok(!(await title.screenshot({ animations: "allow" })).equals(parked), "the band never crosses the title");
  });

  await t.test("the home tab with Play ready", async (t) => {
    const page = await openPage(t, {
      credential_load: true,
      client_state: { value: CLIENT },
      client_process_running: { value: false },
      patch_sync: { value: { status: "up_to_date", version: "7" } },
      update_online_progress: { value: 0 },
      realm_plan: { value: { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell" }, current: null, file: "realmlist.wtf", will_change: false, can_restore: false } },
    });
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready"
      && !document.body.classList.contains("gated") && document.body.dataset.view === "home");
    const animations = await runningAnimations(page);
    assert.ok(animations.some((a) => a.name === "glow-pulse-play"), JSON.stringify(animations));
    for (const animation of animations.filter((a) => a.iterations === Infinity)) checkStepped(animation);
  });
});
