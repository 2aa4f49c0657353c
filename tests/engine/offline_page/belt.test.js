// The belt: when the bar's end event never comes, the beat still finishes. The segments'
// animations are removed before the page starts, so no end event can arrive.
__harness.ipc.answer = function () { return { resolve: false }; };
offline.marker(1000);
document.addEventListener("DOMContentLoaded", function () {
  var style = document.createElement("style");
  style.textContent = "#bar span { animation: none !important; }";
  document.head.appendChild(style);
});
__harness.run(async function (h) {
  await offline.waitForState("offline");
  h.check("no end event, and the offline lane came only after the beat's length",
    offline.timeline, ["state loading", "marker 1000", "state offline"]);
});
