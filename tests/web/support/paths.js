// Where the front end lives for tests: the source folder, and the staged copy
// that the build makes (origin filled in), which ctest names in ORVANE_WEB_ROOT.
const fs = require("node:fs");
const path = require("node:path");

const repoRoot = path.resolve(__dirname, "../../..");
const sourceRoot = path.join(repoRoot, "web/launcher-ui");

function stagedRoot() {
  const root = process.env.ORVANE_WEB_ROOT || path.join(repoRoot, "build/web/launcher-ui");
  if (!fs.existsSync(path.join(root, "index.html"))) {
    throw new Error(`staged front end not found in ${root}: build first (scripts/build) or set ORVANE_WEB_ROOT`);
  }
  return root;
}

// The product origin the staged copy was built for, read back from its policy.
function stagedOrigin(root = stagedRoot()) {
  const html = fs.readFileSync(path.join(root, "index.html"), "utf8");
  const match = /connect-src [^;"]*?(https:\/\/[^ ;"]+)/.exec(html);
  if (!match) throw new Error("no product origin in the staged policy");
  return match[1];
}

module.exports = { repoRoot, sourceRoot, stagedRoot, stagedOrigin };
