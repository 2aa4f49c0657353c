// Globals that a page replaces after the bridge has installed do not change what the
// bridge does: it captured what it relies on while it installed.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  var hostIpc = window.__NOXA_IPC__;
  // The test's own handlers avoid the globals it is about to break.
  var heard = [];
  desktop.onNavigate(function () { heard[heard.length] = "first"; });
  var offSecond = desktop.onNavigate(function () { heard[heard.length] = "second"; });
  var offThrowing = desktop.onNavigate(function () { throw new Error("subscriber failure"); });

  var saved = [Reflect.apply, Function.prototype.apply, Function.prototype.call, Promise.reject, Object.keys,
    Object.defineProperty, Array.prototype.push, Array.prototype.splice, Array.prototype.indexOf, window.Promise];
  function broken() { throw new Error("tampered"); }
  hostIpc.invoke = broken;
  window.__NOXA_IPC__ = { invoke: broken };
  Reflect.apply = broken;
  Function.prototype.apply = broken;
  Function.prototype.call = broken;
  Promise.reject = broken;
  Object.keys = broken;
  Object.defineProperty = broken;
  Array.prototype.push = broken;
  Array.prototype.splice = broken;
  Array.prototype.indexOf = broken;
  window.Promise = broken;

  var badge = desktop.setBadge(3);
  var ring = desktop.callRing({ callId: "c1" });
  offSecond();
  offThrowing();
  var emitted = desktop.__navigate("https://noxa.example/x");

  Reflect.apply = saved[0];
  Function.prototype.apply = saved[1];
  Function.prototype.call = saved[2];
  Promise.reject = saved[3];
  Object.keys = saved[4];
  Object.defineProperty = saved[5];
  Array.prototype.push = saved[6];
  Array.prototype.splice = saved[7];
  Array.prototype.indexOf = saved[8];
  window.Promise = saved[9];

  h.check("the calls reached the IPC captured at installation",
    __harness.ipc.calls.map(function (call) { return [call.command, call.json]; }),
    [["noxa_set_badge", { count: 3 }], ["noxa_call_ring", { payload: { callId: "c1", canAnswer: false } }]]);
  h.ok("the methods still answer with a promise", typeof badge.then === "function" && typeof ring.then === "function");
  h.check("the channel still emits, and unsubscribing still works", [emitted, heard], [true, ["first"]]);
});
