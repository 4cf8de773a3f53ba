// Portal buttons, status mirrors and compact Play labels. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvanePortal = Object.freeze({ placeholder: true });
