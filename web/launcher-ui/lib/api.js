// Client of the game server's REST API (the "Launcher API" under /api/v1 of
// the product site), with the store's records, prices and messages.
//
// Every operation resolves to a plain result record and never rejects: a
// transport failure, a non-JSON body or the 15 s deadline become an error code
// or the operation's fallback. The login token lives only in this client's
// memory; it is never written to storage, a cookie or a log.
(function (root, factory) {
  const need = (name, file) => root[name] || (typeof require === "function" ? require(file) : null);
  const OrvaneApi = factory(root, need("OrvanePow", "./pow.js"), need("OrvaneStoreMedia", "./store-media.js"));
  if (typeof module === "object" && module.exports) module.exports = OrvaneApi;
  else root.OrvaneApi = OrvaneApi;
})(typeof self !== "undefined" ? self : this, function (root, Pow, StoreMedia) {
  "use strict";

  // A developer's local API; the page's policy names this loopback origin.
  const LOOPBACK_ORIGIN = "http://127.0.0.1:8787";
  const DEFAULT_PORT = 8787;
  const DEFAULT_TIMEOUT_MS = 15000;
  // The product site's origin is a build setting, filled in when the page is built.
  const PROD_BASE = "@ORVANE_PRODUCT_ORIGIN@" + "/api/v1";
  const LOOPBACK_BASE = /^http:\/\/127\.0\.0\.1:\d{2,5}\/api\/v1$/;
  const PAYMENT_URL = /^(https:\/\/|http:\/\/127\.0\.0\.1:\d{2,5}\/)[^\s"<>]+$/;
  const TOKEN = /^[A-Za-z0-9_-]{16,128}$/;
  const CONTENT_REVISION = /^[0-9a-f]{1,64}$/;
  const ATTRIBUTION_CODE = /^[0-9A-HJKMNP-TV-Z]{8}$/;
  const REALM_NAME = "Orvane Kell";

  const own = (table, key) => (Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined);
  const isObject = (v) => v !== null && typeof v === "object";
  const int = (v) => {
    const n = Number(v);
    return Number.isFinite(n) ? Math.trunc(n) : 0;
  };
  const text = (v) => (v == null ? "" : String(v));
  const textOrNull = (v) => (typeof v === "string" ? v : null);

  // ---- characters ----------------------------------------------------------

  const CLASSES = Object.freeze({
    1: "Воин", 2: "Паладин", 3: "Охотник", 4: "Разбойник", 5: "Жрец",
    6: "Рыцарь смерти", 7: "Шаман", 8: "Маг", 9: "Чернокнижник", 11: "Друид",
  });

  function character(c) {
    const record = {
      name: text(c && c.name),
      className: own(CLASSES, c && c.class) || "класс " + text(c && c.class),
      level: int(c && c.level),
    };
    if (c && Number.isSafeInteger(c.guid) && c.guid > 0) record.guid = c.guid;
    if (c && Number.isInteger(c.realm_id) && c.realm_id >= 1 && c.realm_id <= 65535) record.realmId = c.realm_id;
    return record;
  }

  // ---- status and news -----------------------------------------------------

  function normalize(path, data) {
    if (path === "/status" && isObject(data) && data.auth) {
      return {
        realm: REALM_NAME,
        auth: data.auth,
        world: data.world,
        supportEnabled: data.support_enabled === true,
        analyticsAttribution: data.analytics_attribution === true,
        expeditionRank: data.expedition_rank === true,
        online: data.auth === "online" && data.world === "online",
        contentRevision: typeof data.content_revision === "string" && CONTENT_REVISION.test(data.content_revision)
          ? data.content_revision : null,
      };
    }
    if (path === "/news" && isObject(data) && Array.isArray(data.news)) {
      return data.news.map((e) => ({
        date: e && e.date,
        title: e && e.title,
        body: (e && (e.body || e.player_impact)) || "",
        kind: e && e.kind,
      }));
    }
    return data;
  }

  // ---- demonstration and offline data --------------------------------------

  function demoProgress(starter, daily, weekly) {
    return {
      starter: { completed: starter, total: 8, done: starter >= 8, stage: starter >= 8 ? null : starter + 1, current_in_log: false },
      daily: { done: daily, total: 8, copper: 5 * daily },
      weekly: { done: weekly, total: 4, copper: 25 * weekly, cap: 100 },
    };
  }

  const DEMO_JOURNAL_ENTRIES = [
    ["first-contact", "chapter", "Первый контакт", 2],
    ["baseline", "chapter", "Исходный замер", 1],
    ["anchor-broken", "trace", "Якорь разорван", 0],
    ["patrol-wyrms", "patrol", "Замеры у змеев", 1],
    ["survey-outer", "survey", "Внешний маршрут", 0],
    ["kell-echo", "trace", "След келла", 1],
    ["kell-ember", "kell", "Орвейнский прилив", 1],
    ["mark-of-guide", "companion", "Проводник", 0],
    ["forest-explored", "explore", "Карта леса", 0],
    ["two-paths", "milestone", "Два пути", 0],
  ];

  function demoJournal() {
    const entries = DEMO_JOURNAL_ENTRIES.map(([id, kind, title, count]) => ({
      id, kind, title,
      text: "Вымышленная запись (mock).",
      earned: count > 0,
      characters: kind === "milestone" ? null : count,
      acquisition: "play",
    }));
    return {
      earned: entries.filter((e) => e.earned).length,
      total: entries.length,
      entries,
      cosmetic_only: true,
      rank: { title: "Полевой рекрут", next: "Разведчик", next_at: 7 },
    };
  }

  const MOCK = deepFreeze({
    status: {
      realm: "Orvane Kell (local)", online: true, auth: "up", world: "up", checkedAt: null,
      supportEnabled: false, analyticsAttribution: false, expeditionRank: false, contentRevision: null,
    },
    news: [
      {
        date: "2026-10-12", title: "Календарь экспедиции в лаунчере", kind: "expedition",
        body: "Сбросы дня и недели, окно Эха и Келл недели теперь видны прямо на главной. (mock)",
      },
      {
        date: "2026-10-10", title: "Орвейнская академия", kind: "event",
        body: "Новичков встречают наставники академии: короткая цепочка заданий для первого вечера. (mock)",
      },
    ],
    characters: [
      { name: "Тестовый Страж", className: "Воин", level: 12, progress: demoProgress(3, 3, 1) },
      { name: "Пробная Искра", className: "Маг", level: 7, progress: demoProgress(0, 0, 0) },
    ],
    calendar: {},
    journal: demoJournal(),
  });

  const OFFLINE = deepFreeze({
    status: {
      realm: REALM_NAME, online: false, auth: "unknown", world: "unknown", checkedAt: null,
      supportEnabled: false, analyticsAttribution: false, expeditionRank: false, contentRevision: null,
    },
    news: [],
    characters: [],
    calendar: {},
  });

  function deepFreeze(value) {
    if (isObject(value)) Object.values(value).forEach(deepFreeze);
    return Object.freeze(value);
  }

  // A fresh copy, so a view that changes what it was given never changes the set.
  const copy = (value) => JSON.parse(JSON.stringify(value));

  // ---- messages ------------------------------------------------------------

  const LOGIN_ERRORS = Object.freeze({
    invalid_credentials: "Неверный логин или пароль.",
    temporarily_locked: "Слишком много неудачных попыток. Вход для этого имени временно заблокирован.",
    rate_limited: "Слишком много попыток. Попробуй чуть позже.",
    database_unavailable: "Сервер аккаунтов не отвечает. Попробуй чуть позже.",
    invalid_request: "Некорректный запрос.",
    api_unavailable: "Нет связи с сервером Orvane Kell. Проверь интернет и попробуй чуть позже.",
  });

  const REGISTER_ERRORS = Object.freeze({
    registration_disabled: "Регистрация на этом стенде выключена.",
    consent_required: "Нужно отметить согласие на обработку персональных данных.",
    invite_invalid: "Регистрация на сервере сейчас закрыта. Загляни на сайт позже.",
    account_cap_reached: "Мест на стенде больше нет. Напиши владельцу.",
    name_taken: "Это имя уже занято — выбери другое.",
    invalid_input: "Имя: 3–17 латинских букв или цифр. Пароль: 6–16 символов без пробелов, не равен имени.",
    invalid_email: "Укажи корректную почту.",
    form_too_fast: "Слишком быстро. Подожди пару секунд и отправь ещё раз.",
    form_expired: "Форма устарела. Отправь ещё раз.",
    form_invalid: "Форма устарела. Отправь ещё раз.",
    pow_invalid: "Проверка формы не прошла. Отправь ещё раз.",
    rate_limited: "Слишком много попыток, подождите минуту.",
    database_unavailable: "Сервер аккаунтов не отвечает. Попробуй чуть позже.",
    api_unavailable: "Нет связи с локальным сервером.",
  });

  const loginMessage = (code) => own(LOGIN_ERRORS, code) || "Вход не выполнен (" + text(code).slice(0, 32) + ").";
  const registerMessage = (code) => own(REGISTER_ERRORS, code) || "Регистрация не выполнена (" + text(code).slice(0, 32) + ").";

  function normalizeAttributionCode(value) {
    if (typeof value !== "string" || value.length > 32) return null;
    const code = value.replace(/[-\s]/g, "").toUpperCase().replace(/[IL]/g, "1").replace(/O/g, "0");
    return ATTRIBUTION_CODE.test(code) ? code : null;
  }

  // ---- store records, prices and messages ----------------------------------

  const SHELVES = Object.freeze(["pets", "sets", "shirts", "toys", "looks", "services"]);
  const ICON_KINDS = Object.freeze(["item", "spell", "cast"]);
  const MEDIA_SCHEMA = 1;

  function iconKey(value) {
    if (!isObject(value) || !ICON_KINDS.includes(value.kind)) return null;
    const id = value.id;
    if (!Number.isInteger(id) || id <= 0 || id > 0xffffffff) return null;
    return { kind: value.kind, id };
  }

  function shelf(item) {
    const category = item && item.category;
    if (SHELVES.includes(category)) return category;
    const type = item && item.type;
    const id = text(item && item.id);
    if (type === "service") return "services";
    if (type === "pack" || type === "subscription" || type === "pass" || id.startsWith("bundle-")) return "sets";
    if (/(^|-)pet-/.test(id)) return "pets";
    if (/(^|-)shirt-/.test(id)) return "shirts";
    if (/(^|-)toy-/.test(id)) return "toys";
    return "looks";
  }

  function group(n) {
    const whole = Math.floor(Math.max(0, Number(n) || 0));
    return String(whole).replace(/\B(?=(\d{3})+$)/g, " ");
  }

  function plural(n, one, few, many) {
    const m = Math.abs(Math.trunc(Number(n) || 0)) % 100;
    if (m >= 11 && m <= 19) return many;
    const last = m % 10;
    if (last === 1) return one;
    if (last >= 2 && last <= 4) return few;
    return many;
  }

  const embersText = (n) => group(n) + " " + plural(n, "Эмбер", "Эмбера", "Эмберов");
  const signsText = (n) => group(n) + " " + plural(n, "Знак", "Знака", "Знаков");
  const emberPrice = (n) => embersText(n) + " · " + group(n) + " ₽";

  function rub(kopecks) {
    const k = Math.max(0, int(kopecks));
    const cents = k % 100;
    return group(Math.floor(k / 100)) + (cents ? "," + String(cents).padStart(2, "0") : "") + " ₽";
  }

  function ruDate(value) {
    const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(typeof value === "string" ? value : "");
    return m ? m[3] + "." + m[2] + "." + m[1] : "";
  }

  function legacyPictures(item) {
    const media = StoreMedia && own(StoreMedia, item.id);
    if (!media || media.name !== item.name || item.icon != null) return item;
    return Object.assign({}, item, { icon: media.icon, icon_fallback: media.icon_fallback, category: media.category });
  }

  function storeItem(raw) {
    if (!isObject(raw) || typeof raw.id !== "string") return null;
    const item = legacyPictures(raw);
    const priceKopecks = int(item.price_kopecks);
    const embers = int(item.price_embers);
    const signs = int(item.price_signs);
    if (!(priceKopecks > 0) && !(signs > 0)) return null;
    const priceEmbers = embers > 0 ? embers : 0;
    const priceSigns = signs > 0 && !priceEmbers ? signs : 0;
    const effect = text(item.effect);
    const availability = ["unavailable", "expired", "character"].includes(item.availability) ? item.availability : "available";
    return {
      id: item.id,
      type: text(item.type),
      name: item.name != null && item.name !== "" ? text(item.name) : item.id,
      price: priceEmbers ? emberPrice(priceEmbers) : priceSigns ? signsText(priceSigns) : rub(priceKopecks),
      priceKopecks,
      effect,
      priceEmbers,
      priceSigns,
      currency: priceEmbers ? "ember" : priceSigns ? "sign" : "rub",
      rubleDirect: item.ruble_direct === true,
      rubPrice: rub(priceKopecks),
      others: text(item.others),
      firstPurchaseOnly: !!item.first_purchase_only,
      period: item.billing_period === "month" ? "в месяц" : "",
      giftable: item.giftable === true,
      category: shelf(item),
      icon: iconKey(item.icon),
      iconFallback: iconKey(item.icon_fallback),
      owned: item.owned === true,
      availability,
      bindsToCharacter: "binds_to_character" in item
        ? item.binds_to_character === true
        : /привязыва[а-яё]* к персонажу/iu.test(effect),
    };
  }

  function mediaState(schema, cards) {
    const missing = (cards || []).filter((c) => c.type !== "service" && !c.icon).length;
    if (schema === MEDIA_SCHEMA) return { state: missing > 0 ? "mismatch" : "current", schema, missing };
    if (schema == null) return { state: missing > 0 ? "mismatch" : "legacy", schema: 0, missing };
    return { state: "mismatch", schema: Number.isFinite(schema) ? schema : -1, missing };
  }

  function walletOffer(wallet) {
    if (!isObject(wallet) || wallet.rate_rub !== 1 || !Array.isArray(wallet.packs)) return null;
    return {
      packs: wallet.packs.filter((p) => isObject(p) && int(p.embers) > 0).map((p) => ({ embers: int(p.embers), bonus: int(p.bonus) })),
      min: wallet.custom_min,
      max: wallet.custom_max,
      steps: (Array.isArray(wallet.bonus_steps) ? wallet.bonus_steps : [])
        .filter(isObject).map((s) => ({ from: int(s.from), percent: int(s.percent) })),
    };
  }

  const ORDER_STATUS = Object.freeze({
    pending: "Ждёт оплаты", paid: "Оплачено", canceled: "Отменено", refunded: "Деньги возвращены",
  });

  const GIFT_STATE = Object.freeze({
    no_code: "Подарок: код ещё не получен",
    code_issued: "Подарок: код выдан, ещё не активирован",
    redeemed: "Подарок активирован получателем",
    voided: "Подарок отменён, код не действует",
  });

  const DELIVERY = Object.freeze({ delivered: "Уже в игре", waiting: "Появится в игре при следующем входе" });

  function purchase(order) {
    const o = isObject(order) ? order : {};
    const support = o.source === "support";
    let price = "";
    if (!support) {
      price = o.currency === "EMB" ? embersText(o.amount_kopecks)
        : o.currency === "SGN" ? signsText(o.amount_kopecks)
        : rub(o.amount_kopecks);
    }
    const status = support && o.status === "paid" ? "Выдано поддержкой" : own(ORDER_STATUS, o.status) || text(o.status);
    const until = ruDate(o.active_until);
    const giftState = typeof o.gift_state === "string" ? o.gift_state : "";
    return {
      orderId: text(o.order_id),
      name: o.name ? text(o.name) : text(o.sku),
      price,
      date: text(o.created_at).slice(0, 10),
      status,
      recipient: text(o.recipient),
      delivery: own(DELIVERY, o.delivery) || "",
      period: until ? (o.period_active ? "Активна до " : "Срок закончился ") + until : "",
      gift: own(GIFT_STATE, giftState) || "",
      canShowCode: o.status === "paid" && (giftState === "no_code" || giftState === "code_issued"),
    };
  }

  function subscription(entry) {
    const until = ruDate(isObject(entry) ? entry.active_until : null);
    if (!until) return null;
    return {
      badge: (entry.name ? text(entry.name) : "Подписка") + " · активна до " + until,
      note: "Без автосписаний. Чтобы продлить, купи ещё раз — 30 дней добавятся к сроку.",
    };
  }

  function receivedGift(entry) {
    const e = isObject(entry) ? entry : {};
    return {
      name: e.name ? text(e.name) : text(e.sku),
      recipient: text(e.recipient),
      date: text(e.redeemed_at).slice(0, 10),
      status: e.status === "paid" ? "Получен в подарок" : own(ORDER_STATUS, e.status) || "",
    };
  }

  const STORE_ERRORS = Object.freeze({
    insufficient_balance: "Не хватает на балансе. Пополни Эмберы — и покупка пройдёт.",
    wrong_currency: "Товары за Знаки покупаются отдельно от товаров за Эмберы.",
    wallet_unavailable: "Баланс сейчас недоступен. Попробуй чуть позже.",
    invalid_amount: "Сумма пополнения — от 50 до 15 000 Эмберов.",
    order_not_settled: "Эмберы списаны, но заказ ещё не оформлен. Нажми «Оплатить» ещё раз или напиши в поддержку.",
    recipient_required: "Выбери своего персонажа для получения покупки. Если он удалён, обнови список.",
    characters_unavailable: "Не удалось загрузить персонажей. Попробуй ещё раз.",
    gift_recipient_at_redeem: "Персонажа для подарка выбирает получатель при активации кода.",
    cart_overlap: "В наборе и другом товаре есть одинаковые вещи. Убери повтор из корзины.",
    cart_unsupported: "Этот товар пока оформляется отдельно.",
    invalid_cart: "Проверь состав корзины: до 20 разных товаров без повторов.",
    cart_price_changed: "Цена изменилась. Убери товары и добавь их снова из обновлённого магазина.",
    idempotency_conflict: "Состав заказа изменился. Обнови корзину перед оплатой.",
    unauthorized: "Сначала войди в аккаунт.",
    purchases_unavailable: "Список покупок сейчас недоступен. Попробуй чуть позже.",
    rate_limited: "Слишком много попыток. Попробуй чуть позже.",
    unknown_sku: "Этого товара больше нет в магазине.",
    order_not_pending: "Этот заказ уже оформлен. Проверь страницу оплаты.",
    already_owned: "Пропуск сезона уже куплен на этом аккаунте. Второй раз оплачивать не нужно.",
    season_ended: "Сезон завершён: пропуск больше не продаётся. Заработанные награды остаются.",
    provider_unavailable: "Платёжная система сейчас не отвечает. Перед повторной оплатой проверь статус заказа в «Моих покупках».",
    api_unavailable: "Нет связи с сервером. Попробуй позже. Если оформлял заказ, перед повторной оплатой проверь его статус в «Моих покупках».",
    not_giftable: "Этот товар нельзя купить в подарок.",
    gift_not_available: "Код для этого заказа выдать нельзя: он не оплачен, уже активирован или возвращён.",
    gift_code_invalid: "Код не подошёл: неверный, уже активирован или подарок возвращён.",
    temporarily_locked: "Слишком много неверных кодов. Попробуй через 15 минут.",
    gifts_unavailable: "Подарки сейчас недоступны. Попробуй чуть позже.",
    age_confirmation_required: "Перед первой покупкой подтверди, что тебе есть 18 лет.",
    store_unavailable: "Магазин сейчас недоступен. Попробуй позже. Если оформлял заказ, перед повторной оплатой проверь его статус в «Моих покупках».",
    own_gift: "Это код твоего же подарка. Передай его получателю: активировать его может только другой аккаунт.",
  });

  const storeMessage = (code) => own(STORE_ERRORS, code) ||
    "Не удалось получить результат операции. Попробуй позже. Если оформлял заказ, перед повторной оплатой проверь его статус в «Моих покупках».";

  // ---- transport -----------------------------------------------------------

  function chooseTransport(options) {
    if (options.offline) return null;
    if (typeof options.fetch === "function") return options.fetch;
    const bridge = root.__ORVANE_BRIDGE__;
    // The native side keeps no cookies; it takes exactly these request fields.
    if (bridge && typeof bridge.fetch === "function") {
      return (url, init) => bridge.fetch(url, { method: init.method, headers: init.headers, body: init.body, signal: init.signal });
    }
    if (typeof root.fetch === "function") return (url, init) => root.fetch(url, init);
    return null;
  }

  // One request under one deadline that also covers reading the body. After
  // the deadline the promise has already failed, so a late answer changes
  // nothing; the request itself is aborted where the page can abort.
  function withDeadline(transport, url, init, timeoutMs) {
    return new Promise((resolve, reject) => {
      let settled = false;
      const controller = typeof AbortController === "function" ? new AbortController() : null;
      const settle = (done, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        done(value);
      };
      const timer = setTimeout(() => {
        settle(reject, new Error("api_timeout"));
        if (controller) controller.abort();
      }, timeoutMs);
      let pending;
      try {
        pending = Promise.resolve(transport(url, controller ? Object.assign({}, init, { signal: controller.signal }) : init));
      } catch (e) {
        settle(reject, e);
        return;
      }
      pending
        .then((res) => Promise.resolve(res.text()).then((body) => settle(resolve, responseRecord(res.status, body))))
        .catch((e) => settle(reject, e));
    });
  }

  function responseRecord(status, body) {
    return {
      ok: status >= 200 && status < 300,
      status,
      json() {
        return JSON.parse(body);
      },
    };
  }

  function replyOf(res) {
    let data = {};
    try {
      const parsed = res.json();
      if (isObject(parsed)) data = parsed;
    } catch (e) {
      // Not JSON: an empty object, as for an empty body.
    }
    const error = typeof data.error === "string" && data.error ? data.error : "http_" + res.status;
    return { ok: res.ok, status: res.status, data, error };
  }

  const fail = (error, extra) => Object.assign({ ok: false, error }, extra);
  const UNAVAILABLE = "api_unavailable";

  // ---- the client ----------------------------------------------------------

  function monotonicNow() {
    return root.performance && typeof root.performance.now === "function" ? root.performance.now() : Date.now();
  }

  function create(options) {
    const opts = options || {};
    const port = opts.port != null ? opts.port : DEFAULT_PORT;
    const baseUrl = opts.baseUrl != null ? opts.baseUrl : LOOPBACK_ORIGIN.replace(/\d+$/, String(port)) + "/api/v1";
    if (baseUrl !== PROD_BASE && !(typeof baseUrl === "string" && LOOPBACK_BASE.test(baseUrl))) {
      throw new Error("Launcher API must be " + PROD_BASE + " or loopback 127.0.0.1");
    }
    const transport = chooseTransport(opts);
    const timeoutMs = Number.isFinite(opts.timeoutMs) && opts.timeoutMs > 0 ? opts.timeoutMs : DEFAULT_TIMEOUT_MS;
    const now = typeof opts.now === "function" ? opts.now : monotonicNow;
    const sleep = typeof opts.sleep === "function" ? opts.sleep : (ms) => new Promise((r) => setTimeout(r, ms));
    const fallback = opts.noMock ? OFFLINE : MOCK;
    const fallbackSource = opts.noMock ? "offline" : "mock";
    const preview = !!opts.offline;
    let token = null;

    function fallbackData(kind) {
      const data = copy(fallback[kind]);
      if (preview && kind === "news") data.forEach((e) => { e.body = e.body.replace(/\s*\(mock\)$/, ""); });
      return data;
    }

    // Sends one request; `auth` is the token to send or null.
    function send(method, path, { auth = null, body, query } = {}) {
      const headers = {};
      if (auth) headers.Authorization = "Bearer " + auth;
      const init = { method, headers, credentials: "omit" };
      if (body !== undefined) {
        headers["Content-Type"] = "application/json";
        init.body = JSON.stringify(body);
      }
      return withDeadline(transport, baseUrl + path + (query || ""), init, timeoutMs);
    }

    async function read(path, kind) {
      if (transport) {
        try {
          const res = await send("GET", path, { auth: token });
          if (res.ok) return { source: "api", data: normalize(path, res.json()) };
        } catch (e) {
          // Falls through to the fallback.
        }
      }
      return { source: fallbackSource, data: fallbackData(kind) };
    }

    // The server's reply; `need` names the failure when no token is held.
    async function reply(method, path, { need, auth = "held", body, query } = {}) {
      if (!transport) return fail(UNAVAILABLE);
      if (need && !token) return fail(need);
      try {
        return replyOf(await send(method, path, { auth: auth === "never" ? null : token, body, query }));
      } catch (e) {
        return fail(UNAVAILABLE);
      }
    }

    // Support ticket, gift code, gift redemption, e-mail change.
    async function action(method, path, body) {
      const r = await reply(method, path, { need: "unauthorized", body });
      if (r.ok) return { ok: true, data: r.data };
      return fail(r.error);
    }

    const weekQuery = (weekEnd) => (Number.isInteger(weekEnd) && weekEnd > 0 ? "?week_end=" + weekEnd : "");

    async function characters() {
      if (!transport) return { source: fallbackSource, data: fallbackData("characters") };
      if (!token) {
        const status = await read("/status", "status");
        return status.source === "api"
          ? { source: "api", needLogin: true, data: [] }
          : { source: fallbackSource, data: fallbackData("characters") };
      }
      const sent = token;
      let r;
      try {
        r = replyOf(await send("GET", "/me/characters", { auth: sent }));
      } catch (e) {
        return { source: fallbackSource, data: fallbackData("characters") };
      }
      if (token !== sent) return { source: "api", stale: true, data: [] };
      if (r.ok) return { source: "api", data: (Array.isArray(r.data.characters) ? r.data.characters : []).map(character) };
      if (r.status === 401) {
        token = null;
        return { source: "api", needLogin: true, expired: true, data: [] };
      }
      return { source: "api", error: r.error, data: [] };
    }

    async function session() {
      if (!token) return { ok: false, expired: true };
      if (!transport) return fail(UNAVAILABLE);
      const sent = token;
      let r;
      try {
        r = replyOf(await send("GET", "/auth/session", { auth: sent }));
      } catch (e) {
        return fail(UNAVAILABLE);
      }
      if (token !== sent) return { ok: false, stale: true };
      if (r.status === 401) token = null;
      return { ok: r.ok && r.data.authenticated === true, expired: r.status === 401 };
    }

    async function login(username, password, remember) {
      const r = await reply("POST", "/auth/session", {
        auth: "never",
        body: { username: text(username), password: text(password), remember: remember === true },
      });
      if (!r.ok) return fail(r.error);
      // The token goes into a header later: only the token alphabet is taken.
      if (typeof r.data.token !== "string" || !TOKEN.test(r.data.token)) return fail("invalid_token");
      token = r.data.token;
      return { ok: true, token, expiresIn: int(r.data.expires_in) };
    }

    async function logout() {
      const dropped = token;
      token = null;
      if (!dropped || !transport) return { ok: true };
      try {
        const res = await send("DELETE", "/auth/session", { auth: dropped });
        return { ok: res.ok };
      } catch (e) {
        return fail(UNAVAILABLE);
      }
    }

    function setToken(value) {
      token = typeof value === "string" && TOKEN.test(value) ? value : null;
    }

    async function challenge(path, withEmail) {
      const r = await reply("GET", path, { auth: "never" });
      if (!r.ok) return fail(r.status === 429 ? "rate_limited" : r.error);
      const record = {
        ok: true,
        formToken: text(r.data.form_token),
        powBits: int(r.data.pow_bits),
        minSeconds: int(r.data.min_seconds),
        receivedAt: now(),
      };
      if (withEmail) record.emailEnabled = r.data.email_enabled === true;
      return record;
    }

    // The wait, the proof of work and the post of a challenged form.
    async function submitChallenged(path, challengeRecord, bodyOf) {
      if (!transport) return fail(UNAVAILABLE);
      if (!challengeRecord || challengeRecord.ok !== true) return fail("form_invalid");
      try {
        const waited = now() - challengeRecord.receivedAt;
        await sleep(Math.max(0, challengeRecord.minSeconds * 1000 - waited + 250));
        const nonce = Pow.solve(challengeRecord.formToken, challengeRecord.powBits);
        const r = replyOf(await send("POST", path, { body: bodyOf(challengeRecord.formToken, nonce) }));
        if (r.ok) return { ok: true };
        return fail(r.status === 429 ? "rate_limited" : r.error);
      } catch (e) {
        return fail(UNAVAILABLE);
      }
    }

    function register(fields, challengeRecord) {
      const f = fields || {};
      return submitChallenged("/register", challengeRecord, (formToken, nonce) => {
        const body = { username: text(f.username), password: text(f.password), website: text(f.website), consent: f.consent === true };
        if (f.consent_version) body.consent_version = text(f.consent_version);
        body.form_token = formToken;
        body.pow_nonce = nonce;
        const email = text(f.email).trim();
        if (email) body.email = email;
        const code = normalizeAttributionCode(f.attribution_code);
        if (code) body.attribution_code = code;
        return body;
      });
    }

    function forgotPassword(loginName, challengeRecord, website) {
      return submitChallenged("/password/forgot", challengeRecord, (formToken, nonce) => ({
        login: text(loginName).trim(), website: text(website), form_token: formToken, pow_nonce: nonce,
      }));
    }

    async function resetPassword(loginName, code, password) {
      const r = await reply("POST", "/password/reset", {
        auth: "never", body: { login: text(loginName).trim(), code: text(code), new_password: text(password) },
      });
      if (r.ok) return { ok: true, username: typeof r.data.username === "string" ? r.data.username : "" };
      return fail(r.status === 429 ? "rate_limited" : r.error);
    }

    // ---- store ----

    async function storeCatalog() {
      const r = await reply("GET", "/store/catalog");
      if (!r.ok) return { enabled: false, items: [], error: r.error };
      const items = (Array.isArray(r.data.items) ? r.data.items : []).map(storeItem).filter(Boolean);
      return { enabled: r.data.enabled === true, items, media: mediaState(r.data.media_schema, items), wallet: walletOffer(r.data.wallet) };
    }

    function orderExtras(body, gift, ageConfirmed, recipient) {
      if (recipient) body.recipient = recipient;
      if (gift === true) body.gift = true;
      if (ageConfirmed === true) body.age_confirmed = true;
      return body;
    }

    function paymentResult(r) {
      if (!r.ok) return fail(r.error, r.status ? { status: r.status } : undefined);
      const url = text(r.data.redirect_url);
      if (!PAYMENT_URL.test(url)) return fail("provider_unavailable");
      return { ok: true, orderId: text(r.data.order_id), redirectUrl: url };
    }

    async function storeCheckout(sku, key, gift, ageConfirmed, recipient) {
      const body = { idempotency_key: key };
      if (isObject(sku)) {
        body.items = sku.items;
        body.expected_total = sku.total;
      } else {
        body.sku = sku;
      }
      return paymentResult(await reply("POST", "/store/checkout", {
        need: "unauthorized", body: orderExtras(body, gift, ageConfirmed, recipient),
      }));
    }

    async function walletBuy(cart, key, currency, gift, ageConfirmed, recipient) {
      const c = cart || {};
      const body = { items: c.items, expected_total: c.total, idempotency_key: key, currency: currency === "sign" ? "sign" : "ember" };
      const r = await reply("POST", "/store/wallet/buy", { need: "unauthorized", body: orderExtras(body, gift, ageConfirmed, recipient) });
      if (r.ok) return { ok: true, orderId: text(r.data.order_id) };
      const extra = {};
      if (r.status) extra.status = r.status;
      if (r.data) {
        extra.missing = r.data.missing;
        extra.topUp = r.data.top_up;
      }
      return fail(r.error, extra);
    }

    async function topUp(embers, key, ageConfirmed) {
      const body = { embers: int(embers), idempotency_key: key };
      if (ageConfirmed === true) body.age_confirmed = true;
      return paymentResult(await reply("POST", "/store/topup", { need: "unauthorized", body }));
    }

    async function wallet() {
      const r = await reply("GET", "/me/wallet", { need: "unauthorized" });
      if (!r.ok) return fail(r.error);
      return { ok: true, embers: int(r.data.embers), paid: int(r.data.paid), bonus: int(r.data.bonus), signs: int(r.data.signs) };
    }

    async function purchases() {
      const r = await reply("GET", "/me/purchases", { need: "unauthorized" });
      if (!r.ok) return fail(r.error, { data: [] });
      const list = (v) => (Array.isArray(v) ? v : []);
      return {
        ok: true,
        data: list(r.data.purchases).map(purchase),
        subscriptions: list(r.data.subscriptions).map(subscription).filter(Boolean),
        received: list(r.data.received_gifts).map(receivedGift),
      };
    }

    async function seasonPass() {
      if (!token) return { enabled: false };
      const r = await reply("GET", "/me/season/pass");
      return r.ok && r.data.enabled === true && Array.isArray(r.data.tiers) ? r.data : { enabled: false };
    }

    async function season() {
      const r = await reply("GET", "/season/status", { auth: "never" });
      return r.ok && r.data.enabled === true && Array.isArray(r.data.phases) ? r.data : { enabled: false };
    }

    async function launchRecords(kind) {
      if (kind !== "race" && kind !== "news") return { enabled: false };
      const r = await reply("GET", "/launch/" + kind, { auth: "never" });
      return r.ok ? r.data : { enabled: false };
    }

    async function emailStatus() {
      const r = await reply("GET", "/email/status", { auth: "never" });
      return { enabled: r.ok === true && r.data.enabled === true };
    }

    async function myEmail() {
      const r = await reply("GET", "/me/email", { need: "unauthorized" });
      if (!r.ok) return fail(r.error);
      return { ok: true, email: textOrNull(r.data.email), pending: textOrNull(r.data.pending) };
    }

    return {
      baseUrl,
      MOCK_JOURNAL: MOCK.journal,
      registerPath: "/register",
      setToken,
      hasToken: () => token !== null,
      status: () => read("/status", "status"),
      calendar: () => read("/calendar", "calendar"),
      news: () => read("/news", "news"),
      launchRecords,
      season,
      characters,
      expedition: (name) => reply("GET", "/me/characters/" + encodeURIComponent(text(name)) + "/expedition", { need: "no_session" }),
      journal: () => reply("GET", "/me/journal", { need: "no_session" }),
      dismissOffer: () => reply("POST", "/me/offer/dismiss", { need: "no_session" }),
      rankPublic: (weekEnd) => reply("GET", "/expedition-rank", { auth: "never", query: weekQuery(weekEnd) }),
      rankMine: (weekEnd) => reply("GET", "/me/expedition-rank", { need: "no_session", query: weekQuery(weekEnd) }),
      rankSetPreference: (visible, alias) => reply("POST", "/me/expedition-rank/preferences", {
        need: "no_session", body: visible === true ? { visible: true, alias: text(alias) } : { visible: false },
      }),
      population: () => reply("GET", "/population", { auth: "never" }),
      login,
      session,
      logout,
      registerChallenge: () => challenge("/register/challenge", true),
      register,
      passwordChallenge: () => challenge("/password/challenge", false),
      forgotPassword,
      resetPassword,
      storeCatalog,
      storeCheckout,
      walletBuy,
      topUp,
      wallet,
      purchases,
      giftCode: (orderId) => action("POST", "/me/gifts/code", { order_id: text(orderId) }),
      redeemGift: (code, recipient) => action("POST", "/me/gifts/redeem", { code: text(code).slice(0, 64), recipient }),
      seasonPass,
      emailStatus,
      myEmail,
      changeEmail: (email, password) => action("POST", "/me/email", { email: text(email).trim(), password: text(password) }),
      supportTicket: (fields) => action("POST", "/support/ticket", fields),
    };
  }

  return Object.freeze({
    create,
    DEFAULT_PORT,
    PROD_BASE,
    MOCK,
    normalize,
    character,
    CLASSES,
    LOGIN_ERRORS,
    loginMessage,
    REGISTER_ERRORS,
    registerMessage,
    normalizeAttributionCode,
    storeItem,
    shelf,
    iconKey,
    mediaState,
    walletOffer,
    SHELVES,
    rub,
    embersText,
    signsText,
    emberPrice,
    ruDate,
    purchase,
    subscription,
    receivedGift,
    GIFT_STATE,
    STORE_ERRORS,
    storeMessage,
  });
});
