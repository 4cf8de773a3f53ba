// Quiet rules for reset notices and the weekly reward line: one notice per
// missed period at most, never on the first run, and never a pressing word.
(function (root, factory) {
  const schedule = root.OrvaneSchedule || (typeof require === "function" ? require("./schedule.js") : null);
  const OrvaneCalm = factory(schedule);
  if (typeof module === "object" && module.exports) module.exports = OrvaneCalm;
  else root.OrvaneCalm = OrvaneCalm;
})(typeof self !== "undefined" ? self : this, function (schedule) {
  "use strict";

  const THURSDAY = 4;

  // Words that put pressure on the player; no notice or reward text may hold one.
  const BANNED = /стрик|серия|streak|не упусти|не пропусти|успей|последний шанс|осталось всего|сгорит|потеряешь|отметься|срочно|скорее|!/i;

  function lastDailyReset(now) {
    return schedule.nextDailyReset(now) - schedule.DAY;
  }

  function periodKey(now) {
    return "d:" + lastDailyReset(now);
  }

  function noticeFor(last, now) {
    const key = periodKey(now);
    if (!last || last === key) return { key, notice: null };
    const weekly = new Date(lastDailyReset(now)).getUTCDay() === THURSDAY;
    const notice = weekly
      ? { title: "Новый Келл недели: " + schedule.kellAffix(now).name, body: "Загляни, когда будет время." }
      : { title: "Новые контракты дня", body: "Они подождут до вечера." };
    return { key, notice };
  }

  function weeklyCap(weekly) {
    if (!weekly || !(weekly.total > 0)) return null;
    const cap = weekly.cap > 0 ? weekly.cap : 0;
    const copper = Number(weekly.copper) || 0;
    const earned = cap > 0 ? Math.min(copper, cap) : copper;
    const done = weekly.done >= weekly.total;
    const text = "Недельные контракты экспедиции: " + (done ? "награда получена" : "награда ещё доступна") +
      (cap > 0 ? " — " + earned + " из " + cap + " меди." : ".");
    return { done, earned, cap, text };
  }

  return Object.freeze({ periodKey, armKey: periodKey, noticeFor, weeklyCap, BANNED });
});
