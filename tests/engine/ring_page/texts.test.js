// The who line, the kind line and the monogram: set as plain text, with their fallbacks.
var markupName = '<img src="x" onerror="window.injected = true">Zoë & <b>Bo</b>';
ring.cases([
  { name: "a name with markup", ring: { callId: "c1", title: markupName, kind: "Incoming video call", avatar: null },
    texts: [markupName, "NOXA KOVENS VIDEO CALL", "IM"] },
  { name: "an accented name and an audio call", ring: { callId: "c2", title: "Ana María", kind: "audio call", avatar: null },
    texts: ["Ana María", "NOXA KOVENS AUDIO CALL", "AN"] },
  { name: "a name in Chinese characters and a bare Incoming", ring: { callId: "c3", title: "王小明", kind: "Incoming ", avatar: null },
    texts: ["王小明", "NOXA KOVENS CALL", "?"] },
  { name: "a name of two spaces and Incoming alone", ring: { callId: "c4", title: "  ", kind: "Incoming", avatar: null },
    texts: ["  ", "NOXA KOVENS INCOMING", "?"] },
  { name: "a lower-case name and a spaced kind", ring: { callId: "c5", title: "ōla 7x", kind: "  INCOMING\tgroup call  ", avatar: null },
    texts: ["ōla 7x", "NOXA KOVENS GROUP CALL", "LA"] },
  { name: "a kind that only mentions incoming later", ring: { callId: "c6", title: "Bo", kind: "missed incoming call", avatar: null },
    texts: ["Bo", "NOXA KOVENS MISSED INCOMING CALL", "BO"] },
  { name: "empty values", ring: { callId: "", title: "", kind: "", avatar: "" },
    texts: ["NOXA", "NOXA KOVENS CALL", "NO"] },
  { name: "no call data", texts: ["NOXA", "NOXA KOVENS CALL", "NO"] },
]);

ring.run(async function (h, current) {
  var elements = ring.elements();
  var lines = [elements.who, elements.what, elements.face];
  h.check(current.name + ": who, what and the monogram", lines.map(function (element) { return element.textContent; }),
    current.texts);
  h.check(current.name + ": nothing became markup",
    [lines.map(function (element) { return element.children.length; }), document.images.length, window.injected],
    [[0, 0, 0], 1, undefined]);
});
