// Launcher controller. Not written yet: it publishes OrvaneLauncher once it
// exists, so until then the page stays as its markup draws it (gate open,
// Play disabled on "Проверка…") and views find no controller.
