// The palette: the splash lane keeps its colours in either system theme; the offline
// lane follows the system theme live. Snapshots of each state are saved for a person to
// look at.
__harness.ipc.answer = function () { return { deferred: true }; };
__harness.run(async function (h) {
  await h.documentReady();
  var elements = offline.elements();
  function colours() {
    return [getComputedStyle(elements.body).backgroundColor, getComputedStyle(elements.body).color,
      getComputedStyle(elements.retry).backgroundColor, getComputedStyle(elements.lockup).filter];
  }
  var startsDark = matchMedia("(prefers-color-scheme: dark)").matches;
  await offline.waitForEntry("segment 12 end");
  h.check("the loading state is the splash colour", colours().slice(0, 2), ["rgb(137, 33, 40)", "rgb(255, 255, 255)"]);
  await h.native("snapshot", { name: startsDark ? "loading-dark" : "loading-light" });

  var light = ["rgb(255, 255, 255)", "rgb(18, 18, 18)", "rgb(18, 18, 18)", "invert(1)"];
  var dark = ["rgb(0, 0, 0)", "rgb(245, 245, 247)", "rgb(49, 49, 55)", "none"];
  offline.answerProbe(false);
  await offline.waitForState("offline");
  // The colours and the lockup's filter transition, so the test waits for them to arrive.
  function arrived(expected) {
    return function () { return JSON.stringify(colours()) === JSON.stringify(expected); };
  }
  await h.waitFor("the offline colours", arrived(startsDark ? dark : light)).catch(function () {});
  h.check("the offline state in the starting theme", colours(), startsDark ? dark : light);
  await h.native("snapshot", { name: startsDark ? "offline-dark" : "offline-light" });

  await h.native("set-dark", { dark: !startsDark });
  var other = startsDark ? light : dark;
  await h.waitFor("the other theme's colours", arrived(other)).catch(function () {});
  h.check("switching the system theme swaps the offline colours live", colours(), other);
  await h.native("snapshot", { name: startsDark ? "offline-light" : "offline-dark" });

  // The button's colours transition, so the test waits for them to arrive.
  elements.retry.disabled = true;
  var disabled = startsDark ? ["rgb(237, 237, 237)", "rgb(154, 154, 154)", "rgba(0, 0, 0, 0)"]
    : ["rgb(31, 31, 34)", "rgb(142, 142, 147)", "rgba(0, 0, 0, 0)"];
  function buttonColours() {
    var style = getComputedStyle(elements.retry);
    return [style.backgroundColor, style.color, style.borderTopColor];
  }
  await h.waitFor("the disabled button's colours", function () {
    return JSON.stringify(buttonColours()) === JSON.stringify(disabled);
  }).catch(function () {});
  h.check("the disabled button's colours", buttonColours(), disabled);
});
