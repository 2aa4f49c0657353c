// The loading and offline page. It asks the shell once more whether the product can be
// reached while the bar plays a fixed beat; when the product is reachable the shell
// routes the window away and this page does nothing more, otherwise the offline lane
// replaces the bar and offers a retry.
(function () {
  "use strict";

  var CEILING_MS = 8000;
  var INTRO_MS = 1100;
  // When the bar's end event never comes (animations switched off, an engine that skips
  // zero-length animations), this timer declares the beat finished.
  var BELT_MS = INTRO_MS + 400;

  var body = document.body;
  var bar = document.getElementById("bar");
  var laneLoading = document.getElementById("lane-loading");
  var laneOffline = document.getElementById("lane-offline");
  var retry = document.getElementById("retry");
  var status = document.getElementById("status");

  var settled = false;
  var barDone = false;
  var probe = null;

  // Armed before anything else, so that a hang in any later call still ends on the
  // offline lane: the loading screen is never the last thing shown.
  var ceiling = setTimeout(function () {
    show("offline");
  }, CEILING_MS);

  var ipc = window.__NOXA_IPC__;
  var hasIpc = ipc !== null && ipc !== undefined && typeof ipc.invoke === "function";

  function say(message) {
    status.textContent = message;
  }

  function setHidden(element, hidden) {
    if (hidden) element.setAttribute("data-hidden", "");
    else element.removeAttribute("data-hidden");
  }

  function show(state) {
    if (settled && state === "offline" && body.getAttribute("data-state") === "offline") return;
    settled = true;
    clearTimeout(ceiling);
    body.setAttribute("data-state", state);
    var offline = state === "offline";
    setHidden(laneLoading, offline);
    setHidden(laneOffline, !offline);
    // Keyboard users land on the one control, unless they had already chosen where to be.
    var focused = document.activeElement;
    if (offline && (focused === null || focused === body)) retry.focus();
  }

  // The shell is routing the window to the product: the bar holds at full and the splash
  // colour holds until the product page paints over it.
  function handOver() {
    settled = true;
    clearTimeout(ceiling);
  }

  // The belt. The animations' clock starts with the first frame after the bar was told
  // to fill, which a busy machine can hold back well past this script's own timers, and
  // the offline lane must still never come before the bar is full. So when the twelfth
  // segment has an animation, the belt waits for it to complete and then for the next
  // frame, whose animation step delivers the segment's end event first; only a bar with
  // no animation at all (animations off, an engine that skips zero-length animations) is
  // declared finished at once. The ceiling still covers an animation that never ends.
  function beltFinished() {
    var animations = typeof lastSegment.getAnimations === "function" ? lastSegment.getAnimations() : [];
    if (animations.length === 0 || !animations[0].finished || typeof requestAnimationFrame !== "function") {
      beatFinished();
      return;
    }
    var afterCompletion = function () {
      requestAnimationFrame(function () {
        beatFinished();
      });
    };
    animations[0].finished.then(afterCompletion, afterCompletion);
  }

  function beatFinished() {
    if (barDone) return;
    barDone = true;
    resolve();
  }

  // The page leaves the loading state only when both the beat has finished and the
  // probe has answered, so the bar is always seen full before the offline lane.
  function resolve() {
    if (settled || !barDone || probe === null) return;
    if (probe === true) handOver();
    else show("offline");
  }

  function attempt(fromRetry) {
    if (fromRetry) {
      retry.disabled = true;
      say("Looking for NOXA…");
    }
    var answer;
    try {
      answer = Promise.resolve(ipc.invoke("noxa_reconnect", {}));
    } catch (error) {
      // A synchronous failure of the IPC is a rejection like any other; otherwise a retry
      // would leave the button disabled for good.
      answer = Promise.reject(error);
    }
    return answer
      .then(
        function (value) {
          probe = value === true;
          if (fromRetry && value !== true) say("Still no connection.");
          return value;
        },
        function (error) {
          // A failure of the IPC is not an answer about the network, so it is never
          // shown as "Still no connection.".
          probe = false;
          if (fromRetry) say(String(error));
          else console.error("[noxa-desktop] reconnect failed", error);
          return false;
        }
      )
      .finally(function () {
        if (fromRetry) retry.disabled = false;
      });
  }

  if (!hasIpc) {
    // Opened outside the shell: there is nobody to ask, so the bar never starts.
    show("offline");
    retry.disabled = true;
    say("This page needs the NOXA app to retry.");
    return;
  }

  // The end event bubbles, so only the twelfth segment's own event means the bar is full.
  var lastSegment = bar.children[11];
  lastSegment.addEventListener(
    "animationend",
    function (event) {
      if (event.target === lastSegment) beatFinished();
    },
    { once: true }
  );

  setTimeout(beltFinished, BELT_MS);

  document.documentElement.style.setProperty("--intro", INTRO_MS + "ms");

  bar.setAttribute("data-fill", "");
  attempt(false).then(resolve, resolve);

  retry.addEventListener("click", function () {
    if (retry.disabled) return;
    attempt(true);
  });
})();
