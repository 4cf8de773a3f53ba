"use strict";
// The store tab: its pure rules as tables, and the whole page in jsdom driven
// against the fake product site's store (catalog, orders with idempotency
// keys, wallet, purchases), with the fake bridge standing in for the window.
const test = require("node:test");
const assert = require("node:assert/strict");
const Store = require("../../web/launcher-ui/views/store.js");
const { startLauncher } = require("./support/launcher-page");
const { CLIENT } = require("./support/play-page");

const PASSWORD = "secret1";  // of the account the fake site holds

const card = (id, extra = {}) => ({
  id, type: "cosmetic", name: id, price: "1 ₽", priceKopecks: 100, priceEmbers: 0, priceSigns: 0, currency: "rub",
  giftable: true, category: "pets", status: "available", ...extra,
});
const cartOf = (cards, purpose = "own", currency = "rub") => ({ cards, purpose, currency });

test("cart rules", () => {
  const twenty = Array.from({ length: 20 }, (_, i) => card("c" + i));
  const ember = card("e", { currency: "ember", priceEmbers: 10 });
  const sign = card("s", { currency: "sign", priceSigns: 3, giftable: false });
  const sub = card("sub", { type: "subscription" });
  const pass = card("pass-season0", { type: "pass" });
  const refusals = {
    own: "В корзине товары для себя. Оформи их или очисти корзину перед сменой назначения.",
    gift: "В корзине товары в подарок. Оформи их или очисти корзину перед сменой назначения.",
    signs: "Товары за Знаки оформляются отдельно от товаров за Эмберы.",
    first: "Сначала оформи товары, которые уже в корзине.",
    solo: "Подписку и пропуск сезона оформляют отдельным заказом. Оплати корзину или убери из неё товары.",
    full: "В одном заказе — до 20 разных товаров.",
  };
  const cases = [
    // [why, cart, card, options, added, message, purpose, currency]
    ["first card fixes purpose and currency", cartOf([]), ember, { wallet: true }, true, "", "own", "ember"],
    ["without a wallet offer everything is rubles", cartOf([]), ember, {}, true, "", "own", "rub"],
    ["a gift into an own cart", cartOf([card("a")]), card("b"), { gift: true }, false, refusals.own],
    ["an own item into a gift cart", cartOf([card("a")], "gift"), card("b"), {}, false, refusals.gift],
    ["a Sign item into an Ember cart", cartOf([ember], "own", "ember"), sign, { wallet: true }, false, refusals.signs],
    ["an Ember item into a Sign cart", cartOf([sign], "own", "sign"), ember, { wallet: true }, false, refusals.signs],
    ["a ruble item into an Ember cart", cartOf([ember], "own", "ember"), card("r"), { wallet: true }, false, refusals.first],
    ["a subscription into a non-empty cart", cartOf([card("a")]), sub, {}, false, refusals.solo],
    ["anything into a cart holding the pass", cartOf([pass]), card("a"), {}, false, refusals.solo],
    ["the subscription already in its cart", cartOf([sub]), sub, {}, false, ""],
    ["an item already in the cart", cartOf([card("a")]), card("a"), {}, false, ""],
    ["the 20th item", cartOf(twenty.slice(0, 19)), twenty[19], {}, true, refusals.full],
    ["the 21st item", cartOf(twenty), card("c20"), {}, false, refusals.full],
  ];
  for (const [why, cart, c, options, added, message, purpose, currency] of cases) {
    const result = Store.cartAdd(cart, c, options);
    assert.equal(!!result.added, added, why);
    assert.equal(result.message, message, why);
    if (!added) assert.deepEqual(result.cart.cards.map((x) => x.id), cart.cards.map((x) => x.id), why + ": cart unchanged");
    else assert.deepEqual(result.cart.cards.map((x) => x.id), cart.cards.map((x) => x.id).concat([c.id]), why);
    if (purpose) assert.deepEqual([result.cart.purpose, result.cart.currency], [purpose, currency], why);
  }
});

