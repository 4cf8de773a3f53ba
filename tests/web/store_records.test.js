"use strict";
// Store records, price texts and store messages: pure functions of the API module.
const test = require("node:test");
const assert = require("node:assert/strict");
const OrvaneApi = require("../../web/launcher-ui/lib/api.js");
const OrvaneStoreMedia = require("../../web/launcher-ui/lib/store-media.js");

test("storeItem prices, currencies and dropped items", () => {
  const cases = [
    [{ id: "a", price_kopecks: 49900 }, { price: "499 ₽", currency: "rub", priceEmbers: 0, priceSigns: 0 }],
    [{ id: "b", price_kopecks: 49900, price_embers: 499, price_signs: 30 }, { price: "499 Эмберов · 499 ₽", currency: "ember", priceEmbers: 499, priceSigns: 0 }],
    [{ id: "c", price_signs: 21 }, { price: "21 Знак", currency: "sign", priceEmbers: 0, priceSigns: 21, priceKopecks: 0 }],
    [{ id: "d", price_kopecks: 100, price_embers: -4, price_signs: 0 }, { price: "1 ₽", currency: "rub", priceEmbers: 0 }],
    [{ id: "e", price_embers: 499 }, null],
    [{ id: "f" }, null],
    [{ id: 7, price_kopecks: 100 }, null],
    [null, null],
    ["cos-pet-bombay", null],
  ];
  for (const [item, expected] of cases) {
    const card = OrvaneApi.storeItem(item);
    if (expected === null) { assert.equal(card, null, JSON.stringify(item)); continue; }
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(card[key], value, JSON.stringify(item) + " " + key);
  }
});

test("storeItem fields", () => {
  const card = OrvaneApi.storeItem({
    id: "cos-aura", type: "cosmetic", price_kopecks: "150005", effect: "Аура. Привязывается к персонажу при получении.",
    others: "Видят все", first_purchase_only: 1, billing_period: "month", giftable: "yes", owned: true,
    availability: "soon", ruble_direct: true, icon: { kind: "spell", id: 31 }, icon_fallback: { kind: "npc", id: 1 },
  });
  assert.deepEqual(card, {
    id: "cos-aura", type: "cosmetic", name: "cos-aura", price: "1 500,05 ₽", priceKopecks: 150005,
    effect: "Аура. Привязывается к персонажу при получении.", priceEmbers: 0, priceSigns: 0, currency: "rub",
    rubleDirect: true, rubPrice: "1 500,05 ₽", others: "Видят все", firstPurchaseOnly: true, period: "в месяц",
    giftable: false, category: "looks", icon: { kind: "spell", id: 31 }, iconFallback: null, owned: true,
    availability: "available", bindsToCharacter: true,
  });
  const explicit = OrvaneApi.storeItem({ id: "x", price_kopecks: 1, effect: "привязывается к персонажу", binds_to_character: false });
  assert.equal(explicit.bindsToCharacter, false, "the server's field wins over the text");
  assert.equal(OrvaneApi.storeItem({ id: "x", price_kopecks: 1, effect: "персонаж" }).bindsToCharacter, false);
  for (const a of ["unavailable", "expired", "character"]) assert.equal(OrvaneApi.storeItem({ id: "x", price_kopecks: 1, availability: a }).availability, a);
});

test("legacy pictures apply only to the same sku under exactly the same name", () => {
  assert.equal(Object.keys(OrvaneStoreMedia).length, 47);
  const old = OrvaneApi.storeItem({ id: "cos-pet-bombay", name: "Питомец: бомбейская кошка", price_kopecks: 100, category: "looks" });
  assert.deepEqual([old.icon, old.iconFallback, old.category], [{ kind: "cast", id: 10673 }, { kind: "item", id: 20629 }, "pets"]);
  const renamed = OrvaneApi.storeItem({ id: "cos-pet-bombay", name: "Кошка", price_kopecks: 100 });
  assert.deepEqual([renamed.icon, renamed.iconFallback], [null, null]);
  const ownIcon = OrvaneApi.storeItem({ id: "cos-pet-bombay", name: "Питомец: бомбейская кошка", price_kopecks: 100, icon: { kind: "item", id: 5 } });
  assert.deepEqual([ownIcon.icon, ownIcon.iconFallback], [{ kind: "item", id: 5 }, null]);
});

