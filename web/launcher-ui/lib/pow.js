// Proof of work for registration and recovery. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvanePow = Object.freeze({ placeholder: true });
