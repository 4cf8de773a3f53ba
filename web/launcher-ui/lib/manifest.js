// Checksum-manifest check of a client folder. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneManifest = Object.freeze({ placeholder: true });
