// Commands the page calls that the product does not register yet: the local
// self-update commands that the settings' update group and the announcement
// after a relaunch read at start. The contract test lists them as pending and
// the page tests let them fail as "Command … not found", as the window does.
"use strict";
module.exports = { PENDING: ["update_status", "update_after_version"] };
