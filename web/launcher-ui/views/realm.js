// Realm address block. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneRealm = Object.freeze({ placeholder: true });
