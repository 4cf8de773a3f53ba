// Account e-mail and password recovery. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneAccountEmail = Object.freeze({ placeholder: true });
