// The portal in Chromium: the painted plate, the Play label fit and the stage
// kept clear of the dock, of a tall status block and of the automatic-login
// notice, at two window sizes; the home view's scroll box under the pointer;
// the keyboard in the realm dialog and after the what's-new panel.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSite, openBrowser, injectBridge, saveArtifact, imageStats } = require("./support/browser");
const { stagedOrigin } = require("../web/support/paths");

const CLIENT = {
  folder: "/games/wow",
  info: { exe: "Wow.exe", version: "3.3.5.12340", build: 12340, compatible: true, hint: null },
  realmlist: null, realmlist_file: null, error: null,
};

// The page signed in through a saved session, with a working client; the
// commands in `native` answered as given (JSON behaviours of the fake bridge).
async function signedInPage(t, viewport, native = {}, zoom = 1) {
  const site = await startSite(t);
  site.state.api.addAccount("Hero", "secret1");
  const token = site.state.api.tokenFor("Hero");
  const { context, page, seen } = await openBrowser(t, { viewport, zoom });
  // The shell fetches the product API natively; here the browser's requests
  // to the product origin are answered by the fake site.
  const origin = stagedOrigin();
  // A request still on its way when the test ends finds the site closed: it
  // is dropped, not reported as the test's late failure.
  await page.route(origin + "/api/v1/**", async (route) => {
    const url = site.url + route.request().url().slice(origin.length);
    let response;
    try {
      response = await route.fetch({ url });
    } catch (e) {
      await route.abort().catch(() => undefined);
      return;
    }
    await route.fulfill({ response }).catch(() => undefined);
  });
  await injectBridge(page, { productOrigin: origin, unscripted: "null" });
  const answers = {
    credential_load: { value: token },
    client_state: { value: CLIENT },
    client_process_running: { value: false },
    patch_sync: { value: { status: "up_to_date", version: "7" } },
    update_online_progress: { value: 0 },
    realm_plan: { value: { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: null, file: "realmlist.wtf", will_change: false, can_restore: false } },
    ...native,
  };
  await page.addInitScript((a) => {
    for (const [command, behaviour] of Object.entries(a)) window.__ORVANE_FAKE__.answer(command, behaviour);
  }, answers);
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready");
  return { context, page, seen };
}

// What fitDock must have done, measured on the laid-out page.
const layout = (page) => page.evaluate(() => {
  const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height, left: r.left, right: r.right }; };
  const frame = box(document.getElementById("portal-shell"));
  const block = document.querySelector(".portal-launch-status");
  const play = document.getElementById("play-btn");
  return {
    frame,
    unit: Math.min(frame.height / 1280, (frame.right - frame.left) / 2048),
    stage: box(document.getElementById("stage")),
    block: block.hidden || getComputedStyle(block).display === "none" ? null : box(block),
    play: { text: play.textContent, compact: play.classList.contains("portal-play-compact"), scroll: play.scrollWidth, client: play.clientWidth, font: parseFloat(getComputedStyle(play).fontSize) },
  };
});

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1.01, `${what}: ${a} vs ${b}`);

for (const [width, height] of [[1180, 720], [900, 600]]) {
  test(`Play label and dock fit at ${width}×${height}`, async (t) => {
    const { context, page, seen } = await signedInPage(t, { width, height }, { client_process_running: { reject: "tasklist failed" } });

    // "Играть": large type, the status line hidden, the stage just above the dock.
    let l = await layout(page);
    const dock = 165 * l.unit + 28.16 * l.unit;
    assert.equal(l.play.text, "Играть");
    assert.equal(l.play.compact, false);
    assert.ok(l.play.scroll <= l.play.client, "the label fits");
    assert.equal(l.block, null);
    near(l.frame.bottom - l.stage.bottom, dock, "stage bottom over the dock");
    saveArtifact(`portal-ready-${width}x${height}.png`, await page.screenshot());

    // A failed start: a long status text and the retry's own short label,
    // which is not the word of the patch's retry link beside it, in the
    // large type.
    await page.click("#play-btn");
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "launch_failed");
    l = await layout(page);
    assert.equal(l.play.text, "Ещё раз");
    assert.equal(l.play.compact, false);
    assert.ok(l.play.scroll <= l.play.client, "the label fits");
    assert.ok(l.block && l.block.height > 0, "the status block shows");
    near(l.stage.bottom, Math.min(l.frame.bottom - dock, l.block.top - 12), "stage bottom above the status block");
    assert.ok(l.stage.bottom <= l.block.top, "the status text never covers the stage");
    saveArtifact(`portal-failed-${width}x${height}.png`, await page.screenshot());

    // Back to a short state: the stage returns to the dock.
    await page.evaluate(() => window.__ORVANE_FAKE__.answer("client_process_running", { value: false }));
    await page.click("#play-btn");
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "game_running");
    l = await layout(page);
    assert.equal(l.play.text, "Запущена");
    assert.equal(l.play.compact, true);
    assert.deepEqual(seen.errors, []);
    const stats = await imageStats(context, await page.screenshot());
    assert.ok(stats.colours > 200 && stats.deviation > 8, JSON.stringify(stats));
  });
}

