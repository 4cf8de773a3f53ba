// News tab: category chips, the cards, one article at a time, and the panel of
// news that are new since the last visit (once per login, inside the shell,
// for news from the server only).
(function (root) {
  "use strict";

  const doc = root.document;
  const Views = root.OrvaneViews;
  if (!Views) return; // the controller names the missing library
  const Banner = root.OrvaneBanner;
  const { $, el, clear } = Views;
  const bridge = () => root.__ORVANE_BRIDGE__ || null;

  const SOURCE_NOTE = { api: "", offline: "· Нет связи с сервером", mock: "· Демо: нет связи с сервером" };
  const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
  const NO_BODY = "Изменение служебное: на игру не влияет.";
  const UNSEEN_LIMIT = 50;

  const news = {
    entries: [],
    fromServer: false,
    category: "all",
    open: null, // { index, opener, scroll }
  };
  const whatsNew = { account: null, done: false, sent: null };

  const text = (value) => (value == null ? "" : String(value));
  const dateText = (value) => {
    const m = ISO_DATE.exec(text(value));
    return m ? m[3] + "." + m[2] + "." + m[1] : text(value);
  };
  const serviceOnly = (body) => !body || /^none\b/i.test(text(body));

  function picture(kind, cls) {
    const box = Views.svg("svg", { class: cls, "aria-hidden": "true", viewBox: "0 0 320 180", preserveAspectRatio: "xMidYMid slice" });
    box.appendChild(Views.svg("use", { href: "#" + Banner.KINDS[kind].art }));
    return box;
  }

  function card(entry, index, featured) {
    const kind = Banner.classify(entry);
    const item = el("li", "news-card" + (featured ? " featured" : ""));
    item.appendChild(picture(kind, "news-art"));
    const meta = el("p", "news-meta");
    meta.append(el("span", "news-kind", Banner.KINDS[kind].label), " · ");
    const time = el("time", null, dateText(entry.date));
    if (ISO_DATE.test(text(entry.date))) time.setAttribute("datetime", entry.date);
    meta.appendChild(time);
    item.appendChild(meta);
    item.appendChild(el("h3", "news-title", entry.title));
    item.appendChild(el("p", "news-body", entry.body ? entry.body : "Подробности — в статье."));
    const read = el("button", "link news-read", "Читать историю →");
    read.type = "button";
    read.setAttribute("aria-label", "Читать историю: " + text(entry.title));
    read.addEventListener("click", () => openArticle(index, read));
    item.appendChild(read);
    return item;
  }

  function drawList() {
    const list = $("news-list");
    if (!list) return;
    clear(list);
    let first = true;
    news.entries.forEach((entry, index) => {
      if (news.category !== "all" && Banner.classify(entry) !== news.category) return;
      list.appendChild(card(entry, index, first));
      first = false;
    });
    const hint = $("news-hint");
    if (hint) hint.textContent = first ? "Здесь пока пусто — загляни позже." : "";
  }

  function showArticle(visible) {
    for (const id of ["news-list", "news-chips", "news-hint"]) {
      const node = $(id);
      if (node) node.hidden = visible;
    }
    const article = $("news-article");
    if (article) article.hidden = !visible;
  }

  function openArticle(index, opener) {
    const entry = news.entries[index];
    if (!entry) return;
    const stage = $("stage");
    news.open = { index, opener: opener || null, scroll: stage ? stage.scrollTop : 0 };
    const kind = Banner.classify(entry);
    const art = $("news-article-art");
    if (art) art.replaceChildren(picture(kind, "news-art"));
    const time = el("time", null, dateText(entry.date));
    if (ISO_DATE.test(text(entry.date))) time.setAttribute("datetime", entry.date);
    $("news-article-meta").replaceChildren(time, " · " + Banner.KINDS[kind].label);
    $("news-article-title").textContent = text(entry.title);
    $("news-article-body").textContent = serviceOnly(entry.body) ? NO_BODY : text(entry.body);
    showArticle(true);
    if (stage) stage.scrollTop = 0;
    $("news-article-title").focus();
  }

  // Closing from a chip or a new answer leaves the focus alone; the back
  // button and Escape restore the scroll position and the opener's focus.
  function closeArticle(restore) {
    const was = news.open;
    news.open = null;
    showArticle(false);
    if (!was || !restore) return;
    const stage = $("stage");
    if (stage) stage.scrollTop = was.scroll;
    if (was.opener && was.opener.isConnected) was.opener.focus();
  }

  function chooseCategory(value) {
    news.category = value;
    for (const chip of doc.querySelectorAll("#news-chips [data-category]")) {
      chip.setAttribute("aria-pressed", chip.dataset.category === value ? "true" : "false");
    }
    closeArticle(false);
    drawList();
  }

  // ---- what's new since the last visit ----------------------------------------

  function unseenCandidates() {
    return news.entries
      .filter((e) => e && ISO_DATE.test(text(e.date)) && typeof e.title === "string" && e.title.length >= 1 && e.title.length <= 200)
      .slice(0, UNSEEN_LIMIT)
      .map((e) => ({ date: e.date, title: e.title }));
  }

  function showWhatsNew(unseen) {
    const list = $("whats-new-list");
    const panel = $("whats-new");
    if (!list || !panel) return;
    clear(list);
    for (const item of unseen) {
      const full = news.entries.find((e) => e && e.date === item.date && e.title === item.title);
      const line = el("li");
      line.appendChild(el("time", "whats-new-date", item.date));
      line.appendChild(el("strong", null, item.title));
      if (full && full.body && !serviceOnly(full.body)) line.appendChild(el("p", null, full.body));
      list.appendChild(line);
    }
    panel.hidden = false;
  }

  async function runWhatsNew() {
    const b = bridge();
    if (!b || !news.fromServer || !whatsNew.account || whatsNew.done) return;
    whatsNew.done = true;
    const entries = unseenCandidates();
    const account = whatsNew.account;
    let answer;
    try {
      answer = await b.invoke("news_unseen", { entries });
    } catch (e) {
      return;
    }
    if (whatsNew.account !== account) return;
    const unseen = Array.isArray(answer) ? answer.filter((e) => e && typeof e === "object") : [];
    if (!unseen.length) return;
    whatsNew.sent = entries;
    showWhatsNew(unseen);
  }

  // The first control after `node` in the page's Tab order, among those shown.
  function controlAfter(node) {
    for (const candidate of doc.querySelectorAll("a[href], button, input, select, textarea, summary, [tabindex]")) {
      if (node.contains(candidate) || !(node.compareDocumentPosition(candidate) & root.Node.DOCUMENT_POSITION_FOLLOWING)) continue;
      if (candidate.disabled || candidate.tabIndex < 0 || candidate.closest("[inert]") || !candidate.getClientRects().length) continue;
      return candidate;
    }
    return null;
  }

  function dismissWhatsNew() {
    const panel = $("whats-new");
    // "Понятно" goes with the panel: the focus moves on to the next control
    // rather than falling back to the page's body.
    const next = panel && panel.contains(doc.activeElement) ? controlAfter(panel) : null;
    if (panel) panel.hidden = true;
    if (next) next.focus();
    const b = bridge();
    const entries = whatsNew.sent;
    whatsNew.sent = null;
    if (b && entries) Promise.resolve().then(() => b.invoke("news_mark_seen", { entries })).catch(() => undefined);
  }

  function onSession(account) {
    const name = account || null;
    if (!name) {
      whatsNew.account = null;
      whatsNew.done = false;
      whatsNew.sent = null;
      const panel = $("whats-new");
      if (panel) panel.hidden = true;
      return;
    }
    if (whatsNew.account === name) return;
    whatsNew.account = name;
    whatsNew.done = false;
    runWhatsNew();
  }

  function onNews(answer) {
    const a = answer || {};
    news.entries = Array.isArray(a.data) ? a.data.filter((e) => e && typeof e === "object") : [];
    news.fromServer = a.source === "api";
    const note = $("news-src");
    if (note) note.textContent = SOURCE_NOTE[a.source] || "";
    closeArticle(false);
    drawList();
    runWhatsNew();
  }

  function wire() {
    for (const chip of doc.querySelectorAll("#news-chips [data-category]")) {
      chip.addEventListener("click", () => chooseCategory(chip.dataset.category));
    }
    const back = $("news-back");
    if (back) back.addEventListener("click", () => closeArticle(true));
    const article = $("news-article");
    if (article) {
      article.addEventListener("keydown", (event) => {
        if (Views.keyOf(event) === "Escape" && news.open) {
          event.preventDefault();
          closeArticle(true);
        }
      });
    }
    const ok = $("whats-new-ok");
    if (ok) ok.addEventListener("click", dismissWhatsNew);
    Views.on("news", onNews);
    Views.on("session", onSession);
    Views.on("news-open", (detail) => {
      const d = detail || {};
      if (Number.isInteger(d.index) && d.index >= 0 && d.index < news.entries.length) openArticle(d.index, d.opener);
    });
    drawList();
  }

  wire();

  root.OrvaneNews = Object.freeze({ dateText, open: openArticle, close: () => closeArticle(true) });
})(window);
