// The navigator.geolocation replacement over a fake host: what each request sends, how
// fixes and errors reach the page, how a watch parks, re-asks and ends, and clearWatch.
__harness.run(async function (h) {
  var geolocation = navigator.geolocation;
  var descriptor = Object.getOwnPropertyDescriptor(navigator, "geolocation");
  h.check("an own, frozen, read-only property of navigator",
    [!!descriptor, descriptor && descriptor.configurable, descriptor && descriptor.enumerable,
      descriptor && descriptor.writable, Object.isFrozen(geolocation)],
    [true, true, true, false, true]);
  h.check("the three functions", Object.keys(geolocation), ["getCurrentPosition", "watchPosition", "clearWatch"]);

  h.ipc.answer = function () { return { deferred: true }; };
  function lastPayload() { return h.ipc.calls[h.ipc.calls.length - 1].json; }
  function lastPending() { return h.ipc.pending[h.ipc.pending.length - 1]; }
  function settle() { return new Promise(function (resolve) { setTimeout(resolve, 0); }); }

  // What one request sends, option by option.
  var payloads = [
    [undefined, { payload: { newerThanMs: 0 } }],
    [{ timeout: 0 }, { payload: { timeoutMs: 1, newerThanMs: 0 } }],
    [{ timeout: -5, maximumAge: 0 }, { payload: { timeoutMs: 1, maximumAgeMs: 0, newerThanMs: 0 } }],
    [{ timeout: Infinity, maximumAge: Infinity }, { payload: { newerThanMs: 0 } }],
    [{ timeout: 1500.5 }, { payload: { timeoutMs: 1500.5, newerThanMs: 0 } }],
    [{ enableHighAccuracy: 0 }, { payload: { highAccuracy: false, newerThanMs: 0 } }],
    [{ enableHighAccuracy: "yes", maximumAge: 5000 }, { payload: { maximumAgeMs: 5000, highAccuracy: true, newerThanMs: 0 } }],
  ];
  payloads.forEach(function (each) {
    geolocation.getCurrentPosition(null, null, each[0]);
    h.check("options " + JSON.stringify(each[0]) + " send", [h.ipc.calls[h.ipc.calls.length - 1].command, lastPayload()],
      ["noxa_locate", each[1]]);
  });

  // A fix becomes a position; absent values are null, a speed of 0 stays 0.
  var positions = [];
  var errors = [];
  geolocation.getCurrentPosition(function (position) { positions.push(position); }, "not a function");
  lastPending().resolve({ lat: 52.5, lng: 13.25, accuracyM: 35.5, altitudeM: null, altitudeAccuracyM: null,
    headingDeg: null, speedMps: 0, timestampMs: 1700000000000.5 });
  await settle();
  h.check("the position", positions, [{ coords: { latitude: 52.5, longitude: 13.25, accuracy: 35.5, altitude: null,
    altitudeAccuracy: null, heading: null, speed: 0 }, timestamp: 1700000000000.5 }]);

  // Errors: a coded one as it is, a plain string (an argument error) as code 2.
  var rejections = [
    [{ code: 1, message: "not allowed" }, { code: 1, message: "not allowed" }],
    [{ code: 3, message: "late" }, { code: 3, message: "late" }],
    ["invalid argument `payload`", { code: 2, message: "invalid argument `payload`" }],
  ];
  for (var index = 0; index < rejections.length; index += 1) {
    geolocation.getCurrentPosition(null, function (error) { errors.push(error); });
    lastPending().reject(rejections[index][0]);
    await settle();
    var error = errors[errors.length - 1];
    h.check("rejection " + JSON.stringify(rejections[index][0]),
      [error.code, error.message, error.PERMISSION_DENIED, error.POSITION_UNAVAILABLE, error.TIMEOUT],
      [rejections[index][1].code, rejections[index][1].message, 1, 2, 3]);
  }

  // A watch: ids count from 1; each round carries the last sample's time; a timeout re-asks
  // without a report; the first other error ends it with one report.
  var seen = [];
  var watchErrors = [];
  var first = geolocation.watchPosition(function (position) { seen.push(position.timestamp); },
    function (error) { watchErrors.push(error.code); }, { timeout: 2000 });
  var second = geolocation.watchPosition(function () {}, null);
  var third = geolocation.watchPosition(null, null);
  h.check("watch ids", [first, second, third], [1, 2, 3]);
  geolocation.clearWatch(second);
  geolocation.clearWatch(third);
  var firstCall = h.ipc.pending[h.ipc.pending.length - 3];
  h.check("the first round asks for anything", h.ipc.calls[h.ipc.calls.length - 3].json,
    { payload: { timeoutMs: 2000, newerThanMs: 0 } });
  var before = h.ipc.calls.length;
  firstCall.resolve({ lat: 1, lng: 2, accuracyM: 3, timestampMs: 1000 });
  await settle();
  h.check("the next round carries the sample's time", [h.ipc.calls.length, lastPayload()],
    [before + 1, { payload: { timeoutMs: 2000, newerThanMs: 1000 } }]);
  lastPending().reject({ code: 3, message: "no position within the time allowed" });
  await settle();
  h.check("a timeout re-asks at once, unreported", [h.ipc.calls.length, lastPayload(), watchErrors],
    [before + 2, { payload: { timeoutMs: 2000, newerThanMs: 1000 } }, []]);
  lastPending().resolve({ lat: 1, lng: 2, accuracyM: 3, timestampMs: 2000 });
  await settle();
  lastPending().reject({ code: 1, message: "not allowed" });
  await settle();
  h.check("the watch saw each sample once and ended on code 1 with one report",
    [seen, watchErrors, h.ipc.calls.length], [[1000, 2000], [1], before + 3]);
  geolocation.clearWatch(first);  // already ended: nothing happens

  // clearWatch while a round is out: its later answer delivers nothing and asks no more.
  var late = [];
  var cleared = geolocation.watchPosition(function (position) { late.push(position); }, function (e) { late.push(e); });
  h.check("ids go on counting", cleared, 4);
  var outstanding = lastPending();
  var count = h.ipc.calls.length;
  geolocation.clearWatch(cleared);
  geolocation.clearWatch(99);
  geolocation.clearWatch("__proto__");
  outstanding.resolve({ lat: 1, lng: 2, accuracyM: 3, timestampMs: 3000 });
  await settle();
  h.check("a cleared watch is silent", [late, h.ipc.calls.length], [[], count]);

  // A callback that throws is reported and the watch goes on.
  var thrown = geolocation.watchPosition(function () { throw new Error("the page's own failure"); });
  var errorsBefore = h.consoleErrors.length;
  count = h.ipc.calls.length;
  lastPending().resolve({ lat: 1, lng: 2, accuracyM: 3, timestampMs: 4000 });
  await settle();
  h.check("a throwing callback is reported and the watch asks again", [h.consoleErrors.length - errorsBefore, h.ipc.calls.length],
    [1, count + 1]);
  geolocation.clearWatch(thrown);

  // Replacing the page's globals later changes nothing.
  Promise.prototype.then = function () { throw new Error("tampered"); };
  Number.isFinite = function () { return false; };
  h.ipc.answer = function () { return { reject: { code: 2, message: "off" } }; };
  var afterTampering = [];
  geolocation.getCurrentPosition(null, function (error) { afterTampering.push(error.code); }, { timeout: 10 });
  await new Promise(function (resolve) { setTimeout(resolve, 10); });
  h.check("tampered globals do not reach the shim", [afterTampering, lastPayload()],
    [[2], { payload: { timeoutMs: 10, newerThanMs: 0 } }]);
});
