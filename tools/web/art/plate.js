// The portal plate: 2048 x 1280 design pixels. The launcher's composition cuts
// it into pieces by these coordinates, so they are fixed:
//   top rail 0..94 (plain strip at x 800..832), portal 0..800 x 94..1115,
//   scenery 650..1618 (forest strips at x 720 and 1550), news rail
//   1610..2048 x 94..1115 (plain strip at y 650..682), dock 1115..1280
//   (plain strip at x 1400..1432); painted faces: window buttons at
//   1915..2027 x 20..71, account box 1660..2010 x 906..1016, world selector
//   194..418 x 1150..1221.
"use strict";
const { random, f, defs, scenery, facePlate, gem, forest } = require("./kit");

const W = 2048;
const H = 1280;
const P = "pl-";

function portal() {
  const cx = 380;
  const left = 170;
  const right = 590;
  const top = 250;
  const foot = 1012;
  const springY = top + (right - left) / 2;
  const opening = `M${left} ${foot} L${left} ${springY} A${(right - left) / 2} ${(right - left) / 2} 0 0 1 ${right} ${springY} L${right} ${foot} Z`;
  let swirls = "";
  const rand = random(11);
  for (let i = 0; i < 9; i += 1) {
    const r = 40 + i * 24;
    const start = rand() * Math.PI * 2;
    const a0 = start;
    const a1 = start + 1.6 + rand();
    const p0 = [cx + Math.cos(a0) * r, 650 + Math.sin(a0) * r * 1.5];
    const p1 = [cx + Math.cos(a1) * r, 650 + Math.sin(a1) * r * 1.5];
    swirls += `<path d="M${f(p0[0])} ${f(p0[1])} A${r} ${f(r * 1.5)} 0 0 1 ${f(p1[0])} ${f(p1[1])}" fill="none" stroke="#d9f1ff" stroke-width="${f(3 + rand() * 5)}" opacity="${f(0.25 + rand() * 0.4)}" stroke-linecap="round"/>`;
  }
  let sparks = "";
  for (let i = 0; i < 70; i += 1) sparks += `<circle cx="${f(left + 20 + rand() * 380)}" cy="${f(top + 60 + rand() * 700)}" r="${f(0.8 + rand() * 2.2)}" fill="#f2fbff" opacity="${f(0.3 + rand() * 0.7)}"/>`;

  // Stone blocks of the arch and the pillars.
  let blocks = "";
  const R = (right - left) / 2;
  for (let i = 0; i <= 12; i += 1) {
    const a = Math.PI + (Math.PI * i) / 12;
    const x0 = cx + Math.cos(a) * R;
    const y0 = springY + Math.sin(a) * R;
    const x1 = cx + Math.cos(a) * (R + 110);
    const y1 = springY + Math.sin(a) * (R + 110);
    blocks += `<line x1="${f(x0)}" y1="${f(y0)}" x2="${f(x1)}" y2="${f(y1)}" stroke="#07121d" stroke-width="4"/>`;
  }
  for (let y = springY + 40; y < foot; y += 64) {
    blocks += `<line x1="${left - 110}" y1="${y}" x2="${left}" y2="${y}" stroke="#07121d" stroke-width="4"/><line x1="${right}" y1="${y + 32}" x2="${right + 110}" y2="${y + 32}" stroke="#07121d" stroke-width="4"/>`;
  }
  const runes = [0, 1, 2, 3].map((i) => {
    const y = springY + 90 + i * 110;
    return `<path d="M${left - 62} ${y} v36 M${left - 62} ${y} l14 10 -14 8 M${right + 48} ${y + 4} l14 14 -14 14 M${right + 62} ${y + 4} v28" stroke="#93d7ff" stroke-width="4" fill="none" opacity=".75" filter="url(#${P}blur8)"/>`
      + `<path d="M${left - 62} ${y} v36 M${left - 62} ${y} l14 10 -14 8 M${right + 48} ${y + 4} l14 14 -14 14 M${right + 62} ${y + 4} v28" stroke="#d9f1ff" stroke-width="2" fill="none"/>`;
  }).join("");

  return `<g>
    <path d="M0 94 H120 Q90 400 130 700 Q100 900 140 1115 H0 Z" fill="#0a1722"/>
    <path d="${opening}" fill="url(#${P}vortex)"/>
    <g clip-path="url(#${P}opening)">${swirls}${sparks}
      <ellipse cx="${cx}" cy="700" rx="160" ry="260" fill="#e8f7ff" opacity=".18" filter="url(#${P}blur24)"/>
    </g>
    <path d="M${left - 110} ${foot} L${left - 110} ${springY} A${R + 110} ${R + 110} 0 0 1 ${right + 110} ${springY} L${right + 110} ${foot} L${right} ${foot} L${right} ${springY} A${R} ${R} 0 0 0 ${left} ${springY} L${left} ${foot} Z" fill="url(#${P}stone)"/>
    <path d="M${left - 110} ${foot} L${left - 110} ${springY} A${R + 110} ${R + 110} 0 0 1 ${right + 110} ${springY} L${right + 110} ${foot} L${right} ${foot} L${right} ${springY} A${R} ${R} 0 0 0 ${left} ${springY} L${left} ${foot} Z" fill="#fff" filter="url(#${P}grain)"/>
    ${blocks}
    <path d="M${left} ${foot} L${left} ${springY} A${R} ${R} 0 0 1 ${right} ${springY} L${right} ${foot}" fill="none" stroke="url(#${P}gold)" stroke-width="5"/>
    <path d="M${left - 110} ${foot} L${left - 110} ${springY} A${R + 110} ${R + 110} 0 0 1 ${right + 110} ${springY} L${right + 110} ${foot}" fill="none" stroke="#8e7448" stroke-width="3" opacity=".8"/>
    ${runes}
    <path d="M${cx - 40} ${top - 108} L${cx + 40} ${top - 108} L${cx + 26} ${top + 8} L${cx - 26} ${top + 8} Z" fill="#1b3145" stroke="url(#${P}gold)" stroke-width="3"/>
    ${gem(P, cx, top - 50, 22)}
    <rect x="${left - 150}" y="${foot}" width="${right - left + 300}" height="36" fill="#13273a" stroke="#8e7448" stroke-width="2"/>
    <rect x="${left - 190}" y="${foot + 36}" width="${right - left + 380}" height="36" fill="#0f2131" stroke="#8e7448" stroke-width="2"/>
    <rect x="${left - 230}" y="${foot + 72}" width="${right - left + 460}" height="31" fill="#0b1a27" stroke="#8e7448" stroke-width="2"/>
    <ellipse cx="${cx}" cy="${foot + 4}" rx="230" ry="16" fill="#93d7ff" opacity=".35" filter="url(#${P}blur8)"/>
  </g>`;
}

