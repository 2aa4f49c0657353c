// The beat: the offline lane never comes before the bar is full. The case is set by the
// script that runs before this one (beat_early.js or beat_late.js):
//   early   the probe answers false at once, so the bar's end decides
//   late    the probe answers false only after the bar is full, so the answer decides
__harness.run(async function (h) {
  await h.documentReady();
  var elements = offline.elements();
  var lockupTop = elements.lockup.getBoundingClientRect().top;
  var footerTop = elements.footer.getBoundingClientRect().top;

  var early = window.beatCase === "early";
  if (!early) {
    await offline.waitForEntry("segment 12 end");
    h.check("late probe: still loading with the bar full", [offline.state(), offline.segmentEnds()], ["loading", 12]);
    offline.answerProbe(false);
  }
  await offline.waitForState("offline");

  var expected = ["state loading"];
  for (var segment = 1; segment <= 12; segment += 1) expected.push("segment " + segment + " end");
  if (!early) expected.push("probe answered false");
  expected.push("state offline");
  h.check(window.beatCase + " probe: the segments light in order, then the offline lane", offline.timeline, expected);
  h.check("one reconnect request, with no arguments", h.ipc.calls.map(function (call) { return [call.command, call.json]; }),
    [["noxa_reconnect", {}]]);
  h.check("the lanes swapped", [elements.loading.hasAttribute("data-hidden"), elements.offline.hasAttribute("data-hidden")],
    [true, false]);
  h.check("swapping the lanes moved neither the lockup nor the footer",
    [elements.lockup.getBoundingClientRect().top, elements.footer.getBoundingClientRect().top], [lockupTop, footerTop]);
  h.check("keyboard focus is on the retry button", document.activeElement.id, "retry");
  h.check("the status line is empty", elements.status.textContent, "");
});
