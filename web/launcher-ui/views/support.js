// The support tab: shown only while the server says support is on, with the
// ticket form sent through the launcher's API client. The message is never
// kept anywhere but in its field.
(function (root) {
  "use strict";

  const doc = root.document;
  const $ = (id) => doc.getElementById(id);

  const CATEGORIES = [
    ["access", "Доступ к аккаунту"], ["password", "Сброс пароля"], ["bug", "Ошибка игры"],
    ["connection", "Связь и задержки"], ["launcher", "Запуск лаунчера"], ["patch", "Обновление"],
    ["stuck", "Персонаж застрял"], ["report", "Жалоба на игрока"], ["payments", "Магазин и платежи"],
    ["suggestion", "Предложение"], ["appeal", "Обжалование блокировки"], ["beta_feedback", "Отзыв о ЗБТ"],
    ["other", "Другое"],
  ];
  const FAILURES = {
    unauthorized: "Войди в аккаунт, чтобы отправить обращение.",
    rate_limited: "Слишком много обращений. Попробуй через час.",
  };
  const CLIENT_VERSION = "launcher-ui-v4";

  let enabled = false;
  let sending = false;

  const value = (id) => ($(id) ? $(id).value : "");
  const line = (text) => { const node = $("support-msg"); if (node) node.textContent = text; };

  // Every status decides: only a server answer that enables support shows the tab.
  function onStatus(answer) {
    enabled = !!(answer && answer.source === "api" && answer.data && answer.data.supportEnabled === true);
    const button = $("tabbtn-support");
    const panel = $("tab-support");
    const showing = button && button.getAttribute("aria-selected") === "true";
    if (button) button.hidden = !enabled;
    if (enabled) return;
    if (panel) panel.hidden = true;
    const launcher = root.OrvaneLauncher;
    if (showing && launcher) launcher.showTab("home");
  }

  async function send(event) {
    if (event) event.preventDefault();
    const launcher = root.OrvaneLauncher;
    if (!enabled || sending || !launcher) return;
    sending = true;
    const button = $("support-send");
    if (button) button.disabled = true;
    line("Отправляем…");
    const result = await launcher.supportTicket({
      category: value("support-category"),
      message: value("support-message"),
      contact: value("support-contact"),
      website: value("support-website"),
      client_version: CLIENT_VERSION,
    });
    if (result && result.ok) {
      line("Обращение принято. Номер: " + (result.data && result.data.ticket_id));
      for (const id of ["support-message", "support-contact"]) if ($(id)) $(id).value = "";
    } else {
      line(FAILURES[result && result.error] || "Не удалось отправить обращение. Проверь поля и попробуй позже.");
    }
    if (button) button.disabled = false;
    sending = false;
  }

  function start() {
    const select = $("support-category");
    if (select && !select.options.length) {
      for (const [code, label] of CATEGORIES) {
        const option = doc.createElement("option");
        option.value = code;
        option.textContent = label;
        select.appendChild(option);
      }
    }
    const form = $("support-form");
    if (form) form.addEventListener("submit", send);
    doc.addEventListener("orvane:status", (e) => onStatus(e.detail));
  }

  start();

  root.OrvaneSupport = Object.freeze({ CATEGORIES });
})(window);
