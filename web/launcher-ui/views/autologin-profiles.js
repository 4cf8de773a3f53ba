// The settings' auto-login group: whether the login-screen and the
// character-selection profiles are loaded, and importing either from a JSON
// file the player picks. Its controls are mounted into the group's slot in
// the settings tab.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  // Without its library the group stays as the markup has it; the controller
  // names what is missing.
  if (!Views) return;
  const bridge = root.__ORVANE_BRIDGE__ || null;

  const KINDS = [
    ["login", "Профиль экрана входа…"],
    ["character", "Профиль выбора персонажа…"],
  ];
  const SAVED = "Профиль сохранён и будет использован при следующем запуске игры. Текущая попытка автовхода остановлена.";
  const IMPORT_FAILED = "Импорт не удался. Прежний профиль сохранён.";
  const CYRILLIC = /[а-яё]/i;

  function invoke(command, args) {
    return new Promise((resolve) => resolve(bridge.invoke(command, args || {})));
  }

  // The group's controls, appended after its heading.
  function mount(slot) {
    const state = Views.el("p", "hint");
    state.id = "profiles-state";
    state.setAttribute("aria-live", "polite");
    const row = Views.el("div", "row");
    const buttons = KINDS.map(([kind, label]) => {
      const button = Views.el("button", "btn btn-ghost", label);
      button.type = "button";
      button.id = "profiles-" + kind;
      button.dataset.kind = kind;
      row.appendChild(button);
      return button;
    });
    const message = Views.el("p", "hint");
    message.id = "profiles-msg";
    message.setAttribute("aria-live", "polite");
    slot.append(state, row, message);
    return { state, buttons, message };
  }

  function stateText(status) {
    const answer = status !== null && typeof status === "object" ? status : {};
    return "Экран входа: " + (answer.login === true ? "профиль загружен" : "автоматическое распознавание") +
      ". Выбор персонажа: " + (answer.character === true ? "профиль загружен" : "в игре") +
      ". Совпадение с игрой проверяется при запуске.";
  }

  // The native side's own (Russian) text; codes and empty answers are not for the player.
  function importFailure(e) {
    const raw = e !== null && typeof e === "object" ? e.message : e;
    const text = raw === undefined || raw === null ? "" : String(raw);
    return CYRILLIC.test(text) ? text : IMPORT_FAILED;
  }

  function start(slot) {
    const group = mount(slot);
    const setBusy = (on) => group.buttons.forEach((b) => { b.disabled = on; });
    if (!bridge) {
      group.state.textContent = "Настройка автовхода доступна в установленном лаунчере.";
      setBusy(true);
      return;
    }

    async function readStatus() {
      try {
        group.state.textContent = stateText(await invoke("game_profiles_status"));
      } catch (e) {
        group.state.textContent = "Не удалось проверить профили автовхода.";
      }
    }

    // The picked file's path; a cancelled or failed dialog gives none.
    async function pickFile() {
      if (!bridge.dialog) return null;
      try {
        return await bridge.dialog.open({ directory: false, title: "Локальный профиль распознавания", filters: [{ name: "Профиль JSON", extensions: ["json"] }] });
      } catch (e) {
        return null;
      }
    }

    async function importProfile(kind) {
      setBusy(true);
      try {
        const source = await pickFile();
        if (!source) return;
        try {
          group.state.textContent = stateText(await invoke("game_profiles_import", { source: String(source), kind }));
          group.message.textContent = SAVED;
        } catch (e) {
          group.message.textContent = importFailure(e);
        }
      } finally {
        setBusy(false);
      }
    }

    for (const button of group.buttons) button.addEventListener("click", () => importProfile(button.dataset.kind));
    readStatus();
  }

  const heading = doc.getElementById("set-autologin-h");
  if (heading && heading.parentElement) start(heading.parentElement);
})(window);
