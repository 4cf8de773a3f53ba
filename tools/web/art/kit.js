// Drawing kit for the launcher's own artwork: a seeded random source and SVG
// pieces (sky, aurora, mountains, citadel, forest, stone) shared by the plate,
// the gate background, the word mark and the icon.
"use strict";

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const f = (n) => Math.round(n * 10) / 10;

const PALETTE = {
  bg: "#07121d", panel: "#102335", hover: "#1b354b", text: "#f1dfb4", muted: "#b2c3ce",
  gold: "#dfba73", line: "#8e7448", focus: "#93d7ff", ice: "#d9f1ff", aurora: "#5fe0b6",
};

// Shared gradients and filters; ids are prefixed so several drawings can meet.
function defs(p) {
  return `
  <linearGradient id="${p}sky" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#040b14"/><stop offset=".45" stop-color="#0c2236"/><stop offset=".8" stop-color="#1d3b52"/><stop offset="1" stop-color="#2c5068"/>
  </linearGradient>
  <linearGradient id="${p}gold" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#f7e2ad"/><stop offset=".5" stop-color="#dfba73"/><stop offset="1" stop-color="#8e7448"/>
  </linearGradient>
  <linearGradient id="${p}goldh" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#8e7448" stop-opacity="0"/><stop offset=".2" stop-color="#dfba73"/><stop offset=".8" stop-color="#dfba73"/><stop offset="1" stop-color="#8e7448" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="${p}stone" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#1e2f3e"/><stop offset=".5" stop-color="#14222f"/><stop offset="1" stop-color="#0b1620"/>
  </linearGradient>
  <radialGradient id="${p}moon" cx=".5" cy=".5" r=".5">
    <stop offset="0" stop-color="#fff6df"/><stop offset=".7" stop-color="#f1dfb4"/><stop offset="1" stop-color="#c9b68a"/>
  </radialGradient>
  <radialGradient id="${p}halo" cx=".5" cy=".5" r=".5">
    <stop offset="0" stop-color="#f1dfb4" stop-opacity=".35"/><stop offset="1" stop-color="#f1dfb4" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="${p}kell" cx=".5" cy=".5" r=".5">
    <stop offset="0" stop-color="#e8f7ff" stop-opacity=".95"/><stop offset=".35" stop-color="#93d7ff" stop-opacity=".55"/><stop offset="1" stop-color="#93d7ff" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="${p}vortex" cx=".5" cy=".55" r=".6">
    <stop offset="0" stop-color="#f2fbff"/><stop offset=".18" stop-color="#b9e6ff"/><stop offset=".45" stop-color="#4f9cc9"/><stop offset=".8" stop-color="#173a57"/><stop offset="1" stop-color="#081522"/>
  </radialGradient>
  <radialGradient id="${p}fire" cx=".5" cy=".5" r=".5">
    <stop offset="0" stop-color="#ffe3a8" stop-opacity=".95"/><stop offset=".4" stop-color="#e98b3f" stop-opacity=".5"/><stop offset="1" stop-color="#e98b3f" stop-opacity="0"/>
  </radialGradient>
  <filter id="${p}blur8" x="-20%" y="-50%" width="140%" height="200%"><feGaussianBlur stdDeviation="8"/></filter>
  <filter id="${p}blur24" x="-30%" y="-80%" width="160%" height="260%"><feGaussianBlur stdDeviation="24"/></filter>
  <filter id="${p}grain" x="0" y="0" width="100%" height="100%">
    <feTurbulence type="fractalNoise" baseFrequency=".9" numOctaves="2" seed="7" result="n"/>
    <feColorMatrix in="n" type="matrix" values="0 0 0 0 .6  0 0 0 0 .7  0 0 0 0 .8  0 0 0 .09 0"/>
    <feComposite in2="SourceGraphic" operator="in"/>
  </filter>`;
}

function stars(rand, x, y, w, h, count) {
  let out = "";
  for (let i = 0; i < count; i += 1) {
    const r = rand() < 0.08 ? 1.6 + rand() : 0.5 + rand() * 0.9;
    out += `<circle cx="${f(x + rand() * w)}" cy="${f(y + Math.pow(rand(), 1.6) * h)}" r="${f(r)}" fill="#eaf6ff" opacity="${f(0.35 + rand() * 0.6)}"/>`;
  }
  return out;
}

