// Server-dated events: the calendar read's parser, the reminder rule (24 h and
// 15 min ahead, each once, never caught up after a sleep or a clock jump) and
// the Moscow time format. Moscow keeps UTC+3 all year, so the offset is a
// fixed rule here rather than the system's time-zone data.
(function (root, factory) {
  const events = factory();
  if (typeof module === "object" && module && module.exports) module.exports = events;
  else root.OrvaneEvents = events;
})(typeof window !== "undefined" ? window : globalThis, function () {
  "use strict";

  const MSK_OFFSET_MS = 3 * 3600 * 1000;
  const LEADS = Object.freeze([86400000, 900000]);
  const MAX_TICK_GAP_MS = 60000;
  const ID = /^[a-z0-9-]{1,64}$/;
  const STARTS_AT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;
  const WEEKDAYS = ["вс", "пн", "вт", "ср", "чт", "пт", "сб"];
  const MONTHS = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября", "декабря"];

  function parse(data) {
    const d = data && typeof data === "object" ? data : {};
    if (d.timezone !== "Europe/Moscow" || !Array.isArray(d.events)) return [];
    const out = [];
    for (const e of d.events) {
      if (!e || typeof e !== "object") continue;
      if (typeof e.id !== "string" || !ID.test(e.id)) continue;
      if (typeof e.title !== "string" || e.title.length > 120) continue;
      if (typeof e.starts_at !== "string" || !STARTS_AT.test(e.starts_at)) continue;
      const at = Date.parse(e.starts_at);
      if (!Number.isFinite(at)) continue;
      out.push({ id: e.id, title: e.title, at });
    }
    return out.sort((a, b) => a.at - b.at || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  // Reminders whose moment lies in (previous, now]; `seen` (a Map of used
  // keys to their event's time) is updated in place.
  function due(events, previous, now, seen) {
    for (const [key, at] of seen) if (at <= now) seen.delete(key);
    if (previous === null || previous === undefined || now < previous || now - previous > MAX_TICK_GAP_MS) return [];
    const out = [];
    for (const e of events || []) {
      if (!(e.at > now)) continue;
      for (const lead of LEADS) {
        const moment = e.at - lead;
        const key = e.id + ":" + e.at + ":" + lead;
        if (moment > previous && moment <= now && !seen.has(key)) {
          seen.set(key, e.at);
          out.push({ event: e, lead });
        }
      }
    }
    return out;
  }

  const two = (n) => String(n).padStart(2, "0");

  function format(ms) {
    const d = new Date(ms + MSK_OFFSET_MS);
    return WEEKDAYS[d.getUTCDay()] + ", " + d.getUTCDate() + " " + MONTHS[d.getUTCMonth()] + ", " +
      two(d.getUTCHours()) + ":" + two(d.getUTCMinutes()) + " МСК";
  }

  // Hours and minutes in Moscow, without the zone mark.
  function mskClock(ms) {
    const d = new Date(ms + MSK_OFFSET_MS);
    return two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
  }

  return Object.freeze({ parse, due, format, mskClock, LEADS, MSK_OFFSET_MS });
});
