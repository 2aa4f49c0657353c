// The retry button: one request at a time, the answers' texts, and an IPC failure that is
// never shown as "Still no connection.".
__harness.ipc.answer = function () { return { resolve: false }; };
__harness.run(async function (h) {
  await offline.waitForState("offline");
  var elements = offline.elements();
  h.ipc.answer = function () { return { deferred: true }; };

  function clickTwice() {
    elements.retry.click();
    elements.retry.click();
    elements.retry.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
  }

  var rounds = [
    ["an answer of false", false, "resolved", "Still no connection."],
    ["a rejection", "the shell could not be asked", "rejected", "the shell could not be asked"],
    ["an answer that is not a boolean", "yes", "resolved", "Still no connection."],
  ];
  var expectedStatuses = [];
  for (var index = 0; index < rounds.length; index += 1) {
    var round = rounds[index];
    var callsBefore = offline.reconnectCalls();
    clickTwice();
    h.check(round[0] + ": two quick clicks send one request and disable the button",
      [offline.reconnectCalls() - callsBefore, elements.retry.disabled, elements.status.textContent],
      [1, true, "Looking for NOXA…"]);
    offline.answerProbe(round[1], round[2]);
    await h.waitFor("the button to come back", function () { return !elements.retry.disabled; });
    expectedStatuses.push("Looking for NOXA…", round[3]);
    h.check(round[0] + ": the status, and the page stays offline", [offline.statuses, offline.state()],
      [expectedStatuses, "offline"]);
  }

  // An answer of true leaves the page as it is: the shell routes the window away.
  clickTwice();
  offline.answerProbe(true);
  await h.waitFor("the button to come back", function () { return !elements.retry.disabled; });
  h.check("an answer of true keeps the searching text and the offline lane",
    [elements.status.textContent, offline.state()], ["Looking for NOXA…", "offline"]);
  h.ok("no reconnect request ever overlapped another", h.ipc.pending.length === 0 && offline.reconnectCalls() === 5);

  // A synchronous failure of the IPC is shown and does not leave the button disabled.
  h.ipc.answer = function () { return { throws: "the IPC threw" }; };
  elements.retry.click();
  await h.waitFor("the button to come back", function () { return !elements.retry.disabled; });
  h.check("a synchronous IPC failure is shown as its text", elements.status.textContent, "the IPC threw");
});
