// A minimal page that exercises the desktop shell's bridge until the real
// front end takes its place: the title bar drags and closes the window, and
// the settings are read through a native command.
"use strict";
document.addEventListener("DOMContentLoaded", async () => {
  const bridge = window.__ORVANE_BRIDGE__;
  const status = document.getElementById("status");
  const bar = document.getElementById("titlebar");
  Object.assign(document.body.style, { margin: "0", background: "#1b1f2a", color: "#e8e2d0", font: "16px sans-serif" });
  Object.assign(bar.style, { display: "flex", gap: "8px", padding: "8px 12px", background: "#2c3445" });
  bar.firstElementChild.style.flex = "1";
  document.querySelector("main").style.padding = "24px";
  if (!bridge) {
    status.textContent = "Без лаунчера: нативные функции недоступны";
    return;
  }
  bar.addEventListener("mousedown", (e) => {
    if (e.button === 0 && e.target === bar.firstElementChild) bridge.window.startDragging();
  });
  document.getElementById("minimize").addEventListener("click", () => bridge.window.minimize());
  document.getElementById("close").addEventListener("click", () => bridge.window.close());
  try {
    const prefs = await bridge.invoke("prefs_load");
    document.getElementById("prefs").textContent = JSON.stringify(prefs, null, 2);
    status.textContent = "Мост работает";
  } catch (error) {
    status.textContent = "Ошибка: " + String(error);
  }
});
