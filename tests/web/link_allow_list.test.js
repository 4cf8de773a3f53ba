"use strict";
// The link allow-list against the WHATWG URL Standard as node implements it.
// The shared accept/refuse table (also run by the C++ unit test) is decided
// here a second time with node's URL; then the table and a generated corpus of
// near-miss URLs go through the native parser (ORVANE_LINK_CHECK), whose
// parts and verdicts must match node's wherever the native subset parses.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const table = JSON.parse(fs.readFileSync(path.join(__dirname, "../support/link_allow_list_cases.json"), "utf8"));
const { settings } = table;

const SITE_PAGES = ["/rank.html", "/discord.html", "/legal/terms.html", "/legal/offer.html",
  "/legal/consent.html", "/legal/privacy.html", "/legal/licenses.html"];
const REFUSED = /[\u0000-\u001f\u007f-\u009f\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\\]/u;

function caseUrl(entry) {
  if (!entry.pad_to) return entry.url;
  return entry.url + "a".repeat(entry.pad_to - Buffer.byteLength(entry.url));
}

function nodeParse(url) {
  try { return new URL(url); } catch { return null; }
}

// The allow-list's rules, decided on node's URL.
function whatwgAllowed(url) {
  if (Buffer.byteLength(url) > 8192 || REFUSED.test(url)) return false;
  if (url === `https://${settings.product_host}/#faq`) return true;
  const parsed = nodeParse(url);
  if (!parsed) return false;
  // href keeps a lone "#" or "?" that hash and search drop; neither character
  // appears in href otherwise (the parser encodes them elsewhere).
  if (parsed.username || parsed.password || parsed.href.includes("#")) return false;
  if (parsed.protocol !== "https:" || parsed.port !== "") return false;
  if (settings.payment_hosts.includes(parsed.hostname)) return true;
  return parsed.hostname === settings.product_host && !parsed.href.includes("?") && SITE_PAGES.includes(parsed.pathname);
}

function nativeCheck(urls) {
  const program = process.env.ORVANE_LINK_CHECK;
  assert.ok(program, "ORVANE_LINK_CHECK names the native checker (run through ctest)");
  const output = execFileSync(program, { input: JSON.stringify({ settings, urls }), maxBuffer: 64 << 20, timeout: 60_000 });
  const answers = JSON.parse(output);
  assert.equal(answers.length, urls.length);
  return answers;
}

// Differences the native subset is allowed: it refuses hosts it does not
// model (IDNA mapping of non-ASCII), where the standard may map them onto an allowed host.
function nonAsciiHost(url) {
  return /[^\x00-\x7f]|%[89a-f][0-9a-f]/i.test(url);
}

function compare(urls) {
  const answers = nativeCheck(urls);
  const counts = { parsed: 0, not_a_url: 0, other_scheme: 0, not_modelled: 0, allowed: 0 };
  urls.forEach((url, i) => {
    const { allowed, parsed } = answers[i];
    const reference = nodeParse(url);
    const label = JSON.stringify(url);
    if (parsed === "not_a_url") {
      assert.equal(reference, null, `${label}: node parses what the native parser calls no URL`);
    } else if (parsed === "other_scheme") {
      assert.ok(!reference || reference.protocol !== "https:", `${label}: node reads https`);
    } else if (parsed !== "not_modelled") {
      assert.ok(reference, `${label}: node fails on what the native parser read as ${parsed}`);
      assert.equal(parsed, reference.href, `${label}: parts differ`);
    }
    counts[["not_a_url", "other_scheme", "not_modelled"].includes(parsed) ? parsed : "parsed"] += 1;
    if (allowed) counts.allowed += 1;
    const expected = whatwgAllowed(url);
    if (allowed !== expected) {
      assert.ok(!allowed && parsed === "not_modelled" && nonAsciiHost(url),
        `${label}: native ${allowed}, WHATWG ${expected} (native parse: ${parsed})`);
    }
  });
  return counts;
}

test("the accept/refuse table holds under node's URL", () => {
  for (const entry of table.cases) {
    const expected = entry.whatwg_allowed ?? entry.allowed;
    assert.equal(whatwgAllowed(caseUrl(entry)), expected, `${JSON.stringify(entry.url)}: ${entry.why}`);
  }
});

test("the native parser agrees with node on the table", () => {
  const counts = compare(table.cases.map(caseUrl));
  assert.ok(counts.parsed > 50 && counts.allowed > 20, JSON.stringify(counts));
});

