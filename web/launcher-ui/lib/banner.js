// News categories: the server's own kind when it names one, else a guess from
// the words of the title and body; each category has its picture and label.
(function (root, factory) {
  const banner = factory();
  if (typeof module === "object" && module && module.exports) module.exports = banner;
  else root.OrvaneBanner = banner;
})(typeof window !== "undefined" ? window : globalThis, function () {
  "use strict";

  const PATCH = "patch";
  const KINDS = Object.freeze({
    patch: Object.freeze({ art: "art-0", label: "Обновление" }),
    event: Object.freeze({ art: "art-1", label: "Событие" }),
    expedition: Object.freeze({ art: "art-2", label: "Экспедиция" }),
  });

  // Checked in this order: the first category with a matching stem wins.
  const STEMS = Object.freeze([
    ["event", /событи|эхо|фестив|праздн|турнир|сияни/i],
    ["expedition", /экспедиц|квест|цепоч|контракт|лир[аы]|академ|поход|маршрут/i],
  ]);

  function classify(entry) {
    const e = entry || {};
    if (e.kind === "patch" || e.kind === "event" || e.kind === "expedition") return e.kind;
    const words = String(e.title == null ? "" : e.title) + " " + String(e.body == null ? "" : e.body);
    const hit = STEMS.find(([, stem]) => stem.test(words));
    return hit ? hit[0] : PATCH;
  }

  return Object.freeze({ classify, KINDS, PATCH });
});
