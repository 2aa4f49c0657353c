// Reduced motion: nothing animates, the card is there at once, the pulse rings are
// invisible, and the card still answers.
ring.cases([{ ring: { avatar: null, callId: "call-3", kind: "Incoming video call", title: "Ana María" } }]);
ring.run(async function (h) {
  var elements = ring.elements();
  h.ok("the engine reports reduced motion", matchMedia("(prefers-reduced-motion: reduce)").matches);
  h.check("no animation runs", document.getAnimations().map(function (animation) { return animation.animationName; }), []);
  h.check("the card shows at once", [getComputedStyle(elements.card).opacity, getComputedStyle(elements.card).transform],
    ["1", "none"]);
  h.check("the pulse rings are invisible", Array.prototype.map.call(elements.pulses, function (pulse) {
    return getComputedStyle(pulse).opacity;
  }), ["0", "0"]);
  elements.accept.click();
  h.check("Accept still answers", h.ipc.calls.map(function (call) { return call.json; }),
    [{ callId: "call-3", action: "accept" }]);
  await h.waitFor("the brand image to load", function () { return elements.brand.complete; });
  await h.native("snapshot", { name: "ring-card-reduced-motion", transparent: true });
});
