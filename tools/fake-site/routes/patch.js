// GET /patch/client/<file>: the server's patch folder on the product site, one
// flat folder: the signed description client-patch.json, its signature
// client-patch.sig and the archives by file name (the description's
// "ruRU/patch-ruRU-A.MPQ" is served as patch-ruRU-A.MPQ). Tests and the
// demonstration publish into site.state.patch:
//   files      Map of "client-patch.json", "patch-ruRU-A.MPQ", ... to Buffers
//   publish({ [name]: Buffer | string })   replaces the whole folder
"use strict";

const FOLDER = /^\/patch\/client\/([^/]+)$/;

function install(site) {
  const patch = {
    files: new Map(),
    publish(files) {
      patch.files = new Map(Object.entries(files).map(([name, bytes]) => [name, Buffer.from(bytes)]));
      return patch;
    },
  };
  site.state.patch = patch;
  site.route("GET", FOLDER, (req, res, url) => {
    const body = patch.files.get(url.pathname.match(FOLDER)[1]);
    if (!body) { site.sendJson(res, 404, { error: "not_found" }); return; }
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": body.length });
    res.end(body);
  });
}

module.exports = { install };
