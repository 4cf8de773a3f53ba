#!/usr/bin/env node
// The whole Play road on one machine, with no real server and no real game:
//
//   node tools/demo/demo.js [--build build] [--root build/demo] [--serve-only] [--own-session]
//
// Makes, in a fresh folder (--root):
//   - a development certificate authority and a certificate for the product
//     host, and an Ed25519 key that signs the site's descriptions;
//   - the fake product site on loopback HTTPS (tools/fake-site): the game API
//     with the account demo / demo-pass1, a signed server patch under
//     /patch/client/ and the statistics endpoint; a checkout answers with a
//     page of the build's first payment provider, as the real site does;
//   - a generated client folder: a stand-in Wow.exe (3.3.5.12340), an old
//     realm address, Config.wtf and a filled Cache/WDB, already chosen in the
//     launcher's settings; a signed realm description for the launcher;
//   - a stand-in for Wine (stand-in-wine.js) that "runs" the game until the
//     file game/quit appears or ORVANE_DEMO_GAME_SECONDS (default 20) pass,
//     noting each start in game/runs.jsonl;
//   - dev-settings.json, which points the demonstration launcher at all this.
// Then it starts the demonstration launcher (orvane-kell-demo, built with the
// product) with its per-user folders inside the root, and stops the site when
// the launcher ends. With --own-session (scripts/demo runs it so, on a
// private session bus of its own) the launcher's home folder is inside the
// root too, so its reports land in <root>/home/Downloads, and the run starts
// its own gnome-keyring-daemon with a fresh keyring in <root>/data/keyrings,
// unlocked by a password made for the run, so "remember me" works without a
// dialog; it is stopped with the launcher. With --serve-only it starts no launcher: it prints one
// JSON line ({"ready": ...}: settings file, environment, paths, account, the
// patch's digests), takes commands on stdin ("publish <version>" for a newer
// server patch, "publish-update <version> <file>" for a newer launcher build,
// and those listed in main) and serves until stdin closes or a signal comes;
// the end-to-end tests drive the launcher themselves this way.
"use strict";
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync, spawn, spawnSync } = require("node:child_process");
const { createSite } = require("../fake-site/server");

const REPO = path.resolve(__dirname, "../..");
const PRODUCT_HOST = "orvane-kell.invalid";  // the build's ORVANE_PRODUCT_HOST default
const APP_ID = "local.orvanekell.launcher";
const ACCOUNT = Object.freeze({ username: "demo", password: "demo-pass1" });
const PATCH_VERSION = "0.9.1";
const REALM = Object.freeze({ realmlist: "127.0.0.1", name: "Orvane Kell (демо)" });
const OLD_REALM = "logon.old-server.invalid";
const LAUNCHER_FILE = "orvane-kell-launcher";  // the name of the launcher's Linux executable

function write(file, bytes, mode) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes, mode ? { mode } : undefined);
  return file;
}

// A CA made for this root and the site's certificate for `host`, issued by it.
function makeCertificates(dir, host) {
  fs.mkdirSync(dir, { recursive: true });
  const at = (name) => path.join(dir, name);
  const openssl = (...args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  openssl("req", "-x509", ...ec, "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "30",
    "-subj", "/CN=Orvane Kell development CA");
  openssl("req", ...ec, "-keyout", at("site.key"), "-out", at("site.csr"), "-subj", "/CN=" + host);
  write(at("site.ext"), `subjectAltName=DNS:${host}\nbasicConstraints=CA:FALSE\n`);
  openssl("x509", "-req", "-in", at("site.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"), "-CAcreateserial",
    "-out", at("site.pem"), "-days", "30", "-extfile", at("site.ext"));
  return { ca: at("ca.pem"), key: fs.readFileSync(at("site.key")), cert: fs.readFileSync(at("site.pem")) };
}

// The development signing key: the launcher gets its public half as hex.
function makeSigningKey() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync("ed25519");
  const raw = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  return {
    publicHex: raw.toString("hex"),
    sign: (bytes) => crypto.sign(null, Buffer.from(bytes), privateKey).toString("hex") + "\n",
  };
}

