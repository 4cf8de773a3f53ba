// Decorative loops that move in steps, driven by a timer per step. For an
// infinite CSS animation the web engine wakes on nearly every display frame,
// even between the steps; a timer lets it sleep until the next step. On the
// sign-in form that is about a fifth of the idle window's CPU.
(function (root, factory) {
  const stepped = factory();
  if (typeof module === "object" && module && module.exports) module.exports = stepped;
  else root.OrvaneStepped = stepped;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  // The title's light band: it crosses the title in 21 steps over 1.8 s, then
  // rests off the text for 2.2 s. Values of background-position.
  const BAND_STEPS = 21;
  const TITLE_BAND = Object.freeze([
    ...Array.from({ length: BAND_STEPS }, (_, k) => [`${5 + (90 * k) / BAND_STEPS}% 0`, 1800 / BAND_STEPS]),
    ["95% 0", 2200],
  ].map(Object.freeze));

  // The ready glow of Play breathes in and out over 7 s: eight eased points
  // (blur in px, opacity of the gold), each eased to the next in 4 steps of
  // about a fifth of a second, too fine to see on a soft glow.
  const GLOW_POINTS = [[24, 0.25], [25.5, 0.282], [30, 0.375], [34.5, 0.468], [36, 0.5], [34.5, 0.468], [30, 0.375],
    [25.5, 0.282], [24, 0.25]];
  const GLOW_STEPS = 4;
  const PLAY_GLOW = Object.freeze(GLOW_POINTS.slice(0, -1).flatMap(([blur, alpha], i) => {
    const [nextBlur, nextAlpha] = GLOW_POINTS[i + 1];
    return Array.from({ length: GLOW_STEPS }, (_, j) => {
      const f = j / GLOW_STEPS;
      const shadow = `0 0 0 1px rgba(0, 0, 0, .4), 0 8px ${blur + (nextBlur - blur) * f}px ` +
        `rgba(223, 186, 115, ${+(alpha + (nextAlpha - alpha) * f).toFixed(4)})`;
      return Object.freeze([shadow, 7000 / ((GLOW_POINTS.length - 1) * GLOW_STEPS)]);
    });
  }));

  // Shows frames ([value, milliseconds] pairs) in element.style[property], in
  // a loop between start() and stop(). While the page is hidden the loop
  // sleeps; while reducedMotion() holds the element keeps its stylesheet's
  // look and the loop asks again a cycle later.
  function loop(element, property, frames, reducedMotion) {
    const doc = element.ownerDocument;
    const win = doc.defaultView;
    const cycle = frames.reduce((sum, [, ms]) => sum + ms, 0);
    let running = false;
    let timer = null;
    let index = 0;

    function rest() {
      element.style.removeProperty(property);
      index = 0;
    }

    // A late timer delays the steps after it rather than hurrying them, so a
    // loop never jumps; a few milliseconds a cycle are not seen.
    function after(ms) {
      timer = win.setTimeout(step, ms);
    }

    function step() {
      timer = null;
      if (reducedMotion()) {
        rest();
        after(cycle);
        return;
      }
      const [value, ms] = frames[index];
      element.style.setProperty(property, value);
      index = (index + 1) % frames.length;
      after(ms);
    }

    function wake() {
      if (!running || timer !== null || doc.hidden) return;
      step();
    }

    function sleep() {
      if (timer !== null) win.clearTimeout(timer);
      timer = null;
      rest();
    }

    doc.addEventListener("visibilitychange", () => (doc.hidden ? sleep() : wake()));
    return Object.freeze({
      start() {
        running = true;
        wake();
      },
      stop() {
        running = false;
        sleep();
      },
    });
  }

  return Object.freeze({ TITLE_BAND, PLAY_GLOW, loop });
});
