// The reference tab's router: "#reference" is the article list and
// "#reference/<id>" one article. Links change the address fragment and the
// router follows it, so deep links and the browser's back button just work.
(function (root) {
  "use strict";

  const doc = root.document;
  const Reference = root.OrvaneReference;
  if (!Reference) return;
  const PREFIX = "#reference";

  const view = { locale: "ruRU", route: null, last: null };
  const box = () => doc.getElementById("reference-root");

  // The route of a fragment: { id } (null for the list), or null when the
  // fragment is not the reference's.
  function route(hash) {
    const h = String(hash || "");
    if (h === PREFIX || h === PREFIX + "/") return { id: null };
    if (h.startsWith(PREFIX + "/")) return { id: Reference.parseId(h.slice(PREFIX.length + 1)) };
    return null;
  }

  function show(r, focus) {
    const container = box();
    if (!container) return;
    view.route = r;
    const data = root.OrvaneReferenceData;
    Reference.render(container, { id: r.id, locale: view.locale, focus, restore: r.id === null ? view.last : null }, {
      doc,
      data,
      href: (id) => (id === null ? PREFIX : PREFIX + "/" + id),
      onLocale: (code) => {
        view.locale = code;
        show(view.route, "lang");
      },
    });
    if (r.id !== null && Reference.find(data, r.id)) view.last = r.id;
  }

  function follow() {
    const r = route(root.location.hash);
    if (!r) return;
    const launcher = root.OrvaneLauncher;
    if (doc.body.dataset.view !== "reference" && launcher) launcher.showTab("reference");
    show(r, true);
  }

  root.addEventListener("hashchange", follow);
  doc.addEventListener("orvane:view-change", (event) => {
    const container = box();
    if (event.detail !== "reference" || !container || container.firstChild) return;
    show(route(root.location.hash) || { id: null }, false);
  });
  // The controller publishes itself later in page order; the first route waits for it.
  if (doc.readyState === "complete") setTimeout(follow, 0);
  else root.addEventListener("load", follow);

  root.OrvaneReferenceView = Object.freeze({ route, show, state: () => ({ locale: view.locale, last: view.last }) });
})(window);
