// The page bridge: the one global object the launcher window gives its page.
// The native shell injects this file into the top frame of its own page at
// document start; the front end looks the object up and runs without native
// features when it is absent (a plain browser). The front end's fake bridge
// (tests/web) mirrors exactly this shape.
//
//   window.__ORVANE_BRIDGE__ = {
//     platform: "linux",                     // names the desktop facilities in page texts
//     invoke(command, args = {})             // -> Promise<answer>; rejects with the command's error value
//     listen(event, handler)                 // -> Promise<unlisten()>; handler({ event, payload })
//     window: {
//       minimize(),                          // -> Promise<void>
//       close(),                             // -> Promise<void>; ends the program
//       startDragging(),                     // -> Promise<void>; call from a mousedown on the title area
//     },
//     dialog: {
//       open({ directory, title, filters, defaultPath })
//                                            // -> Promise<string | null>; filters: [{ name, extensions: ["json"] }];
//                                            //    defaultPath: a folder to open on (a folder dialog opens on its
//                                            //    parent with it selected); the shell takes it only when it is an
//                                            //    existing folder, else the dialog opens on the home folder
//     },
//     fetch(url, init)                       // -> Promise<Response>, like window.fetch, but only for
//                                            //    <product origin>/api/v1/...; init: { method, headers, body, signal }
//   };
//
// The native side answers through one script-message handler named "orvane"
// with a reply; the implementation below is filled in by the shell.
//
// Messages to the native side are JSON texts { kind, ... }; every reply is a
// JSON text { ok, value }. Events arrive through window.__ORVANE_EVENTS__,
// which only the native side calls.
(() => {
  "use strict";
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
  if (!channel || window.__ORVANE_BRIDGE__) return;

  const send = (message) =>
    channel.postMessage(JSON.stringify(message)).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
    });

  const listeners = new Map(); // event name -> Set of handlers
  Object.defineProperty(window, "__ORVANE_EVENTS__", {
    value: (event, payload) => {
      for (const handler of [...(listeners.get(event) || [])]) {
        try {
          handler({ event, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  });

  const toBase64 = (bytes) => {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(binary);
  };
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const bodyBytes = (body) => {
    if (body === undefined || body === null) return null;
    if (body instanceof ArrayBuffer) return new Uint8Array(body);
    if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    return new TextEncoder().encode(String(body));
  };
  const abortError = () => new DOMException("The operation was aborted.", "AbortError");

  async function bridgeFetch(input, init = {}) {
    const signal = init.signal;
    if (signal && signal.aborted) throw abortError();
    const bytes = bodyBytes(init.body);
    const request = send({
      kind: "fetch",
      url: String(input instanceof URL ? input.href : input),
      method: String(init.method || "GET").toUpperCase(),
      headers: [...new Headers(init.headers || {})],
      body: bytes ? toBase64(bytes) : null,
    });
    const aborted = new Promise((_, reject) => {
      if (signal) signal.addEventListener("abort", () => reject(abortError()), { once: true });
    });
    const answer = await Promise.race([request, aborted]).catch((error) => {
      if (error instanceof DOMException) throw error;
      throw new TypeError(typeof error === "string" ? error : "fetch failed");
    });
    const nullBody = [101, 204, 205, 304].includes(answer.status);
    return new Response(nullBody ? null : fromBase64(answer.body), { status: answer.status, headers: answer.headers });
  }

  const bridge = {
    platform: "linux",
    invoke(command, args = {}) {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return send({ kind: "invoke", command, bytes: true });
      return send({ kind: "invoke", command, args: args ?? {} });
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const entry = (e) => handler(e);
      listeners.get(event).add(entry);
      return () => listeners.get(event).delete(entry);
    },
    window: Object.freeze({
      minimize: () => send({ kind: "window", op: "minimize" }),
      close: () => send({ kind: "window", op: "close" }),
      startDragging: () => send({ kind: "window", op: "startDragging" }),
    }),
    dialog: Object.freeze({
      open: (options = {}) =>
        send({
          kind: "dialog",
          directory: Boolean(options.directory),
          title: options.title == null ? null : String(options.title),
          filters: (options.filters || []).map((f) => ({ name: String(f.name), extensions: (f.extensions || []).map(String) })),
          defaultPath: options.defaultPath == null ? null : String(options.defaultPath),
        }),
    }),
    fetch: bridgeFetch,
  };
  Object.defineProperty(window, "__ORVANE_BRIDGE__", { value: Object.freeze(bridge), enumerable: true });
})();