test("bonus steps: the first step in the offer's order that the amount reaches", () => {
  const down = [{ from: 1000, percent: 10 }, { from: 500, percent: 5 }];
  const up = [{ from: 500, percent: 5 }, { from: 1000, percent: 10 }];
  for (const [n, steps, bonus] of [[700, down, 35], [2000, down, 200], [2000, up, 100], [499, down, 0], [500, down, 25], [1000, [], 0], [333, down, 0]]) {
    assert.equal(Store.bonusFor(n, steps), bonus, `${n} with ${JSON.stringify(steps)}`);
  }
  assert.equal(Store.amountLabel(2000, down), "2 000 Эмберов + 200 бонусных — 2000 ₽");
  assert.equal(Store.amountLabel(100, down), "100 Эмберов — 100 ₽");
});

test("catalog answers become the model's states", () => {
  const item = { id: "a", type: "cosmetic", name: "A", price: "1 ₽", priceKopecks: 100, currency: "rub", category: "pets" };
  const cases = [
    [{ enabled: false, items: [], error: "http_404" }, "soon"],
    [{ enabled: false, items: [], error: "not_found" }, "soon"],
    [{ enabled: false, items: [], error: "store_disabled" }, "soon"],
    [{ enabled: false, items: [], error: "feature_unavailable" }, "soon"],
    [{ enabled: false, items: [], error: "http_500" }, "offline"],
    [{ enabled: false, items: [], error: "api_unavailable" }, "offline"],
    [{ enabled: false, items: [] }, "soon"],
    [{ enabled: true, items: [] }, "soon"],
    [null, "soon"],
    [{ enabled: true, items: [item, { ...item, id: "s", currency: "sign", category: "toys" }] }, "open"],
  ];
  for (const [result, state] of cases) assert.equal(Store.model(result).state, state, JSON.stringify(result));
  const open = Store.model(cases.at(-1)[0]);
  assert.deepEqual(open.shelves, [{ id: "all", label: "Всё", count: 2 }, { id: "pets", label: "Питомцы", count: 1 }, { id: "signs", label: "За Знаки", count: 1 }]);
});

test("pictures, keys and the offer notice", () => {
  const png = "data:image/png;base64,iVBORw0KGgo=";
  assert.equal(Store.safeIcon(png), png);
  for (const bad of ["data:image/png;base64," + "A".repeat(3000000 - 22), "data:image/jpeg;base64,AAAA", "data:image/png;base64,AA AA", "javascript:x", null, 7]) {
    assert.equal(Store.safeIcon(bad), null, String(bad).slice(0, 40));
  }
  assert.equal(Store.safeIcon("data:image/png;base64," + "A".repeat(3000000 - 23)).length, 2999999);
  const keys = Store.iconKeys([
    { icon: { kind: "cast", id: 1 }, iconFallback: { kind: "item", id: 2 } },
    { icon: { kind: "item", id: 2 }, iconFallback: null },
    { icon: null, iconFallback: { kind: "spell", id: 3 } },
  ]);
  assert.deepEqual(keys, [{ kind: "cast", id: 1 }, { kind: "item", id: 2 }, { kind: "spell", id: 3 }]);
  assert.equal(Store.clientMissing(keys, [null, "x", null]), true);
  assert.equal(Store.clientMissing(keys, [null, png, null]), false);
  assert.equal(Store.mediaNote({ state: "mismatch" }), "Сервер магазина и лаунчер разных версий: часть картинок недоступна. Покупки работают как обычно.");
  assert.equal(Store.mediaNote({ state: "legacy" }), null);
  const keysSeen = new Set(Array.from({ length: 50 }, () => Store.key()));
  assert.equal(keysSeen.size, 50);
  for (const k of keysSeen) assert.match(k, /^ord-[0-9a-f]{24}$/);
  const linked = Store.offerParts("https://orvane-kell.test").filter((p) => p.href).map((p) => p.href);
  assert.deepEqual(linked, ["https://orvane-kell.test/legal/offer.html", "https://orvane-kell.test/legal/privacy.html"]);
  const plain = Store.offerParts("http://orvane-kell.test/");
  assert.ok(plain.every((p) => !p.href));
  assert.ok(plain.some((p) => p.text === "публичную оферту на платные услуги (на сайте проекта)"));
  assert.equal(Store.plain("Аура. Каждый присланный предмет привязывается к персонажу при получении, передать нельзя. Каждый приходит отдельным письмом в игре."), "Аура.");
});