// A described file's bytes: an MPQ-looking header, a label, then filler.
function archiveBytes(label, size) {
  const bytes = Buffer.alloc(size, 0x2e);
  Buffer.from("MPQ\x1a", "latin1").copy(bytes);
  Buffer.from(label).copy(bytes, 32);
  return bytes;
}

// The server's patch folder (flat: archives by file name), the description and its signature.
function patchFolder(key, version) {
  const archives = {
    "patch-O.MPQ": archiveBytes(`Orvane Kell demo patch ${version}`, 96 * 1024),
    "ruRU/patch-ruRU-O.MPQ": archiveBytes(`Orvane Kell demo patch ruRU ${version}`, 32 * 1024),
  };
  const description = JSON.stringify({
    schema: 1,
    product: "orvane-kell-client-patch",
    build: 12340,
    version,
    files: Object.entries(archives).map(([name, bytes]) => ({
      name, size: bytes.length, sha256: crypto.createHash("sha256").update(bytes).digest("hex"), version,
    })),
  }, null, 2) + "\n";
  const served = Object.fromEntries(Object.entries(archives).map(([name, bytes]) => [path.posix.basename(name), bytes]));
  return { ...served, "client-patch.json": description, "client-patch.sig": key.sign(description) };
}

// "name" -> SHA-256 of every archive the patch folder describes.
function patchDigests(description) {
  return Object.fromEntries(JSON.parse(description).files.map((f) => [f.name, f.sha256]));
}

// A client folder the launcher recognises, with an old realm and a filled cache.
function makeClient(folder, writePe) {
  fs.mkdirSync(folder, { recursive: true });
  execFileSync(writePe, [path.join(folder, "Wow.exe"), "3.3.5.12340"]);
  write(path.join(folder, "Data/ruRU/realmlist.wtf"), `set realmlist ${OLD_REALM}\r\n`);
  write(path.join(folder, "WTF/Config.wtf"), 'SET locale "ruRU"\r\nSET gxWindow "1"\r\n');
  for (const name of ["creaturecache.wdb", "itemcache.wdb", "questcache.wdb"]) {
    write(path.join(folder, "Cache/WDB/ruRU", name), archiveBytes("WDBC " + name, 512));
  }
  return folder;
}

// Empties the root for a new run; only a folder that an earlier run made (it
// holds the marker file) or an empty one is ever removed.
function freshRoot(root) {
  const marker = path.join(root, ".orvane-kell-demo");
  let entries = [];
  try { entries = fs.readdirSync(root); } catch (e) { if (e.code !== "ENOENT") throw e; }
  if (entries.length && !entries.includes(path.basename(marker))) {
    throw new Error(`${root} is not empty and was not made by the demonstration; choose another --root`);
  }
  fs.rmSync(root, { recursive: true, force: true });
  write(marker, "made by tools/demo/demo.js; removed and made anew by each run\n");
}

// Everything but the site's port; `buildDir` holds the built tools.
function prepare(root, buildDir) {
  freshRoot(root);
  const at = (...parts) => path.join(root, ...parts);
  const env = {
    XDG_CONFIG_HOME: at("config"),
    XDG_DATA_HOME: at("data"),
    XDG_CACHE_HOME: at("cache"),
    PATH: at("bin") + path.delimiter + process.env.PATH,
    ORVANE_DEMO_GAME_DIR: at("game"),
  };
  const configDir = path.join(env.XDG_CONFIG_HOME, APP_ID);
  const key = makeSigningKey();
  const client = makeClient(at("client"), path.join(buildDir, "tools/fixtures/orvane-write-pe"));

  const realm = JSON.stringify({ schema: 1, product: "orvane-kell-realm", ...REALM }, null, 2) + "\n";
  write(path.join(configDir, "orvane-realm.json"), realm);
  write(path.join(configDir, "orvane-realm.sig"), key.sign(realm));
  write(path.join(configDir, "client.json"), JSON.stringify({ folder: client }));
  fs.mkdirSync(at("game"), { recursive: true });
  fs.mkdirSync(at("bin"), { recursive: true });
  fs.symlinkSync(path.join(__dirname, "stand-in-wine.js"), at("bin", "wine"));

  return {
    root, env, client, configDir, key,
    certificates: makeCertificates(at("tls"), PRODUCT_HOST),
    patch: patchFolder(key, PATCH_VERSION),
    settingsFile: at("dev-settings.json"),
    logFile: path.join(env.XDG_DATA_HOME, APP_ID, "logs", "launcher.log"),
    game: { quit: at("game", "quit"), runs: at("game", "runs.jsonl") },
  };
}

