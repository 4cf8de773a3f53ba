// The page under test waits for the fake site as long as the test waits for
// the page. The product gives each API request 15 s; a page and a site that
// share a crowded machine can take longer than that to answer, and the page
// then shows its offline fallback, which is not what the test is about. A test
// of that deadline itself keeps the product's (pages outside this helper).
//
// Installed before the page's scripts: when lib/api.js publishes OrvaneApi,
// its `create` gets this deadline unless the caller names one.
const PATIENT_API_TIMEOUT_MS = 600_000;

function patientApi(win, timeoutMs) {
  let api;
  Object.defineProperty(win, "OrvaneApi", {
    configurable: true,
    enumerable: true,
    get: () => api,
    set: (published) => {
      api = { ...published, create: (options) => published.create({ timeoutMs, ...(options || {}) }) };
    },
  });
}

module.exports = { patientApi, patientApiSource: patientApi.toString(), PATIENT_API_TIMEOUT_MS };
