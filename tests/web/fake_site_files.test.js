"use strict";
// The fake product site's patch folder and statistics endpoint, which the
// demonstration and the end-to-end Play test serve the launcher from.
const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { repoRoot } = require("./support/paths");
const { createSite } = require(path.join(repoRoot, "tools/fake-site/server.js"));

async function startSite(t) {
  const site = createSite({});
  await site.listen();
  t.after(() => site.close());
  return site;
}

test("the patch folder serves exactly what was published, flat", async (t) => {
  const site = await startSite(t);
  const archive = Buffer.from([0x4d, 0x50, 0x51, 0x1a, 0x00, 0xff]);
  site.state.patch.publish({ "client-patch.json": '{"schema":1}\n', "patch-ruRU-A.MPQ": archive });

  const get = (p) => fetch(site.url + "/patch/client/" + p);
  const description = await get("client-patch.json");
  assert.equal(description.status, 200);
  assert.equal(await description.text(), '{"schema":1}\n');
  const served = await get("patch-ruRU-A.MPQ");
  assert.equal(served.headers.get("content-length"), "6");
  assert.deepEqual(Buffer.from(await served.arrayBuffer()), archive);

  for (const missing of ["client-patch.sig", "ruRU/patch-ruRU-A.MPQ", "../client-patch.json", ""]) {
    assert.equal((await get(missing)).status, 404, missing);
  }
  site.state.patch.publish({});
  assert.equal((await get("client-patch.json")).status, 404, "a new publication replaces the folder");
});

test("the statistics endpoint keeps every event it is sent", async (t) => {
  const site = await startSite(t);
  const post = (body) => fetch(site.url + "/stats/api/send", {
    method: "POST", headers: { "content-type": "application/json", "user-agent": "Orvane/0.2.42" }, body,
  });
  const event = { type: "event", payload: { website: "w", name: "launch", url: "/launcher/home" } };
  assert.equal((await post(JSON.stringify(event))).status, 200);
  assert.equal((await post("not json")).status, 200);
  assert.deepEqual(site.state.stats.events, [
    { headers: { "user-agent": "Orvane/0.2.42" }, body: event },
    { headers: { "user-agent": "Orvane/0.2.42" }, body: null },
  ]);
  assert.equal((await fetch(site.url + "/stats/api/send")).status, 404, "only POST is an endpoint");
});

test("the download folder serves a signed launcher build and answers as scripted", async (t) => {
  const site = await startSite(t);
  const crypto = require("node:crypto");
  const { privateKey, publicKey } = crypto.generateKeyPairSync("ed25519");
  const sign = (bytes) => crypto.sign(null, Buffer.from(bytes), privateKey).toString("hex") + "\n";
  const executable = Buffer.alloc(40_000, 0x7f);
  site.state.update.publishBuild({ sign, host: "orvane.test", version: "0.3.0", file: "orvane-kell-launcher", executable });

  const get = (p) => fetch(site.url + "/download/" + p, { redirect: "manual" });
  const text = await (await get("launcher-update.json")).text();
  const description = JSON.parse(text);
  assert.deepEqual(description, {
    schema: 1, product: "orvane-kell-launcher", version: "0.3.0", file: "orvane-kell-launcher", size: 40_000,
    sha256: crypto.createHash("sha256").update(executable).digest("hex"),
    url: "https://orvane.test/download/orvane-kell-launcher",
  });
  const signature = Buffer.from((await (await get("launcher-update.sig")).text()).trim(), "hex");
  assert.ok(crypto.verify(null, Buffer.from(text), publicKey, signature), "signed over the exact bytes served");
  assert.deepEqual(Buffer.from(await (await get("orvane-kell-launcher")).arrayBuffer()), executable);

  site.state.update.fault("orvane-kell-launcher", { status: 302, location: "https://elsewhere.test/x" });
  const moved = await get("orvane-kell-launcher");
  assert.equal(moved.status, 302);
  assert.equal(moved.headers.get("location"), "https://elsewhere.test/x");
  site.state.update.fault("launcher-update.sig", { status: 500 });
  assert.equal((await get("launcher-update.sig")).status, 500);

  site.state.update.fault("orvane-kell-launcher", { chunkSize: 1000, chunkDelayMs: 1 });
  assert.deepEqual(Buffer.from(await (await get("orvane-kell-launcher")).arrayBuffer()), executable, "slow but whole");
  site.state.update.fault("orvane-kell-launcher", { chunkSize: 1000, closeAfter: 5000 });
  await assert.rejects(async () => (await get("orvane-kell-launcher")).arrayBuffer(), "a cut connection fails the body");

  site.state.update.clearFaults();
  assert.equal((await get("launcher-update.sig")).status, 200);
  assert.equal((await get("other")).status, 404);
});
