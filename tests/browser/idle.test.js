// Idle cost of the page: every animation that runs while the player only
// looks — the title's light band on the sign-in form, the ready glow of Play on
// the home tab — moves in steps, so the engine repaints per step and not on
// every frame (under software rendering each repaint of the window costs
// about the same, however small the change). Both step by a timer
// (lib/stepped.js), so between their steps the engine sleeps; any infinite CSS
// animation must step too.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, pauseRunningClock, injectBridgeWithSite } = require("./support/browser");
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
  // The page's timers on a clock the test can pause; until then it keeps time.
  await page.clock.install();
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

// Follows a loop stepped by a timer with the page's clock paused and moved
// by hand: every frame shows for its time, in order, cycle after cycle.
async function checkLoop(page, selector, property, framesName, seconds) {
  await pauseRunningClock(page, 10_000);
  await page.clock.runFor(100); // the timers the jump left due
  const frames = await page.evaluate(([name, prop]) => {
    const probe = document.createElement("div");
    return window.OrvaneStepped[name].map(([value, ms]) => {
      probe.style.setProperty(prop, value);
      return [probe.style.getPropertyValue(prop), ms];
    });
  }, [framesName, property]);
  const look = () => page.evaluate(([sel, prop]) => document.querySelector(sel).style.getPropertyValue(prop), [selector, property]);
  const runs = [];
  for (let ms = 0; ms < seconds * 1000; ms += 10) {
    const value = await look();
    if (!runs.length || runs[runs.length - 1].value !== value) runs.push({ value, ms: 0 });
    runs[runs.length - 1].ms += 10;
    await page.clock.runFor(10);
  }
  const whole = runs.slice(1, -1); // the first and the last were seen only in part
  assert.ok(whole.length >= frames.length, `${framesName}: ${whole.length} steps in ${seconds} s`);
  // A loop that breathes in and out shows most values twice a cycle: the run
  // is placed where the whole of it, not just its first value, fits.
  const starts = frames.flatMap(([value], k) => (value === whole[0].value ? [k] : []));
  assert.ok(starts.length, `${framesName}: ${whole[0].value} is none of its frames`);
  const fits = (k) => whole.every((run, i) => run.value === frames[(k + i) % frames.length][0]);
  const first = starts.find(fits) ?? starts[0];
  whole.forEach((run, i) => {
    const [value, ms] = frames[(first + i) % frames.length];
    assert.ok(run.value === value && Math.abs(run.ms - ms) <= 10,
      `${framesName} step ${i}: ${JSON.stringify(run)} against ${value} for ${ms} ms`);
  });
  return frames;
}

test("idle animations move in steps", async (t) => {
  await t.test("the sign-in form", async (t) => {
    const page = await openPage(t, { credential_load: false });
    await page.waitForFunction(() => document.body.classList.contains("gated"));
    const animations = await runningAnimations(page);
    for (const animation of animations.filter((a) => a.iterations === Infinity)) checkStepped(animation);

    const band = await checkLoop(page, ".gate-brand h1", "background-position", "TITLE_BAND", 9);

    // While the band rests, the title shows no trace of it: the same pixels as
    // the title without the script's position, which parks the band beyond
    // its right end; while it crosses, it shows.
    const title = page.locator(".gate-brand h1");
    const shot = (value) => page.evaluate((v) => {
      const style = document.querySelector(".gate-brand h1").style;
      if (v === null) style.removeProperty("background-position");
      else style.setProperty("background-position", v);
    }, value).then(() => title.screenshot());
    const parked = await shot(null);
    assert.ok((await shot(band[band.length - 1][0])).equals(parked), "the resting band shows on the title");
    assert.ok(!(await shot(band[10][0])).equals(parked), "the band never crosses the title");
  });

  await t.test("the home tab with Play ready", async (t) => {
    const page = await openPage(t, {
      credential_load: true,
      client_state: { value: CLIENT },
      client_process_running: { value: false },
      patch_sync: { value: { status: "up_to_date", version: "7" } },
      update_online_progress: { value: 0 },
      realm_plan: { value: { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: null, file: "realmlist.wtf", will_change: false, can_restore: false } },
    });
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready"
      && !document.body.classList.contains("gated") && document.body.dataset.view === "home");
    const animations = await runningAnimations(page);
    for (const animation of animations.filter((a) => a.iterations === Infinity)) checkStepped(animation);
    await checkLoop(page, "#play-btn", "box-shadow", "PLAY_GLOW", 15);
    // No transition turns a step into a repaint on every frame.
    const onPlay = await page.evaluate(() => document.getAnimations()
      .filter((a) => a.effect && a.effect.target === document.getElementById("play-btn"))
      .map((a) => `${a.constructor.name} ${a.transitionProperty || a.animationName}`));
    assert.deepEqual(onPlay, []);
  });
});