function newsRail() {
  const x = 1610;
  const w = 438;
  return `<g>
    <rect x="${x}" y="94" width="${w}" height="1021" fill="#0d1d2b"/>
    <rect x="${x}" y="94" width="${w}" height="1021" fill="#fff" filter="url(#${P}grain)"/>
    <rect x="${x}" y="94" width="10" height="1021" fill="#152c3f"/>
    <rect x="${x + 10}" y="94" width="3" height="1021" fill="#8e7448"/>
    <rect x="${x + 24}" y="94" width="2" height="1021" fill="#dfba73" opacity=".7"/>
    <rect x="${x + w - 26}" y="94" width="2" height="1021" fill="#dfba73" opacity=".7"/>
    <rect x="${x + w - 8}" y="94" width="8" height="1021" fill="#0a1620"/>
    <path d="M${x + 24} 180 H${x + w - 24}" stroke="url(#${P}goldh)" stroke-width="3"/>
    <path d="M${x + 60} 120 Q${x + w / 2} 96 ${x + w - 60} 120" fill="none" stroke="#8e7448" stroke-width="2"/>
    ${gem(P, x + w / 2, 150, 14)}
    ${gem(P, x + 25, 180, 9, "#5fe0b6")}${gem(P, x + w - 25, 180, 9, "#5fe0b6")}
    <path d="M${x + 24} 880 H${x + w - 24}" stroke="url(#${P}goldh)" stroke-width="3"/>
    ${facePlate(P, 1660, 906, 350, 110)}
    <path d="M${x + 24} 1042 H${x + w - 24}" stroke="url(#${P}goldh)" stroke-width="3"/>
    ${gem(P, x + w / 2, 1076, 12)}
    <path d="M${x + 60} 1076 H${x + w / 2 - 24} M${x + w / 2 + 24} 1076 H${x + w - 60}" stroke="#8e7448" stroke-width="2"/>
  </g>`;
}