// A failed start with a server patch downloading behind it: the failure's
// line first, the download's line with its progress beneath, both inside the
// window and clear of Play and of the stage.
for (const [width, height] of [[1180, 720], [900, 600]]) {
  test(`a failed start keeps the background download's line at ${width}×${height}`, async (t) => {
    const { page, seen } = await signedInPage(t, { width, height }, {
      client_process_running: { reject: "tasklist failed" },
      detect_client: { value: CLIENT.info },
    });
    await page.click("#play-btn");
    await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "launch_failed");
    // A newly picked folder starts a background patch run, which downloads.
    await page.evaluate((folder) => {
      window.__ORVANE_FAKE__.answer("patch_sync", { never: true }).answer("update_online_progress", { value: 37 }).queueDialog(folder);
    }, CLIENT.folder);
    await page.click("#portal-folder");
    await page.waitForFunction(() => {
      const line = document.getElementById("play-background");
      return !line.hidden && line.textContent.includes("37%");
    });
    const l = await page.evaluate(() => {
      const box = (el) => { const r = el.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width }; };
      const hint = document.getElementById("play-hint");
      const line = document.getElementById("play-background");
      return {
        state: document.getElementById("play-btn").dataset.state,
        hint: { ...box(hint), text: hint.textContent, colour: getComputedStyle(hint).color },
        line: { ...box(line), text: line.textContent, colour: getComputedStyle(line).color, bar: parseFloat(getComputedStyle(line, "::after").width) },
        recovery: box(document.getElementById("play-recovery")),
        play: box(document.getElementById("play-btn")),
        block: box(document.querySelector(".portal-launch-status")),
        stage: box(document.getElementById("stage")),
      };
    });
    assert.equal(l.state, "launch_failed");
    assert.equal(l.hint.text, "Не запустилось: Не удалось проверить, запущена ли игра. Повтори попытку.");
    assert.equal(l.line.text, "Загружаю файлы сервера: 37%. Можно нажать «Играть».");
    assert.notEqual(l.hint.colour, l.line.colour, "the failure and the download read apart");
    assert.ok(l.hint.bottom <= l.line.top, "the failure's line comes first");
    assert.ok(l.line.bottom <= l.recovery.top, "the recovery link follows the lines");
    near(l.line.bar, 0.37 * l.line.width, "the progress bar's width");
    for (const part of ["hint", "line", "recovery"]) {
      assert.ok(l[part].top >= 0 && l[part].bottom <= height && l[part].left >= 0 && l[part].right <= width, `${part} inside the window`);
      assert.ok(l[part].right <= l.play.left || l[part].bottom <= l.play.top, `${part} clear of Play`);
    }
    assert.ok(l.stage.bottom <= l.block.top, "the status block never covers the stage");
    saveArtifact(`portal-failed-over-download-${width}x${height}.png`, await page.screenshot());
    assert.deepEqual(seen.errors, []);
  });
}

const SMALL_PLATE = "/art/portal-world-1152.webp";
const FULL_PLATE = "/art/portal-world.6ab5e2af4945018f.webp";

