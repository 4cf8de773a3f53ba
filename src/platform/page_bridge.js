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
//       open({ directory, title, filters })  // -> Promise<string | null>; filters: [{ name, extensions: ["json"] }]
//     },
//     fetch(url, init)                       // -> Promise<Response>, like window.fetch, but only for
//                                            //    <product origin>/api/v1/...; init: { method, headers, body, signal }
//   };
//
// The native side answers through one script-message handler named "orvane"
// with a reply; the implementation below is filled in by the shell.
