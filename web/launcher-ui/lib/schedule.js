// The game server's calendar, computed on the player's computer: daily and
// weekly resets, the Echo window of every hour and the weekly Kell affix.
// Everything is UTC, so daylight saving never moves a reset.
(function (root, factory) {
  const OrvaneSchedule = factory();
  if (typeof module === "object" && module.exports) module.exports = OrvaneSchedule;
  else root.OrvaneSchedule = OrvaneSchedule;
})(typeof self !== "undefined" ? self : this, function () {
  "use strict";

  const MINUTE = 60 * 1000;
  const HOUR = 60 * MINUTE;
  const DAY = 24 * HOUR;
  const WEEK = 7 * DAY;
  const RESET_HOUR = 6;
  const THURSDAY = 4;
  const ECHO_MINUTES = 15;
  const AFFIX_EPOCH = Date.UTC(2026, 0, 1, RESET_HOUR);

  const AFFIXES = Object.freeze([
    { event: 251, name: "Тлеющий прилив", hint: "От Эха пышет жаром — держись от него подальше." },
    { event: 252, name: "Расколотый келл", hint: "Осколок распадается на обломки — добей их." },
    { event: 253, name: "Мёртвая тишина", hint: "Эхо делает вдох и глушит всех рядом — услышал вдох, отойди." },
    { event: 254, name: "Неукротимый след", hint: "Чем дольше бой, тем быстрее Эхо — не затягивай." },
  ].map(Object.freeze));

  function nextDailyReset(now) {
    const d = new Date(now);
    const today = Date.UTC(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate(), RESET_HOUR);
    return today > now ? today : today + DAY;
  }

  function nextWeeklyReset(now) {
    let at = nextDailyReset(now);
    while (new Date(at).getUTCDay() !== THURSDAY) at += DAY;
    return at;
  }

  function echoState(now) {
    const hour = Math.floor(now / HOUR) * HOUR;
    const end = hour + ECHO_MINUTES * MINUTE;
    return now < end ? { active: true, changesAt: end } : { active: false, changesAt: hour + HOUR };
  }

  function kellAffix(now) {
    const week = Math.floor((now - AFFIX_EPOCH) / WEEK);
    const index = ((week % AFFIXES.length) + AFFIXES.length) % AFFIXES.length;
    const affix = AFFIXES[index];
    return { index, event: affix.event, name: affix.name, hint: affix.hint, until: AFFIX_EPOCH + (week + 1) * WEEK };
  }

  // A calm countdown: whole minutes rounded up, never seconds.
  function formatCalm(ms) {
    const minutes = Math.max(0, Math.ceil(ms / MINUTE));
    if (minutes === 0) return "меньше минуты";
    const days = Math.floor(minutes / 1440);
    const hours = Math.floor((minutes % 1440) / 60);
    const rest = minutes % 60;
    if (days > 0) return days + " д" + (hours > 0 ? " " + hours + " ч" : "");
    if (hours > 0) return hours + " ч" + (rest > 0 ? " " + rest + " м" : "");
    return rest + " мин";
  }

  function snapshot(now) {
    const echo = echoState(now);
    return {
      daily: nextDailyReset(now),
      weekly: nextWeeklyReset(now),
      echoActive: echo.active,
      echoChangesAt: echo.changesAt,
      affix: kellAffix(now),
    };
  }

  return Object.freeze({ nextDailyReset, nextWeeklyReset, echoState, kellAffix, formatCalm, snapshot, AFFIXES, DAY });
});
