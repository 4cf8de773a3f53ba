// Server patch block of the settings. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvanePatch = Object.freeze({ placeholder: true });
