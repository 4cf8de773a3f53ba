// The page's fixed layout as the tests expect it: the stylesheets and the
// scripts in their load order.
const STYLESHEETS = ["fonts.css", "tokens.css", "styles.css", "views.css", "atelier.css", "direction-b.css", "portal.css"];
const SCRIPTS = [
  "lib/schedule.js", "lib/events.js", "lib/calm.js", "lib/manifest.js", "lib/pow.js", "lib/store-media.js", "lib/api.js",
  "lib/banner.js", "lib/analytics.js", "lib/launch-state.js", "lib/reference-data.js", "lib/reference-core.js", "lib/stepped.js",
  "views/common.js", "views/news.js", "views/characters.js", "views/journal.js", "views/season.js", "views/community.js",
  "views/rank.js", "views/launch.js", "views/settings.js", "views/about.js", "views/patch.js", "views/autologin-profiles.js", "views/realm.js", "views/store.js",
  "portal-art.js", "portal.js", "views/reference.js", "views/support.js", "app.js", "views/events.js",
  "views/account-email.js", "views/update-online.js",
];
module.exports = { STYLESHEETS, SCRIPTS };
