"use strict";
// A transport for the API client in node tests: answers each request from a
// script of routes ("METHOD /path" -> answer) and records what was sent.
//
//   answer: { status, body }        body: object (sent as JSON) or text
//           { status, body, after } answers after `after` ms (timers may be mocked)
//           "hang"                  never answers
//           "network"               rejects like a failed connection
//           function (request) -> one of the above

function scriptedFetch(routes = {}) {
  const requests = [];
  const pending = new Set();

  async function fetch(url, init = {}) {
    const { pathname, search } = new URL(url);
    const path = pathname.replace(/^\/api\/v1/, "");
    const request = {
      url,
      method: init.method || "GET",
      path,
      search,
      headers: { ...(init.headers || {}) },
      body: init.body === undefined ? undefined : JSON.parse(init.body),
      rawBody: init.body,
      credentials: init.credentials,
    };
    requests.push(request);
    let answer = routes[request.method + " " + path];
    if (typeof answer === "function") answer = answer(request);
    if (answer === undefined) answer = { status: 404, body: { error: "not_found" } };
    if (answer === "network") throw new TypeError("fetch failed");
    if (answer === "hang") return new Promise(() => {});
    const respond = () => ({
      status: answer.status,
      text: async () => (typeof answer.body === "string" ? answer.body : answer.body === undefined ? "" : JSON.stringify(answer.body)),
    });
    if (!answer.after) return respond();
    return new Promise((resolve) => {
      const timer = setTimeout(() => { pending.delete(timer); resolve(respond()); }, answer.after);
      pending.add(timer);
    });
  }

  fetch.requests = requests;
  fetch.last = () => requests[requests.length - 1];
  return fetch;
}

module.exports = { scriptedFetch };