// The canvas against the full plate drawn plainly at the window's scale, on
// parts that keep their place: mean difference per channel of each part.
const plateReport = (page) => page.evaluate(async (full) => {
  const canvas = document.getElementById("portal-art");
  const plate = new Image();
  plate.src = full.slice(1);
  await plate.decode();
  const w = innerWidth;
  const h = innerHeight;
  const s = Math.min(h / 1280, w / 2048);
  const ref = document.createElement("canvas");
  ref.width = w;
  ref.height = h;
  const rc = ref.getContext("2d");
  rc.drawImage(plate, 0, 0, 2048 * s, 1280 * s);
  const cc = canvas.getContext("2d");
  const diff = (x, y, sw, sh, rx = x, ry = y) => {
    const a = cc.getImageData(Math.round(x), Math.round(y), sw, sh).data;
    const b = rc.getImageData(Math.round(rx), Math.round(ry), sw, sh).data;
    let sum = 0;
    for (let i = 0; i < a.length; i += 4) sum += Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2]);
    return sum / (a.length / 4) / 3;
  };
  return {
    size: [canvas.width, canvas.height],
    // The top rail's left end and the dock's left end keep their places.
    topLeft: diff(10 * s, 10 * s, 40, 8),
    dockLeft: diff(40 * s, h - 100 * s, 40, 8, 40 * s, 1180 * s),
    // The news rail's head sits at the right edge.
    railHead: diff(w - 300 * s, 200 * s, 40, 8, 1748 * s, 200 * s),
  };
}, FULL_PLATE);

function assertPlateKept(report, [width, height]) {
  assert.deepEqual(report.size, [width, height]);
  for (const part of ["topLeft", "dockLeft", "railHead"]) assert.ok(report[part] < 12, `${width}×${height} ${part}: ${report[part]}`);
}

const platesFetched = (seen) => [...new Set(seen.requests.map((u) => new URL(u).pathname).filter((p) => p.includes("portal-world")))].sort();

test("the plate is painted to the window without distortion, from the smaller plate where that is sharp", async (t) => {
  // The smaller plate serves up to 0.5625 device pixels per design pixel: a
  // window no taller than 720 or no wider than 1152 device pixels, whatever
  // the zoom (which only shares the same device pixels out).
  for (const [width, height, zoom, plates] of [
    [1024, 640, 1, [SMALL_PLATE]], [1180, 720, 1, [SMALL_PLATE]], [900, 600, 1, [SMALL_PLATE]], [1600, 640, 1, [SMALL_PLATE]],
    [1180, 720, 1.5, [SMALL_PLATE]], [1600, 1000, 1, [SMALL_PLATE, FULL_PLATE]],
  ]) {
    const site = await startSite(t);
    const { page, seen } = await openBrowser(t, { viewport: { width, height }, zoom });
    await page.goto(site.url + "/index.html", { waitUntil: "load" });
    await page.waitForFunction(() => document.getElementById("portal-shell").classList.contains("portal-art-ready"));
    // The stylesheet's stand-in, shown until the canvas is painted, is always the smaller plate.
    assert.deepEqual(platesFetched(seen), plates, `${width}×${height} at ${zoom}`);
    if (zoom === 1) assertPlateKept(await plateReport(page), [width, height]);
    assert.deepEqual(seen.errors, []);
  }
});

test("a window grown past the smaller plate is painted again from the full plate", async (t) => {
  const site = await startSite(t);
  const { page, seen } = await openBrowser(t, { viewport: { width: 1180, height: 720 } });
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  await page.waitForFunction(() => document.getElementById("portal-shell").classList.contains("portal-art-ready"));
  assert.deepEqual(platesFetched(seen), [SMALL_PLATE]);
  await page.setViewportSize({ width: 1600, height: 1000 });
  await page.waitForFunction(() => document.getElementById("portal-art").width === 1600);
  await page.waitForFunction((full) => performance.getEntriesByType("resource").some((e) => e.name.endsWith(full) && e.responseEnd > 0), FULL_PLATE);
  assert.deepEqual(platesFetched(seen), [SMALL_PLATE, FULL_PLATE]);
  // Painted from the full plate once it has come: compared after two more frames.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assertPlateKept(await plateReport(page), [1600, 1000]);
  assert.deepEqual(seen.errors, []);
});

