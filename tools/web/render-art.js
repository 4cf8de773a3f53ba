#!/usr/bin/env node
// Renders the launcher's artwork from its sources in tools/web/art/ with
// Debian's chromium and writes the images the page names:
//   art/portal-world.6ab5e2af4945018f.webp  2048 x 1280 (the portal plate)
//   art/portal-world-1152.webp              1152 x 720  (the same, for small windows)
//   art/portal-brand.ebf2e75ba397e74b.png   390 x 175  (the word mark)
//   art/expedition-v2.png                   1920 x 1200 (the gate's background)
//   icons/128x128.png                       128 x 128  (window and tray icon)
// The SVG sources are written beside them in tools/web/art/svg/ for review.
//   node tools/web/render-art.js
"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { plate } = require("./art/plate");
const { expedition, brand, icon } = require("./art/others");

const root = path.resolve(__dirname, "../..");
const web = path.join(root, "web/launcher-ui");
const svgDir = path.join(__dirname, "art/svg");

// Renders at `scale` times the source's size (width x height).
async function render(browser, svg, width, height, { transparent = false, webp = false, scale = 1 } = {}) {
  const page = await browser.newPage({ viewport: { width, height }, deviceScaleFactor: scale });
  try {
    await page.setContent(`<!doctype html><html><body style="margin:0;background:${transparent ? "transparent" : "#07121d"}">${svg}</body></html>`);
    await page.evaluate(() => document.fonts.ready);
    const png = await page.screenshot({ omitBackground: transparent, clip: { x: 0, y: 0, width, height } });
    if (!webp) return png;
    const dataUrl = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = img.width;
      canvas.height = img.height;
      canvas.getContext("2d").drawImage(img, 0, 0);
      return canvas.toDataURL("image/webp", 0.9);
    }, "data:image/png;base64," + png.toString("base64"));
    return Buffer.from(dataUrl.split(",")[1], "base64");
  } finally {
    await page.close();
  }
}

(async () => {
  const cinzel = fs.readFileSync(path.join(web, "fonts/cinzel-latin-800-normal.woff2")).toString("base64");
  const jobs = [
    ["art/portal-world.6ab5e2af4945018f.webp", "portal-world.svg", plate(), 2048, 1280, { webp: true }],
    ["art/portal-world-1152.webp", "portal-world.svg", plate(), 2048, 1280, { webp: true, scale: 1152 / 2048 }],
    ["art/portal-brand.ebf2e75ba397e74b.png", "portal-brand.svg", brand("data:font/woff2;base64," + cinzel), 390, 175, { transparent: true }],
    ["art/expedition-v2.png", "expedition-v2.svg", expedition(), 1920, 1200, {}],
    ["icons/128x128.png", "icon-128.svg", icon(128), 128, 128, { transparent: true }],
  ];
  fs.mkdirSync(svgDir, { recursive: true });
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  try {
    for (const [out, source, svg, width, height, options] of jobs) {
      fs.writeFileSync(path.join(svgDir, source), source === "portal-brand.svg" ? svg.replace("data:font/woff2;base64," + cinzel, "../../../../web/launcher-ui/fonts/cinzel-latin-800-normal.woff2") : svg);
      const bytes = await render(browser, svg, width, height, options);
      fs.mkdirSync(path.dirname(path.join(web, out)), { recursive: true });
      fs.writeFileSync(path.join(web, out), bytes);
      console.log(`${out}: ${Math.round(width * (options.scale || 1))}x${Math.round(height * (options.scale || 1))}, ${bytes.length} bytes`);
    }
  } finally {
    await browser.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
