#!/usr/bin/env node
// Stands in for Wine in the demonstration and the end-to-end test: "wine
// <client>/Wow.exe" notes the start in $ORVANE_DEMO_GAME_DIR/runs.jsonl (the
// executable, the working folder and the client's Config.wtf at that moment),
// then keeps running like a game until $ORVANE_DEMO_GAME_DIR/quit appears or
// ORVANE_DEMO_GAME_SECONDS (default 20) pass, and exits with 0.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const dir = process.env.ORVANE_DEMO_GAME_DIR;
if (!dir) {
  console.error("stand-in wine: ORVANE_DEMO_GAME_DIR is not set");
  process.exit(1);
}
const exe = process.argv[2] || "";
let config = null;
try { config = fs.readFileSync(path.join(process.cwd(), "WTF", "Config.wtf"), "utf8"); } catch { /* none */ }
fs.appendFileSync(path.join(dir, "runs.jsonl"), JSON.stringify({ exe, cwd: process.cwd(), config, pid: process.pid }) + "\n");

const seconds = Number(process.env.ORVANE_DEMO_GAME_SECONDS) || 20;
const quit = path.join(dir, "quit");
console.log(`stand-in game: ${exe} runs until ${quit} appears or ${seconds} s pass`);
const ends = Date.now() + seconds * 1000;
const timer = setInterval(() => {
  if (fs.existsSync(quit) || Date.now() >= ends) {
    clearInterval(timer);
    try { fs.unlinkSync(quit); } catch { /* already gone */ }
    process.exit(0);
  }
}, 100);
