// Store tab: the catalog as cards on shelves, one cart per order (own
// character or gift, one currency, up to 20 items), the wallet bar and the
// Ember top-up, checkout with idempotency keys, ruble payment in the system
// browser (through the native link allow-list), purchases and gifts.
//
// The pure rules (model, arrange, cart, bonus, keys, pictures) are exported for
// tests; the view state is one record, `view`, redrawn from it. Every server
// text reaches the page through textContent only.
(function (root, factory) {
  const isNode = typeof module === "object" && module && module.exports;
  const Api = root.OrvaneApi || (isNode ? require("../lib/api.js") : null);
  const store = factory(root, Api);
  if (isNode) module.exports = store;
  else {
    root.OrvaneStore = store;
    store.mount();
  }
})(typeof window !== "undefined" ? window : globalThis, function (root, Api) {
  "use strict";

  // ---- tables ----------------------------------------------------------------

  const MAX_CART = 20;
  const SITE_ROOT = "@ORVANE_PRODUCT_ORIGIN@";
  const SITE_ROOT_RULE = /^https:\/\/[A-Za-z0-9.-]+(:\d+)?\/?$/;
  const USABLE_IMAGE = /^data:image\/png;base64,[A-Za-z0-9+/]+=*$/;
  const MAX_IMAGE_CHARS = 3000000;
  const PICTURES_PER_CALL = 128;
  const PASS_SKU = "pass-season0";

  const BADGES = { pack: "Косметический набор", cosmetic: "Косметика", subscription: "Косметическая подписка", service: "Услуга для персонажа" };
  const SHELF_LABELS = {
    all: "Всё", pets: "Питомцы", sets: "Наборы", shirts: "Рубашки", toys: "Игрушки", looks: "Облики", services: "Услуги", signs: "За Знаки",
  };
  const SHELF_ORDER = ["all", "pets", "sets", "shirts", "toys", "looks", "services", "signs"];
  const SHELF_SORT = ["pets", "shirts", "toys", "sets", "looks", "services", "signs"];
  const SORTS = [["shelf", "По полкам"], ["price_asc", "Сначала дешевле"], ["price_desc", "Сначала дороже"], ["name", "По названию"]];
  const STATUS = {
    owned: ["Уже есть на аккаунте", "Уже есть"],
    unavailable: ["Сейчас не продаётся", "Недоступно"],
    expired: ["Продажа завершена", "Недоступно"],
    character: ["Недоступно для твоих персонажей", "Недоступно"],
  };
  const DROPPED_SENTENCES = [
    "Каждый присланный предмет привязывается к персонажу при получении, передать нельзя.",
    "Каждый приходит отдельным письмом в игре.",
  ];
  const T = {
    loading: ["Загружаю витрину…", ""],
    offline: ["Не удалось связаться с магазином", "Витрина сейчас не загрузилась. Игра и уже сделанные покупки от этого не зависят. Попробуй ещё раз чуть позже."],
    soon: ["Магазин скоро откроется", "Здесь появятся питомцы, облики и услуги для персонажа."],
    empty: ["Здесь пока пусто", "В этой подборке нет товаров. Сбрось фильтр, чтобы увидеть всю витрину."],
    tagline: "Питомцы, облики и маленькие истории.",
    noGame: "Картинки товаров берутся из установленной игры. Игра не найдена — укажи её папку в настройках.",
    noIcons: "Картинки товаров берутся из установленной игры, но в её архивах этих картинок нет.",
    mismatch: "Сервер магазина и лаунчер разных версий: часть картинок недоступна. Покупки работают как обычно.",
    full: "В одном заказе — до 20 разных товаров.",
    separate: "Подписку и пропуск сезона оформляют отдельным заказом. Оплати корзину или убери из неё товары.",
    signsApart: "Товары за Знаки оформляются отдельно от товаров за Эмберы.",
    firstPay: "Сначала оформи товары, которые уже в корзине.",
    giftCart: "В подарок: один код на все товары. Получатель выберет своего персонажа при активации.",
    ownCart: "Предметы и услуги — только выбранному персонажу. Открытия коллекций сохраняют охват, указанный в товаре.",
    emptyCart: "Пока пусто. Добавь понравившиеся товары из магазина.",
    noChars: "Сначала создай персонажа в игре, затем вернись за покупкой.",
    charsBad: "Не удалось загрузить персонажей. Закрой и открой этот экран ещё раз.",
    charsFailed: "Не удалось загрузить персонажей.",
    walletPaying: "Списываю с баланса…",
    walletGift: "Оплачено. Код подарка — в «Моих покупках».",
    walletOwn: "Оплачено с баланса. Предметы придут письмом выбранному персонажу при входе в игру.",
    rubPaying: "Создаю один заказ на всю корзину…",
    rubCreated: "Один заказ создан. Оплати его в браузере; все товары — в «Моих покупках». Повторное нажатие откроет тот же платёж.",
    openFailed: "Не удалось открыть оплату. Повтори попытку: ключ заказа сохранён.",
    topUpLine: "1 ₽ = 1 Эмбер. Эмберы — предоплата услуг проекта: привязаны к аккаунту, не передаются и не обмениваются на золото. Сначала тратятся бонусные Эмберы. Неиспользованные оплаченные Эмберы (без бонусных) можно вернуть по заявлению.",
    topUpPaying: "Создаю заказ на пополнение…",
    topUpCreated: "Заказ создан. Оплати его в браузере — Эмберы появятся на балансе сразу после оплаты.",
    topUpOpenFailed: "Не удалось открыть оплату. Повтори попытку.",
    walletNote: "1 ₽ = 1 Эмбер. Знаки — за голосование и события, тратятся только на полке «За Знаки».",
    signIn: "Войди в аккаунт, чтобы увидеть баланс Эмберов и Знаков.",
    noHistory: "История покупок сейчас недоступна. Попробуй обновить статус позже.",
    noPurchases: "Покупок пока нет. Когда что-нибудь купишь, здесь будет видно, оплачен ли заказ и дошёл ли он до игры.",
    noGifts: "Подарков пока нет. Когда активируешь подаренный код, подарок появится здесь.",
    pickChar: "Выбери персонажа для получения подарка.",
    checking: "Проверяю код…",
    pictureFailed: "Картинка не загрузилась, показана заглушка. Товар от этого не меняется.",
  };

  const own = (table, k) => Object.prototype.hasOwnProperty.call(table, k);

  // ---- pure rules --------------------------------------------------------------

  const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const DROPPED = new RegExp("\\s*(?:" + DROPPED_SENTENCES.map(escapeRegExp).join("|") + ")", "gu");

  // The effect text without the sentences every mailed item repeats.
  const plain = (text) => String(text == null ? "" : text).replace(DROPPED, "");

  function itemStatus(record) {
    if (record.owned) return "owned";
    return ["unavailable", "expired", "character"].includes(record.availability) ? record.availability : "available";
  }

  const badgeOf = (record) => (own(BADGES, record.type) ? BADGES[record.type] : "Косметика");
  const isGiftable = (record) => record.giftable === true && record.currency !== "sign";

  function tags(record) {
    const out = [badgeOf(record)];
    if (record.bindsToCharacter) out.push("Привязывается к персонажу");
    if (record.firstPurchaseOnly) out.push("Один раз на аккаунт");
    if (isGiftable(record)) out.push("Можно подарить");
    return out;
  }

  function card(record) {
    const category = record.currency === "sign" ? "signs" : record.category || "looks";
    return Object.freeze(Object.assign({}, record, {
      price: record.period ? record.price + " " + record.period : record.price,
      badge: badgeOf(record),
      note: record.firstPurchaseOnly ? "Можно купить один раз." : "",
      giftable: isGiftable(record),
      category,
      art: record.id === "svc-customize" ? "looks" : category,
      tags: tags(record),
      details: plain(record.effect),
      status: itemStatus(record),
    }));
  }

  // The catalog answer as the view's model.
  function model(result) {
    const r = result || {};
    const switchedOff = ["not_found", "http_404", "store_disabled", "feature_unavailable"];
    if (r.enabled !== true && r.error && !switchedOff.includes(r.error)) return { state: "offline", cards: [], shelves: [], media: null };
    if (!result || r.enabled !== true || !Array.isArray(r.items) || !r.items.length) return { state: "soon", cards: [], shelves: [], media: null };
    const cards = r.items.map(card);
    const shelves = SHELF_ORDER
      .map((id) => ({ id, label: SHELF_LABELS[id], count: id === "all" ? cards.length : cards.filter((c) => c.category === id).length }))
      .filter((s) => s.id === "all" || s.count > 0);
    return { state: "open", cards, shelves, media: r.media || null };
  }

  let collator = null;  // made on first use: it costs the page's start milliseconds
  function compareNames(a, b) {
    collator = collator || new Intl.Collator("ru");
    return collator.compare(a, b);
  }
  const shelfRank = (c) => SHELF_SORT.indexOf(c.category);

  function arrange(cards, { shelf = "all", giftOnly = false, sort = "shelf" } = {}) {
    const kept = cards.filter((c) => (shelf === "all" || c.category === shelf) && (!giftOnly || (c.giftable && c.status === "available")));
    const by = {
      price_asc: (a, b) => a.priceKopecks - b.priceKopecks,
      price_desc: (a, b) => b.priceKopecks - a.priceKopecks,
      name: (a, b) => compareNames(a.name, b.name),
    }[sort] || ((a, b) => shelfRank(a) - shelfRank(b));
    return kept.slice().sort(by);  // Array.prototype.sort is stable: equal cards keep catalog order
  }

  // The offer notice as text and link parts.
  function offerParts(base) {
    const ok = typeof base === "string" && SITE_ROOT_RULE.test(base);
    const link = (text, path) => (ok ? { text, href: base.replace(/\/?$/, "/") + path } : { text: text + " (на сайте проекта)" });
    return [
      { text: "Оформляя и оплачивая заказ, ты принимаешь " },
      link("публичную оферту на платные услуги", "legal/offer.html"),
      { text: ". Как мы обрабатываем данные заказа — в " },
      link("Политике обработки персональных данных", "legal/privacy.html"),
      { text: ". Неиспользованную покупку можно вернуть." },
    ];
  }

  const sameKey = (a, b) => !!a && !!b && a.kind === b.kind && a.id === b.id;

  function iconKeys(cards) {
    const out = [];
    for (const c of cards) {
      for (const k of [c.icon, c.iconFallback]) if (k && !out.some((o) => sameKey(o, k))) out.push({ kind: k.kind, id: k.id });
    }
    return out;
  }

  // The shell answers at most PICTURES_PER_CALL entries a call: a longer list
  // is asked for in parts. A part that fails or answers no list counts as nulls.
  async function inBatches(list, ask) {
    const parts = [];
    for (let at = 0; at < list.length; at += PICTURES_PER_CALL) {
      const part = list.slice(at, at + PICTURES_PER_CALL);
      parts.push(Promise.resolve()
        .then(() => ask(part))
        .then((answer) => part.map((_, i) => (Array.isArray(answer) && i < answer.length ? answer[i] : null)), () => part.map(() => null)));
    }
    return [].concat(...(await Promise.all(parts)));
  }

  const safeIcon = (text) => (typeof text === "string" && text.length < MAX_IMAGE_CHARS && USABLE_IMAGE.test(text) ? text : null);
  const mediaNote = (media) => (media && media.state === "mismatch" ? T.mismatch : null);
  const clientMissing = (keys, urls) => Array.isArray(keys) && keys.length > 0 && !(Array.isArray(urls) && urls.some((u) => safeIcon(u)));

  function key() {
    const bytes = new Uint8Array(12);
    root.crypto.getRandomValues(bytes);
    return "ord-" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // The bonus of a top-up of n Embers: the first step, in the offer's order, that n reaches.
  function bonusFor(n, steps) {
    const step = (Array.isArray(steps) ? steps : []).find((s) => s && s.from <= n);
    return step ? Math.floor((n * step.percent) / 100) : 0;
  }

  function amountLabel(n, steps) {
    const bonus = bonusFor(n, steps);
    return Api.embersText(n) + (bonus > 0 ? " + " + bonus + " бонусных" : "") + " — " + n + " ₽";
  }

  const isSolo = (c) => c.type === "subscription" || c.type === "pass";

  // Adding a card to the cart {cards, purpose, currency}. Answers the next cart
  // (unchanged on a refusal) and the sentence to show, if any.
  function cartAdd(cart, c, { gift = false, wallet = false } = {}) {
    const purpose = gift ? "gift" : "own";
    const currency = wallet && c.currency !== "rub" ? c.currency : "rub";
    const cards = cart.cards;
    const inCart = cards.some((x) => x.id === c.id);
    if (cards.length && cart.purpose !== purpose) {
      return { cart, message: "В корзине товары " + (cart.purpose === "gift" ? "в подарок" : "для себя") + ". Оформи их или очисти корзину перед сменой назначения." };
    }
    if (cards.length && cart.currency !== currency) {
      return { cart, message: cart.currency === "sign" || currency === "sign" ? T.signsApart : T.firstPay };
    }
    if (cards.length && !inCart && (isSolo(c) || cards.some(isSolo))) return { cart, message: T.separate };
    const added = !inCart && cards.length < MAX_CART;
    const next = { cards: added ? cards.concat([c]) : cards, purpose, currency };
    return { cart: next, added, message: next.cards.length >= MAX_CART ? T.full : "" };
  }

  // The totals of a cart: kopecks, Embers or Signs by its currency.
  function total(cart) {
    const field = { rub: "priceKopecks", ember: "priceEmbers", sign: "priceSigns" }[cart.currency];
    return cart.cards.reduce((sum, c) => sum + (c[field] || 0), 0);
  }

  function totalText(cart) {
    const n = total(cart);
    return cart.currency === "rub" ? Api.rub(n) : cart.currency === "ember" ? Api.emberPrice(n) : Api.signsText(n);
  }

  const shortName = (name) => String(name).replace(/^(рубашка|питомец): /iu, "");

  // ---- the view ----------------------------------------------------------------

  const view = {
    shelf: "all", giftOnly: false, sort: "shelf", model: { state: "loading", cards: [], shelves: [], media: null },
    cart: { cards: [], purpose: "own", currency: "ember" }, recipient: "", cartKey: null, directKey: null, orderId: null, busy: false,
    ageShown: false, offer: null, balance: null, revision: 0, open: false, page: "catalog", loads: 0,
    pictures: new Map(), previews: new Map(), passOwned: false, characters: null,
    iconsMissing: false, clientVerified: false, subNote: null,
    topUp: { amount: 0, key: null, busy: false, ageShown: false }, itemOpened: null,
  };

  let doc = null;
  const $ = (id) => doc.getElementById(id);
  const launcher = () => root.OrvaneLauncher || null;
  const storeApi = () => (launcher() ? launcher().store : null);
  const analytics = () => root.OrvaneAnalytics || null;
  function track(name, data) {
    const a = analytics();
    if (a) a.track(name, data);
  }
  const itemData = (c) => ({ item: c.id, category: c.category, price_rub: c.priceKopecks / 100 });

  function el(tag, cls, text) {
    const node = doc.createElement(tag);
    if (cls) node.className = cls;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }
  function button(text, cls, onClick) {
    const b = el("button", "btn" + (cls ? " " + cls : ""), text);
    b.type = "button";
    if (onClick) b.addEventListener("click", onClick);
    return b;
  }
  const clear = (node) => { while (node.firstChild) node.removeChild(node.firstChild); return node; };

  function openExternal(url) {
    const bridge = root.__ORVANE_BRIDGE__;
    if (bridge) return Promise.resolve().then(() => bridge.invoke("open_store_url", { url }));
    root.open(url, "_blank", "noopener");
    return Promise.resolve(null);
  }

  function offerNotice() {
    const p = el("p", "store-offer hint");
    for (const part of offerParts(SITE_ROOT)) {
      if (!part.href) { p.appendChild(doc.createTextNode(part.text)); continue; }
      const a = el("a", null, part.text);
      a.href = part.href;
      a.addEventListener("click", (event) => { event.preventDefault(); openExternal(part.href).catch(() => undefined); });
      p.appendChild(a);
    }
    return p;
  }

  function dialog(id) {
    const node = $(id);
    if (!node.hasAttribute("open")) {
      if (typeof node.showModal === "function") node.showModal();
      else node.setAttribute("open", "");
    }
    return clear(node);
  }
  function closeDialog(id) {
    const node = $(id);
    if (!node || !node.hasAttribute("open")) return;
    if (typeof node.close === "function") node.close();
    else node.removeAttribute("open");
  }
  // A named part of a dialog's content, which the view builds afresh each time.
  const part = (name) => $("tab-store").querySelector(".store-" + name);
  const isOpen = (id) => !!$(id) && $(id).hasAttribute("open");
  // An answer for an older session, or one that arrives after the page went away.
  const stale = (revision) => revision !== view.revision || !doc.getElementById("tab-store");

  // ---- catalog -----------------------------------------------------------------

  async function loadCatalog() {
    const api = storeApi();
    if (!api) return;
    const load = ++view.loads;
    const revision = view.revision;
    if (view.model.state === "loading" || !view.open) drawState("loading");
    let result = null;
    try { result = await api.catalog(); } catch (e) { result = { enabled: false, items: [], error: "api_unavailable" }; }
    if (load !== view.loads || stale(revision)) return;
    view.model = model(result);
    view.open = view.model.state === "open";
    view.offer = result && result.wallet ? result.wallet : null;
    view.pictures.clear();
    view.previews.clear();
    readBalance();
    if (analytics() && analytics().resetImpressions) analytics().resetImpressions();
    draw();
    track("store_view", { state: view.model.state, items: view.model.cards.length });
    if (view.model.state === "offline" && analytics() && analytics().error) analytics().error("store_catalog", "store");
    if (view.open) {
      requestPictures();
      askPass();
      if (view.page !== "purchases") loadPurchases();
    }
  }

  function drawState(state) {
    const box = $("store-state");
    const [head, text] = T[state] || ["", ""];
    box.hidden = !head;
    $("store-state-h").textContent = head;
    $("store-state-text").textContent = text;
    const action = $("store-state-action");
    action.hidden = state !== "offline" && state !== "empty";
    action.textContent = state === "offline" ? "Попробовать снова" : "Показать всё";
    action.dataset.action = state;
  }

  function draw() {
    const m = view.model;
    $("store-bar").hidden = m.state !== "open";
    $("store-offer-notice").hidden = m.state !== "open";
    drawWallet();
    if (m.state !== "open") {
      drawState(m.state);
      clear($("store-grid"));
      $("store-sub").textContent = T.tagline;
      return;
    }
    if (!m.shelves.some((s) => s.id === view.shelf)) view.shelf = "all";
    $("store-sub").textContent = mediaNote(m.media) || view.subNote || T.tagline;
    drawChips();
    $("store-gift-filter").setAttribute("aria-pressed", view.giftOnly ? "true" : "false");
    $("store-sort").value = view.sort;
    drawGrid();
  }

  function drawChips() {
    const box = clear($("store-chips"));
    for (const s of view.model.shelves) {
      const chip = button(s.label + " · " + s.count, "chip");
      chip.setAttribute("role", "tab");
      chip.dataset.shelf = s.id;
      const active = s.id === view.shelf;
      chip.setAttribute("aria-selected", active ? "true" : "false");
      chip.tabIndex = active ? 0 : -1;
      chip.addEventListener("click", () => chooseShelf(s.id));
      box.appendChild(chip);
    }
  }

  function chooseShelf(id) {
    view.shelf = id;
    track("store_category", { category: id });
    drawChips();
    drawGrid();
    const chip = $("store-chips").querySelector('[data-shelf="' + id + '"]');
    if (chip) chip.focus();
  }

  function drawGrid() {
    const grid = clear($("store-grid"));
    const shown = arrange(view.model.cards, view);
    if (!shown.length) {
      drawState("empty");
      track("store_empty", { category: view.shelf, state: view.giftOnly ? "gift" : "all" });
      return;
    }
    drawState("none");
    shown.forEach((c, i) => {
      const node = cardNode(c);
      grid.appendChild(node);
      const a = analytics();
      if (a && a.observeImpression) a.observeImpression(node, Object.assign(itemData(c), { position: i + 1 }));
    });
  }

  function pictureBox(c, big) {
    const box = el("div", "store-pic art-" + c.art);
    const preview = view.previews.get(c.id);
    const url = preview ? preview.url : view.pictures.get(c.id);
    if (url) {
      const img = el("img");
      img.width = big ? 128 : 64;
      img.height = big ? 128 : 64;
      img.alt = preview ? c.name : "";
      img.src = url;
      if (preview) {
        img.addEventListener("error", () => {
          view.previews.delete(c.id);
          box.title = T.pictureFailed;
          img.remove();
          track("preview_fallback", { item: c.id, category: c.category });
        });
      }
      box.appendChild(img);
    } else if (c.type === "service") {
      box.appendChild(el("span", "store-pic-caption", c.id === "svc-rename" ? "Новое имя" : "Новый облик"));
    }
    return box;
  }

  function cardNode(c) {
    const node = el("article", "store-card");
    node.dataset.sku = c.id;
    node.appendChild(pictureBox(c, false));
    node.appendChild(el("h3", "store-card-name", shortName(c.name)));
    node.appendChild(el("p", "store-card-shelf hint", SHELF_LABELS[c.category] || ""));
    const look = button("Рассмотреть →", "btn-ghost store-look", () => openItem(c, node));
    node.appendChild(look);
    node.appendChild(el("p", "store-card-price", c.price));
    const actions = el("div", "store-card-actions");
    if (c.status !== "available") {
      node.appendChild(el("p", "store-card-status hint", STATUS[c.status][0]));
      const b = button(STATUS[c.status][1], "btn-ghost");
      b.disabled = true;
      actions.appendChild(b);
    } else {
      const buy = button("В корзину", "btn-primary store-buy", () => { track("store_buy_click", { item: c.id }); addToCart(c, false); });
      if (c.id === PASS_SKU && view.passOwned) {
        buy.textContent = "Уже куплен";
        buy.disabled = true;
      }
      actions.appendChild(buy);
      if (c.giftable) actions.appendChild(button("В подарок", "btn-ghost store-gift", () => { track("store_buy_click", { item: c.id }); addToCart(c, true); }));
    }
    node.appendChild(actions);
    return node;
  }

  async function requestPictures() {
    const api = storeApi();
    const revision = view.revision;
    const load = view.loads;
    const cards = view.model.cards;
    const keys = iconKeys(cards);
    const skus = arrange(cards, { sort: view.sort }).map((c) => c.id);
    const [urls, previews] = await Promise.all([inBatches(keys, (part) => api.icons(part)), inBatches(skus, (part) => api.previews(part))]);
    if (stale(revision) || load !== view.loads) return;
    const urlOf = (k) => {
      const i = k ? keys.findIndex((x) => sameKey(x, k)) : -1;
      return i >= 0 && Array.isArray(urls) ? safeIcon(urls[i]) : null;
    };
    for (const c of cards) {
      const url = c.icon ? urlOf(c.icon) || urlOf(c.iconFallback) : null;
      if (url) view.pictures.set(c.id, url);
    }
    previews.forEach((p, i) => {
      const c = cards.find((x) => x.id === skus[i]);
      if (!c || !p || typeof p !== "object") return;
      if (safeIcon(p.url) && p.name === c.name && sameKey(p.icon, c.icon)) view.previews.set(c.id, { url: p.url, label: String(p.label || "") });
    });
    view.iconsMissing = !mediaNote(view.model.media) && clientMissing(keys, urls);
    view.subNote = iconNote();
    drawPictures();
  }

  // The pictures, once they arrive, go into the cards already drawn: the
  // cards' buttons stay the same elements, so a press under way and the
  // keyboard focus on one are kept.
  function drawPictures() {
    if (view.model.state !== "open") return;
    $("store-sub").textContent = mediaNote(view.model.media) || view.subNote || T.tagline;
    for (const node of $("store-grid").querySelectorAll(".store-card")) {
      const c = view.model.cards.find((x) => x.id === node.dataset.sku);
      const old = node.querySelector(":scope > .store-pic");
      if (c && old) old.replaceWith(pictureBox(c, false));
    }
  }

  // No icon came back: the game is not found, unless its folder was verified
  // (then its archives just hold none of these pictures).
  function iconNote() {
    if (!view.iconsMissing) return null;
    return view.clientVerified ? T.noIcons : T.noGame;
  }

  function onClient(event) {
    const verified = !!(event.detail && event.detail.verified === true);
    if (verified === view.clientVerified) return;
    view.clientVerified = verified;
    const note = iconNote();
    if (note === view.subNote) return;
    view.subNote = note;
    draw();
  }

  async function askPass() {
    if (!view.model.cards.some((c) => c.id === PASS_SKU) || !launcher() || !launcher().seasonPass) return;
    const revision = view.revision;
    let pass = null;
    try { pass = await launcher().seasonPass(); } catch (e) { pass = null; }
    if (stale(revision)) return;
    view.passOwned = !!(pass && pass.pass && pass.pass.owned === true);
    if (view.passOwned) drawGrid();
  }

  // ---- product dialog -------------------------------------------------------------

  function openItem(c, opener) {
    const box = dialog("store-item");
    const position = arrange(view.model.cards, view).findIndex((x) => x.id === c.id) + 1;
    view.itemOpened = { card: c, at: Date.now(), opener: opener.querySelector(".store-look") };
    track("item_view", Object.assign(itemData(c), { position }));
    if (analytics() && analytics().sub) analytics().sub("store/item/" + c.id);
    const preview = view.previews.get(c.id);
    box.appendChild(pictureBox(c, true));
    if (preview) box.appendChild(el("span", "pill", "Превью"));
    box.appendChild(el("p", "hint", SHELF_LABELS[c.category] || ""));
    box.appendChild(el("h3", "store-item-name", c.name));
    const about = el("div", "store-item-about");
    if (c.details) about.appendChild(el("p", null, c.details));
    if (c.others) about.appendChild(el("p", null, "Другие игроки: " + c.others));
    if (c.note) about.appendChild(el("p", null, c.note));
    const list = el("ul", "store-tags");
    for (const t of c.tags) list.appendChild(el("li", "pill", t));
    about.appendChild(list);
    about.appendChild(el("p", "hint", preview ? preview.label
      : c.type === "service" ? "Услуга для выбранного персонажа." : "Иконка из игрового клиента. Полное превью пока недоступно."));
    box.appendChild(about);
    box.appendChild(el("p", "store-card-price", c.price));
    if (c.status !== "available") {
      box.appendChild(el("p", "hint", STATUS[c.status][0]));
    } else {
      const actions = el("div", "store-card-actions");
      actions.appendChild(button("В корзину · " + c.price, "btn-primary", () => { closeItem(); addToCart(c, false); }));
      if (c.giftable) actions.appendChild(button("В подарок за " + c.price, "btn-ghost", () => { closeItem(); addToCart(c, true); }));
      box.appendChild(actions);
      box.appendChild(offerNotice());
    }
    box.appendChild(button("Закрыть", "btn-ghost store-close", closeItem));
  }

  function closeItem() {
    const opened = view.itemOpened;
    closeDialog("store-item");
    if (!opened) return;
    view.itemOpened = null;
    track("item_view_time", Object.assign(itemData(opened.card), { seconds: Math.floor((Date.now() - opened.at) / 1000) }));
    if (analytics() && analytics().sub) analytics().sub(null);
    if (opened.opener && opened.opener.isConnected) opened.opener.focus();
  }

  // ---- cart ------------------------------------------------------------------------

  function dropOrder() {
    view.cartKey = null;
    view.directKey = null;
    view.orderId = null;
  }

  function addToCart(c, gift) {
    if (view.busy) return;
    const before = view.cart.cards.length;
    const { cart, added, message } = cartAdd(view.cart, c, { gift, wallet: !!view.offer });
    view.cart = cart;
    if (added) {
      dropOrder();
      track("add_to_cart", Object.assign(itemData(c), { gift: !!gift, cart_size: cart.cards.length }));
    }
    drawCartButton();
    openCart(message || "", before !== cart.cards.length || !message ? "" : "bad");
  }

  function removeFromCart(c) {
    if (view.busy) return;
    view.cart = Object.assign({}, view.cart, { cards: view.cart.cards.filter((x) => x.id !== c.id) });
    dropOrder();
    track("remove_from_cart", Object.assign(itemData(c), { cart_size: view.cart.cards.length }));
    drawCartButton();
    openCart();
  }

  // The store's own cart button and the title bar's cart button with its count.
  function drawCartButton() {
    const b = $("store-cart-btn");
    b.textContent = "Корзина · " + view.cart.cards.length;
    b.disabled = view.busy;
    const count = $("cart-count");
    if (count) count.textContent = String(view.cart.cards.length);
    const toggle = $("cart-toggle");
    if (toggle) toggle.disabled = view.busy;
  }

  function openCartButton() {
    track("cart_open", { cart_size: view.cart.cards.length });
    openCart();
  }

  // The title bar's cart: the cart lives in the store tab, so that tab shows first.
  function openCartFromTitleBar() {
    if (view.busy) return;
    const launcher = root.OrvaneLauncher;
    if (launcher && typeof launcher.showTab === "function") launcher.showTab("store");
    openCartButton();
  }

  function cartMessage(text, tone) {
    const line = part("cart-msg");
    if (!line) return;
    line.textContent = text || "";
    line.classList.toggle("ok-text", tone === "ok");
    line.classList.toggle("bad-text", tone === "bad");
  }

  function openCart(message, tone) {
    const box = dialog("store-cart");
    const cart = view.cart;
    box.appendChild(el("h3", null, "Корзина"));
    if (!cart.cards.length) {
      box.appendChild(el("p", "hint", T.emptyCart));
      box.appendChild(button("В магазин", "btn-primary", () => {
        closeDialog("store-cart");
        if (launcher() && launcher().showTab) launcher().showTab("store");
      }));
      box.appendChild(el("p", "hint store-msg store-cart-msg"));
      box.appendChild(button("Закрыть", "btn-ghost store-close", () => closeDialog("store-cart")));
      cartMessage(message, tone);
      return;
    }
    const gift = cart.purpose === "gift";
    box.appendChild(el("p", "hint", gift ? T.giftCart : T.ownCart));
    const list = el("ul", "store-cart-lines");
    for (const c of cart.cards) {
      const line = el("li", "store-cart-line");
      line.appendChild(el("span", "store-cart-name", c.name));
      line.appendChild(el("span", "store-cart-price", c.price));
      const remove = button("Убрать", "btn-ghost", () => removeFromCart(c));
      remove.disabled = view.busy;
      line.appendChild(remove);
      list.appendChild(line);
    }
    box.appendChild(list);
    if (!gift) {
      const label = el("label", "field", "Кому выдать предметы и услуги");
      const select = el("select");
      select.className = "store-recipient";
      label.appendChild(select);
      box.appendChild(label);
      box.appendChild(el("p", "hint store-recipient-msg"));
      select.addEventListener("change", () => {
        if (view.busy || view.orderId) return;
        view.recipient = select.value;
        view.cartKey = null;
        view.directKey = null;
        drawPayButtons();
      });
      fillCharacters(select, part("recipient-msg"), () => view.busy || !!view.orderId);
    }
    let totalLine = "Итого: " + totalText(cart);
    if (cart.currency === "ember" && view.balance) {
      const short = total(cart) - view.balance.embers;
      totalLine += ". На балансе: " + Api.embersText(view.balance.embers) + (short > 0 ? " — не хватает " + Api.embersText(short) + "." : ".");
    }
    box.appendChild(el("p", "store-total", totalLine));
    const age = el("label", "check store-age");
    age.hidden = !view.ageShown;
    const ageBox = el("input");
    ageBox.type = "checkbox";
    ageBox.className = "store-cart-age";
    age.appendChild(ageBox);
    age.appendChild(doc.createTextNode(" Мне есть 18 лет"));
    box.appendChild(age);
    const pay = el("div", "store-pay");
    
    box.appendChild(pay);
    box.appendChild(offerNotice());
    box.appendChild(el("p", "hint store-msg store-cart-msg"));
    box.appendChild(button("Закрыть", "btn-ghost store-close", () => closeDialog("store-cart")));
    drawPayButtons();
    cartMessage(message, tone);
  }

  function drawPayButtons() {
    const pay = part("pay");
    if (!pay) return;
    clear(pay);
    const cart = view.cart;
    const needRecipient = cart.purpose !== "gift" && !view.recipient;
    const n = total(cart);
    const label = cart.currency === "rub" ? "Оплатить " + Api.rub(n)
      : cart.currency === "sign" ? "Оплатить Знаками: " + n : "Оплатить: " + Api.embersText(n);
    const main = button(view.orderId && cart.currency === "rub" && !view.directOrder ? "Открыть оплату повторно" : label, "btn-primary store-pay-main",
      () => (cart.currency === "rub" ? payRubles(false, main) : payWallet()));
    main.disabled = view.busy || needRecipient;
    pay.appendChild(main);
    if (cart.currency !== "rub" && cart.cards.length === 1 && cart.cards[0].rubleDirect) {
      const direct = button(view.orderId && view.directOrder ? "Открыть оплату повторно" : "Оплатить " + cart.cards[0].rubPrice + " картой",
        "btn-ghost store-pay-direct", () => payRubles(true, direct));
      direct.disabled = view.busy || needRecipient;
      pay.appendChild(direct);
    }
    if (view.topUpOffer) {
      pay.appendChild(button("Докупить недостающее: " + Api.emberPrice(view.topUpOffer), "btn-ghost store-pay-topup",
        () => openTopUp("missing", view.topUpOffer)));
    }
  }

  function lock(busy) {
    view.busy = busy;
    drawCartButton();
    if (isOpen("store-cart")) {
      for (const b of $("store-cart").querySelectorAll(".store-cart-line button")) b.disabled = busy;
      const select = part("recipient");
      if (select) select.disabled = busy || !!view.orderId || !view.characters || !view.characters.length;
      drawPayButtons();
    }
  }

  const ageTicked = () => !!part("cart-age") && part("cart-age").checked;

  function revealAge() {
    view.ageShown = true;
    const box = part("cart-age");
    if (!box) return;
    box.parentNode.hidden = false;
    box.focus();
  }

  async function payWallet() {
    const api = storeApi();
    if (view.busy || !api) return;
    const revision = view.revision;
    const cart = view.cart;
    const skus = cart.cards.map((c) => c.id);
    const amount = total(cart);
    const gift = cart.purpose === "gift";
    view.cartKey = view.cartKey || key();
    lock(true);
    cartMessage(T.walletPaying);
    track("checkout_start", { items: skus.length, total_rub: cart.currency === "ember" ? amount : 0, gift });
    track("store_checkout_start", { items: skus.length, gift });
    let answer;
    try {
      answer = await api.walletBuy({ items: skus, total: amount }, view.cartKey, cart.currency, gift, ageTicked(), gift ? undefined : view.recipient || undefined);
    } catch (e) {
      answer = { ok: false, error: "api_unavailable" };
    }
    if (stale(revision)) return;
    if (answer && answer.ok) {
      track("purchase_click", { items: skus.length, total_rub: cart.currency === "ember" ? amount : 0, gift });
      view.cart = { cards: [], purpose: cart.purpose, currency: cart.currency };
      dropOrder();
      view.topUpOffer = 0;
      lock(false);
      openCart(gift ? T.walletGift : T.walletOwn, "ok");
      readBalance();
      loadPurchases();
      return;
    }
    const error = (answer && answer.error) || "api_unavailable";
    if (error === "insufficient_balance") {
      // The server cancelled that order: the next try is a new one.
      view.cartKey = null;
      const missing = Math.max(0, Math.trunc(Number(answer.missing) || 0));
      if (cart.currency === "ember" && !view.topUpOffer) view.topUpOffer = Math.max(missing, Math.trunc(Number(answer.topUp) || 0));
      lock(false);
      cartMessage("Не хватает " + (cart.currency === "sign" ? Api.signsText(missing) : Api.embersText(missing)) + ".", "bad");
      return;
    }
    lock(false);
    cartMessage(Api.storeMessage(error), "bad");
    if (error === "age_confirmation_required") revealAge();
  }

  async function payRubles(direct, pressed) {
    const api = storeApi();
    if (view.busy || !api) return;
    const revision = view.revision;
    const cart = view.cart;
    const gift = cart.purpose === "gift";
    const skus = direct ? [cart.cards[0].id] : cart.cards.map((c) => c.id);
    const kopecks = direct ? cart.cards[0].priceKopecks : total(cart);
    const orderKey = direct ? (view.directKey = view.directKey || key()) : (view.cartKey = view.cartKey || key());
    lock(true);
    cartMessage(T.rubPaying);
    track("checkout_start", { items: skus.length, total_rub: kopecks / 100, gift });
    track("store_checkout_start", { items: skus.length, gift });
    let answer;
    try {
      const what = direct ? skus[0] : { items: skus, total: kopecks };
      answer = await api.checkout(what, orderKey, gift, ageTicked(), gift ? undefined : view.recipient || undefined);
    } catch (e) {
      answer = { ok: false, error: "api_unavailable" };
    }
    if (stale(revision)) return;
    if (!answer || !answer.ok) {
      const error = (answer && answer.error) || "api_unavailable";
      track("checkout_error", { code: error });
      lock(false);
      cartMessage(Api.storeMessage(error), "bad");
      if (error === "age_confirmation_required") revealAge();
      return;
    }
    view.orderId = answer.orderId;
    view.directOrder = direct;
    track("purchase_click", { items: skus.length, total_rub: kopecks / 100, gift });
    let opened = true;
    try { await openExternal(answer.redirectUrl); } catch (e) { opened = false; }
    if (stale(revision)) return;
    lock(false);
    if (opened) cartMessage(T.rubCreated, "ok");
    else {
      track("checkout_error", { code: "open_failed" });
      cartMessage(T.openFailed, "bad");
    }
    if (pressed) pressed.textContent = "Открыть оплату повторно";
  }

  // ---- characters --------------------------------------------------------------------

  async function fillCharacters(select, line, frozen) {
    const api = storeApi();
    const revision = view.revision;
    select.disabled = true;
    clear(select);
    const first = el("option", null, "Выбери персонажа");
    first.value = "";
    select.appendChild(first);
    let answer;
    try { answer = await api.characters(); } catch (e) {
      if (revision === view.revision && line) line.textContent = T.charsFailed;
      return;
    }
    if (stale(revision) || !select.isConnected) return;
    if (!answer || answer.source !== "api" || answer.error || answer.needLogin || answer.stale) {
      if (line) line.textContent = T.charsBad;
      return;
    }
    view.characters = answer.data || [];
    for (const ch of view.characters) {
      const option = el("option", null, ch.name + " · уровень " + ch.level);
      option.value = ch.name;
      select.appendChild(option);
    }
    const previous = select.classList.contains("store-recipient") ? view.recipient : view.giftRecipient;
    if (previous && view.characters.some((ch) => ch.name === previous)) select.value = previous;
    if (!view.characters.length && line) line.textContent = T.noChars;
    select.disabled = !view.characters.length || frozen();
  }

  // ---- wallet and top-up -------------------------------------------------------------

  async function readBalance() {
    const api = storeApi();
    if (!api || !view.offer) { view.balance = null; drawWallet(); return; }
    const revision = view.revision;
    let answer;
    try { answer = await api.wallet(); } catch (e) { answer = null; }
    if (stale(revision)) return;
    view.balance = answer && answer.ok ? answer : null;
    drawWallet();
  }

  function drawWallet() {
    const bar = $("store-wallet");
    bar.hidden = !view.offer || !view.open;
    const line = clear($("store-balance"));
    if (!view.balance) {
      line.textContent = T.signIn;
      return;
    }
    line.appendChild(el("b", null, Api.embersText(view.balance.embers)));
    if (view.balance.bonus > 0) line.appendChild(doc.createTextNode(" (из них бонусных " + view.balance.bonus + ")"));
    line.appendChild(doc.createTextNode(" · Знаки: " + view.balance.signs));
  }

  function openTopUp(action, missing) {
    if (!view.offer) return;
    const offer = view.offer;
    const box = dialog("store-topup");
    view.topUp = { amount: 0, key: null, busy: false, ageShown: view.topUp.ageShown };
    track("topup_open", { action });
    box.appendChild(el("h3", null, "Пополнить Эмберы"));
    box.appendChild(el("p", "hint", T.topUpLine));
    const group = el("fieldset", "store-amounts");
    group.appendChild(el("legend", null, "Сколько Эмберов"));
    const choices = (missing ? [["Докупить недостающее: " + amountLabel(missing, offer.steps), missing]] : [])
      .concat(offer.packs.map((p) => [amountLabel(p.embers, offer.steps), p.embers]));
    let firstRadio = null;
    choices.forEach(([text, n], i) => {
      const label = el("label", "check");
      const radio = el("input");
      radio.type = "radio";
      radio.name = "store-amount";
      radio.value = String(n);
      radio.addEventListener("change", () => chooseAmount(n));
      label.appendChild(radio);
      label.appendChild(doc.createTextNode(" " + text));
      group.appendChild(label);
      if (i === 0) firstRadio = radio;
    });
    box.appendChild(group);
    const custom = el("label", "field", "Своя сумма, от " + offer.min + " до " + offer.max + " ₽");
    const field = el("input");
    field.type = "number";
    field.step = "1";
    field.className = "store-topup-custom";
    field.addEventListener("input", () => {
      const preview = part("topup-preview");
      if (field.value === "") { preview.textContent = ""; chooseAmount(0); return; }
      const n = Math.trunc(Number(field.value));
      const fits = Number.isFinite(n) && n >= offer.min && n <= offer.max;
      preview.textContent = fits ? "Получишь: " + amountLabel(n, offer.steps) : "Сумма — от " + offer.min + " до " + offer.max + " ₽.";
      for (const r of box.querySelectorAll('input[type="radio"]')) r.checked = false;
      chooseAmount(fits ? n : -1);
    });
    custom.appendChild(field);
    box.appendChild(custom);
    box.appendChild(el("p", "hint store-topup-preview"));
    const age = el("label", "check store-age");
    age.hidden = !view.topUp.ageShown;
    const ageBox = el("input");
    ageBox.type = "checkbox";
    ageBox.className = "store-topup-age";
    age.appendChild(ageBox);
    age.appendChild(doc.createTextNode(" Мне есть 18 лет"));
    box.appendChild(age);
    const pay = button("Выбери сумму", "btn-primary store-topup-pay", () => payTopUp(pay));
    pay.classList.add("store-topup-pay");
    pay.disabled = true;
    box.appendChild(pay);
    box.appendChild(offerNotice());
    box.appendChild(el("p", "hint store-msg store-topup-msg"));
    box.appendChild(button("Закрыть", "btn-ghost store-close", () => closeDialog("store-topup")));
    if (missing && firstRadio) {
      firstRadio.checked = true;
      chooseAmount(missing);
      firstRadio.focus();
    }
  }

  function chooseAmount(n) {
    const offer = view.offer;
    if (n !== view.topUp.amount) view.topUp.key = null;
    view.topUp.amount = n;
    const pay = part("topup-pay");
    const fits = n >= offer.min && n <= offer.max;
    pay.textContent = n > 0 ? "Оплатить " + n + " ₽" : "Выбери сумму";
    pay.disabled = !fits || view.topUp.busy;
  }

  async function payTopUp(pay) {
    const api = storeApi();
    const t = view.topUp;
    if (t.busy || !api) return;
    const revision = view.revision;
    const n = t.amount;
    t.key = t.key || key();
    t.busy = true;
    pay.disabled = true;
    const line = part("topup-msg");
    line.textContent = T.topUpPaying;
    track("topup_start", { items: n, total_rub: n });
    let answer;
    try { answer = await api.topUp(n, t.key, !!part("topup-age") && part("topup-age").checked); } catch (e) {
      answer = { ok: false, error: "api_unavailable" };
    }
    if (stale(revision) || view.topUp !== t) return;
    t.busy = false;
    pay.disabled = false;
    if (!answer || !answer.ok) {
      const error = (answer && answer.error) || "api_unavailable";
      track("checkout_error", { code: error });
      line.textContent = Api.storeMessage(error);
      if (error === "age_confirmation_required") {
        t.ageShown = true;
        const box = part("topup-age");
        box.parentNode.hidden = false;
        box.focus();
      }
      return;
    }
    pay.textContent = "Открыть оплату повторно";
    try {
      await openExternal(answer.redirectUrl);
      line.textContent = T.topUpCreated;
    } catch (e) {
      line.textContent = T.topUpOpenFailed;
    }
  }

  // ---- purchases and gifts ----------------------------------------------------------

  function showPage(page) {
    view.page = page;
    $("store-catalog").hidden = page !== "catalog";
    $("store-purchases").hidden = page !== "purchases";
    $("store-page-catalog").classList.toggle("btn-primary", page === "catalog");
    $("store-page-purchases").classList.toggle("btn-primary", page === "purchases");
    if (page !== "purchases") {
      if (analytics() && analytics().sub) analytics().sub(null);
      return;
    }
    if (analytics() && analytics().sub) analytics().sub("store/purchases");
    if (!view.open) {
      clear($("store-orders"));
      $("store-purchases-msg").textContent = T.noHistory;
      return;
    }
    loadPurchases();
    fillCharacters($("store-redeem-char"), $("store-redeem-msg"), () => false);
  }

  async function loadPurchases() {
    const api = storeApi();
    if (!api) return;
    const revision = view.revision;
    let answer;
    try { answer = await api.purchases(); } catch (e) { answer = { ok: false, error: "api_unavailable" }; }
    if (stale(revision)) return;
    const msg = $("store-purchases-msg");
    const orders = clear($("store-orders"));
    const subs = clear($("store-subs"));
    const received = clear($("store-received"));
    const receivedMsg = $("store-received-msg");
    receivedMsg.textContent = "";
    if (!answer || !answer.ok) {
      msg.textContent = answer && answer.error === "unauthorized" ? "" : Api.storeMessage(answer && answer.error);
      return;
    }
    msg.textContent = answer.data.length ? "" : T.noPurchases;
    receivedMsg.textContent = (answer.received || []).length ? "" : T.noGifts;
    settleCart(answer.data);
    for (const s of answer.subscriptions || []) {
      const p = el("p", "store-sub-badge");
      p.appendChild(el("b", null, s.badge));
      p.appendChild(doc.createTextNode(" " + s.note));
      subs.appendChild(p);
    }
    for (const o of answer.data) orders.appendChild(orderNode(o));
    for (const g of answer.received || []) {
      const li = el("li", "store-order");
      li.appendChild(el("span", "store-order-name", g.name));
      li.appendChild(el("span", "hint", Api.ruDate(g.date)));
      li.appendChild(el("span", "pill ok", g.status));
      if (g.recipient) li.appendChild(el("span", "hint", "Получатель предметов: " + g.recipient));
      received.appendChild(li);
    }
  }

  const GOOD = ["Оплачено", "Выдано поддержкой", "Получен в подарок"];

  function orderNode(o) {
    const li = el("li", "store-order");
    li.dataset.order = o.orderId;
    li.appendChild(el("span", "store-order-name", o.name));
    if (o.price) li.appendChild(el("span", "store-order-price", o.price));
    li.appendChild(el("span", "hint", Api.ruDate(o.date)));
    li.appendChild(el("span", "pill" + (GOOD.includes(o.status) ? " ok" : o.status === "Ждёт оплаты" ? " wait" : ""), o.status));
    if (o.recipient) li.appendChild(el("span", "hint", "Получатель предметов: " + o.recipient));
    for (const extra of [o.delivery, o.period, o.gift]) if (extra) li.appendChild(el("span", "hint", extra));
    if (o.canShowCode) {
      const b = button("Получить код подарка", "btn-ghost", async () => {
        const revision = view.revision;
        b.disabled = true;
        let answer;
        try { answer = await storeApi().giftCode(o.orderId); } catch (e) { answer = { ok: false, error: "api_unavailable" }; }
        if (stale(revision)) return;
        b.disabled = false;
        li.appendChild(el("p", "hint", answer && answer.ok
          ? "Код: " + String(answer.data && answer.data.code) + ". Передай его получателю. Если запросить код ещё раз, этот перестанет работать."
          : Api.storeMessage(answer && answer.error)));
      });
      li.appendChild(b);
    }
    return li;
  }

  // The order made from the cart has left "waiting for payment": settle the cart.
  function settleCart(orders) {
    if (!view.orderId || view.busy) return;
    const order = orders.find((o) => o.orderId === view.orderId);
    if (!order || order.status === "Ждёт оплаты") return;
    dropOrder();
    if (order.status === "Оплачено" || order.status === "Деньги возвращены") view.cart = { cards: [], purpose: view.cart.purpose, currency: view.cart.currency };
    drawCartButton();
    if (isOpen("store-cart")) openCart("Заказ: " + order.status + ".");
  }

  // A message that appeared below the visible area is brought into view.
  function reveal(node) {
    if (node && typeof node.scrollIntoView === "function") node.scrollIntoView({ block: "nearest", inline: "nearest" });
  }

  async function redeem(event) {
    event.preventDefault();
    const api = storeApi();
    const line = $("store-redeem-msg");
    const name = $("store-redeem-char").value;
    view.giftRecipient = name;
    if (!name) { line.textContent = T.pickChar; reveal(line); return; }
    const revision = view.revision;
    line.textContent = T.checking;
    let answer;
    try { answer = await api.redeemGift($("store-redeem-code").value, name); } catch (e) { answer = { ok: false, error: "api_unavailable" }; }
    if (stale(revision)) return;
    if (!answer || !answer.ok) { line.textContent = Api.storeMessage(answer && answer.error); reveal(line); return; }
    $("store-redeem-code").value = "";
    line.textContent = "Готово: «" + String(answer.data && answer.data.name) + "» теперь на твоём аккаунте. Предметы придут письмом при следующем входе выбранного персонажа.";
    loadPurchases();
  }

  // ---- session, keyboard, wiring ---------------------------------------------------

  function onSession() {
    view.revision += 1;
    view.cart = { cards: [], purpose: "own", currency: "ember" };
    view.recipient = "";
    view.giftRecipient = "";
    dropOrder();
    view.busy = false;
    view.topUpOffer = 0;
    view.balance = null;
    view.topUp = { amount: 0, key: null, busy: false, ageShown: false };
    closeDialog("store-cart");
    closeDialog("store-topup");
    view.open = false;
    for (const id of ["store-orders", "store-received", "store-subs", "store-redeem-char"]) clear($(id));
    $("store-redeem-code").value = "";
    $("store-redeem-msg").textContent = "";
    drawCartButton();
    drawWallet();
    showPage("catalog");
  }

  function chipKeys(event) {
    const chips = Array.from($("store-chips").querySelectorAll("button"));
    const at = chips.indexOf(doc.activeElement);
    if (at < 0) return;
    const to = { ArrowLeft: at - 1, ArrowUp: at - 1, ArrowRight: at + 1, ArrowDown: at + 1, Home: 0, End: chips.length - 1 }[root.OrvaneViews.keyOf(event)];
    if (to === undefined) return;
    event.preventDefault();
    chooseShelf(chips[(to + chips.length) % chips.length].dataset.shelf);
  }

  function gridKeys(event) {
    const looks = Array.from($("store-grid").querySelectorAll(".store-look"));
    const at = looks.indexOf(doc.activeElement);
    if (at < 0) return;
    const top = looks[0].getBoundingClientRect().top;
    const perRow = Math.max(1, looks.filter((b) => b.getBoundingClientRect().top === top).length);
    const to = { ArrowLeft: at - 1, ArrowRight: at + 1, ArrowUp: at - perRow, ArrowDown: at + perRow, Home: 0, End: looks.length - 1 }[root.OrvaneViews.keyOf(event)];
    if (to === undefined) return;
    event.preventDefault();
    if (to >= 0 && to < looks.length) looks[to].focus();
  }

  function mount() {
    doc = root.document;
    if (!doc || !doc.getElementById("tab-store")) return;
    const sort = $("store-sort");
    for (const [id, label] of SORTS) {
      const option = el("option", null, label);
      option.value = id;
      sort.appendChild(option);
    }
    for (const child of Array.from(offerNotice().childNodes)) $("store-offer-notice").appendChild(child);
    sort.addEventListener("change", () => {
      view.sort = sort.value;
      track("store_sort", { action: view.sort });
      drawGrid();
    });
    $("store-gift-filter").addEventListener("click", () => {
      view.giftOnly = !view.giftOnly;
      track("store_filter", { action: view.giftOnly ? "gift_on" : "gift_off" });
      draw();
    });
    $("store-state-action").addEventListener("click", (event) => {
      if (event.currentTarget.dataset.action === "offline") {
        track("store_retry", { state: view.model.state });
        loadCatalog();
        return;
      }
      view.giftOnly = false;
      view.shelf = "all";
      draw();
      const chip = $("store-chips").querySelector('[data-shelf="all"]');
      if (chip) chip.focus();
    });
    $("store-chips").addEventListener("keydown", chipKeys);
    $("store-grid").addEventListener("keydown", gridKeys);
    $("store-cart-btn").addEventListener("click", openCartButton);
    const titleCart = $("cart-toggle");
    if (titleCart) titleCart.addEventListener("click", openCartFromTitleBar);
    $("store-topup-btn").addEventListener("click", () => openTopUp("menu", 0));
    $("store-wallet-note").textContent = T.walletNote;
    $("store-page-catalog").addEventListener("click", () => showPage("catalog"));
    $("store-page-purchases").addEventListener("click", () => showPage("purchases"));
    $("store-refresh").addEventListener("click", () => loadPurchases());
    $("store-redeem").addEventListener("submit", redeem);
    $("store-item").addEventListener("click", (event) => { if (event.target === $("store-item")) closeItem(); });
    $("store-item").addEventListener("close", () => { if (view.itemOpened) closeItem(); });
    doc.addEventListener("orvane:session", onSession);
    doc.addEventListener("orvane:client", onClient);
    doc.addEventListener("orvane:view-change", (event) => { if (event.detail === "store") loadCatalog(); });
    root.addEventListener("focus", () => {
      if (!view.open) return;
      readBalance();
      loadPurchases();
    });
    drawCartButton();
    drawState("loading");
  }

  return Object.freeze({
    mount, model, arrange, itemStatus, tags, plain, offerParts, iconKeys, inBatches, safeIcon, mediaNote, clientMissing, key,
    cartAdd, bonusFor, amountLabel, total, MAX_CART,
  });
});