test("pictures are asked for in parts of 128; a failed part counts as nulls", async () => {
  const list = Array.from({ length: 300 }, (_, i) => "sku-" + i);
  const asked = [];
  const answers = await Store.inBatches(list, (part) => {
    asked.push(part);
    if (part[0] === "sku-128") return Promise.reject(new Error("refused"));
    if (part[0] === "sku-256") return part.slice(0, 10).map((sku) => "p:" + sku);  // a short answer
    return part.map((sku) => "p:" + sku);
  });
  assert.deepEqual(asked.map((p) => [p[0], p.length]), [["sku-0", 128], ["sku-128", 128], ["sku-256", 44]]);
  assert.equal(answers.length, 300);
  assert.deepEqual([answers[0], answers[127], answers[128], answers[255], answers[265], answers[266], answers[299]],
    ["p:sku-0", "p:sku-127", null, null, "p:sku-265", null, null]);
  assert.deepEqual(await Store.inBatches([], () => assert.fail("nothing to ask")), []);
  assert.deepEqual(await Store.inBatches(["a", "b"], () => { throw new Error("sync throw"); }), [null, null]);
  assert.deepEqual(await Store.inBatches(["a"], () => ({ not: "a list" })), [null]);
});

// ---- the page against the fake site ---------------------------------------------

// Signed in through a saved session, on the store tab.
async function openStore(t, { setup, native } = {}) {
  let token;
  const l = await startLauncher(t, {
    setup: (site) => {
      site.state.api.addAccount("Hero", PASSWORD);
      token = site.state.api.tokenFor("Hero");
      if (setup) setup(site);
    },
    native: { credential_load: () => token, ...native },
  });
  await l.until(() => l.gatePanel() === null, "signed in");
  l.launcher().showTab("store");
  const cards = () => [...l.document.querySelectorAll("#store-grid .store-card")];
  const cardOf = (sku) => l.document.querySelector(`#store-grid .store-card[data-sku="${sku}"]`);
  const cartText = () => l.$("store-cart").textContent;
  const inStore = (selector) => l.document.querySelector("#tab-store " + selector);
  const cartMsg = () => (inStore(".store-cart-msg") ? inStore(".store-cart-msg").textContent : "");
  const orderKeys = (path) => l.api.log.filter((r) => r.path === path && r.method === "POST").map((r) => r.body.idempotency_key);
  const press = (node) => node.dispatchEvent(new l.window.MouseEvent("click", { bubbles: true }));
  async function chooseRecipient(name = "Страж") {
    const select = () => inStore(".store-recipient");
    await l.until(() => select() && [...select().options].some((o) => o.value === name), "characters in the cart");
    select().value = name;
    select().dispatchEvent(new l.window.Event("change", { bubbles: true }));
  }
  const payButton = () => l.document.querySelector("#store-cart .store-pay-main");
  return { ...l, inStore, cards, cardOf, cartText, cartMsg, orderKeys, press, chooseRecipient, payButton };
}

test("the catalog from the fake site: shelves, cards, wallet bar", async (t) => {
  const s = await openStore(t);
  await s.until(() => s.cards().length === 4, "four cards");
  assert.deepEqual([...s.document.querySelectorAll("#store-chips button")].map((b) => b.textContent),
    ["Всё · 4", "Питомцы · 1", "Наборы · 1", "Услуги · 1", "За Знаки · 1"]);
  assert.equal(s.cardOf("cos-pet-bombay").querySelector(".store-card-name").textContent, "бомбейская кошка");
  assert.ok(s.cardOf("cos-pet-bombay").querySelector(".store-gift"), "giftable card has the gift button");
  assert.equal(s.cardOf("svc-rename").querySelector(".store-pic-caption").textContent, "Новое имя");
  await s.until(() => s.text("store-balance") === "520 Эмберов (из них бонусных 20) · Знаки: 40", "balance");
  assert.equal(s.$("store-wallet").hidden, false);
  // The icons were asked for once, through the bridge; their rejection leaves the placeholders.
  assert.equal(s.fake.callsOf("store_icons").length, 1);
  assert.equal(s.document.querySelectorAll("#store-grid img").length, 0);
});