// Near misses of every allowed address: letter case, ports, user info,
// percent-encoding, backslashes, missing slashes, IDNA look-alikes, dots,
// query and fragment marks, white space.
function nearMisses() {
  const hosts = [settings.product_host, ...settings.payment_hosts];
  const seeds = [`https://${settings.product_host}/#faq`,
    ...SITE_PAGES.map((page) => `https://${settings.product_host}${page}`),
    ...settings.payment_hosts.map((host) => `https://${host}/pay/order?id=42&sum=100`)];
  const out = new Set();
  const split = (url) => {
    const match = /^(https):\/\/([^/?#]*)(.*)$/.exec(url);
    return { scheme: match[1], host: match[2], rest: match[3] };
  };
  const hostForms = (host) => [
    host.toUpperCase(), host[0].toUpperCase() + host.slice(1), `${host}.`, `${host}..`, `.${host}`, `www.${host}`,
    `${host}.evil.test`, host.replace(".", "%2E"), host.replace(".", "%2e"), `%${host.charCodeAt(0).toString(16)}${host.slice(1)}`,
    `%${host.charCodeAt(0).toString(16).toUpperCase()}${host.slice(1)}`, host.replace(".", "\u3002"), host.replace(".", "\uff0e"),
    String.fromCharCode(host.charCodeAt(0) + 0xfee0) + host.slice(1), host.replace("a", "\u0430"), host.replace("e", "\u0435"),
    `${host[0]}\u00ad${host.slice(1)}`, `${host[0]}\u200d${host.slice(1)}`, `xn--${host}`, `XN--${host}`, host.replace(".", ".xn--p1ai."),
    `${host}%00`, `${host}%20`, `${host}%`, `${host}%25`, `${host}%C3%A9`, host.replace(".", "%C3%A9."), `[${host}]`, `${host}:443`,
    `${host}:0443`, `${host}:`, `${host}:80`, `${host}:8443`, `${host}:444`, `${host}:65535`, `${host}:65536`, `${host}:99999999999`,
    `${host}:-1`, `${host}:4a3`, `${host}:443:443`, `@${host}`, `:@${host}`, `::@${host}`, `u@${host}`, `:p@${host}`, `u:p@${host}`,
    `%40@${host}`, `@@${host}`, `${host}@evil.test`, `evil.test@${host}`, `${host}%2F@evil.test`, `${host}%40evil.test`,
    `${host}%2Eevil.test`, `${host}_x`, `${host}!`, `${host}^`, `${host}|x`, "127.0.0.1", "0x7f.0.0.1", "2130706433", `1.${host}.1`,
    `${host}.0x1`, `${host}.0x`, `${host}.09`, "[::1]", "[::ffff:127.0.0.1]",
  ];
  const restForms = (rest) => [
    rest.toUpperCase(), rest.replace(/\//g, "\\"), rest.replace("/", "\\"), rest.replace("/", "//"), `${rest}/`, `${rest}.`,
    `${rest}?`, `${rest}#`, `${rest}?#`, `${rest}#?`, `${rest}?a#b`, `${rest}%3F`, `${rest}%23`, `/.${rest}`, `/./${rest.slice(1)}`,
    `/x/..${rest}`, `/x/%2e%2E${rest}`, `/x/.%2e${rest}`, `/x/%2E.${rest}`, `/%2e${rest}`, `/...${rest}`, `/x/..%2f${rest.slice(1)}`,
    rest.replace(".", "%2E"), rest.replace("/", "/%2F"), rest.replace("/", "/;"), `${rest};x`, `/${rest}`, `${rest}/..`,
    `${rest}/.`, `${rest}/%2e`, rest.replace("a", "%61"), rest.replace("/", "/\u00e9"), `${rest}\u00e9`, `${rest}{}\`"<>'^|`,
    `${rest}?q=;$(id)\`id\`|x`, `${rest}?\u00e9`, `${rest}#\u00e9`, "", "?", "#", "/", `${rest} `, ` ${rest}`, `${rest}\t`,
    `${rest}\n`, `${rest}\r`, `${rest}\u00a0`, `${rest}\u3000`, `${rest}\u2028`, `${rest}\u0085`, `${rest}\u007f`, `${rest}\u0000`,
    `${rest}\u200b`, `${rest}\ufeff`,
  ];
  for (const seed of seeds) {
    const { host, rest } = split(seed);
    const body = `${host}${rest}`;
    for (const scheme of ["https", "HTTPS", "Https", "http", "wss", "ftp", "file", "httpss", "h ttps", "https+x", "1https"]) {
      for (const slashes of ["//", "", "/", "///", "////", "\\\\", "/\\", "\\"]) out.add(`${scheme}:${slashes}${body}`);
    }
    out.add(body);
    out.add(`//${body}`);
    for (const form of hostForms(host)) out.add(`https://${form}${rest}`);
    for (const form of restForms(rest)) out.add(`https://${host}${form}`);
    for (const other of hosts) if (other !== host) out.add(`https://${other}${rest}`);
  }
  // Pairs: a changed host with a changed rest.
  const { host, rest } = split(seeds[3]);
  for (const hostForm of hostForms(host).slice(0, 20)) {
    for (const restForm of restForms(rest).slice(0, 20)) out.add(`https://${hostForm}${restForm}`);
  }
  return [...out];
}

test("a generated corpus of near misses: the native parser and node agree", () => {
  const corpus = nearMisses();
  assert.ok(corpus.length > 2000, `corpus of ${corpus.length}`);
  const counts = compare(corpus);
  // Every kind of answer occurs, so the comparison above was not vacuous.
  for (const [kind, count] of Object.entries(counts)) assert.ok(count > 10, `${kind}: ${JSON.stringify(counts)}`);
});
