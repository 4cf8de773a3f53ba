// Events list of the home tab. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneEventsView = Object.freeze({ placeholder: true });
