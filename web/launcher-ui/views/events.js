// The events card of the home tab: the server's calendar of the next three
// weeks, in Moscow time, with quiet reminders a day and a quarter of an hour
// before each event. Ticks every second, reloads every 5 minutes.
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  const Events = root.OrvaneEvents;
  if (!Views || !Events) return;
  const { $, el, clear } = Views;

  const TICK_MS = 1000;
  const LOAD_MS = 5 * 60 * 1000;
  const VALID_MS = 10 * 60 * 1000;
  const LEAD_WORD = { 86400000: "24 часа", 900000: "15 минут" };

  const card = { events: [], validUntil: 0, previous: null, seen: new Map(), reminderUntil: null, loading: null };
  const preview = !root.__ORVANE_BRIDGE__ && new URLSearchParams(root.location.search).getAll("preview").includes("1");

  function line(text) {
    const node = $("events-state");
    if (node) node.textContent = text;
  }

  // The events each list shows, by list: a tick redraws a list only when they
  // change (an event passed, a reload), not every second.
  const drawn = new WeakMap();
  const sameEvents = (a, b) => !!a && a.length === b.length && a.every((e, i) => e.id === b[i].id && e.at === b[i].at && e.title === b[i].title);

  function drawList(id, events) {
    const list = $(id);
    if (!list) return;
    if (drawn.get(list) && sameEvents(drawn.get(list), events)) return;
    drawn.set(list, events);
    clear(list);
    for (const e of events) {
      const item = el("li");
      const time = el("time", null, Events.format(e.at));
      time.setAttribute("datetime", new Date(e.at).toISOString());
      item.append(el("span", "event-title", e.title), " · ", time);
      list.appendChild(item);
    }
  }

  function load() {
    const launcher = Views.launcher();
    if (card.loading || !launcher) return card.loading;
    card.loading = Promise.resolve().then(() => launcher.eventCalendar()).then((answer) => {
      const fromServer = answer && answer.source === "api";
      card.events = fromServer ? Events.parse(answer.data) : [];
      card.validUntil = card.events.length ? Date.now() + VALID_MS : 0;
      line(!fromServer ? "Расписание недоступно. Повторим загрузку автоматически." : card.events.length ? "" : "Событий пока нет.");
    }, () => {
      card.events = [];
      line("Расписание недоступно. Повторим загрузку автоматически.");
    }).then(() => {
      card.loading = null;
      tick();
    });
    return card.loading;
  }

  function remind(due) {
    const node = $("events-reminder");
    if (!node || !due.length) return;
    const text = due.map((d) => d.event.title + " — через " + LEAD_WORD[d.lead] + " · " + Events.format(d.event.at)).join("; ");
    node.textContent = text;
    node.hidden = false;
    card.reminderUntil = Math.min(...due.map((d) => d.event.at));
    if (root.Notification && root.Notification.permission === "granted" && notificationsOn()) {
      try { new root.Notification("Ближайшие события", { body: text, silent: true }); } catch (e) { /* the line stays */ }
    }
  }

  // The settings' switch for system notifications, when the settings offer one.
  function notificationsOn() {
    const launcher = Views.launcher();
    return !!(launcher && typeof launcher.notificationsOn === "function" && launcher.notificationsOn());
  }

  function tick() {
    const now = Date.now();
    const reminder = $("events-reminder");
    if (reminder && card.reminderUntil !== null && now >= card.reminderUntil) {
      reminder.hidden = true;
      card.reminderUntil = null;
    }
    if (card.events.length && now >= card.validUntil) card.events = [];
    remind(Events.due(card.events, card.previous, now, card.seen));
    card.previous = now;
    const ahead = card.events.filter((e) => e.at > now);
    drawList("events-upcoming", ahead.slice(0, 3));
    drawList("events-all", ahead.slice(0, 30));
  }

  function start() {
    if (preview) {
      line("Расписание доступно при подключении к серверу.");
      return;
    }
    line("Загрузка расписания…");
    tick();
    load();
    setInterval(tick, TICK_MS);
    setInterval(load, LOAD_MS);
    doc.addEventListener("visibilitychange", () => {
      if (doc.hidden) return;
      tick();
      load();
    });
  }

  start();

  root.OrvaneEventsCard = Object.freeze({ tick, load });
})(window);