function topRail() {
  return `<g>
    <linearGradient id="${P}rail" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#0e2133"/><stop offset="1" stop-color="#07121d"/></linearGradient>
    <rect x="0" y="0" width="${W}" height="94" fill="url(#${P}rail)"/>
    <rect x="0" y="84" width="${W}" height="4" fill="#dfba73"/>
    <rect x="0" y="90" width="${W}" height="2" fill="#8e7448"/>
    <rect x="0" y="4" width="${W}" height="1" fill="#8e7448" opacity=".6"/>
    <path d="M0 84 L0 0 H520 Q560 40 600 84 Z" fill="#0b1a28"/>
    <path d="M520 0 Q560 40 600 84" fill="none" stroke="#dfba73" stroke-width="3"/>
    <path d="M1410 84 Q1450 40 1500 20 H${W}" fill="none" stroke="#8e7448" stroke-width="2"/>
    ${gem(P, 1520, 52, 12, "#5fe0b6")}
    <path d="M1540 52 H1880" stroke="url(#${P}goldh)" stroke-width="2"/>
    ${facePlate(P, 1915, 20, 56, 51).replace('rx="8"', 'rx="6"')}
    ${facePlate(P, 1971, 20, 56, 51).replace('rx="8"', 'rx="6"')}
    <path d="M1931 46 H1955" stroke="#f1dfb4" stroke-width="3" stroke-linecap="round"/>
    <path d="M1989 36 L2009 56 M2009 36 L1989 56" stroke="#f1dfb4" stroke-width="3" stroke-linecap="round"/>
    <path d="M1440 94 L1565 94 L1535 110 L1500 101 L1460 98 Z" fill="#dfba73"/>
    <path d="M1452 96 Q1500 100 1540 96" fill="none" stroke="#7a5f35" stroke-width="1.5"/>
  </g>`;
}

function dock() {
  const y = 1115;
  return `<g>
    <linearGradient id="${P}dock" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#122638"/><stop offset="1" stop-color="#07121d"/></linearGradient>
    <rect x="0" y="${y}" width="${W}" height="165" fill="url(#${P}dock)"/>
    <rect x="0" y="${y}" width="${W}" height="165" fill="#fff" filter="url(#${P}grain)"/>
    <rect x="0" y="${y}" width="${W}" height="4" fill="#dfba73"/>
    <rect x="0" y="${y + 8}" width="${W}" height="2" fill="#8e7448"/>
    <rect x="0" y="${y + 160}" width="${W}" height="2" fill="#8e7448" opacity=".6"/>
    ${gem(P, 90, 1186, 18)}
    <path d="M120 1186 H170" stroke="#8e7448" stroke-width="2"/>
    ${facePlate(P, 194, 1150, 224, 71)}
    <rect x="440" y="1150" width="256" height="71" rx="8" fill="#0a1824" stroke="#8e7448" stroke-opacity=".45" stroke-width="2"/>
    <rect x="722" y="1150" width="205" height="71" rx="8" fill="#0a1824" stroke="#8e7448" stroke-opacity=".45" stroke-width="2"/>
    <path d="M960 1186 H1340" stroke="url(#${P}goldh)" stroke-width="2"/>
    <path d="M1620 1150 H1950 L1970 1197 L1950 1244 H1620 L1600 1197 Z" fill="#0a1824" stroke="url(#${P}gold)" stroke-width="3"/>
    ${gem(P, 1600, 1197, 13)}${gem(P, 1970, 1197, 13)}
    <path d="M1990 1197 H2030" stroke="#8e7448" stroke-width="2"/>
  </g>`;
}

function plate() {
  const rand = random(5);
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">
  <defs>${defs(P)}
    <clipPath id="${P}opening"><path d="M170 1012 L170 460 A210 210 0 0 1 590 460 L590 1012 Z"/></clipPath>
  </defs>
  <rect width="${W}" height="${H}" fill="#07121d"/>
  ${scenery(P, { x: 0, y: 94, w: 1640, h: 1021, seed: 3, citadelAt: 0.7, moonAt: [0.86, 0.16] })}
  <g>${forest(rand, 690, 80, 1110, 160, 260, "#061320", 26)}${forest(rand, 1530, 80, 1110, 150, 250, "#061320", 26)}</g>
  ${portal()}
  ${newsRail()}
  ${topRail()}
  ${dock()}
</svg>`;
}

module.exports = { plate, W, H };
