// Store pictures and their keys. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneStoreMedia = Object.freeze({ placeholder: true });
