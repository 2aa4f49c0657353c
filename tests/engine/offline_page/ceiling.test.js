// The ceiling: a probe that never answers still ends on the offline lane, not before the
// ceiling's 8 seconds and not long after them, and the retry button works afterwards.
__harness.ipc.answer = function () { return { never: true }; };
offline.marker(7500);
offline.marker(12000);
__harness.run(async function (h) {
  await offline.waitForState("offline", 30000);
  await offline.waitForEntry("marker 12000", 30000);
  var timeline = offline.timeline.slice();
  h.check("the bar filled, the beat passed, then the ceiling showed the offline lane",
    [timeline[13], timeline[14], timeline[15], timeline.length, offline.before("segment 12 end", "state offline")],
    ["marker 7500", "state offline", "marker 12000", 16, true]);
  h.ipc.answer = function () { return { resolve: false }; };
  offline.elements().retry.click();
  await h.waitFor("the retry's answer", function () { return offline.statuses.length === 2; });
  h.check("the retry asks again and says so", [offline.reconnectCalls(), offline.statuses],
    [2, ["Looking for NOXA…", "Still no connection."]]);
});
