// A rejection of the first attempt counts as unreachable and goes to the console only.
__harness.ipc.answer = function () { return { reject: "the shell could not be asked" }; };
__harness.run(async function (h) {
  await offline.waitForState("offline");
  h.check("the offline lane, after the full bar, with an empty status",
    [offline.before("segment 12 end", "state offline"), offline.elements().status.textContent], [true, ""]);
  h.check("the failure is on the console", h.consoleErrors.map(function (args) { return args.slice(); }),
    [["[noxa-desktop] reconnect failed", "the shell could not be asked"]]);
});