test("the realm confirmation in Chromium: Escape cancels, “Записать и играть” writes and starts", async (t) => {
  const plan = { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: "logon.old.example", file: "/games/wow/Data/ruRU/realmlist.wtf", will_change: true, can_restore: false };
  const { page, seen } = await signedInPage(t, { width: 1180, height: 720 }, {
    realm_plan: { value: plan },
    write_realmlist: { value: { file: plan.file, backup: plan.file + ".orvanekell-1.bak", changed: true } },
    launch_client: { value: 4242 },
  });
  const calls = () => page.evaluate(() => window.__ORVANE_FAKE__.calls.map((c) => c.command));
  const dialogShown = () => page.evaluate(() => document.getElementById("realm-confirm").matches(":modal"));

  await page.click("#play-btn");
  await page.waitForFunction(() => document.getElementById("realm-confirm").open);
  assert.equal(await dialogShown(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "realm-yes");
  saveArtifact("portal-realm-confirm-1180x720.png", await page.screenshot());
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready");
  assert.equal(await dialogShown(), false);
  assert.equal(await page.textContent("#play-hint"), "Запуск отменён, файлы клиента не тронуты.");
  assert.ok(!(await calls()).includes("write_realmlist"));

  await page.click("#play-btn");
  await page.waitForFunction(() => document.getElementById("realm-confirm").open);
  // Written, the plan finds the address in place and the previous file kept.
  await page.evaluate((written) => window.__ORVANE_FAKE__.answer("realm_plan", { value: written }), { ...plan, current: plan.target.realmlist, will_change: false, can_restore: true });
  await page.click("#realm-yes");
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "game_running");
  const after = await calls();
  assert.deepEqual(after.filter((c) => ["write_realmlist", "sync_content_cache", "launch_client"].includes(c)), ["write_realmlist", "sync_content_cache", "launch_client"]);
  await page.waitForFunction(() => !document.getElementById("realm-written").hidden);
  assert.equal(await page.textContent("#realm-written"), "Адрес сервера записан; прежний файл сохранён: " + plan.file + ".orvanekell-1.bak");
  saveArtifact("portal-running-1180x720.png", await page.screenshot());
  assert.deepEqual(seen.errors, []);
});

// A keyboard player who started on Play and confirmed the realm dialog with
// Enter finds the focus on Play again when the start ends, however it ends.
for (const [ending, launch] of [["the game ends", { value: 4242 }], ["the start fails", { reject: "launch failed" }]]) {
  test(`keyboard: after the realm dialog's Enter, focus is back on Play when ${ending}`, async (t) => {
    const plan = { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: "logon.old.example", file: "/games/wow/Data/ruRU/realmlist.wtf", will_change: true, can_restore: false };
    const { page, seen } = await signedInPage(t, { width: 1180, height: 720 }, {
      realm_plan: { value: plan },
      write_realmlist: { value: { file: plan.file, backup: plan.file + ".orvanekell-1.bak", changed: true } },
      launch_client: launch,
    });
    await page.focus("#play-btn");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.getElementById("realm-confirm").open && document.activeElement.id === "realm-yes");
    await page.keyboard.press("Enter");
    if (launch.value) {
      await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "game_running");
      assert.notEqual(await page.evaluate(() => document.activeElement.id), "play-btn", "Play is disabled while the game runs");
      await page.evaluate((pid) => window.__ORVANE_FAKE__.emit("orvane-client-exit", pid), launch.value);
    }
    await page.waitForFunction(() => ["ready", "launch_failed"].includes(document.getElementById("play-btn").dataset.state));
    assert.equal(await page.evaluate(() => document.activeElement.id), "play-btn");
    assert.equal(await page.evaluate(() => document.activeElement.matches(":focus-visible")), true, "and it shows");
    assert.deepEqual(seen.errors, []);
  });
}

