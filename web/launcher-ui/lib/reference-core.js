// The reference renderer: the article list by topic, one article, the
// language switch. Every catalog text goes in as a text node; markup is
// never parsed. The same file serves the product site's reference page.
(function (root, factory) {
  const reference = factory();
  if (typeof module === "object" && module && module.exports) module.exports = reference;
  else root.OrvaneReference = reference;
})(typeof window !== "undefined" ? window : globalThis, function () {
  "use strict";

  const ID = /^[a-z0-9]+(?:[.-][a-z0-9]+)*$/;
  const LOCALES = Object.freeze(["ruRU", "en"]);
  const LANG = Object.freeze({ ruRU: "ru", en: "en" });
  const BUTTON = Object.freeze({ ruRU: "RU", en: "EN" });
  const LABELS = Object.freeze({
    ruRU: Object.freeze({
      language: "Язык", list: "Справочник", back: "← К списку статей", limits: "Что пока неизвестно",
      missing: "Недоступно: такой статьи нет.", empty: "Справочник пока пуст.", broken: "Справочник не загрузился. Попробуй позже.",
    }),
    en: Object.freeze({
      language: "Language", list: "Reference", back: "← Back to the article list", limits: "Not known yet",
      missing: "Not available: there is no such article.", empty: "The reference is empty for now.", broken: "The reference did not load. Try again later.",
    }),
  });

  const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
  const filled = (v) => v !== undefined && v !== null && v !== "" && !(Array.isArray(v) && v.length === 0) && !(isObject(v) && Object.keys(v).length === 0);

  function valid(data) {
    if (!isObject(data) || !Array.isArray(data.articles) || !Array.isArray(data.topics)) return false;
    return data.articles.every((a) => isObject(a) && typeof a.id === "string" && ID.test(a.id) && typeof a.topic === "string" &&
      filled(a.title) && filled(a.summary) && filled(a.body));
  }

  function find(data, id) {
    if (typeof id !== "string" || !ID.test(id) || !valid(data)) return null;
    return data.articles.find((a) => a.id === id) || null;
  }

  function parseId(text) {
    const id = String(text == null ? "" : text).replace(/^#/, "");
    return id === "" ? null : id;
  }

  // An object (not a list) gives its entry for the locale, else its English one.
  function local(value, locale) {
    if (!isObject(value)) return value;
    return Object.prototype.hasOwnProperty.call(value, locale) ? value[locale] : value.en;
  }
  const asText = (v) => (v === undefined || v === null ? "" : String(v));
  const paragraphs = (v) => (Array.isArray(v) ? v : v === undefined || v === null || v === "" ? [] : [v]);

  // Links and the back link: the context's handler for a plain primary click,
  // the browser's own navigation otherwise.
  function link(doc, text, href, handler) {
    const a = doc.createElement("a");
    a.textContent = text;
    if (href) a.setAttribute("href", href);
    if (handler) {
      a.addEventListener("click", (event) => {
        if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
        event.preventDefault();
        handler();
      });
    }
    return a;
  }

  function render(container, state, context) {
    const s = state || {};
    const ctx = context || {};
    const doc = ctx.doc || container.ownerDocument;
    const data = ctx.data;
    const locale = LOCALES.includes(s.locale) ? s.locale : "ruRU";
    const L = LABELS[locale];
    const make = (tag, text, cls) => {
      const node = doc.createElement(tag);
      if (text !== undefined) node.textContent = asText(text);
      if (cls) node.className = cls;
      return node;
    };
    const href = (id) => (typeof ctx.href === "function" ? ctx.href(id) : null);
    const nodes = [];
    let focusTarget = null;

    const group = make("div", undefined, "reference-lang");
    group.setAttribute("role", "group");
    group.setAttribute("aria-label", L.language);
    let current = null;
    for (const code of LOCALES) {
      const button = make("button", BUTTON[code], "chip");
      button.type = "button";
      button.lang = LANG[code];
      button.setAttribute("aria-pressed", code === locale ? "true" : "false");
      if (code === locale) current = button;
      else if (ctx.onLocale) button.addEventListener("click", () => ctx.onLocale(code));
      group.appendChild(button);
    }
    nodes.push(group);

    const heading = (tag, text) => {
      const h = make(tag, text);
      h.tabIndex = -1;
      return h;
    };
    const back = () => link(doc, L.back, href(null), ctx.onBack ? () => ctx.onBack() : null);

    if (!valid(data)) {
      const line = make("p", L.broken, "reference-broken");
      line.setAttribute("role", "alert");
      nodes.push(line);
    } else if (s.id !== null && s.id !== undefined) {
      const article = find(data, s.id);
      if (!article) {
        const h = heading("h3", L.missing);
        nodes.push(h, back());
        focusTarget = h;
      } else {
        const box = make("article");
        const h = heading("h3", local(article.title, locale));
        box.appendChild(h);
        box.appendChild(make("p", local(article.summary, locale), "reference-lead"));
        for (const p of paragraphs(local(article.body, locale))) box.appendChild(make("p", p));
        const limits = paragraphs(local(article.limits, locale));
        if (limits.length) {
          const aside = make("aside");
          aside.appendChild(make("h4", L.limits));
          for (const p of limits) aside.appendChild(make("p", p));
          box.appendChild(aside);
        }
        box.appendChild(back());
        nodes.push(box);
        focusTarget = h;
      }
    } else if (!data.articles.length) {
      const line = make("p", L.empty);
      line.setAttribute("role", "status");
      nodes.push(line);
    } else {
      const h = heading("h3", L.list);
      nodes.push(h);
      focusTarget = h;
      for (const topic of data.topics) {
        if (!isObject(topic)) continue;
        const articles = data.articles.filter((a) => a.topic === topic.id);
        if (!articles.length) continue;
        const section = make("section");
        section.appendChild(make("h4", local(topic.title, locale)));
        const list = make("ul");
        for (const a of articles) {
          const item = make("li");
          const anchor = link(doc, asText(local(a.title, locale)), href(a.id), ctx.onOpen ? () => ctx.onOpen(a.id) : null);
          anchor.dataset.article = a.id;
          if (a.id === s.restore) focusTarget = anchor;
          item.appendChild(anchor);
          item.appendChild(make("p", local(a.summary, locale)));
          list.appendChild(item);
        }
        section.appendChild(list);
        nodes.push(section);
      }
    }

    container.replaceChildren(...nodes);
    container.setAttribute("lang", LANG[locale]);
    if (s.focus === "lang" && current) current.focus();
    else if (s.focus === true && focusTarget) focusTarget.focus();
    return container;
  }

  return Object.freeze({ render, find, valid, parseId, LOCALES, ID, LABELS });
});
