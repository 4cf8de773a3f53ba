// The gate's background, the word mark and the window icon.
"use strict";
const { defs, scenery, gem, random, f } = require("./kit");

function expedition(W = 1920, H = 1200) {
  const P = "ex-";
  const rand = random(21);
  const tents = [[560, 1080, 150], [760, 1100, 120], [1320, 1090, 170]].map(([x, base, w]) =>
    `<path d="M${x - w / 2} ${base} L${x} ${base - w * 0.7} L${x + w / 2} ${base} Z" fill="#1c3347" stroke="#8e7448" stroke-width="2"/>`
    + `<path d="M${x - w * 0.12} ${base} L${x} ${base - w * 0.34} L${x + w * 0.12} ${base} Z" fill="#f3cf86" opacity=".55"/>`).join("");
  let embers = "";
  for (let i = 0; i < 40; i += 1) embers += `<circle cx="${f(1000 + (rand() - 0.5) * 120)}" cy="${f(1050 - rand() * 260)}" r="${f(1 + rand() * 2)}" fill="#ffcf8a" opacity="${f(0.3 + rand() * 0.6)}"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>${defs(P)}</defs>
  ${scenery(P, { x: 0, y: 0, w: W, h: H, seed: 17, citadelAt: 0.3, moonAt: [0.72, 0.14] })}
  <ellipse cx="1000" cy="1090" rx="260" ry="120" fill="url(#${P}fire)"/>
  ${tents}
  <path d="M985 1100 L1000 1040 L1015 1100 Z" fill="#ffd08a"/><path d="M992 1100 L1000 1065 L1008 1100 Z" fill="#fff3d6"/>
  ${embers}
  <path d="M0 1140 Q480 1110 960 1150 T1920 1130 V1200 H0 Z" fill="#0b1c2b"/>
</svg>`;
}

// The word mark: 390 x 175, transparent. The Cinzel face is embedded from
// the launcher's own font file by the renderer.
function brand(fontDataUrl) {
  const P = "br-";
  return `<svg xmlns="http://www.w3.org/2000/svg" width="390" height="175" viewBox="0 0 390 175">
  <defs>${defs(P)}
    <style>@font-face { font-family: "MarkCinzel"; font-weight: 800; src: url(${fontDataUrl}) format("woff2"); }</style>
    <filter id="${P}shadow" x="-10%" y="-10%" width="120%" height="130%"><feDropShadow dx="0" dy="3" stdDeviation="3" flood-color="#000" flood-opacity=".7"/></filter>
  </defs>
  <g filter="url(#${P}shadow)">
    <path d="M40 30 H160 M230 30 H350" stroke="url(#${P}goldh)" stroke-width="2"/>
    ${gem(P, 195, 30, 14)}
    <text x="195" y="104" text-anchor="middle" font-family="MarkCinzel" font-weight="800" font-size="62" letter-spacing="4" fill="url(#${P}gold)" stroke="#3a2a12" stroke-width="1">ORVANE</text>
    <path d="M52 132 H140 M250 132 H338" stroke="url(#${P}goldh)" stroke-width="2"/>
    <text x="195" y="150" text-anchor="middle" font-family="MarkCinzel" font-weight="800" font-size="38" letter-spacing="14" fill="#d9f1ff" stroke="#12324a" stroke-width=".8">KELL</text>
  </g>
</svg>`;
}

function icon(size = 128) {
  const P = "ic-";
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 128 128">
  <defs>${defs(P)}
    <linearGradient id="${P}ice" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f2fbff"/><stop offset="1" stop-color="#4f9cc9"/></linearGradient>
  </defs>
  <rect x="4" y="4" width="120" height="120" rx="26" fill="#0c2236" stroke="url(#${P}gold)" stroke-width="4"/>
  <path d="M64 14 L110 64 L64 114 L18 64 Z" fill="none" stroke="url(#${P}gold)" stroke-width="7" stroke-linejoin="round"/>
  <path d="M64 34 L91 64 L64 94 L37 64 Z" fill="url(#${P}ice)"/>
  <path d="M64 34 V94 M37 64 H91" stroke="#0c2236" stroke-width="4"/>
</svg>`;
}

module.exports = { expedition, brand, icon };
