// Local calendar snapshot: daily and weekly resets, the echo and the affix. Not written yet: until it is, the page runs without this module and
// only its global stands, marked as a placeholder.
window.OrvaneSchedule = Object.freeze({ placeholder: true });
