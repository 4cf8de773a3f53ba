// Season card and pass. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneSeason = Object.freeze({ placeholder: true });