test("previews: shown only for the card whose name and icon they carry, the label as text", async (t) => {
  const png = (seed) => "data:image/png;base64,iVBORw0KGgo" + seed + "=";
  const previews = {
    "cos-pet-bombay": { url: png("A"), label: "<b>Снимок</b> из клиента", name: "Питомец: бомбейская кошка", icon: { kind: "cast", id: 10673 } },
    "pack-pioneer": { url: png("B"), label: "чужая иконка", name: "Набор первопроходца", icon: { kind: "cast", id: 1 } },
    "cos-toy-fishing-chair": { url: png("C"), label: "чужое имя", name: "Игрушка: другой стул", icon: { kind: "cast", id: 42766 } },
    "svc-rename": { url: "javascript:alert(1)", label: "не картинка", name: "Смена имени персонажа", icon: { kind: "item", id: 5 } },
  };
  await t.test("the matching entry only", async (t) => {
    const s = await openStore(t, { native: { store_previews: ({ skus }) => skus.map((sku) => previews[sku] || null) } });
    await s.until(() => s.cards().length === 4, "four cards");
    await s.until(() => s.document.querySelectorAll("#store-grid img").length === 1, "one preview");
    const calls = s.fake.callsOf("store_previews");
    assert.deepEqual(calls.at(-1).args.skus.slice().sort(), Object.keys(previews).sort());
    assert.equal(s.cardOf("cos-pet-bombay").querySelector("img").getAttribute("src"), png("A"));
    s.press(s.cardOf("cos-pet-bombay").querySelector(".store-look"));
    await s.until(() => s.inStore(".store-item-about"), "item dialog");
    assert.equal(s.inStore(".store-item-about .hint").textContent, "<b>Снимок</b> из клиента");
    assert.equal(s.document.querySelectorAll("#tab-store b").length, 0, "the label is never markup");
  });
  await t.test("a rejected call: no previews, the store works", async (t) => {
    const s = await openStore(t, { native: { store_previews: { reject: "Command failed" } } });
    await s.until(() => s.cards().length === 4, "four cards");
    await s.until(() => s.fake.callsOf("store_previews").length === 1, "asked once");
    assert.equal(s.document.querySelectorAll("#store-grid img").length, 0);
    s.press(s.cardOf("cos-pet-bombay").querySelector(".store-look"));
    await s.until(() => s.inStore(".store-item-about"), "item dialog");
    assert.equal(s.inStore(".store-item-about .hint").textContent, "Иконка из игрового клиента. Полное превью пока недоступно.");
  });
});

test("404 shows the calm 'soon' state, 500 the offline state with a retry", async (t) => {
  await t.test("404 without a body", async (t) => {
    const s = await openStore(t, { setup: (site) => site.state.api.fault("GET /store/catalog", { status: 404 }) });
    await s.until(() => s.text("store-state-h") === "Магазин скоро откроется", "soon");
    assert.equal(s.text("store-state-text"), "Здесь появятся питомцы, облики и услуги для персонажа.");
    assert.equal(s.$("store-state-action").hidden, true);
    assert.equal(s.cards().length, 0);
    assert.equal(s.$("store-bar").hidden, true);
  });
  await t.test("500", async (t) => {
    const s = await openStore(t, { setup: (site) => site.state.api.fault("GET /store/catalog", { status: 500, times: 1 }) });
    await s.until(() => s.text("store-state-h") === "Не удалось связаться с магазином", "offline");
    assert.equal(s.text("store-state-action"), "Попробовать снова");
    s.press(s.$("store-state-action"));
    await s.until(() => s.cards().length === 4, "the retry loads the catalog");
    assert.equal(s.$("store-state").hidden, true);
  });
});