// A product setting the build in `buildDir` was configured with (CMakeCache.txt).
function builtSetting(buildDir, name) {
  const cache = fs.readFileSync(path.join(buildDir, "CMakeCache.txt"), "utf8");
  const found = cache.match(new RegExp(`^${name}:[A-Z]+=(.*)$`, "m"));
  if (!found) throw new Error(`${buildDir} is configured without ${name}`);
  return found[1];
}

// Prepares the root and starts the site; resolves with what a launcher needs.
async function startDemo({ root, buildDir }) {
  const demo = prepare(root, buildDir);
  const site = createSite({ tls: { key: demo.certificates.key, cert: demo.certificates.cert } });
  site.state.api.addAccount(ACCOUNT.username, ACCOUNT.password);
  // The launcher opens only the payment providers' pages it was built with.
  site.state.store.paymentOrigin = "https://" + builtSetting(buildDir, "ORVANE_PAYMENT_HOST_1");
  site.state.patch.publish(demo.patch);
  const { port } = await site.listen();
  write(demo.settingsFile, JSON.stringify({
    connect_to: `${PRODUCT_HOST}:443:127.0.0.1:${port}`,
    ca_file: demo.certificates.ca,
    public_key: demo.key.publicHex,
  }, null, 2) + "\n");
  // Publishes another version of the server patch, as the server does on an update.
  const publish = (version) => {
    site.state.patch.publish(patchFolder(demo.key, version));
    return patchDigests(site.state.patch.files.get("client-patch.json").toString());
  };
  // The published set as a signed local patch folder, as the settings' repair reads it.
  const patchFolderAt = (folder) => {
    const files = site.state.patch.files;
    const description = JSON.parse(files.get("client-patch.json").toString());
    const entries = description.files.map((f) => ({ path: "Data/" + f.name, size: f.size, sha256: f.sha256 }));
    for (const f of description.files) write(path.join(folder, "Data", f.name), files.get(path.posix.basename(f.name)));
    const local = JSON.stringify({ schema: 1, build: description.build, files: entries });
    write(path.join(folder, "orvane-patch.json"), local);
    write(path.join(folder, "orvane-patch.sig"), demo.key.sign(local));
    return folder;
  };
  // Publishes the executable in `file` as launcher build `version`, signed
  // with the development key, under the launcher's own file name.
  const publishUpdate = (version, file) => {
    const executable = fs.readFileSync(file);
    site.state.update.publishBuild({ sign: demo.key.sign, host: PRODUCT_HOST, version, file: LAUNCHER_FILE, executable });
    return { version, file: LAUNCHER_FILE, sha256: crypto.createHash("sha256").update(executable).digest("hex") };
  };
  const setCharacters = (names) => {
    const account = site.state.api.accounts.get(ACCOUNT.username);
    account.characters = names.map((name, i) => ({ name, class: 1 + i, level: 20 + i, guid: 201 + i, realm_id: 1 }));
    return names;
  };
  return { ...demo, site, port, publish, publishUpdate, patchFolderAt, setCharacters, account: ACCOUNT, host: PRODUCT_HOST };
}

