// Shared by the ring card's tests. A test names its cases in a table; each case gets a
// document of its own, because the page reads its call data once, when its script starts.
//   ring.cases(table)   picks this document's case from the address's "case" parameter and,
//                       unless the case has no "ring" key, sets window.__NOXA_RING__ to its
//                       value now, at document start, before the page's script runs
//   ring.run(body)      runs body(h, current) once the page is parsed, then goes on to the
//                       next case's document; the last case finishes the test
//   ring.elements()     the card's parts
//   ring.photoSources   every address the page gave an image (src or any attribute), with
//                       the image; each image's first "load" or "error" is recorded in
//                       photoSources[i].settled once the page's own handlers have run
window.ring = (function (h) {
  "use strict";
  var api = { photoSources: [] };
  var index = Number(new URLSearchParams(location.search).get("case") || "0");
  var table = [];
  var current = null;

  api.cases = function (cases) {
    table = cases;
    current = cases[index];
    if ("ring" in current) window.__NOXA_RING__ = current.ring;
    return current;
  };

  api.run = function (body) {
    h.run(async function () {
      await h.documentReady();
      await body(h, current);
      if (index + 1 < table.length) {
        h.continueInNextDocument();
        location.href = "ring.html?case=" + (index + 1);
      }
    });
  };

  api.elements = function () {
    var dots = document.querySelectorAll(".dot");
    return {
      card: document.querySelector(".card"),
      dots: dots,
      firstDot: dots[0],
      who: document.getElementById("who"),
      what: document.getElementById("what"),
      faceSlot: document.querySelector(".face-slot"),
      pulses: document.querySelectorAll(".pulse"),
      face: document.getElementById("face"),
      brand: document.querySelector(".brand"),
      actions: document.querySelector(".actions"),
      decline: document.getElementById("decline"),
      accept: document.getElementById("accept"),
      labels: document.querySelectorAll(".label"),
    };
  };

  // The instruments go in before the page's script. The record of a load or an error is
  // made a task after the event, when every handler of the page has run, whichever of
  // them was added first.
  function watch(image, address) {
    var entry = { address: String(address), image: image, settled: null };
    api.photoSources.push(entry);
    ["load", "error"].forEach(function (type) {
      image.addEventListener(type, function () {
        setTimeout(function () {
          if (entry.settled === null) entry.settled = type;
        }, 0);
      });
    });
  }
  var source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, "src");
  Object.defineProperty(HTMLImageElement.prototype, "src", {
    configurable: true,
    enumerable: source.enumerable,
    get: source.get,
    set: function (address) {
      watch(this, address);
      source.set.call(this, address);
    },
  });
  var setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (this instanceof HTMLImageElement) watch(this, value);
    return setAttribute.apply(this, arguments);
  };

  return api;
})(window.__harness);
