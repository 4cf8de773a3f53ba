// Silent online self-update. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneOnlineUpdate = Object.freeze({ placeholder: true });
