// The store of the game API: catalog, wallet, idempotent orders (checkout,
// wallet purchase, top-up), purchases, gift codes and their redemption. It
// uses the accounts, sessions, faults and request log of routes/api.js.
//
// Tests reach the state through site.state.store:
//   enabled, items, mediaSchema, wallet   what GET /store/catalog answers
//   ageRequired                           orders need age_confirmed once per account
//   orders                                Map "<user>|<key>" -> order (one per idempotency key)
//   pay(orderId), refund(orderId), cancel(orderId)   the payment provider's outcome
//   paymentOrigin                         the provider a checkout sends the player to
//                                         (https://<host>); the site's own stand-in page when null
// and fail any route by script with site.state.api.fault("POST /store/checkout", { status: 500 }).
"use strict";
const crypto = require("node:crypto");

const CATALOG = [
  { id: "cos-pet-bombay", type: "cosmetic", name: "Питомец: бомбейская кошка", price_kopecks: 49900, giftable: true, icon: { kind: "cast", id: 10673 } },
  { id: "pack-pioneer", type: "pack", name: "Набор первопроходца", price_kopecks: 99900, price_embers: 999, icon: { kind: "cast", id: 10711 } },
  { id: "cos-toy-fishing-chair", type: "cosmetic", name: "Игрушка: рыбацкий стул", price_signs: 30, icon: { kind: "cast", id: 42766 } },
  { id: "svc-rename", type: "service", name: "Смена имени персонажа", price_kopecks: 29900, effect: "Привязывается к персонажу." },
];

const WALLET = {
  rate_rub: 1, packs: [{ embers: 100, bonus: 0 }, { embers: 500, bonus: 25 }], custom_min: 50, custom_max: 15000,
  bonus_steps: [{ from: 1000, percent: 5 }],
};

const digest = (code) => crypto.createHash("sha256").update(code).digest("hex");

