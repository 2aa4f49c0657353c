// Answering: each trigger sends one noxa_ring_answer with exactly the call id and the
// action, disables both buttons, and nothing answers a second time.
var call = { callId: "call-7", title: "Ana María", kind: "Incoming video call", avatar: null };
function sent(callId, action) { return [["noxa_ring_answer", { callId: callId, action: action }]]; }
var current = ring.cases([
  { name: "Accept", ring: call, trigger: "accept", sent: sent("call-7", "accept") },
  { name: "Decline", ring: call, trigger: "decline", sent: sent("call-7", "decline") },
  { name: "the first window dot", ring: call, trigger: "first dot", sent: sent("call-7", "decline") },
  { name: "Escape", ring: call, trigger: "Escape", sent: sent("call-7", "decline") },
  { name: "Accept without call data", trigger: "accept", sent: sent("", "accept") },
  { name: "Accept when the shell rejects", ring: call, trigger: "accept", ipc: { reject: "unknown call" },
    sent: sent("call-7", "accept") },
  { name: "Accept when the IPC throws", ring: call, trigger: "accept", ipc: { throws: new Error("no channel") },
    sent: sent("call-7", "accept") },
  { name: "Decline without IPC in the page", ring: call, trigger: "decline", withoutIpc: true, sent: [] },
]);
if (current.ipc) __harness.ipc.answer = function () { return current.ipc; };
if (current.withoutIpc) delete window.__NOXA_IPC__;
var pageErrors = [];
window.addEventListener("error", function (event) { pageErrors.push(String(event.message)); });

function key(target, name) {
  target.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true }));
}

ring.run(async function (h, current) {
  var elements = ring.elements();
  var triggers = {
    "accept": function () { elements.accept.click(); },
    "decline": function () { elements.decline.click(); },
    "first dot": function () { elements.firstDot.click(); },
    // Anywhere in the page: here the key goes to the kind line and bubbles from there.
    "Escape": function () { key(elements.what, "Escape"); },
  };
  function sentCalls() { return h.ipc.calls.map(function (call) { return [call.command, call.json]; }); }
  function disabled() { return [elements.decline.disabled, elements.accept.disabled]; }

  // The other dots and other keys are no answer.
  elements.dots[1].click();
  elements.dots[2].click();
  key(document.body, "Enter");
  key(document.body, "a");
  h.check(current.name + ": the other dots and keys answer nothing", [sentCalls(), disabled()], [[], [false, false]]);

  triggers[current.trigger]();
  h.check(current.name + ": the answer sent, and both buttons disabled", [sentCalls(), disabled()],
    [current.sent, [true, true]]);

  Object.keys(triggers).forEach(function (name) { triggers[name](); });
  h.check(current.name + ": no second answer", sentCalls(), current.sent);
  h.check(current.name + ": no error reached the page", pageErrors, []);
});
