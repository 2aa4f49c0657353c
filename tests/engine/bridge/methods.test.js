// Every method invokes its command with its argument object, and hands back the host's
// promise; a synchronous failure of the host's invoke becomes a rejected promise.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  var notice = { id: "n1", title: "T", body: "B", href: "/x", extra: { nested: [1, 2] } };

  var cases = [
    ["notify", function () { return desktop.notify(notice); }, "noxa_notify", { payload: notice }],
    ["setBadge()", function () { return desktop.setBadge(); }, "noxa_set_badge", { count: null }],
    ["setBadge(undefined)", function () { return desktop.setBadge(undefined); }, "noxa_set_badge", { count: null }],
    ["setBadge(null)", function () { return desktop.setBadge(null); }, "noxa_set_badge", { count: null }],
    ["setBadge(0)", function () { return desktop.setBadge(0); }, "noxa_set_badge", { count: 0 }],
    ["setBadge(7)", function () { return desktop.setBadge(7); }, "noxa_set_badge", { count: 7 }],
    ["setBadge(2.5) is not checked on the page", function () { return desktop.setBadge(2.5); }, "noxa_set_badge", { count: 2.5 }],
    ["callRingStop", function () { return desktop.callRingStop("call-9"); }, "noxa_call_ring_stop", { callId: "call-9" }],
    ["mediaReadiness", function () { return desktop.mediaReadiness(); }, "noxa_media_readiness", {}],
    ["geolocationReadiness", function () { return desktop.geolocationReadiness(); }, "noxa_geo_readiness", {}],
  ];
  cases.forEach(function (testCase, index) {
    var answer = testCase[1]();
    var call = h.ipc.calls[index];
    h.check(testCase[0] + " invokes " + testCase[2], [call.command, call.json], [testCase[2], testCase[3]]);
    h.ok(testCase[0] + " returns a promise", answer instanceof Promise);
  });
  h.ok("notify passes the page's notice itself, unchanged", h.ipc.calls[0].args.payload === notice);

  // The host's answers reach the page as they are.
  var resolved = { delivered: true, target: "https://noxa.example/x", reason: null };
  h.ipc.answer = function () { return { resolve: resolved }; };
  h.ok("a resolved answer is the host's value", (await desktop.notify(notice)) === resolved);

  var outcomes = [
    ["a rejection", { reject: "origin not permitted: https://evil.test" }],
    ["a synchronous throw", { throws: "the host's invoke threw" }],
  ];
  for (var index = 0; index < outcomes.length; index += 1) {
    var outcome = outcomes[index];
    h.ipc.answer = function () { return outcome[1]; };
    var thrown = "nothing";
    var promise;
    try {
      promise = desktop.setBadge(1);
    } catch (error) {
      thrown = String(error);
    }
    h.check(outcome[0] + ": the method does not throw", thrown, "nothing");
    var settled = await promise.then(function (value) { return ["resolved", value]; },
      function (error) { return ["rejected", error]; });
    h.check(outcome[0] + " becomes a rejected promise with the same value", settled,
      ["rejected", outcome[1].reject || outcome[1].throws]);
  }
});
