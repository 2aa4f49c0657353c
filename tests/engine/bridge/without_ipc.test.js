// Without the host's IPC (missing, or with an invoke that is not a function) the page gets
// no bridge object and the prelude global is gone; the navigation script still navigates
// and the other three scripts do nothing.
__harness.run(async function (h) {
  var base = "noxa-test://test/";
  await h.documentReady();
  h.check("nothing is defined, and the prelude global is gone",
    [typeof window.__NOXA_DESKTOP__, "__NOXA_DESKTOP_CONFIG__" in window, window.firstPageScriptSaw],
    ["undefined", false, { desktop: "undefined", config: "undefined" }]);

  if (location.pathname === "/index.html") {
    var others = [["theme", ["dark"]], ["call-action", ["call-1", "accept"]], ["wake", []]];
    for (var index = 0; index < others.length; index += 1) {
      var outcome = await h.native("evaluate", { template: others[index][0], arguments: others[index][1] });
      h.check("the " + others[index][0] + " script evaluates quietly", outcome.error, undefined);
    }
    h.check("the call action script answers false", (await h.native("evaluate",
      { template: "call-action", arguments: ["call-1", "accept"] })).value, false);
    h.continueInNextDocument();
    await h.native("evaluate", { template: "navigate", arguments: [base + "landed"] });
    return;
  }
  h.check("the navigation script loaded the address", location.href, base + "landed");
});