// The title attribute and the accessible name; that the tooltip on screen
// follows the title under a resting pointer is the real window's part
// (tests/e2e/play_e2e.py).
test("Play's title and name follow the button through “Проверка…” to the start after “Записать и играть”", async (t) => {
  const plan = { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: "logon.old.example", file: "/games/wow/Data/ruRU/realmlist.wtf", will_change: true, can_restore: false };
  const { page, seen } = await signedInPage(t, { width: 1180, height: 720 }, {
    realm_plan: { value: plan },
    write_realmlist: { value: { file: plan.file, backup: plan.file + ".orvanekell-1.bak", changed: true } },
    launch_client: { value: 4242 },
  });
  // The patch check before the start goes on until the test lets it answer.
  await page.evaluate(() => {
    window.__ORVANE_FAKE__.answer("patch_sync", () => new Promise((resolve) => { window.__releasePatch = () => resolve({ status: "up_to_date", version: "7" }); }));
  });
  await page.hover("#play-btn");
  await page.click("#play-btn");
  await page.waitForFunction(() => ["Проверка…", "Патч…"].includes(document.getElementById("play-btn").textContent) && typeof window.__releasePatch === "function");
  const busy = await page.evaluate(() => { const p = document.getElementById("play-btn"); return { text: p.textContent, title: p.title, name: p.getAttribute("aria-label") }; });
  assert.deepEqual({ title: busy.title, name: busy.name }, { title: busy.text, name: busy.text }, "the title and name read what the button reads while it waits");
  await page.evaluate(() => window.__releasePatch());
  await page.waitForFunction(() => document.getElementById("realm-confirm").open);
  await page.click("#realm-yes");
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "game_running");
  // The compact "Запущена" keeps the whole state as its tooltip and name.
  const play = await page.evaluate(() => { const p = document.getElementById("play-btn"); return { text: p.textContent, title: p.title, name: p.getAttribute("aria-label") }; });
  assert.deepEqual(play, { text: "Запущена", title: "Игра запущена", name: "Игра запущена" });
  assert.deepEqual(seen.errors, []);
});

test("the news carousel fades while more stories lie below", async (t) => {
  const site = await startSite(t);
  const { page } = await openBrowser(t, { viewport: { width: 900, height: 600 } });
  await page.goto(site.url + "/index.html", { waitUntil: "load" });
  const faded = () => page.evaluate(() => document.getElementById("slides").classList.contains("has-more"));
  await page.evaluate(() => document.body.classList.remove("gated"));
  // Resolves once the page has measured the changed carousel, on the frame
  // after its observer saw the change.
  await page.evaluate(() => new Promise((resolve) => {
    const slides = document.getElementById("slides");
    const measured = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
    new MutationObserver((_, observer) => { observer.disconnect(); measured(); }).observe(slides, { childList: true });
    for (const child of [...slides.children]) child.remove();
    const story = document.createElement("button");
    story.className = "portal-story";
    story.textContent = "Одна новость";
    slides.append(story);
  }));
  assert.equal(await faded(), false, "one short story fits");
  await page.evaluate(() => {
    const slides = document.getElementById("slides");
    for (let i = 0; i < 12; i++) {
      const story = document.createElement("button");
      story.className = "portal-story";
      story.textContent = "Новость " + i;
      slides.append(story);
    }
  });
  await page.waitForFunction(() => document.getElementById("slides").classList.contains("has-more"));
  await page.evaluate(() => { const s = document.getElementById("slides"); s.scrollTop = s.scrollHeight; });
  await page.waitForFunction(() => !document.getElementById("slides").classList.contains("has-more"));
  await page.evaluate(() => { document.getElementById("slides").scrollTop = 0; });
  await page.waitForFunction(() => document.getElementById("slides").classList.contains("has-more"));
});

// Главная is transparent, but it is still the scroll box: with a tall status
// block the column is short (here beside what is new since the last visit),
// and every point of it (the gaps between the cards, its scrollbar's strip)
// takes the pointer; the wheel over a gap scrolls it.
test("Главная at 1180×720 with a tall status block: the whole column takes the pointer and the wheel", async (t) => {
  const { page, seen } = await signedInPage(t, { width: 1180, height: 720 }, {
    client_process_running: { reject: "tasklist failed" },
    news_unseen: { value: [
      { date: "2026-12-10", title: "Зимний патч 0.9" }, { date: "2026-12-05", title: "Эхо келла стало громче" },
      { date: "2026-11-28", title: "Экспедиция на север" },
    ] },
  });
  await page.waitForFunction(() => !document.getElementById("whats-new").hidden);
  await page.click("#play-btn");
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "launch_failed");
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const column = await page.evaluate(() => {
    const stage = document.getElementById("stage");
    const r = stage.getBoundingClientRect();
    const astray = [];
    const gaps = [];
    // A point every 20 px, and the strip along the right edge where the scrollbar is.
    const xs = [];
    for (let x = r.left + 2; x < r.right - 2; x += 20) xs.push(x);
    xs.push(r.right - 4);
    for (const x of xs) {
      for (let y = r.top + 2; y < r.bottom - 2; y += 20) {
        const hit = document.elementFromPoint(x, y);
        if (!hit || !stage.contains(hit)) astray.push(`${Math.round(x)},${Math.round(y)}: ${hit ? hit.id || hit.className || hit.tagName : "nothing"}`);
        else if (!hit.closest(".card")) gaps.push({ x, y });
      }
    }
    return { overflow: stage.scrollHeight - stage.clientHeight, astray, gap: gaps[Math.floor(gaps.length / 2)] || null };
  });
  assert.ok(column.overflow > 0, "the short column has more to scroll to");
  assert.deepEqual(column.astray.slice(0, 5), [], `${column.astray.length} points of the column go past it`);
  assert.ok(column.gap, "a gap between the cards");
  await page.mouse.move(column.gap.x, column.gap.y);
  await page.mouse.wheel(0, 240);
  await page.waitForFunction(() => document.getElementById("stage").scrollTop > 0);
  saveArtifact("portal-home-scrolled-1180x720.png", await page.screenshot());
  assert.deepEqual(seen.errors, []);
});