module.exports = { startDemo };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Whether `name` has an owner on the session bus.
function busNameOwned(name, env) {
  const reply = spawnSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus",
    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name], { env, encoding: "utf8" });
  return reply.status === 0 && /boolean true/.test(reply.stdout);
}

// The run's own folders for what the desktop session would otherwise hold:
// the home folder (its Downloads takes the diagnostic reports) and the
// runtime folder (the keyring's socket). The bus starts no settings daemon
// (dconf), so GTK's own settings (the folder dialog's) live in memory for the run.
function ownSessionEnv(demo) {
  const at = (...parts) => path.join(demo.root, ...parts);
  fs.mkdirSync(at("home", "Downloads"), { recursive: true, mode: 0o700 });
  fs.mkdirSync(at("runtime"), { recursive: true, mode: 0o700 });
  Object.assign(demo.env, { HOME: at("home"), XDG_RUNTIME_DIR: at("runtime"), NO_AT_BRIDGE: "1", GSETTINGS_BACKEND: "memory" });
}

// gnome-keyring-daemon on this session bus with a new login keyring, unlocked
// by a password made for this run (the keyring is made anew with the root).
// Resolves with the daemon's process, or null when there is none to start.
async function startKeyring(env) {
  if (busNameOwned("org.freedesktop.secrets", env)) {
    throw new Error("a Secret Service already runs on this session bus; --own-session needs a bus of its own");
  }
  const daemon = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"],
    { env, stdio: ["pipe", "ignore", "ignore"] });
  const failed = new Promise((resolve) => {
    daemon.on("error", (e) => resolve(e));
    daemon.on("exit", (code) => resolve(new Error(`gnome-keyring-daemon ended (${code})`)));
  });
  daemon.stdin.end(crypto.randomBytes(24).toString("base64"));
  for (let i = 0; i < 100; i++) {
    const early = await Promise.race([failed, sleep(100).then(() => null)]);
    if (early) {
      console.log(`no keyring for this run (${early.message}): "remember me" is unavailable`);
      return null;
    }
    if (busNameOwned("org.freedesktop.secrets", env)) return daemon;
  }
  daemon.kill("SIGTERM");
  throw new Error("gnome-keyring-daemon did not appear on the session bus within 10 s");
}

// Ends the stand-in games still running (the launcher does not end a game it
// started) and waits, at most 5 s, until they have.
async function endGames(game) {
  let pids = [];
  try {
    pids = fs.readFileSync(game.runs, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l).pid);
  } catch { /* no game was started */ }
  const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
  if (!pids.some(alive)) return;
  write(game.quit, "");
  for (let i = 0; i < 50 && pids.some(alive); i++) await sleep(100);
}

function option(args, name, fallback) {
  const at = args.indexOf(name);
  return at >= 0 && args[at + 1] ? args[at + 1] : fallback;
}