function aurora(p, x, y, w, h) {
  const band = (dy, amp, width, colour, opacity) => {
    const pts = [];
    for (let i = 0; i <= 8; i += 1) {
      const px = x + (w * i) / 8;
      const py = y + dy + Math.sin(i * 0.9 + dy) * amp;
      pts.push(`${f(px)} ${f(py)}`);
    }
    return `<polyline points="${pts.join(" ")}" fill="none" stroke="${colour}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round" opacity="${opacity}" filter="url(#${p}blur24)"/>`;
  };
  return band(h * 0.18, h * 0.06, h * 0.12, PALETTE.aurora, 0.35)
    + band(h * 0.3, h * 0.05, h * 0.07, "#93d7ff", 0.3)
    + band(h * 0.1, h * 0.04, h * 0.05, "#a68bd8", 0.25);
}

// A ridge from left to right; returns a closed path down to the bottom.
function ridge(rand, x, w, base, height, bottom, roughness) {
  let d = `M${f(x)} ${f(bottom)} L${f(x)} ${f(base)}`;
  let level = base;
  const steps = Math.max(8, Math.round(w / 28));
  for (let i = 1; i <= steps; i += 1) {
    const px = x + (w * i) / steps;
    const peak = Math.sin((i / steps) * Math.PI * (1.5 + rand())) * height * 0.5;
    level = base - Math.abs(peak) - rand() * height * roughness;
    d += ` L${f(px)} ${f(level)}`;
  }
  return d + ` L${f(x + w)} ${f(bottom)} Z`;
}

function mountains(rand, x, w, horizon, bottom) {
  const layers = [
    ["#2a4a62", 0.95, 230, 0.35], ["#1f3b52", 1.0, 180, 0.3], ["#173044", 1.05, 140, 0.25],
  ];
  return layers.map(([colour, k, height, rough], i) => {
    const snow = i === 0 ? `<path d="${ridge(random(99 + i), x, w, horizon * k - 12, height, horizon * k + 60, rough)}" fill="#6f93ab" opacity=".25"/>` : "";
    return snow + `<path d="${ridge(rand, x, w, horizon * k, height, bottom, rough)}" fill="${colour}"/>`;
  }).join("");
}

function citadel(p, cx, base, scale) {
  const s = scale;
  const tower = (dx, w, h, cap) => `<path d="M${f(cx + dx * s)} ${f(base)} v${f(-h * s)} l${f(w * s / 2)} ${f(-cap * s)} l${f(w * s / 2)} ${f(cap * s)} v${f(h * s)} Z" fill="#0d2032"/>`;
  const windows = [[-52, 120], [-10, 190], [14, 160], [50, 110], [-30, 80]]
    .map(([dx, dy]) => `<rect x="${f(cx + dx * s)}" y="${f(base - dy * s)}" width="${f(5 * s)}" height="${f(9 * s)}" fill="#f3cf86" opacity=".85"/>`).join("");
  return `<ellipse cx="${f(cx)}" cy="${f(base - 250 * s)}" rx="${f(150 * s)}" ry="${f(150 * s)}" fill="url(#${p}kell)"/>`
    + `<path d="M${f(cx - 2 * s)} ${f(base - 240 * s)} L${f(cx + 6 * s)} ${f(base - 330 * s)} L${f(cx + 14 * s)} ${f(base - 240 * s)} Z" fill="#e8f7ff" opacity=".9"/>`
    + tower(-70, 36, 110, 40) + tower(-40, 30, 150, 46) + tower(-16, 40, 220, 60) + tower(22, 30, 170, 46) + tower(46, 34, 120, 40)
    + `<rect x="${f(cx - 90 * s)}" y="${f(base - 70 * s)}" width="${f(180 * s)}" height="${f(70 * s)}" fill="#0b1b2a"/>`
    + windows
    + `<path d="M${f(cx - 300 * s)} ${f(base + 140 * s)} Q${f(cx - 170 * s)} ${f(base - 10 * s)} ${f(cx - 60 * s)} ${f(base - 30 * s)} Q${f(cx + 40 * s)} ${f(base - 45 * s)} ${f(cx + 110 * s)} ${f(base - 20 * s)} Q${f(cx + 200 * s)} ${f(base)} ${f(cx + 320 * s)} ${f(base + 140 * s)} Z" fill="#10253a"/>`
    + `<path d="M${f(cx - 170 * s)} ${f(base + 20 * s)} Q${f(cx - 60 * s)} ${f(base - 30 * s)} ${f(cx + 40 * s)} ${f(base - 40 * s)}" fill="none" stroke="#9fb9cc" stroke-opacity=".25" stroke-width="${f(3 * s)}"/>`;
}