test("every server text is inserted as text", async (t) => {
  const markup = '<img src=x onerror="window.__hit=1"><b>Кот</b>';
  const s = await openStore(t, {
    setup: (site) => {
      site.state.store.items = [{ id: "cos-pet-x", type: "cosmetic", name: markup, effect: "<i>эффект</i>", others: "<u>все</u>", price_kopecks: 100, giftable: true }];
    },
  });
  await s.until(() => s.cards().length === 1, "the card");
  const name = s.cards()[0].querySelector(".store-card-name");
  assert.equal(name.textContent, markup);
  assert.equal(s.document.querySelectorAll("#tab-store img, #tab-store b, #tab-store i, #tab-store u").length, 0);
  s.press(s.cards()[0].querySelector(".store-look"));
  await s.until(() => s.$("store-item").hasAttribute("open"), "product dialog");
  assert.equal(s.$("store-item").querySelector(".store-item-name").textContent, markup);
  assert.ok(s.$("store-item").textContent.includes("Другие игроки: <u>все</u>"));
  assert.equal(s.$("store-item").querySelectorAll("b, i, u, img").length, 0);
  assert.equal(s.window.__hit, undefined);
});

test("idempotency keys: kept across a retry, replaced for a changed cart, dropped after success", async (t) => {
  const s = await openStore(t);
  await s.until(() => s.cards().length === 4, "catalog");
  s.press(s.cardOf("cos-pet-bombay").querySelector(".store-buy"));
  await s.until(() => s.$("store-cart").hasAttribute("open"), "the cart opens");
  assert.match(s.cartText(), /Итого: 499 ₽/);
  assert.equal(s.payButton().disabled, true, "no recipient yet");
  await s.chooseRecipient();
  assert.equal(s.payButton().textContent, "Оплатить 499 ₽");

  // A failure, then a retry of the same order: the same key.
  s.api.fault("POST /store/checkout", { status: 500, body: { error: "store_unavailable" }, times: 1 });
  s.press(s.payButton());
  await s.until(() => s.cartMsg().startsWith("Магазин сейчас недоступен."), "the store's message");
  s.press(s.payButton());
  await s.until(() => s.cartMsg().startsWith("Один заказ создан."), "the order");
  const [failedKey, firstKey] = s.orderKeys("/store/checkout");
  assert.match(firstKey, /^ord-[0-9a-f]{24}$/);
  assert.equal(failedKey, firstKey, "a retry keeps the key");
  const opened = s.fake.callsOf("open_store_url").map((c) => c.args.url);
  assert.equal(opened.length, 1);
  assert.match(opened[0], /\/pay\/\d+$/);

  // Pressing again: the same key, the same order, the same payment page.
  assert.equal(s.payButton().textContent, "Открыть оплату повторно");
  s.press(s.payButton());
  await s.until(() => s.fake.callsOf("open_store_url").length === 2, "opened again");
  assert.equal(s.orderKeys("/store/checkout")[2], firstKey);
  assert.equal(s.fake.callsOf("open_store_url")[1].args.url, opened[0]);

  // A changed cart is a new order with a new key.
  s.launcher().showTab("store");
  await s.until(() => s.cardOf("svc-rename"), "catalog again");
  s.press(s.cardOf("svc-rename").querySelector(".store-buy"));
  await s.until(() => s.cartText().includes("Смена имени персонажа"), "two items");
  await s.chooseRecipient();
  s.press(s.payButton());
  await s.until(() => s.orderKeys("/store/checkout").length === 4 && s.cartMsg().startsWith("Один заказ создан."), "second order");
  const changedKey = s.orderKeys("/store/checkout")[3];
  assert.notEqual(changedKey, firstKey);
  assert.deepEqual(s.api.log.filter((r) => r.path === "/store/checkout").at(-1).body.items, ["cos-pet-bombay", "svc-rename"]);

  // Paid in the browser: returning to the window reloads the purchases and empties the cart.
  const orderId = [...s.site.state.store.orders.values()].at(-1).order_id;
  s.site.state.store.pay(orderId);
  s.window.dispatchEvent(new s.window.Event("focus"));
  await s.until(() => s.text("store-cart-btn") === "Корзина · 0", "the paid order empties the cart");
  assert.equal(s.cartMsg(), "Заказ: Оплачено.");

  // The next order starts with a new key.
  s.press(s.cardOf("cos-pet-bombay").querySelector(".store-buy"));
  await s.chooseRecipient();
  s.press(s.payButton());
  await s.until(() => s.orderKeys("/store/checkout").length === 5, "third order");
  assert.ok(![firstKey, changedKey].includes(s.orderKeys("/store/checkout")[4]));
});

