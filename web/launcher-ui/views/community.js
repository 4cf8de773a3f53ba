// Community and server card. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneCommunity = Object.freeze({ placeholder: true });
