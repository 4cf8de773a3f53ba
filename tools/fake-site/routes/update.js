// GET /download/<file>: the launcher's own builds on the product site, one
// flat folder: the signed description launcher-update.json, its signature
// launcher-update.sig and the executable the description names. Tests and the
// demonstration publish into site.state.update:
//   files      Map of file name to Buffer
//   publish({ [name]: Buffer | string })       replaces the whole folder
//   publishBuild({ sign, host, version, file, executable, url })
//                                              a signed build (see signedBuild)
//   fault(name, { status, location, chunkSize, chunkDelayMs, closeAfter })
//                                              scripts how one file is answered
//   clearFaults()
// A fault answers `status` (with `location` for a redirect) instead of the
// file, or sends the file in chunks of `chunkSize` bytes `chunkDelayMs` apart,
// cutting the connection after `closeAfter` bytes when that is set.
"use strict";
const crypto = require("node:crypto");

const FOLDER = /^\/download\/([^/]+)$/;

// The three files of a build: the description (with `url` the download
// address of `file` unless given), its signature by `sign`, the executable.
function signedBuild({ sign, host, version, file, executable, url }) {
  const bytes = Buffer.from(executable);
  const description = JSON.stringify({
    schema: 1,
    product: "orvane-kell-launcher",
    version,
    file,
    size: bytes.length,
    sha256: crypto.createHash("sha256").update(bytes).digest("hex"),
    url: url === undefined ? `https://${host}/download/${file}` : url,
  }, null, 2) + "\n";
  return { "launcher-update.json": description, "launcher-update.sig": sign(description), [file]: bytes };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function sendSlowly(res, body, { chunkSize = 16 * 1024, chunkDelayMs = 0, closeAfter = null }) {
  res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
  for (let at = 0; at < body.length; at += chunkSize) {
    if (closeAfter !== null && at >= closeAfter) { res.destroy(); return; }
    if (res.destroyed) return;
    res.write(body.subarray(at, at + chunkSize));
    if (chunkDelayMs) await sleep(chunkDelayMs);
  }
  res.end();
}

function install(site) {
  const update = {
    files: new Map(),
    faults: new Map(),
    publish(files) {
      update.files = new Map(Object.entries(files).map(([name, bytes]) => [name, Buffer.from(bytes)]));
      return update;
    },
    publishBuild(build) { return update.publish(signedBuild(build)); },
    fault(name, spec) { update.faults.set(name, spec); return update; },
    clearFaults() { update.faults.clear(); return update; },
  };
  site.state.update = update;
  site.route("GET", FOLDER, async (req, res, url) => {
    const name = url.pathname.match(FOLDER)[1];
    const fault = update.faults.get(name);
    if (fault && fault.status) {
      const headers = fault.location ? { location: fault.location } : {};
      res.writeHead(fault.status, { ...headers, "content-length": 0 });
      res.end();
      return;
    }
    const body = update.files.get(name);
    if (!body) { site.sendJson(res, 404, { error: "not_found" }); return; }
    await sendSlowly(res, body, fault || { chunkSize: body.length || 1 });
  });
}

module.exports = { install, signedBuild };
