// Reduced motion: the bar fills in one step at the end of the beat, nothing transitions,
// and the offline lane still waits for the full bar.
__harness.ipc.answer = function () { return { resolve: false }; };
__harness.run(async function (h) {
  await h.documentReady();
  var elements = offline.elements();
  h.ok("the engine reports reduced motion", matchMedia("(prefers-reduced-motion: reduce)").matches);
  await h.native("snapshot", { name: "loading-reduced-motion" });
  await offline.waitForEntry("segment 1 end");
  var delays = Array.prototype.map.call(elements.bar.children, function (segment) {
    return getComputedStyle(segment).animationDelay;
  });
  h.check("every segment starts at the end of the beat", delays, Array(12).fill("1.1s"));
  await offline.waitForState("offline");
  h.check("all twelve segments ended before the offline lane", offline.timeline.indexOf("state offline"), 13);
  h.check("nothing transitions", [elements.body, elements.offline, elements.retry, elements.lockup].map(function (element) {
    return getComputedStyle(element).transitionDuration;
  }), ["0s", "0s", "0s", "0s"]);
  await h.native("snapshot", { name: "offline-reduced-motion" });
});
