// Focus moves to the retry button only when nothing in particular had it.
__harness.ipc.answer = function () { return { deferred: true }; };
__harness.run(async function (h) {
  await h.documentReady();
  var field = document.createElement("input");
  field.id = "chosen";
  document.body.appendChild(field);
  field.focus();
  h.check("the test's field has focus", document.activeElement.id, "chosen");
  await offline.waitForEntry("segment 12 end");
  offline.answerProbe(false);
  await offline.waitForState("offline");
  h.check("focus stayed where the user put it", document.activeElement.id, "chosen");
});