async function main(args) {
  const buildDir = path.resolve(option(args, "--build", path.join(REPO, "build")));
  const root = path.resolve(option(args, "--root", path.join(buildDir, "demo")));
  const demo = await startDemo({ root, buildDir });
  let launcher = null;
  let keyring = null;
  let stopping = false;
  const stop = async () => {
    if (stopping) return;
    stopping = true;
    if (launcher && launcher.exitCode === null && launcher.signalCode === null) {
      const ended = new Promise((resolve) => launcher.once("exit", resolve));
      launcher.kill("SIGTERM");
      await ended;
    }
    await endGames(demo.game);
    if (keyring && keyring.exitCode === null && keyring.signalCode === null) {
      const ended = new Promise((resolve) => keyring.once("exit", resolve));
      keyring.kill("SIGTERM");
      await ended;
    }
    await demo.site.close();
    process.exit(0);
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
  if (args.includes("--own-session")) {
    ownSessionEnv(demo);
    keyring = await startKeyring({ ...process.env, ...demo.env });
  }

  if (args.includes("--serve-only")) {
    const { env, settingsFile, client, configDir, logFile, game, account, port, host } = demo;
    const patch = patchDigests(demo.patch["client-patch.json"]);
    const say = (message) => process.stdout.write(JSON.stringify(message) + "\n");
    say({ ready: { env, settingsFile, client, configDir, logFile, game, account, port, host, patch } });
    // One command a line: "publish <version>" answers {"published": {name: sha256}};
    // "sessions" answers {"sessions": [the API tokens handed out]};
    // "sign-ins" answers {"sign-ins": [{username, password} of each sign-in request, in order]};
    // "patch-folder <folder>" writes the published set there as a signed local
    // patch folder and answers {"folder": <folder>}; "characters <name>,<name>"
    // gives the demo account characters of these names and answers their names;
    // "publish-update <version> <file>" publishes that executable as a signed
    // launcher build and answers {"update": {version, file, sha256}};
    // "event-reminder <seconds> [title]" adds an event (titled "Сбор у костра"
    // unless told) whose 15-minute reminder is due that many seconds from now
    // and answers {"event": {id, title, starts_at}}.
    require("node:readline").createInterface({ input: process.stdin })
      .on("line", (line) => {
        const [command, argument] = line.trim().split(/\s+/);
        const update = line.trim().match(/^publish-update\s+(\S+)\s+(.+)$/);  // the file's path may hold blanks
        const reminder = line.trim().match(/^event-reminder\s+(\d+)(?:\s+(.+))?$/);
        if (command === "publish" && argument) say({ published: demo.publish(argument) });
        else if (update) {
          try {
            say({ update: demo.publishUpdate(update[1], path.resolve(update[2])) });
          } catch (e) {
            say({ error: e.message });
          }
        } else if (command === "sessions") say({ sessions: [...demo.site.state.api.sessions.keys()] });
        else if (command === "sign-ins") {
          const requests = demo.site.state.api.log.filter((r) => r.method === "POST" && r.path === "/auth/session");
          say({ "sign-ins": requests.map((r) => ({ username: r.body && r.body.username, password: r.body && r.body.password })) });
        }
        else if (command === "patch-folder" && argument) say({ folder: demo.patchFolderAt(path.resolve(argument)) });
        else if (command === "characters" && argument) say({ characters: demo.setCharacters(argument.split(",")) });
        else if (reminder) {
          const startsAt = Date.now() + 15 * 60 * 1000 + Number(reminder[1]) * 1000;
          const event = { id: "campfire-" + startsAt, title: reminder[2] || "Сбор у костра", starts_at: new Date(startsAt).toISOString().replace(/\.\d+Z$/, "Z") };
          demo.site.state.api.calendarExtra.push(event);
          say({ event });
        }
        else say({ error: "unknown command: " + line });
      })
      .on("close", stop);
    return;
  }

  const program = path.join(buildDir, "tools/demo/orvane-kell-demo");
  console.log(`product site: https://${PRODUCT_HOST} -> 127.0.0.1:${demo.port} (demo CA ${demo.certificates.ca})`);
  console.log(`client folder: ${demo.client}`);
  console.log(`the window opens on the registration form: press "Войти" in "Уже есть аккаунт? Войти" below it,`);
  console.log(`sign in as ${ACCOUNT.username} / ${ACCOUNT.password}, then press Play;`);
  console.log(`the stand-in game ends after ${process.env.ORVANE_DEMO_GAME_SECONDS || 20} s or on: touch ${demo.game.quit}`);
  launcher = spawn(program, [`--dev-settings=${demo.settingsFile}`], {
    env: { ...process.env, ...demo.env },
    stdio: "inherit",
  });
  launcher.on("error", (e) => { console.error(`cannot start ${program}: ${e.message}`); stop(); });
  launcher.on("exit", (code, signal) => {
    console.log(`launcher ended (${code ?? signal}); its log: ${demo.logFile}`);
    stop();
  });
}

if (require.main === module) {
  main(process.argv.slice(2)).catch((e) => {
    console.error(e && e.stack ? e.stack : String(e));
    process.exit(1);
  });
}
