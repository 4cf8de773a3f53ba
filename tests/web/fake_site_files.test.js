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
