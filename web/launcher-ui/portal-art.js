// Paints the portal plate (2048 x 1280 design pixels) on the canvas
// "portal-art" so that it fills a window of any size without distortion:
// the portal keeps its shape, plain strips of the rails and the dock repeat
// (never stretch), and the scenery is scaled and widened with mirrored
// forest strips. Repaints are coalesced to one per animation frame.
(function (root) {
  "use strict";

  const doc = root.document;
  // The plate at two sizes, the smaller the same picture at `scale` times the
  // design size: while the plate is drawn no larger than that (as at the
  // window's first size), it decodes in a third of the time and memory.
  const PLATES = [
    { src: "art/portal-world-1152.webp", scale: 1152 / 2048 },
    { src: "art/portal-world.6ab5e2af4945018f.webp", scale: 1 },
  ];
  const W = 2048;
  const H = 1280;
  const MAX_W = 4096;
  const MAX_H = 2560;
  const STRIP = 32;
  const FOREST = 60;

  const shell = doc.getElementById("portal-shell");
  const canvas = doc.getElementById("portal-art");
  let plate = null;  // { image, scale }: the largest plate loaded so far
  let loading = null;
  let pending = false;

  // Start-up marks for the start-up benchmark (read from the engine's timeline).
  const mark = (name) => { if (root.performance && root.performance.mark) root.performance.mark(name); };

  // Fetches the smallest plate that is sharp at `scale` device pixels per
  // design pixel, unless one as large is loaded or on its way.
  function fetchPlate(scale) {
    const choice = PLATES.find((p) => p.scale >= scale) || PLATES[PLATES.length - 1];
    if ((plate && plate.scale >= choice.scale) || (loading && loading.scale >= choice.scale)) return;
    const image = new root.Image();
    loading = { image, scale: choice.scale };
    image.addEventListener("load", () => {
      if (loading && loading.image === image) loading = null;
      if (plate && plate.scale >= choice.scale) return;
      if (!plate) mark("art-loaded");
      plate = { image, scale: choice.scale };
      schedule();
    });
    image.src = choice.src;
  }

  // Draws the plate's rectangle (sx, sy, sw x sh), given in design pixels.
  function drawPlate(ctx, sx, sy, sw, sh, dx, dy, dw, dh) {
    const k = plate.scale;
    ctx.drawImage(plate.image, sx * k, sy * k, sw * k, sh * k, dx, dy, dw, dh);
  }

  // Repeats the plate's strip (sx, sy, sw x sh) from x over length, downwards
  // when vertical, else to the right, at scale s; samples keep their size.
  function repeatStrip(ctx, sx, sy, sw, sh, x, y, length, s, vertical) {
    const step = (vertical ? sh : sw) * s;
    if (step <= 0 || length <= 0) return;
    for (let at = 0; at < length; at += step) {
      const part = Math.min(step, length - at);
      if (vertical) drawPlate(ctx, sx, sy, sw, sh * (part / step), x, y + at, sw * s, part);
      else drawPlate(ctx, sx, sy, sw * (part / step), sh, x + at, y, part, sh * s);
    }
  }

  function scenery(ctx, ratio, area) {
    const { x, y, w, h, s } = area;
    if (w <= 0 || h <= 0) return;
    const layer = doc.createElement("canvas");
    layer.width = Math.max(1, Math.round(w * ratio));
    layer.height = Math.max(1, Math.round(h * ratio));
    const lc = layer.getContext("2d");
    lc.setTransform(ratio, 0, 0, ratio, 0, 0);
    lc.imageSmoothingEnabled = true;
    lc.imageSmoothingQuality = "high";

    const k = Math.min(Math.max(w / 968, h / 1021), h / 760);
    const dw = 968 * k;
    const dh = 1021 * k;
    const dx = (w - dw) / 2;
    const dy = (h - dh) / 2;
    drawPlate(lc, 650, 94, 968, 1021, dx, dy, dw, dh);
    // Forest strips fill the sides the scenery does not reach, every second one mirrored.
    const step = FOREST * k;
    const strip = (plateX, at, mirrored) => {
      if (mirrored) {
        lc.save();
        lc.translate(at + step, dy);
        lc.scale(-1, 1);
        drawPlate(lc, plateX, 94, FOREST, 1021, 0, 0, step, dh);
        lc.restore();
      } else {
        drawPlate(lc, plateX, 94, FOREST, 1021, at, dy, step, dh);
      }
    };
    for (let i = 0, at = dx - step; at + step > 0; i++, at -= step) strip(720, at, i % 2 === 0);
    for (let i = 0, at = dx + dw; at < w; i++, at += step) strip(1550, at, i % 2 === 0);

    // Transparent at both ends, opaque in between.
    const from = Math.min(0.49, (100 * s) / w);
    const to = Math.max(0.51, (w - 16 * s) / w);
    const mask = lc.createLinearGradient(0, 0, w, 0);
    mask.addColorStop(0, "rgba(0,0,0,0)");
    mask.addColorStop(from, "rgba(0,0,0,1)");
    mask.addColorStop(to, "rgba(0,0,0,1)");
    mask.addColorStop(1, "rgba(0,0,0,0)");
    lc.globalCompositeOperation = "destination-in";
    lc.fillStyle = mask;
    lc.fillRect(0, 0, w, h);

    ctx.drawImage(layer, 0, 0, layer.width, layer.height, x, y, w, h);
  }

  const pixelRatio = (w, h) => Math.min(root.devicePixelRatio || 1, 2, MAX_W / w, MAX_H / h);

  function paint() {
    pending = false;
    if (!shell || !canvas) return;
    const w = shell.clientWidth;
    const h = shell.clientHeight;
    if (!w || !h) return;
    const s = Math.min(h / H, w / W);
    const ratio = pixelRatio(w, h);
    // A larger window may want the larger plate: the smaller one serves until it comes.
    fetchPlate(s * ratio);
    if (!plate) return;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.fillStyle = "#07121d";
    ctx.fillRect(0, 0, w, h);

    const top = 94 * s;
    const bottom = h - 165 * s;
    const right = w - 438 * s;
    const extraY = h - 1280 * s;

    // The portal, scaled uniformly to fill the height between the rails.
    const p = (bottom - top) / 1021;
    const left = 720 * p;

    drawPlate(ctx, 0, 94, 800, 1021, 0, top, 800 * p, 1021 * p);

    // The news rail: head, plain strip over the extra height, foot.
    drawPlate(ctx, 1610, 94, 438, 556, right, top, 438 * s, 556 * s);
    repeatStrip(ctx, 1610, 650, 438, STRIP, right, 650 * s, extraY, s, true);
    drawPlate(ctx, 1610, 650, 438, 465, right, 650 * s + extraY, 438 * s, 465 * s);

    // The scenery between them, fading out over both edges.
    scenery(ctx, ratio, { x: left - 70 * s, y: top, w: right + 8 * s - (left - 70 * s), h: bottom - top, s });

    // The top rail.
    drawPlate(ctx, 0, 0, 600, 94, 0, 0, 600 * s, 94 * s);
    repeatStrip(ctx, 800, 0, STRIP, 94, 600 * s, 0, w - 1238 * s, s, false);
    drawPlate(ctx, 1410, 0, 638, 94, w - 638 * s, 0, 638 * s, 94 * s);

    // The hanging leaf under the top rail's right end, without its sky.
    const at = (px, py) => [w - (W - px) * s, py * s];
    ctx.save();
    ctx.beginPath();
    [[1440, 94], [1565, 94], [1535, 110], [1500, 101], [1460, 98]].forEach(([px, py], i) => {
      const [x, y] = at(px, py);
      if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    });
    ctx.closePath();
    ctx.clip();
    drawPlate(ctx, 1410, 94, 638, 21, w - 638 * s, 94 * s, 638 * s, 21 * s);
    ctx.restore();

    // The dock.
    drawPlate(ctx, 0, 1115, 1350, 165, 0, bottom, 1350 * s, 165 * s);
    repeatStrip(ctx, 1400, 1115, STRIP, 165, 1350 * s, bottom, w - 1808 * s, s, false);
    drawPlate(ctx, 1590, 1115, 458, 165, w - 458 * s, bottom, 458 * s, 165 * s);

    // The real Play button and folder button draw their own faces.
    ctx.fillStyle = "#081522";
    ctx.fillRect(w - 388 * s, h - 374 * s, 350 * s, 110 * s);
    ctx.fillRect(194 * s, h - 130 * s, 224 * s, 71 * s);

    if (!shell.classList.contains("portal-art-ready")) mark("art-painted");
    shell.classList.add("portal-art-ready");
  }

  function schedule() {
    if (pending) return;
    pending = true;
    root.requestAnimationFrame(paint);
  }

  if (shell && canvas) {
    // The shell fills the window, so the window's size chooses the first plate
    // without laying the page out.
    const w = root.innerWidth;
    const h = root.innerHeight;
    if (w && h) fetchPlate(Math.min(h / H, w / W) * pixelRatio(w, h));
    if (root.ResizeObserver) new root.ResizeObserver(schedule).observe(shell);
    root.addEventListener("resize", schedule);
    schedule();
  }

  root.OrvanePortalArt = Object.freeze({ paint: schedule });
})(window);