test("picture keys", () => {
  const cases = [
    [{ kind: "item", id: 1 }, { kind: "item", id: 1 }],
    [{ kind: "cast", id: 4294967295, extra: 1 }, { kind: "cast", id: 4294967295 }],
    [{ kind: "item", id: 0 }, null], [{ kind: "item", id: -3 }, null], [{ kind: "item", id: 1.5 }, null],
    [{ kind: "npc", id: 3 }, null], [{ kind: "item", id: "3" }, null], [{ kind: "item", id: 4294967296 }, null], ["item:3", null], [null, null],
  ];
  for (const [value, expected] of cases) assert.deepEqual(OrvaneApi.iconKey(value), expected, JSON.stringify(value));
});

test("shelves", () => {
  const cases = [
    [{ id: "x", category: "toys", type: "service" }, "toys"],
    [{ id: "x", category: "weird", type: "service" }, "services"],
    [{ id: "x", type: "pass" }, "sets"], [{ id: "bundle-x" }, "sets"],
    [{ id: "pet-cat" }, "pets"], [{ id: "cos-pet-cat" }, "pets"], [{ id: "carpet-red" }, "looks"],
    [{ id: "cos-shirt-a" }, "shirts"], [{ id: "toy-a" }, "toys"], [{ id: "cos-aura" }, "looks"],
  ];
  for (const [item, expected] of cases) assert.equal(OrvaneApi.shelf(item), expected, JSON.stringify(item));
  assert.deepEqual(OrvaneApi.SHELVES, ["pets", "sets", "shirts", "toys", "looks", "services"]);
});

test("media state", () => {
  const keyed = [{ type: "cosmetic", icon: { kind: "item", id: 1 } }, { type: "service", icon: null }];
  const missing = [...keyed, { type: "pack", icon: null }];
  const cases = [
    [1, keyed, { state: "current", schema: 1, missing: 0 }],
    [1, missing, { state: "mismatch", schema: 1, missing: 1 }],
    [undefined, keyed, { state: "legacy", schema: 0, missing: 0 }],
    [null, missing, { state: "mismatch", schema: 0, missing: 1 }],
    [2, keyed, { state: "mismatch", schema: 2, missing: 0 }],
    ["1", keyed, { state: "mismatch", schema: -1, missing: 0 }],
  ];
  for (const [schema, cards, expected] of cases) assert.deepEqual(OrvaneApi.mediaState(schema, cards), expected, String(schema));
});

test("wallet offer", () => {
  assert.equal(OrvaneApi.walletOffer({ rate_rub: 2, packs: [] }), null);
  assert.equal(OrvaneApi.walletOffer({ rate_rub: 1 }), null);
  assert.equal(OrvaneApi.walletOffer(null), null);
  assert.deepEqual(OrvaneApi.walletOffer({ rate_rub: 1, packs: [{ embers: "300", bonus: 15.9 }, { embers: -1 }], custom_min: 50, custom_max: 15000, bonus_steps: [{ from: 1000, percent: 5 }] }),
    { packs: [{ embers: 300, bonus: 15 }], min: 50, max: 15000, steps: [{ from: 1000, percent: 5 }] });
});