function install(site) {
  const api = site.state.api;
  if (!api || !api.route) throw new Error("the store needs routes/api.js first");
  const json = (res, status, body) => site.sendJson(res, status, body);
  const required = { auth: "required" };

  const store = {
    enabled: true,
    items: CATALOG.map((item) => ({ ...item })),
    mediaSchema: 1,
    wallet: WALLET,
    ageRequired: false,
    paymentOrigin: null,
    orders: new Map(),
    pay: (orderId) => settle(orderId, "paid"),
    refund: (orderId) => settle(orderId, "refunded"),
    cancel: (orderId) => settle(orderId, "canceled"),
  };
  site.state.store = store;

  function purchaseOf(orderId) {
    for (const account of api.accounts.values()) {
      const found = account.purchases.find((p) => p.order_id === String(orderId));
      if (found) return { account, purchase: found };
    }
    return null;
  }

  function settle(orderId, status) {
    const found = purchaseOf(orderId);
    if (!found) throw new Error("no order " + orderId);
    found.purchase.status = status;
    if (status === "paid") {
      const order = [...store.orders.values()].find((o) => o.order_id === String(orderId));
      if (order && order.kind === "topup") found.account.wallet.paid += order.embers + bonusOf(order.embers);
      found.purchase.delivery = order && order.kind === "topup" ? "none" : "waiting";
    }
  }

  function bonusOf(embers) {
    const step = store.wallet.bonus_steps.find((s) => s.from <= embers);
    return step ? Math.floor((embers * step.percent) / 100) : 0;
  }

  const itemOf = (sku) => store.items.find((item) => item.id === sku);

  // The order kept under this idempotency key, a conflict when the key comes
  // back with another request, or null for a new key.
  function sameOrder(account, kind, body) {
    const key = body.idempotency_key;
    if (typeof key !== "string" || key.length < 8 || key.length > 80) return { error: "invalid_request", status: 400 };
    const fingerprint = JSON.stringify({ ...body, idempotency_key: undefined, age_confirmed: undefined });
    const kept = store.orders.get(account.username + "|" + key);
    if (!kept) return null;
    return kept.kind === kind && kept.fingerprint === fingerprint ? { order: kept } : { error: "idempotency_conflict", status: 409 };
  }

  function newOrder(account, kind, body, fields) {
    const order = {
      kind, fingerprint: JSON.stringify({ ...body, idempotency_key: undefined, age_confirmed: undefined }),
      order_id: String(store.orders.size + 1001), ...fields,
    };
    store.orders.set(account.username + "|" + body.idempotency_key, order);
    const gift = body.gift === true;
    account.purchases.push({
      order_id: order.order_id, sku: fields.sku || kind, name: fields.name, amount_kopecks: fields.amount || 0,
      currency: fields.currency || "RUB", created_at: new Date(api.now()).toISOString(), status: fields.status || "pending",
      delivery: fields.status === "paid" && !gift ? "waiting" : "none", recipient: gift ? undefined : body.recipient,
      gift: gift ? "no_code" : undefined,
    });
    return order;
  }

  // Rules every order shares: age confirmation once per account, and a
  // recipient for an order that is not a gift.
  function refusal(account, body, needsRecipient = true) {
    if (store.ageRequired && !account.ageConfirmed) {
      if (body.age_confirmed !== true) return [403, "age_confirmation_required"];
      account.ageConfirmed = true;
    }
    if (needsRecipient && body.gift !== true) {
      if (typeof body.recipient !== "string" || !body.recipient) return [400, "recipient_required"];
      if (!account.characters.some((c) => c.name === body.recipient)) return [400, "recipient_required"];
    }
    return null;
  }

  function cartItems(skus, body) {
    if (!skus.length || skus.length > 20 || new Set(skus).size !== skus.length) return { error: [400, "invalid_cart"] };
    const items = skus.map(itemOf);
    if (items.some((item) => !item)) return { error: [404, "unknown_sku"] };
    if (body.gift === true && items.some((item) => item.giftable !== true)) return { error: [400, "not_giftable"] };
    return { items };
  }

  const redirectFor = (order) => (store.paymentOrigin || site.url) + "/pay/" + order.order_id;
  const nameOf = (items) => items.map((item) => item.name).join(", ");

  api.route("GET", "/store/catalog", ({ res, account }) => {
    if (!store.enabled) return json(res, 200, { enabled: false, items: [] });
    const owned = new Set(account ? account.owned || [] : []);
    json(res, 200, {
      enabled: true, media_schema: store.mediaSchema, wallet: store.wallet,
      items: store.items.map((item) => (owned.has(item.id) ? { ...item, owned: true } : item)),
    });
  });

  api.route("POST", "/store/checkout", ({ res, body, account }) => {
    const same = sameOrder(account, "checkout", body);
    if (same && same.error) return json(res, same.status, { error: same.error });
    if (same) return json(res, 200, { order_id: same.order.order_id, redirect_url: redirectFor(same.order) });
    const skus = typeof body.sku === "string" ? [body.sku] : Array.isArray(body.items) ? body.items : [];
    const { items, error } = cartItems(skus, body);
    if (error) return json(res, error[0], { error: error[1] });
    if (items.some((item) => !(item.price_kopecks > 0))) return json(res, 400, { error: "cart_unsupported" });
    const total = items.reduce((sum, item) => sum + item.price_kopecks, 0);
    if (Array.isArray(body.items) && body.expected_total !== total) return json(res, 409, { error: "cart_price_changed" });
    const refused = refusal(account, body);
    if (refused) return json(res, refused[0], { error: refused[1] });
    const order = newOrder(account, "checkout", body, { sku: skus.join(","), name: nameOf(items), amount: total });
    json(res, 200, { order_id: order.order_id, redirect_url: redirectFor(order) });
  }, required);

  api.route("POST", "/store/wallet/buy", ({ res, body, account }) => {
    const same = sameOrder(account, "wallet", body);
    if (same && same.error) return json(res, same.status, { error: same.error });
    if (same) return json(res, 200, { order_id: same.order.order_id });
    const skus = Array.isArray(body.items) ? body.items : [];
    const { items, error } = cartItems(skus, body);
    if (error) return json(res, error[0], { error: error[1] });
    const sign = body.currency === "sign";
    const prices = items.map((item) => (sign ? item.price_signs : item.price_embers));
    if (prices.some((p) => !(p > 0))) return json(res, 400, { error: "wrong_currency" });
    const total = prices.reduce((a, b) => a + b, 0);
    if (body.expected_total !== total) return json(res, 409, { error: "cart_price_changed" });
    const refused = refusal(account, body);
    if (refused) return json(res, refused[0], { error: refused[1] });
    const wallet = account.wallet;
    const balance = sign ? wallet.signs : wallet.paid + wallet.bonus;
    if (balance < total) {
      // The order is cancelled: the same key may not buy later.
      store.orders.set(account.username + "|" + body.idempotency_key, { kind: "cancelled", order_id: "", fingerprint: "" });
      const missing = total - balance;
      return json(res, 402, { error: "insufficient_balance", missing, top_up: sign ? 0 : Math.max(50, missing) });
    }
    if (sign) wallet.signs -= total;
    else {
      const fromBonus = Math.min(wallet.bonus, total);
      wallet.bonus -= fromBonus;
      wallet.paid -= total - fromBonus;
    }
    const order = newOrder(account, "wallet", body, { sku: skus.join(","), name: nameOf(items), amount: total, currency: sign ? "SGN" : "EMB", status: "paid" });
    json(res, 200, { order_id: order.order_id });
  }, required);

  api.route("POST", "/store/topup", ({ res, body, account }) => {
    const same = sameOrder(account, "topup", body);
    if (same && same.error) return json(res, same.status, { error: same.error });
    if (same) return json(res, 200, { order_id: same.order.order_id, redirect_url: redirectFor(same.order) });
    const w = store.wallet;
    if (!Number.isInteger(body.embers) || body.embers < w.custom_min || body.embers > w.custom_max) return json(res, 400, { error: "invalid_amount" });
    const refused = refusal(account, body, false);
    if (refused) return json(res, refused[0], { error: refused[1] });
    const order = newOrder(account, "topup", body, { sku: "topup", name: "Пополнение Эмберов", amount: body.embers * 100, embers: body.embers });
    json(res, 200, { order_id: order.order_id, redirect_url: redirectFor(order) });
  }, required);

  api.route("GET", "/me/wallet", ({ res, account }) => {
    const w = account.wallet;
    json(res, 200, { embers: w.paid + w.bonus, paid: w.paid, bonus: w.bonus, signs: w.signs });
  }, required);

  api.route("GET", "/me/purchases", ({ res, account }) => json(res, 200, {
    purchases: account.purchases, subscriptions: account.subscriptions || [], received_gifts: account.receivedGifts || [],
  }), required);

  // A new code voids the previous one: only its digest is kept.
  api.route("POST", "/me/gifts/code", ({ res, body, account }) => {
    const order = account.purchases.find((p) => p.order_id === body.order_id);
    if (!order || order.status !== "paid" || !order.gift || order.gift === "redeemed" || order.gift === "voided") {
      return json(res, 409, { error: "gift_not_available" });
    }
    const code = crypto.randomBytes(6).toString("hex").toUpperCase();
    order.codeDigest = digest(code);
    order.gift = "code_issued";
    json(res, 200, { code });
  }, required);

  api.route("POST", "/me/gifts/redeem", ({ res, body, account }) => {
    const wanted = digest(String(body.code || "").trim().toUpperCase());
    const found = [...api.accounts.values()].flatMap((a) => a.purchases.map((p) => ({ giver: a, order: p })))
      .find(({ order }) => order.codeDigest === wanted && order.gift === "code_issued");
    if (!found) return json(res, 400, { error: "gift_code_invalid" });
    if (found.giver === account) return json(res, 409, { error: "own_gift" });
    if (!account.characters.some((c) => c.name === body.recipient)) return json(res, 400, { error: "recipient_required" });
    found.order.gift = "redeemed";
    found.order.codeDigest = null;
    account.receivedGifts = (account.receivedGifts || []).concat([{
      sku: found.order.sku, name: found.order.name, recipient: body.recipient, redeemed_at: new Date(api.now()).toISOString(), status: "paid",
    }]);
    json(res, 200, { ok: true, name: found.order.name });
  }, required);

  // The payment provider's page the redirect points at (a stand-in: the test settles the order).
  site.route("GET", /^\/pay\/\d+$/, (req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>Оплата</title><p>Тестовая страница оплаты.</p>");
  });

  return store;
}

module.exports = { install, CATALOG };
