"use strict";
// Every address the page hands to open_store_url, taken from the page itself
// (the legal and consent links, the FAQ of Play's recovery hint, the rank and
// community pages, the store's offer notice and a payment redirect), goes
// through the real link allow-list: a page address the native side would
// refuse ("payment URL refused") fails here, not silently in the window.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const { startLauncher } = require("./support/launcher-page");
const { stagedOrigin } = require("./support/paths");

const PASSWORD = "secret1";

function allowListSettings() {
  const hosts = (process.env.ORVANE_PAYMENT_HOSTS || "").split(",").filter(Boolean);
  assert.equal(hosts.length, 3, "ORVANE_PAYMENT_HOSTS names the three payment hosts (run through ctest)");
  return { product_host: new URL(stagedOrigin()).host, payment_hosts: hosts };
}

// The native allow-list's verdict on each URL.
function allowed(urls) {
  const program = process.env.ORVANE_LINK_CHECK;
  assert.ok(program, "ORVANE_LINK_CHECK names the native checker (run through ctest)");
  const output = execFileSync(program, { input: JSON.stringify({ settings: allowListSettings(), urls }), timeout: 60_000 });
  return JSON.parse(output).map((answer) => answer.allowed);
}

test("the checker itself refuses what the window refuses", () => {
  const origin = stagedOrigin();
  assert.deepEqual(allowed([origin + "/#faq", origin + "/help.html#faq", origin + "/legal/terms.html?x", "https://evil.invalid/pay/1"]),
    [true, false, false, false]);
});

test("every address the page opens passes the link allow-list", async (t) => {
  const payment = `https://${allowListSettings().payment_hosts[0]}/pay/42?sum=499`;
  let token;
  const l = await startLauncher(t, {
    setup: (site) => {
      site.state.api.addAccount("Hero", PASSWORD);
      token = site.state.api.tokenFor("Hero");
      site.state.api.fault("POST /store/checkout", { status: 200, body: { order_id: "42", redirect_url: payment } });
    },
    native: { credential_load: () => token },
  });
  await l.until(() => l.gatePanel() === null, "signed in");
  const click = (node) => node.dispatchEvent(new l.window.MouseEvent("click", { bubbles: true, cancelable: true }));
  const opened = () => l.fake.callsOf("open_store_url").map((c) => c.args.url);

  // Every external link of the markup: the settings' documents, the consent line.
  const links = [...l.document.querySelectorAll("a[data-external]")];
  assert.ok(links.length >= 6, `${links.length} external links`);
  for (const link of links) click(link);

  // The FAQ of Play's recovery hint.
  const recovery = l.$("play-recovery");
  recovery.dataset.action = "faq";
  recovery.hidden = false;
  click(recovery);

  // The rank and community pages.
  click(l.$("site-rank"));
  click(l.$("site-discord"));

  // The store's offer notice and a payment redirect of a checkout.
  l.launcher().showTab("store");
  const card = () => l.document.querySelector('#store-grid .store-card[data-sku="cos-pet-bombay"]');
  await l.until(() => card(), "catalog");
  for (const link of l.document.querySelectorAll("#tab-store .store-offer a")) click(link);
  click(card().querySelector(".store-buy"));
  const select = () => l.document.querySelector("#tab-store .store-recipient");
  await l.until(() => select() && [...select().options].some((o) => o.value === "Страж"), "recipients");
  select().value = "Страж";
  select().dispatchEvent(new l.window.Event("change", { bubbles: true }));
  click(l.document.querySelector("#store-cart .store-pay-main"));
  await l.until(() => opened().includes(payment), "the payment page");

  const origin = stagedOrigin();
  const urls = [...new Set(opened())];
  for (const expected of [origin + "/#faq", origin + "/rank.html", origin + "/discord.html", origin + "/legal/terms.html",
    origin + "/legal/privacy.html", origin + "/legal/offer.html", origin + "/legal/licenses.html", origin + "/legal/consent.html", payment]) {
    assert.ok(urls.includes(expected), `the page never opened ${expected}: ${urls.join(" ")}`);
  }
  const verdicts = allowed(urls);
  const refused = urls.filter((_, i) => !verdicts[i]);
  assert.deepEqual(refused, [], "addresses the link allow-list refuses");
});