// Tab and Shift+Tab go round the open dialog's own buttons, whichever way and
// however often: the page behind it is out of reach.
for (const [name, open, first] of [
  ["the realm dialog", (page) => page.keyboard.press("Enter"), "realm-yes"],
  ["the client guide", (page) => page.evaluate(() => document.getElementById("client-guide-btn").click()), "client-guide-close"],
]) {
  test(`keyboard: the focus stays in ${name} while it is open`, async (t) => {
    const plan = { target: { realmlist: "logon.orvane-kell.invalid", name: "Orvane Kell", source: "builtin" }, current: "logon.old.example", file: "/games/wow/Data/ruRU/realmlist.wtf", will_change: true, can_restore: false };
    const { page, seen } = await signedInPage(t, { width: 1180, height: 720 }, { realm_plan: { value: plan } });
    await page.focus("#play-btn");
    await open(page);
    await page.waitForFunction((id) => document.activeElement.id === id, first);
    const dialog = await page.evaluate(() => document.activeElement.closest("dialog").id);
    const where = () => page.evaluate((id) => {
      const at = document.activeElement;
      return { inside: document.getElementById(id).contains(at), on: at.id || at.tagName, shown: at.matches(":focus-visible") };
    }, dialog);
    const stops = [first];
    for (const key of ["Tab", "Tab", "Tab", "Tab", "Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab", "Shift+Tab"]) {
      await page.keyboard.press(key);
      const at = await where();
      stops.push(at.on);
      assert.deepEqual({ inside: at.inside, shown: at.shown }, { inside: true, shown: true }, `${key} from ${stops.at(-2)} reached ${at.on} (${stops.join(" → ")})`);
    }
    assert.ok(new Set(stops).size >= 2, `Tab goes round its buttons: ${stops.join(", ")}`);
    assert.deepEqual(seen.errors, []);
  });
}

// "Понятно" takes the panel away: the focus goes on to the next control of
// the home view, not back to the page's body.
test("keyboard: «Понятно» in what's new hands the focus to the next control", async (t) => {
  const { page, seen } = await signedInPage(t, { width: 1180, height: 720 }, {
    news_unseen: { value: [{ date: "2026-12-10", title: "Зимний патч 0.9" }] },
    news_mark_seen: { value: null },
  });
  await page.waitForFunction(() => !document.getElementById("whats-new").hidden);
  await page.focus("#whats-new-ok");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("whats-new").hidden);
  const next = await page.evaluate(() => {
    const at = document.activeElement;
    const panel = document.getElementById("whats-new");
    return {
      on: at === document.body ? "body" : at.id || at.tagName,
      after: !!(panel.compareDocumentPosition(at) & Node.DOCUMENT_POSITION_FOLLOWING),
      home: document.getElementById("tab-home").contains(at),
      shown: at.matches(":focus-visible"),
    };
  });
  assert.deepEqual({ after: next.after, home: next.home, shown: next.shown }, { after: true, home: true, shown: true }, `the focus is on ${next.on}`);
  // Tab goes on from there, not from the top of the page.
  await page.keyboard.press("Shift+Tab");
  assert.notEqual(await page.evaluate(() => document.activeElement.id), "tabbtn-home");
  assert.deepEqual(seen.errors, []);
});

