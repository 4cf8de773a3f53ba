// The portal's presentation layer: its own buttons act through the page's
// existing controls, two status texts are mirrored into the dock, Play gets a
// compact label, and the stage is kept clear of the dock and its status block.
// Nothing here holds state beyond the view; every action goes through the
// controller.
(function (root) {
  "use strict";

  const doc = root.document;
  const $ = (id) => doc.getElementById(id);

  // Short labels that fit the Play button's large type.
  const COMPACT = Object.freeze({
    client_missing: "Выбрать папку",
    client_wrong_version: "Другая папка",
    client_verify_failed: "Проверить",
    client_verify_unreadable: "Проверить",
    realm_offline: "Обновить",
    // "Попробовать снова" is cut in the smaller windows (and "Повторить" is
    // the patch's retry beside it).
    launch_failed: "Ещё раз",
    game_running: "Запущена",
  });

  function primaryLabel(state, label) {
    return Object.prototype.hasOwnProperty.call(COMPACT, state) ? COMPACT[state] : label;
  }

  const press = (id) => { const node = $(id); if (node) node.click(); };

  // Shows the settings tab and opens the group that the navigation entry
  // controlling `groupId` leads to, when the settings view has one.
  function showSettingsGroup(groupId) {
    const launcher = root.OrvaneLauncher;
    if (launcher && launcher.showTab) launcher.showTab("settings");
    const entry = doc.querySelector('[aria-controls="' + groupId + '"]');
    if (entry) entry.click();
  }

  function wireButtons() {
    const on = (id, fn) => { const node = $(id); if (node) node.addEventListener("click", fn); };
    on("portal-login", () => press("open-login"));
    on("portal-register", () => press("to-register"));
    on("portal-logout", () => press("logout-btn"));
    on("portal-profile", () => showSettingsGroup("group-set-account-h"));
    on("portal-folder", () => {
      if (!root.__ORVANE_BRIDGE__) showSettingsGroup("group-client-h");
      press("check-btn");
    });
  }

  function showSession(name) {
    const signedIn = typeof name === "string" && name !== "";
    const inBox = $("portal-account-in");
    const outBox = $("portal-account-out");
    if (inBox) inBox.hidden = !signedIn;
    if (outBox) outBox.hidden = signedIn;
    const label = $("portal-account-name");
    if (label) label.textContent = signedIn ? name : "";
    const profile = $("portal-profile");
    if (profile) profile.setAttribute("aria-label", "Настройки аккаунта" + (signedIn ? ": " + name : ""));
  }

  // Runs fn now and after every change of the node's text or attributes.
  function mirror(node, fn, options) {
    if (!node) return;
    fn();
    new root.MutationObserver(fn).observe(node, options || { childList: true, characterData: true, subtree: true, attributes: true });
  }

  function wireMirrors() {
    const clientText = $("client-text");
    const folder = $("portal-folder");
    if (folder) mirror(clientText, () => { folder.title = clientText.textContent; });
    const realmState = $("realm-state");
    const world = $("portal-world-status");
    if (world) {
      mirror(realmState, () => {
        world.textContent = realmState.textContent;
        world.classList.toggle("ok", realmState.classList.contains("ok"));
      });
    }
  }

  // Keeps the bottom of the stage above the dock, a tall status block and the
  // automatic-login notice, so that a long status or error text never covers
  // scrollable content. The notice itself stands above the dock, and above the
  // status block where the two would meet.
  function fitDock() {
    const shell = $("portal-shell");
    const stage = $("stage");
    if (!shell || !stage) return;
    const frame = shell.getBoundingClientRect();
    const unit = Math.min(frame.height / 1280, frame.width / 2048);
    const gap = 28.16 * unit;
    const dock = 165 * unit + gap;
    let boundary = frame.bottom - dock;
    const block = doc.querySelector(".portal-launch-status");
    const blockBox = block && !block.hidden ? block.getBoundingClientRect() : null;
    if (blockBox && blockBox.height > 0) boundary = Math.min(boundary, blockBox.top - 12);
    const notice = $("game-login-result");
    if (notice && notice.getClientRects().length) {
      let noticeBottom = frame.bottom - dock;
      const box = notice.getBoundingClientRect();
      const meets = blockBox && blockBox.height > 0 && block.closest(".bottombar") && box.left < blockBox.right && blockBox.left < box.right;
      if (meets) noticeBottom = Math.min(noticeBottom, blockBox.top - 12);
      notice.style.bottom = frame.bottom - noticeBottom + "px";
      boundary = Math.min(boundary, noticeBottom - box.height - 12);
    }
    stage.style.setProperty("--stage-bottom", Math.max(dock, frame.bottom - boundary) + "px");
  }

  // Measuring lays the page out, so the dock and the news fade are measured on
  // the next frame, once for however many changes came before it.
  let fitQueued = false;
  function fitSoon() {
    if (fitQueued) return;
    fitQueued = true;
    root.requestAnimationFrame(() => {
      fitQueued = false;
      fitLabel();
      fitDock();
      fitNews();
    });
  }

  // Whether the button's label is wider than its room, to the fraction of a
  // pixel: scrollWidth rounds half a pixel away, and the engine still cuts.
  function labelCut(play) {
    if (!play.clientWidth || typeof doc.createRange !== "function") return false;
    const range = doc.createRange();
    range.selectNodeContents(play);
    if (typeof range.getBoundingClientRect !== "function") return false;
    const style = root.getComputedStyle(play);
    const room = play.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return range.getBoundingClientRect().width > room;
  }

  // Long Play labels take the smaller type at once; on the next frame, so
  // does a short one that the large type would cut (the engine's fonts
  // decide, not the count of letters).
  function fitPrimary() {
    const play = $("play-btn");
    if (play) play.classList.toggle("portal-play-compact", play.textContent.length > 7);
    fitSoon();
  }

  function fitLabel() {
    const play = $("play-btn");
    if (play && !play.classList.contains("portal-play-compact") && labelCut(play)) play.classList.add("portal-play-compact");
  }

  // The news carousel fades out at its foot while more stories lie below.
  function fitNews() {
    const slides = $("slides");
    if (slides) slides.classList.toggle("has-more", slides.scrollHeight - (slides.scrollTop + slides.clientHeight) > 2);
  }

  function wireFits() {
    const play = $("play-btn");
    if (play) new root.MutationObserver(fitPrimary).observe(play, { childList: true, characterData: true, subtree: true });
    const block = doc.querySelector(".portal-launch-status");
    if (block) new root.MutationObserver(fitSoon).observe(block, { childList: true, characterData: true, subtree: true, attributes: true });
    const notice = $("game-login-result");
    if (notice) new root.MutationObserver(fitSoon).observe(notice, { childList: true, characterData: true, subtree: true, attributeFilter: ["hidden"] });
    // The gate hides the notice while it is open.
    new root.MutationObserver(fitSoon).observe(doc.body, { attributes: true, attributeFilter: ["class"] });
    const slides = $("slides");
    if (slides) {
      slides.addEventListener("scroll", fitNews, { passive: true });
      new root.MutationObserver(fitSoon).observe(slides, { childList: true, subtree: true });
    }
    root.addEventListener("resize", fitPrimary);
    if (doc.fonts && doc.fonts.ready) {
      doc.fonts.ready.then(() => {
        if (root.performance && root.performance.mark) root.performance.mark("fonts-ready");  // for the start-up benchmark
        fitPrimary();
      }, () => {});
    }
    fitPrimary();
  }

  root.OrvanePortalPrimaryLabel = primaryLabel;

  wireButtons();
  wireMirrors();
  doc.addEventListener("orvane:session", (e) => showSession(e.detail));
  wireFits();

  root.OrvanePortal = Object.freeze({ fitDock, fitPrimary, fitNews, COMPACT });
})(window);
