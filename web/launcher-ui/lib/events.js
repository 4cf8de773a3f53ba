// Server-dated events and their reminders. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneEvents = Object.freeze({ placeholder: true });