// A game started and ended with the automatic login stopped: its notice
// stays on screen after the game.
async function noticeAfterGame(page) {
  await page.click("#play-btn");
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "game_running");
  await page.evaluate(() => {
    window.__ORVANE_FAKE__.emit("orvane-game-login", { phase: "timed_out", text: "Автовход остановлен через 60 секунд. Ожидаю форму входа в активном окне игры. Esc — отменить автовход. Войди вручную." });
    window.__ORVANE_FAKE__.emit("orvane-client-exit", 4242);
  });
  await page.waitForFunction(() => document.getElementById("play-btn").dataset.state === "ready" && !document.getElementById("game-login-result").hidden);
}

// The automatic-login notice that stays after the game ends covers no
// control of any view, scrolled to its top or to its foot, at the minimum
// window and at 150 %: the column ends above it, and it stands above the
// dock and the Play status.
for (const [size, viewport, zoom] of [["1180x720", { width: 1180, height: 720 }, 1], ["1180x720 at 150 %", { width: 1180, height: 720 }, 1.5]]) {
  test(`at ${size} the automatic-login notice after the game covers no control`, async (t) => {
    const { page, seen } = await signedInPage(t, viewport, { launch_client: { value: 4242 }, game_profiles_status: { value: { login: false, character: false } } }, zoom);
    await noticeAfterGame(page);
    const covered = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const notice = document.getElementById("game-login-result").getBoundingClientRect();
      const stage = document.getElementById("stage").getBoundingClientRect();
      const cut = (a, b) => ({ left: Math.max(a.left, b.left), top: Math.max(a.top, b.top), right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom) });
      const some = (r) => r.right - r.left > 0.5 && r.bottom - r.top > 0.5;
      const found = [];
      for (const el of document.querySelectorAll("button, a[href], input, select, textarea, summary, [tabindex='0']")) {
        if (el.id === "stage" || el.closest("#game-login-result") || !el.getClientRects().length || getComputedStyle(el).visibility === "hidden") continue;
        let seenPart = el.getBoundingClientRect();
        if (el.closest("#stage")) seenPart = cut(seenPart, stage);
        if (some(seenPart) && some(cut(seenPart, notice))) found.push(el.id || el.className || el.textContent.trim().slice(0, 30));
      }
      resolve(found);
    }))));
    const found = [];
    const look = async (where) => {
      for (const end of ["top", "foot"]) {
        await page.evaluate((e) => { const s = document.getElementById("stage"); s.scrollTop = e === "top" ? 0 : s.scrollHeight; }, end);
        for (const name of await covered()) found.push(`${where} at its ${end}: ${name}`);
      }
    };
    for (const tab of await page.evaluate(() => [...document.querySelectorAll("#tabs [data-tab]:not([hidden])")].map((b) => b.dataset.tab))) {
      await page.evaluate((name) => window.OrvaneLauncher.showTab(name), tab);
      if (tab !== "settings") {
        await look(tab);
        continue;
      }
      for (const section of await page.evaluate(() => [...document.querySelectorAll(".settings-nav .chip")].map((c) => c.getAttribute("aria-controls")))) {
        await page.click(`.settings-nav [aria-controls="${section}"]`);
        await look(`settings, ${section}`);
      }
    }
    await page.evaluate(() => window.OrvaneLauncher.showTab("settings"));
    await page.click('.settings-nav [aria-controls="group-client-h"]');
    await page.evaluate(() => { const s = document.getElementById("stage"); s.scrollTop = s.scrollHeight; });
    saveArtifact(`portal-login-notice-settings-game-${size.replace(/ at (\d+) %/, "-zoom$1")}.png`, await page.screenshot());
    assert.deepEqual(found, []);

    // Closed, it gives the column its room back: down to the dock, or to the status block.
    await page.click("#game-login-dismiss");
    const ends = () => page.evaluate(() => {
      const frame = document.getElementById("portal-shell").getBoundingClientRect();
      const unit = Math.min(frame.height / 1280, frame.width / 2048);
      const block = document.querySelector(".portal-launch-status");
      const top = block.getClientRects().length ? block.getBoundingClientRect().top - 12 : Infinity;
      return { column: document.getElementById("stage").getBoundingClientRect().bottom, room: Math.min(frame.bottom - (165 + 28.16) * unit, top) };
    });
    // The page fits the dock on the frame after the notice went (its observer
    // sees the change at once): two frames later it has.
    await page.waitForFunction(() => document.getElementById("game-login-result").hidden);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const settled = await ends();
    near(settled.column, settled.room, "the column's foot once the notice is closed");
    assert.deepEqual(seen.errors, []);
  });
}

