// Reachable at the first attempt: the page hands over and never shows the offline lane,
// not even after the ceiling's time has passed.
__harness.ipc.answer = function () { return { resolve: true }; };
offline.marker(9000);
__harness.run(async function (h) {
  await offline.waitForEntry("marker 9000", 30000);
  var elements = offline.elements();
  h.check("still loading with the bar full, never offline",
    [offline.timeline.indexOf("state offline"), offline.state(), offline.segmentEnds(), elements.bar.hasAttribute("data-fill"),
      elements.offline.hasAttribute("data-hidden")],
    [-1, "loading", 12, true, true]);
  h.check("the splash colour holds", getComputedStyle(elements.body).backgroundColor, "rgb(137, 33, 40)");
});
