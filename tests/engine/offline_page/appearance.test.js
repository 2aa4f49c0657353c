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

  // The layout rules that a look at the snapshots cannot measure. The engine keeps lengths
  // in 1/64 px (152.7px reads 152.6875px) and snaps border widths to whole device pixels
  // (1.5px reads 1px at scale 1), so the bar's declared border is read from the style sheet.
  var layout = [
    [".lockup", ["width", "height", "objectFit"], ["172px", "152.6875px", "contain"]],
    [".tagline", ["marginTop", "paddingLeft", "fontSize", "fontWeight", "letterSpacing", "whiteSpace"],
      ["24px", "32px", "13px", "700", "0.4px", "pre-line"]],
    ["#bar", ["paddingTop", "borderTopStyle", "borderTopLeftRadius"], ["3.5px", "solid", "7px"]],
    ["#bar span", ["width", "height", "marginLeft", "marginRight", "borderTopLeftRadius", "backgroundColor"],
      ["8px", "15px", "1.5px", "1.5px", "2.5px", "rgba(255, 255, 255, 0.14)"]],
    [".loading-label", ["marginTop", "fontSize", "fontWeight", "letterSpacing"], ["13px", "11.5px", "800", "6px"]],
    [".footer", ["marginBottom"], ["10px"]],
    [".footer img", ["width", "height", "opacity"], ["30px", "30px", "1"]],
    [".footer-brand", ["marginTop", "fontSize", "fontWeight", "letterSpacing"], ["9px", "9.5px", "500", "0.6px"]],
    [".footer-copy", ["marginTop", "fontSize", "letterSpacing"], ["4px", "9.5px", "0.2px"]],
    [".stage", ["maxHeight", "width"], ["940px", "800px"]],
    ["#retry", ["paddingTop", "paddingLeft", "borderTopLeftRadius", "fontSize", "fontWeight"],
      ["10px", "26px", "999px", "13px", "650"]],
    ["#status", ["marginTop", "fontSize"], ["14px", "12px"]],
    ["html", ["backgroundColor"], ["rgb(137, 33, 40)"]],
  ];
  layout.forEach(function (rule) {
    var style = getComputedStyle(document.querySelector(rule[0]));
    h.check("layout of " + rule[0], rule[1].map(function (property) { return style[property]; }), rule[2]);
  });
  var barRule = Array.prototype.filter.call(document.styleSheets[0].cssRules, function (rule) {
    return rule.selectorText === "#bar";
  })[0];
  h.check("the bar's declared border", barRule && barRule.style.border, "1.5px solid var(--ink)");
  var segments = elements.bar.children;
  h.check("the bar has twelve empty segments", [segments.length, elements.bar.textContent], [12, ""]);
  var loadingLane = elements.loading.getBoundingClientRect();
  var offlineLane = elements.offline.getBoundingClientRect();
  h.ok("both lanes share one centred cell", Math.abs((loadingLane.left + loadingLane.right) - (offlineLane.left + offlineLane.right)) < 1 &&
    Math.abs((loadingLane.top + loadingLane.bottom) - (offlineLane.top + offlineLane.bottom)) < 1);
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
