// Shared by the offline page's tests: a timeline of what the page did, in order.
//   offline.timeline   entries such as "segment 12 end", "state offline", "marker 1000",
//                      "probe answered false" (the tests add their own)
//   offline.marker(ms) adds "marker <ms>" from a timer armed now, at document start, so it
//                      is ordered against the page's own timers, which are armed later
//   offline.statuses   every text the status line showed, in order
//   offline.answerProbe(value)  settles the oldest pending noxa_reconnect call
window.offline = (function (h) {
  "use strict";
  var timeline = [];
  var statuses = [];
  var api = { timeline: timeline, statuses: statuses };

  function mark(entry) {
    timeline.push(entry);
  }
  api.mark = mark;

  api.marker = function (milliseconds) {
    setTimeout(function () { mark("marker " + milliseconds); }, milliseconds);
  };

  // The capture listener on the document runs before the page's own listener on the
  // segment, so a segment's end is in the timeline before anything the page does for it.
  document.addEventListener("animationend", function (event) {
    var segment = event.target;
    if (!segment.parentNode || segment.parentNode.id !== "bar") return;
    var index = Array.prototype.indexOf.call(segment.parentNode.children, segment);
    mark("segment " + (index + 1) + " end");
  }, true);

  api.segmentEnds = function () {
    return timeline.filter(function (entry) { return /^segment \d+ end$/.test(entry); }).length;
  };

  api.elements = function () {
    return {
      body: document.body,
      bar: document.getElementById("bar"),
      loading: document.getElementById("lane-loading"),
      offline: document.getElementById("lane-offline"),
      retry: document.getElementById("retry"),
      status: document.getElementById("status"),
      footer: document.querySelector(".footer"),
      lockup: document.querySelector(".lockup"),
    };
  };

  api.state = function () {
    return document.body ? document.body.getAttribute("data-state") : null;
  };

  document.addEventListener("DOMContentLoaded", function () {
    var elements = api.elements();
    mark("state " + api.state());
    new MutationObserver(function () {
      mark("state " + api.state());
    }).observe(elements.body, { attributes: true, attributeFilter: ["data-state"] });
    new MutationObserver(function () {
      statuses.push(elements.status.textContent);
    }).observe(elements.status, { childList: true, characterData: true, subtree: true });
  });

  api.waitForState = function (state, deadlineMs) {
    return h.waitFor("the page to be " + state, function () { return api.state() === state; }, deadlineMs);
  };

  api.waitForEntry = function (entry, deadlineMs) {
    return h.waitFor("\"" + entry + "\"", function () { return timeline.indexOf(entry) >= 0; }, deadlineMs);
  };

  api.reconnectCalls = function () {
    return h.ipc.calls.filter(function (call) { return call.command === "noxa_reconnect"; }).length;
  };

  api.answerProbe = function (value, how) {
    var pending = h.ipc.pending.shift();
    if (!pending) throw new Error("no pending call to answer");
    mark("probe " + (how || "answered") + " " + String(value));
    if (how === "rejected") pending.reject(value);
    else pending.resolve(value);
  };

  api.before = function (first, second) {
    var a = timeline.indexOf(first);
    var b = timeline.indexOf(second);
    return a >= 0 && b >= 0 && a < b;
  };

  return api;
})(window.__harness);
