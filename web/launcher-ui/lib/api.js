// Client of the game server's REST API. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneApi = Object.freeze({ placeholder: true });