test("price writers and plural forms", () => {
  const rub = [[0, "0 ₽"], [-500, "0 ₽"], [49900, "499 ₽"], [49950, "499,50 ₽"], [150005, "1 500,05 ₽"], [100000000, "1 000 000 ₽"], ["abc", "0 ₽"]];
  for (const [k, expected] of rub) assert.equal(OrvaneApi.rub(k), expected, String(k));
  const embers = [[1, "1 Эмбер"], [2, "2 Эмбера"], [4, "4 Эмбера"], [5, "5 Эмберов"], [11, "11 Эмберов"], [12, "12 Эмберов"], [14, "14 Эмберов"],
    [19, "19 Эмберов"], [21, "21 Эмбер"], [22, "22 Эмбера"], [111, "111 Эмберов"], [1000, "1 000 Эмберов"], [1001, "1 001 Эмбер"], [0, "0 Эмберов"]];
  for (const [n, expected] of embers) assert.equal(OrvaneApi.embersText(n), expected, String(n));
  const signs = [[1, "1 Знак"], [3, "3 Знака"], [11, "11 Знаков"], [101, "101 Знак"], [25, "25 Знаков"]];
  for (const [n, expected] of signs) assert.equal(OrvaneApi.signsText(n), expected, String(n));
  assert.equal(OrvaneApi.emberPrice(499), "499 Эмберов · 499 ₽");
  assert.equal(OrvaneApi.emberPrice(12000), "12 000 Эмберов · 12 000 ₽");
  for (const [value, expected] of [["2026-11-13", "13.11.2026"], ["2026-11-13T10:00:00Z", "13.11.2026"], ["13.11.2026", ""], [20261113, ""], [null, ""]]) {
    assert.equal(OrvaneApi.ruDate(value), expected, String(value));
  }
});

test("purchases, subscriptions and received gifts", () => {
  const p = OrvaneApi.purchase;
  assert.deepEqual(p({ order_id: 9, sku: "pack", amount_kopecks: 49900, created_at: "2026-11-13T10:00:00Z", status: "paid", recipient: "Страж", delivery: "waiting" }), {
    orderId: "9", name: "pack", price: "499 ₽", date: "2026-11-13", status: "Оплачено", recipient: "Страж",
    delivery: "Появится в игре при следующем входе", period: "", gift: "", canShowCode: false,
  });
  const support = p({ source: "support", status: "paid", amount_kopecks: 100, name: "Подарок" });
  assert.deepEqual([support.price, support.status, support.name], ["", "Выдано поддержкой", "Подарок"]);
  assert.equal(p({ currency: "EMB", amount_kopecks: 21 }).price, "21 Эмбер");
  assert.equal(p({ currency: "SGN", amount_kopecks: 3 }).price, "3 Знака");
  assert.equal(p({ status: "on_hold" }).status, "on_hold");
  assert.equal(p({ delivery: "none" }).delivery, "");
  assert.equal(p({ active_until: "2026-12-01", period_active: 1 }).period, "Активна до 01.12.2026");
  assert.equal(p({ active_until: "2026-12-01", period_active: false }).period, "Срок закончился 01.12.2026");
  const gifts = [["paid", "no_code", true], ["paid", "code_issued", true], ["paid", "redeemed", false], ["refunded", "no_code", false], ["pending", "code_issued", false]];
  for (const [status, giftState, canShowCode] of gifts) {
    const record = p({ status, gift_state: giftState });
    assert.equal(record.canShowCode, canShowCode, status + " " + giftState);
    assert.equal(record.gift, OrvaneApi.GIFT_STATE[giftState]);
  }
  assert.equal(OrvaneApi.subscription({ name: "Поддержка" }), null);
  assert.deepEqual(OrvaneApi.subscription({ active_until: "2026-12-31T00:00:00Z" }), {
    badge: "Подписка · активна до 31.12.2026",
    note: "Без автосписаний. Чтобы продлить, купи ещё раз — 30 дней добавятся к сроку.",
  });
  assert.deepEqual(OrvaneApi.receivedGift({ sku: "pet", recipient: "Искра", redeemed_at: "2026-10-01 12:00", status: "paid" }),
    { name: "pet", recipient: "Искра", date: "2026-10-01", status: "Получен в подарок" });
  assert.equal(OrvaneApi.receivedGift({ status: "refunded" }).status, "Деньги возвращены");
  assert.equal(OrvaneApi.receivedGift({ status: "weird" }).status, "");
});

test("store messages", () => {
  assert.equal(OrvaneApi.storeMessage("own_gift"), "Это код твоего же подарка. Передай его получателю: активировать его может только другой аккаунт.");
  assert.equal(Object.keys(OrvaneApi.STORE_ERRORS).length, 30);
  const general = "Не удалось получить результат операции. Попробуй позже. Если оформлял заказ, перед повторной оплатой проверь его статус в «Моих покупках».";
  for (const code of ["http_500", "toString", "", undefined]) assert.equal(OrvaneApi.storeMessage(code), general, String(code));
});
