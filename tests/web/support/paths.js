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

// The names of the commands the product registers, written by the build from
// the dispatcher's own tables (ORVANE_COMMAND_NAMES names the file in ctest).
let commands = null;
function productCommands() {
  if (!commands) {
    const file = process.env.ORVANE_COMMAND_NAMES || path.join(repoRoot, "build/command-names.json");
    if (!fs.existsSync(file)) throw new Error(`command names not found in ${file}: build first (scripts/build)`);
    commands = JSON.parse(fs.readFileSync(file, "utf8"));
  }
  return commands.slice();
}

// What each command answers, the description the build copies beside the
// names (ORVANE_COMMAND_CONTRACT names the file in ctest).
let contract = null;
function productContract() {
  if (!contract) {
    const file = process.env.ORVANE_COMMAND_CONTRACT || path.join(repoRoot, "build/command-contract.json");
    if (!fs.existsSync(file)) throw new Error(`command contract not found in ${file}: build first (scripts/build)`);
    contract = JSON.parse(fs.readFileSync(file, "utf8"));
  }
  return contract;
}

module.exports = { repoRoot, sourceRoot, stagedRoot, stagedOrigin, productCommands, productContract };
