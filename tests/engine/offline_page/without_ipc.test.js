// Opened outside the shell: offline at once, the retry disabled, and the bar never starts.
offline.marker(2000);
__harness.run(async function (h) {
  await h.documentReady();
  var elements = offline.elements();
  h.check("offline from the first look, with the explanation",
    [offline.state(), elements.retry.disabled, elements.status.textContent],
    ["offline", true, "This page needs the NOXA app to retry."]);
  await offline.waitForEntry("marker 2000");
  h.check("the bar never started", [elements.bar.hasAttribute("data-fill"), offline.segmentEnds()], [false, 0]);
  elements.retry.click();
  h.check("the disabled button does nothing", elements.status.textContent, "This page needs the NOXA app to retry.");
});