test("a wallet purchase that lacks Embers drops its key; the top-up offers the missing amount", async (t) => {
  const s = await openStore(t);
  await s.until(() => s.cards().length === 4, "catalog");
  await s.until(() => s.text("store-balance").startsWith("520 Эмберов"), "balance");
  s.press(s.cardOf("pack-pioneer").querySelector(".store-buy"));
  await s.chooseRecipient();
  assert.equal(s.payButton().textContent, "Оплатить: 999 Эмберов");
  // The total and the balance are two sentences, as the store's other lines.
  assert.equal(s.$("store-cart").querySelector(".store-total").textContent,
    "Итого: 999 Эмберов · 999 ₽. На балансе: 520 Эмберов — не хватает 479 Эмберов.");
  s.press(s.payButton());
  await s.until(() => s.cartMsg() === "Не хватает 479 Эмберов.", "shortage");
  const topUp = s.document.querySelector(".store-pay-topup");
  assert.equal(topUp.textContent, "Докупить недостающее: 479 Эмберов · 479 ₽");
  s.press(topUp);
  await s.until(() => s.$("store-topup").hasAttribute("open"), "top-up dialog");
  assert.equal(s.inStore(".store-topup-pay").textContent, "Оплатить 479 ₽");
  assert.equal(s.document.querySelector('#store-topup input[type="radio"]').checked, true);

  s.site.state.api.accounts.get("hero").wallet.paid = 2000;
  s.press(s.payButton());
  await s.until(() => s.cartMsg().startsWith("Оплачено с баланса."), "paid from the wallet");
  const [short, paid] = s.orderKeys("/store/wallet/buy");
  assert.notEqual(short, paid, "the cancelled order's key is not reused");
  assert.equal(s.text("store-cart-btn"), "Корзина · 0");
  await s.until(() => s.text("store-balance") === "1 021 Эмбер · Знаки: 40", "balance read again");
});

test("a sign-out during checkout: its answer is ignored and the cart stays empty", async (t) => {
  const s = await openStore(t);
  await s.until(() => s.cards().length === 4, "catalog");
  s.press(s.cardOf("cos-pet-bombay").querySelector(".store-buy"));
  await s.chooseRecipient();
  s.api.fault("POST /store/checkout", { delayMs: 300, times: 1 });
  s.press(s.payButton());
  await s.until(() => s.orderKeys("/store/checkout").length === 1, "checkout sent");
  assert.equal(s.text("store-cart-btn"), "Корзина · 1");
  s.press(s.$("logout-btn"));
  await s.until(() => s.gatePanel() === "login" && s.text("store-cart-btn") === "Корзина · 0", "signed out, cart emptied");
  assert.equal(s.$("store-cart").hasAttribute("open"), false);
  await s.until(() => s.answeredFor("/store/checkout") === 1, "the late answer arrived");
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(s.fake.callsOf("open_store_url").length, 0, "nothing opened for the old session");
  assert.equal(s.text("store-cart-btn"), "Корзина · 0");
  assert.equal(s.$("store-cart").hasAttribute("open"), false);
});

