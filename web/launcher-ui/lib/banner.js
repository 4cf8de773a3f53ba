// News banner art. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneBanner = Object.freeze({ placeholder: true });