// The default and the minimum window, and the default at 150 %.
const WINDOWS = [["1180x720", { width: 1180, height: 720 }, 1], ["900x600", { width: 900, height: 600 }, 1], ["1180x720 at 150 %", { width: 1180, height: 720 }, 1.5]];

// A client folder that refused the patch for rights: "Повторить" (the patch
// again) beside "Указать папку", both whole, apart and inside the window, at
// the default and minimum window and at 150 %.
for (const [size, viewport, zoom] of WINDOWS) {
  for (const [row, code, text] of [
    ["patch_read_only", "read_only", "Нет прав на запись в папку клиента."],
    ["patch_unreadable", "unreadable", "Нет прав на чтение файла в папке клиента."],
  ]) {
    test(`at ${size} the ${row} row offers the patch again beside another folder`, async (t) => {
      const refused = { message: text, code, step: "install", err: text, http: 200 };
      const { page, seen } = await signedInPage(t, viewport, {}, zoom);
      await page.evaluate((error) => window.__ORVANE_FAKE__.answer("patch_sync", { reject: error }), refused);
      await page.click("#play-btn");
      await page.waitForFunction((state) => document.getElementById("play-btn").dataset.state === state, row);
      const links = await page.evaluate(() => ["play-recovery", "play-second-recovery"].map((id) => {
        const el = document.getElementById(id);
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { text: el.textContent, action: el.dataset.action, left: r.left, right: r.right, top: r.top, bottom: r.bottom,
          whole: el.scrollWidth <= el.clientWidth + 1 || el.tagName === "A", inside: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
          reachable: !!hit && (hit === el || el.contains(hit)) };
      }));
      saveArtifact(`portal-${row}-${size.replace(/ at (\d+) %/, "-zoom$1")}.png`, await page.screenshot());
      assert.deepEqual(links.map((l) => [l.text, l.action]), [["Повторить", "patch_retry"], ["Указать папку", "pick_folder"]]);
      for (const l of links) assert.deepEqual({ whole: l.whole, inside: l.inside, reachable: l.reachable }, { whole: true, inside: true, reachable: true }, JSON.stringify(l));
      const [a, b] = links;
      assert.ok(a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top, "the two links overlap");
      assert.deepEqual(seen.errors, []);
    });
  }
}

// The automatic-login notice and the open character list: every option of
// the list takes the pointer over its whole width, at the default and the
// minimum window and at 150 %.
for (const [size, viewport, zoom] of WINDOWS) {
  test(`at ${size} the open character list stands over the automatic-login notice`, async (t) => {
    const { page, seen } = await signedInPage(t, viewport, { launch_client: { value: 4242 } }, zoom);
    await page.waitForFunction(() => document.getElementById("char-menu").children.length > 0);
    await noticeAfterGame(page);
    await page.click("#char-btn");
    await page.waitForFunction(() => !document.getElementById("char-menu").hidden);
    const covered = await page.evaluate(() => {
      const found = [];
      for (const option of document.querySelectorAll("#char-menu [role=option]")) {
        const r = option.getBoundingClientRect();
        for (const share of [0.05, 0.35, 0.65, 0.95]) {
          const x = r.left + r.width * share, y = r.top + r.height / 2;
          const hit = document.elementFromPoint(x, y);
          if (!hit || !option.contains(hit)) found.push(`${option.textContent.trim()} at ${Math.round(share * 100)} %: ${hit ? hit.id || hit.className || hit.tagName : "nothing"}`);
        }
      }
      return found;
    });
    saveArtifact(`portal-chars-over-notice-${size.replace(/ at (\d+) %/, "-zoom$1")}.png`, await page.screenshot());
    assert.deepEqual(covered, []);
    assert.deepEqual(seen.errors, []);
  });
}
