// The belt: when the bar's end event never comes, the beat still finishes. The segments'
// animations are removed before the page starts, so no end event can arrive. The offline
// lane must come after the beat's length and well before the ceiling: without the belt, the
// ceiling would show it too, but only after the second marker.
__harness.ipc.answer = function () { return { resolve: false }; };
offline.marker(1000);
offline.marker(5000);
document.addEventListener("DOMContentLoaded", function () {
  var style = document.createElement("style");
  style.textContent = "#bar span { animation: none !important; }";
  document.head.appendChild(style);
});
__harness.run(async function (h) {
  await offline.waitForState("offline");
  await offline.waitForEntry("marker 5000");
  h.check("no end event, and the offline lane came after the beat's length and before the ceiling",
    offline.timeline, ["state loading", "marker 1000", "state offline", "marker 5000"]);
});
