// Quiet reset notices and the weekly reward line. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneCalm = Object.freeze({ placeholder: true });
