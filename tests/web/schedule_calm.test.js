"use strict";
// The calendar the page computes itself and the quiet notice rules.
const test = require("node:test");
const assert = require("node:assert/strict");
const S = require("../../web/launcher-ui/lib/schedule.js");
const C = require("../../web/launcher-ui/lib/calm.js");

const at = (iso) => Date.parse(iso);
const MIN = 60000;

test("daily and weekly resets around Thursday 06:00 UTC", () => {
  const cases = [
    ["2026-01-08T05:59:59.999Z", "2026-01-08T06:00:00.000Z", "2026-01-08T06:00:00.000Z"],
    ["2026-01-08T06:00:00.000Z", "2026-01-09T06:00:00.000Z", "2026-01-15T06:00:00.000Z"],
    ["2026-01-07T23:00:00.000Z", "2026-01-08T06:00:00.000Z", "2026-01-08T06:00:00.000Z"],
    ["2026-03-29T01:30:00.000Z", "2026-03-29T06:00:00.000Z", "2026-04-02T06:00:00.000Z"],
  ];
  for (const [now, daily, weekly] of cases) {
    assert.equal(new Date(S.nextDailyReset(at(now))).toISOString(), daily, now);
    assert.equal(new Date(S.nextWeeklyReset(at(now))).toISOString(), weekly, now);
  }
});

test("echo window", () => {
  assert.deepEqual(S.echoState(at("2026-02-02T10:14:59Z")), { active: true, changesAt: at("2026-02-02T10:15:00Z") });
  assert.deepEqual(S.echoState(at("2026-02-02T10:15:00Z")), { active: false, changesAt: at("2026-02-02T11:00:00Z") });
  assert.deepEqual(S.echoState(at("2026-02-02T10:00:00Z")), { active: true, changesAt: at("2026-02-02T10:15:00Z") });
});

test("weekly Kell affix rotation", () => {
  const epoch = at("2026-01-01T06:00:00Z");
  const week = 7 * 24 * 60 * MIN;
  const cases = [[epoch, 251], [epoch + week, 252], [epoch + 4 * week, 251], [at("2025-12-31T12:00:00Z"), 254], [epoch - 1, 254], [epoch - 5 * week, 254]];
  for (const [now, event] of cases) assert.equal(S.kellAffix(now).event, event, new Date(now).toISOString());
  const a = S.kellAffix(epoch + week + 5);
  assert.deepEqual([a.index, a.name, a.until], [1, "Расколотый келл", epoch + 2 * week]);
  assert.equal(S.kellAffix(epoch - 1).until, epoch);
});

test("formatCalm", () => {
  const cases = [
    [1, "1 мин"], [0, "меньше минуты"], [-5000, "меньше минуты"], [61 * MIN, "1 ч 1 м"], [60 * MIN, "1 ч"],
    [2 * 1440 * MIN, "2 д"], [(1440 + 180) * MIN, "1 д 3 ч"], [59 * MIN + 1, "1 ч"], [45 * MIN, "45 мин"],
  ];
  for (const [ms, expected] of cases) assert.equal(S.formatCalm(ms), expected, String(ms));
});

test("snapshot combines the rules", () => {
  const now = at("2026-01-08T05:10:00Z");
  assert.deepEqual(S.snapshot(now), {
    daily: at("2026-01-08T06:00:00Z"), weekly: at("2026-01-08T06:00:00Z"),
    echoActive: true, echoChangesAt: at("2026-01-08T05:15:00Z"), affix: S.kellAffix(now),
  });
});

test("reset notices: never on the first run, one per missed period, weekly on Thursdays", () => {
  const wed = at("2026-01-07T12:00:00Z");
  const thu = at("2026-01-08T07:00:00Z");
  const fri = at("2026-01-09T07:00:00Z");
  assert.equal(C.periodKey(wed), "d:" + at("2026-01-07T06:00:00Z"));
  assert.equal(C.armKey(wed), C.periodKey(wed));
  assert.deepEqual(C.noticeFor(null, wed), { key: C.periodKey(wed), notice: null });
  assert.deepEqual(C.noticeFor(C.periodKey(wed), wed + 3600000), { key: C.periodKey(wed), notice: null });
  assert.deepEqual(C.noticeFor(C.periodKey(wed), thu).notice, { title: "Новый Келл недели: Расколотый келл", body: "Загляни, когда будет время." });
  assert.deepEqual(C.noticeFor(C.periodKey(wed), fri).notice, { title: "Новые контракты дня", body: "Они подождут до вечера." });
  assert.deepEqual(C.noticeFor("d:0", fri).notice.title, "Новые контракты дня", "many missed resets: one notice");
});

test("weekly reward line", () => {
  const cases = [
    [{ total: 0, done: 0 }, null], [null, null],
    [{ total: 4, done: 1, copper: 25, cap: 100 }, { done: false, earned: 25, cap: 100, text: "Недельные контракты экспедиции: награда ещё доступна — 25 из 100 меди." }],
    [{ total: 4, done: 4, copper: 130, cap: 100 }, { done: true, earned: 100, cap: 100, text: "Недельные контракты экспедиции: награда получена — 100 из 100 меди." }],
    [{ total: 4, done: 5, copper: 70 }, { done: true, earned: 70, cap: 0, text: "Недельные контракты экспедиции: награда получена." }],
  ];
  for (const [weekly, expected] of cases) assert.deepEqual(C.weeklyCap(weekly), expected, JSON.stringify(weekly));
});

test("no notice or reward text puts pressure on the player", () => {
  const texts = [
    C.noticeFor("d:0", at("2026-01-08T07:00:00Z")).notice, C.noticeFor("d:0", at("2026-01-09T07:00:00Z")).notice,
  ].flatMap((n) => [n.title, n.body]);
  texts.push(C.weeklyCap({ total: 4, done: 4, copper: 100, cap: 100 }).text, C.weeklyCap({ total: 4, done: 0, copper: 0 }).text);
  for (const t of texts) assert.equal(C.BANNED.test(t), false, t);
  for (const bad of ["Не упусти награду", "СРОЧНО", "Готово!", "твоя серия", "streak"]) assert.equal(C.BANNED.test(bad), true, bad);
});
