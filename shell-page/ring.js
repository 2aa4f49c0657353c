// The ring card: who is calling, what kind of call it is and what they look like, with a
// Decline and an Accept that answer the call once. The shell's initialisation script has
// set window.__NOXA_RING__ before this script runs; its values arrive from the network (the
// caller's display name among them), so every one of them is treated as plain text.
(function () {
  "use strict";

  var ring = window.__NOXA_RING__;

  // A value that is missing, empty or not text takes its fallback, as does every value
  // when the shell gave no call at all.
  function value(key, fallback) {
    var found = ring !== null && typeof ring === "object" ? ring[key] : undefined;
    return typeof found === "string" && found !== "" ? found : fallback;
  }

  var callId = value("callId", "");
  var title = value("title", "NOXA");
  var kind = value("kind", "call");
  var avatar = value("avatar", "");

  var who = document.getElementById("who");
  var what = document.getElementById("what");
  var face = document.getElementById("face");
  var accept = document.getElementById("accept");
  var decline = document.getElementById("decline");
  var firstDot = document.querySelector(".dot-decline");

  who.textContent = title;

  // The shell hands over the notification's body, which usually starts with "Incoming";
  // the card already says that by ringing.
  var kindOfCall = kind.replace(/^\s*incoming\s+/i, "").trim() || "call";
  what.textContent = ("NOXA KOVENS " + kindOfCall).toUpperCase();

  // Set before any photo is tried, so the circle is never empty.
  face.textContent = title.replace(/[^A-Za-z0-9]/g, "").slice(0, 2).toUpperCase() || "?";

  // Only an https address is ever handed to the engine: anything else (a script address,
  // inline data, plain http, a path on the card's own origin) never reaches an attribute.
  // A photo that fails to load leaves the monogram in place.
  if (/^https:\/\//i.test(avatar)) {
    var photo = document.createElement("img");
    photo.alt = "";
    photo.draggable = false;
    photo.addEventListener("load", function () {
      face.textContent = "";
      face.appendChild(photo);
    });
    photo.src = avatar;
  }

  var answered = false;

  function answer(action) {
    if (answered) return;
    decline.disabled = true;
    accept.disabled = true;
    answered = true;
    var ipc = window.__NOXA_IPC__;
    if (ipc === null || ipc === undefined || typeof ipc.invoke !== "function") return;
    // The shell closes the card when the call ends, so the answer's outcome, a rejection
    // or even a failure to send it, changes nothing here.
    try {
      Promise.resolve(ipc.invoke("noxa_ring_answer", { callId: callId, action: action })).catch(function () {});
    } catch (error) {
      // Ignored for the reason above.
    }
  }

  accept.addEventListener("click", function () {
    answer("accept");
  });
  decline.addEventListener("click", function () {
    answer("decline");
  });
  // The dot declines rather than merely closing the card, so a caller never rings on into
  // a card that is gone.
  firstDot.addEventListener("click", function () {
    answer("decline");
  });
  document.addEventListener("keydown", function (event) {
    if (event.key === "Escape") answer("decline");
  });
  // The card moves with the mouse held anywhere but on its dots and buttons. The engine
  // ignores -webkit-app-region, so the window asks the shell to carry the drag.
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0) return;
    var target = event.target;
    if (target instanceof Element && target.closest("button, .dot")) return;
    var ipc = window.__NOXA_IPC__;
    if (ipc === null || ipc === undefined || typeof ipc.invoke !== "function") return;
    try {
      Promise.resolve(ipc.invoke("begin_window_drag", {})).catch(function () {});
    } catch (error) {
      // A card that cannot be moved still answers.
    }
  });
})();
