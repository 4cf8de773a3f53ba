// Falling snow and ash on the canvas "snow" of the background scene. The page
// no longer loads it (the portal composition hides the scene); it stays for
// the scene's return. advance() is pure so it can be tested outside a page.
(function (root, factory) {
  const scene = factory(root);
  if (typeof module === "object" && module && module.exports) module.exports = scene;
  else root.OrvaneScene = scene;
})(typeof window !== "undefined" ? window : globalThis, function (root) {
  "use strict";

  const FLAKES_PER_MEGAPIXEL = 140;
  const ASH_SHARE = 0.18;

  function spawn(rand, width, height, anywhere) {
    const ash = rand() < ASH_SHARE;
    return {
      x: rand() * width,
      y: anywhere ? rand() * height : -4,
      r: ash ? 0.6 + rand() * 0.8 : 0.8 + rand() * 1.8,
      fall: ash ? 9 + rand() * 10 : 18 + rand() * 26,
      sway: 8 + rand() * 14,
      phase: rand() * Math.PI * 2,
      ash,
    };
  }

  function populate(rand, width, height) {
    const count = Math.round(((width * height) / 1e6) * FLAKES_PER_MEGAPIXEL);
    return Array.from({ length: count }, () => spawn(rand, width, height, true));
  }

  // Moves every flake by dt seconds; flakes that leave the canvas start again
  // at the top, so the count never changes.
  function advance(flakes, dt, width, height, rand) {
    return flakes.map((f) => {
      const phase = f.phase + dt * 0.9;
      const next = Object.assign({}, f, {
        phase,
        y: f.y + f.fall * dt,
        x: f.x + Math.sin(phase) * f.sway * dt,
      });
      if (next.y > height + 4 || next.x < -8 || next.x > width + 8) return spawn(rand, width, height, false);
      return next;
    });
  }

  function draw(ctx, flakes, width, height) {
    ctx.clearRect(0, 0, width, height);
    for (const f of flakes) {
      ctx.fillStyle = f.ash ? "rgba(178, 160, 140, .55)" : "rgba(234, 246, 255, .8)";
      ctx.beginPath();
      ctx.arc(f.x, f.y, f.r, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  function reducedMotion() {
    const doc = root.document;
    if (doc && doc.documentElement.classList.contains("reduce-motion")) return true;
    return Boolean(root.matchMedia && root.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  // Runs on the canvas until stop(); draws nothing while motion is reduced.
  function start(canvas) {
    if (!canvas || !canvas.getContext || typeof root.requestAnimationFrame !== "function") return () => {};
    const ctx = canvas.getContext("2d");
    let flakes = [];
    let last = 0;
    let frame = 0;
    const tick = (now) => {
      const width = canvas.clientWidth;
      const height = canvas.clientHeight;
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
        flakes = populate(Math.random, width, height);
      }
      const dt = last ? Math.min(0.1, (now - last) / 1000) : 0;
      last = now;
      if (reducedMotion()) ctx.clearRect(0, 0, width, height);
      else {
        flakes = advance(flakes, dt, width, height, Math.random);
        draw(ctx, flakes, width, height);
      }
      frame = root.requestAnimationFrame(tick);
    };
    frame = root.requestAnimationFrame(tick);
    return () => root.cancelAnimationFrame(frame);
  }

  return Object.freeze({ populate, advance, start });
});
