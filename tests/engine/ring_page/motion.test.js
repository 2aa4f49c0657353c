// Motion: the card's entrance, the two pulse rings behind the face and the Accept button's
// breathing, each with its timing and keyframes as the engine runs them.
ring.cases([{ ring: { avatar: null, callId: "call-3", kind: "Incoming video call", title: "Ana María" } }]);
ring.run(async function (h) {
  var elements = ring.elements();
  h.ok("the engine reports full motion", !matchMedia("(prefers-reduced-motion: reduce)").matches);

  var pulse = [
    { offset: 0, easing: "cubic-bezier(0.25, 0.6, 0.35, 1)", opacity: "0.55", transform: "scale(1)" },
    { offset: 0.7, easing: "cubic-bezier(0.25, 0.6, 0.35, 1)", opacity: "0.1" },
    { offset: 1, easing: "cubic-bezier(0.25, 0.6, 0.35, 1)", opacity: "0", transform: "scale(1.55)" },
  ];
  var expected = [
    [elements.card, "ring-in", { delay: 0, duration: 220, fill: "both", iterations: 1 }, [
      { offset: 0, easing: "cubic-bezier(0.16, 1, 0.3, 1)", opacity: "0", transform: "translateY(-8px) scale(0.96)" },
      { offset: 1, easing: "cubic-bezier(0.16, 1, 0.3, 1)", opacity: "1", transform: "none" },
    ]],
    [elements.pulses[0], "ring-pulse", { delay: 0, duration: 2000, fill: "none", iterations: Infinity }, pulse],
    [elements.pulses[1], "ring-pulse", { delay: 1000, duration: 2000, fill: "none", iterations: Infinity }, pulse],
    [elements.accept, "accept-breathe", { delay: 0, duration: 2000, fill: "none", iterations: Infinity }, [
      { offset: 0, easing: "ease-in-out", transform: "scale(1)" },
      { offset: 0.5, easing: "ease-in-out", transform: "scale(1.055)" },
      { offset: 1, easing: "ease-in-out", transform: "scale(1)" },
    ]],
  ];
  var animations = document.getAnimations();
  h.check("exactly these elements animate", animations.map(function (animation) {
    return expected.findIndex(function (entry) { return entry[0] === animation.effect.target; });
  }), [0, 1, 2, 3]);
  expected.forEach(function (entry, index) {
    var animation = animations.find(function (candidate) { return candidate.effect.target === entry[0]; });
    if (!animation) return;
    var timing = animation.effect.getTiming();
    // Infinity is not JSON, so the iteration count is compared as text.
    h.check("animation " + entry[1] + " #" + index, [animation.animationName,
      { delay: timing.delay, duration: timing.duration, fill: timing.fill, iterations: String(timing.iterations) },
      animation.effect.getKeyframes().map(function (frame) {
        var kept = { offset: frame.offset, easing: frame.easing };
        if ("opacity" in frame) kept.opacity = frame.opacity;
        if ("transform" in frame) kept.transform = frame.transform;
        return kept;
      })],
      [entry[1], Object.assign({}, entry[2], { iterations: String(entry[2].iterations) }), entry[3]]);
  });
  h.check("the pulse rings sit behind the face and let clicks through",
    [getComputedStyle(elements.pulses[0]).pointerEvents, elements.pulses[1].nextElementSibling === elements.face,
      getComputedStyle(elements.face).position],
    ["none", true, "relative"]);
  await h.waitFor("the card to arrive", function () { return getComputedStyle(elements.card).opacity === "1"; });
});