function pine(x, base, h, colour) {
  const w = h * 0.42;
  return `<path d="M${f(x)} ${f(base - h)} L${f(x + w * 0.35)} ${f(base - h * 0.62)} L${f(x + w * 0.2)} ${f(base - h * 0.62)} L${f(x + w * 0.5)} ${f(base - h * 0.3)} L${f(x + w * 0.28)} ${f(base - h * 0.3)} L${f(x + w * 0.6)} ${f(base)} L${f(x - w * 0.6)} ${f(base)} L${f(x - w * 0.28)} ${f(base - h * 0.3)} L${f(x - w * 0.5)} ${f(base - h * 0.3)} L${f(x - w * 0.2)} ${f(base - h * 0.62)} L${f(x - w * 0.35)} ${f(base - h * 0.62)} Z" fill="${colour}"/>`
    + `<path d="M${f(x)} ${f(base - h)} L${f(x + w * 0.12)} ${f(base - h * 0.78)} L${f(x - w * 0.12)} ${f(base - h * 0.78)} Z" fill="#c9dceb" opacity=".16"/>`;
}

function forest(rand, x, w, base, minH, maxH, colour, density) {
  let out = "";
  for (let px = x; px < x + w; px += density * (0.6 + rand() * 0.8)) out += pine(px, base + rand() * 10, minH + rand() * (maxH - minH), colour);
  return out;
}

// Night scenery for any rectangle: sky, stars, aurora, moon, mountains,
// the citadel with the kell's glow, forests and the snow in front.
function scenery(p, { x, y, w, h, seed, citadelAt = 0.55, moonAt = [0.78, 0.2] }) {
  const rand = random(seed);
  const horizon = y + h * 0.62;
  const bottom = y + h;
  return `<g>
    <rect x="${x}" y="${y}" width="${w}" height="${h}" fill="url(#${p}sky)"/>
    ${stars(rand, x, y, w, h * 0.6, Math.round((w * h) / 2600))}
    ${aurora(p, x, y, w, h)}
    <circle cx="${f(x + w * moonAt[0])}" cy="${f(y + h * moonAt[1])}" r="${f(h * 0.16)}" fill="url(#${p}halo)"/>
    <circle cx="${f(x + w * moonAt[0])}" cy="${f(y + h * moonAt[1])}" r="${f(h * 0.045)}" fill="url(#${p}moon)"/>
    ${mountains(rand, x, w, horizon, bottom)}
    ${citadel(p, x + w * citadelAt, horizon + h * 0.06, h / 900)}
    <path d="${ridge(rand, x, w, horizon + h * 0.12, h * 0.05, bottom, 0.2)}" fill="#112639"/>
    ${forest(rand, x, w, horizon + h * 0.2, h * 0.05, h * 0.09, "#0c1e2d", h * 0.018)}
    <path d="${ridge(rand, x, w, horizon + h * 0.24, h * 0.04, bottom, 0.2)}" fill="#0a1a28"/>
    ${forest(rand, x, w, bottom - h * 0.05, h * 0.12, h * 0.22, "#071522", h * 0.035)}
    <rect x="${x}" y="${f(bottom - h * 0.06)}" width="${w}" height="${f(h * 0.06)}" fill="#0b1c2b"/>
    <rect x="${x}" y="${f(bottom - h * 0.06)}" width="${w}" height="3" fill="#9fb9cc" opacity=".25"/>
  </g>`;
}

// A framed face of a painted control.
function facePlate(p, x, y, w, h) {
  return `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="8" fill="#0c1d2c" stroke="url(#${p}gold)" stroke-width="3"/>`
    + `<rect x="${x + 6}" y="${y + 6}" width="${w - 12}" height="${h - 12}" rx="5" fill="none" stroke="#8e7448" stroke-opacity=".6"/>`;
}

function gem(p, cx, cy, r, colour = "#93d7ff") {
  return `<path d="M${cx} ${cy - r} L${cx + r} ${cy} L${cx} ${cy + r} L${cx - r} ${cy} Z" fill="${colour}" stroke="url(#${p}gold)" stroke-width="2"/>`
    + `<path d="M${cx} ${cy - r} L${cx + r * 0.35} ${cy} L${cx} ${cy + r * 0.2} L${cx - r * 0.35} ${cy} Z" fill="#fff" opacity=".45"/>`;
}

module.exports = { random, f, PALETTE, defs, stars, aurora, ridge, mountains, citadel, pine, forest, scenery, facePlate, gem };
