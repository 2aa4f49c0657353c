// callRing's payload: a shallow copy of the ring's own enumerable properties, and the
// live canAnswer set last.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  function lastPayload() {
    var call = h.ipc.calls[h.ipc.calls.length - 1];
    return call.command === "noxa_call_ring" ? call.args.payload : "no ring call";
  }

  var nested = { url: "https://noxa.example/a.png" };
  var ring = { callId: "c1", title: "Ada", canAnswer: true, avatar: nested };
  desktop.callRing(ring);
  h.check("with no subscriber canAnswer is false, whatever the page said", JSON.stringify(lastPayload()),
    JSON.stringify({ callId: "c1", title: "Ada", avatar: nested, canAnswer: false }));
  h.ok("the copy is a new object, and shallow", lastPayload() !== ring && lastPayload().avatar === nested);
  h.check("the page's ring is left as it was", ring.canAnswer, true);

  var offBroken = desktop.onCallAction("not a function");
  desktop.callRing({ callId: "c2", canAnswer: false });
  h.check("after a subscription, even with a non-function callback, canAnswer is true",
    h.ipc.calls[1].json, { payload: { callId: "c2", canAnswer: true } });
  offBroken();
  desktop.callRing({ callId: "c3" });
  h.check("after unsubscribing canAnswer is false again", h.ipc.calls[2].json, { payload: { callId: "c3", canAnswer: false } });

  // Inherited and non-enumerable properties are skipped; a "__proto__" key stays data.
  var base = { inherited: "skip me" };
  var derived = Object.create(base);
  derived.callId = "c4";
  Object.defineProperty(derived, "hidden", { value: "skip me too", enumerable: false });
  desktop.callRing(derived);
  h.check("only own enumerable properties are copied", h.ipc.calls[3].json, { payload: { callId: "c4", canAnswer: false } });
  desktop.callRing(JSON.parse('{"callId":"c5","__proto__":{"polluted":true}}'));
  var copied = lastPayload();
  h.check("a __proto__ key is copied as a plain property, not a prototype",
    [Object.getPrototypeOf(copied) === Object.prototype, copied.polluted, Object.keys(copied)],
    [true, undefined, ["callId", "__proto__", "canAnswer"]]);

  var empty = [undefined, null];
  empty.forEach(function (value, index) {
    desktop.callRing(value);
    h.check("callRing(" + String(value) + ") sends only canAnswer", h.ipc.calls[5 + index].json,
      { payload: { canAnswer: false } });
  });

  var hostile = {};
  Object.defineProperty(hostile, "title", { enumerable: true, get: function () { throw new Error("getter"); } });
  var outcome = await desktop.callRing(hostile).then(function () { return "resolved"; },
    function (error) { return "rejected: " + error.message; });
  h.check("a throwing getter becomes a rejection, not a throw", outcome, "rejected: getter");
});