test("the title bar's cart counts the cart, opens it from any tab and is disabled while busy", async (t) => {
  const s = await openStore(t);
  await s.until(() => s.cards().length === 4, "catalog");
  assert.equal(s.text("cart-count"), "0");
  s.press(s.cardOf("cos-pet-bombay").querySelector(".store-buy"));
  await s.until(() => s.$("store-cart").hasAttribute("open"), "the cart opens");
  assert.equal(s.text("cart-count"), "1");
  s.press(s.document.querySelector("#store-cart .store-close"));

  // From another tab: the store shows and its cart opens.
  s.launcher().showTab("home");
  assert.equal(s.$("tab-store").hidden, true);
  s.press(s.$("cart-toggle"));
  assert.equal(s.document.body.dataset.view, "store");
  assert.equal(s.$("tab-store").hidden, false);
  assert.equal(s.$("store-cart").hasAttribute("open"), true);
  assert.match(s.cartText(), /Итого: 499 ₽/);

  // While an order is being created the title-bar button is disabled like the store's own.
  await s.chooseRecipient();
  s.press(s.payButton());
  assert.equal(s.$("cart-toggle").disabled, true, "busy");
  assert.equal(s.$("store-cart-btn").disabled, true);
  await s.until(() => s.cartMsg().startsWith("Один заказ создан."), "the order");
  assert.equal(s.$("cart-toggle").disabled, false, "no longer busy");
  assert.equal(s.text("cart-count"), "1");
});

test("no icons from a verified client is not a missing game", async (t) => {
  const NO_GAME = "Картинки товаров берутся из установленной игры. Игра не найдена — укажи её папку в настройках.";
  const NO_ICONS = "Картинки товаров берутся из установленной игры, но в её архивах этих картинок нет.";
  const none = { store_icons: ({ requests }) => requests.map(() => null), store_previews: ({ skus }) => skus.map(() => null) };
  await t.test("no verified client", async (t) => {
    const s = await openStore(t, { native: none });
    await s.until(() => s.text("store-sub") === NO_GAME, "the missing-game line");
  });
  await t.test("a verified client whose archives hold none of the icons", async (t) => {
    const s = await openStore(t, { native: { ...none, client_state: { value: CLIENT }, client_process_running: { value: false } } });
    await s.until(() => s.text("store-sub") === NO_ICONS, "the no-icons line");
    assert.ok(s.fake.callsOf("store_icons").length >= 1);
  });
});

test("pictures that arrive after the cards keep the cards' buttons and the keyboard focus", async (t) => {
  const png = "data:image/png;base64,iVBORw0KGgoA=";
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const s = await openStore(t, {
    native: {
      store_icons: ({ requests }) => held.then(() => requests.map(() => png)),
      store_previews: ({ skus }) => skus.map(() => null),
    },
  });
  await s.until(() => s.cards().length > 0 && s.fake.callsOf("store_icons").length === 1, "the cards, with their icons asked for");
  const sku = s.cards()[0].dataset.sku;
  const buy = s.cardOf(sku).querySelector(".store-buy");
  buy.focus();
  release();
  await s.until(() => s.cardOf(sku).querySelector(".store-pic img"), "the card's picture");
  assert.equal(s.cardOf(sku).querySelector(".store-buy"), buy, "the card's button was drawn anew");
  assert.equal(s.document.activeElement, buy, "the focus left the card's button");
});

test("received gifts: none says so, as the other empty lists do", async (t) => {
  const gift = { sku: "cos-pet-bombay", name: "бомбейская кошка", recipient: "Страж", redeemed_at: "2026-01-05T10:00:00Z", status: "paid" };
  for (const [name, received, said, items] of [
    ["none", [], "Подарков пока нет. Когда активируешь подаренный код, подарок появится здесь.", 0],
    ["one", [gift], "", 1],
  ]) {
    await t.test(name, async (t) => {
      const s = await openStore(t, { setup: (site) => { site.state.api.accounts.get("hero").receivedGifts = received; } });
      await s.until(() => s.cards().length === 4, "the catalog");
      s.press(s.$("store-page-purchases"));
      await s.until(() => s.text("store-purchases-msg") !== "", "the purchases answered");
      assert.equal(s.text("store-received-msg"), said);
      assert.equal(s.$("store-received").children.length, items);
    });
  }
});
