// The card's look in its 320 × 470 transparent window: the colours, the reading order and
// spacing (name, kind, face, brand, then the actions at the bottom), the controls' sizes
// and names, and a snapshot for a person to look at. A second document shows a name too
// long for one line.
ring.cases([
  { name: "a usual call", ring: { avatar: null, callId: "call-1", kind: "Incoming video call", title: "Ana María" } },
  { name: "a long name", ring: { avatar: null, callId: "call-2", kind: "Incoming audio call",
    title: "Maximiliana Wilhelmina von Hohenzollern-Sigmaringen" } },
]);

ring.run(async function (h, current) {
  var elements = ring.elements();
  function rect(element) { return element.getBoundingClientRect(); }
  function style(element) { return getComputedStyle(element); }
  // The entrance scales the card, so the card's geometry is read once it has arrived.
  await h.waitFor("the card to arrive", function () { return style(elements.card).opacity === "1"; });

  if (current.name === "a long name") {
    h.check("a long name stays on one line, cut with an ellipsis, inside the card",
      [elements.who.scrollWidth > elements.who.clientWidth, style(elements.who).textOverflow, style(elements.who).whiteSpace,
        rect(elements.who).height, rect(elements.who).width],
      [true, "ellipsis", "nowrap", 35, 280]);
    return;
  }

  h.check("the document", [document.documentElement.lang, document.title], ["en", "NOXA call"]);
  h.check("nothing but the card paints: html and body are transparent and fill the window",
    [style(document.documentElement).backgroundColor, style(document.body).backgroundColor, style(document.body).margin,
      rect(document.body).width, rect(document.body).height],
    ["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "0px", 320, 470]);
  var notBorderBox = Array.prototype.filter.call(document.querySelectorAll("*"), function (element) {
    return style(element).boxSizing !== "border-box";
  }).map(function (element) { return element.tagName; });
  h.check("every element sizes its border box", notBorderBox, []);
  h.check("the text", [style(document.body).font, style(document.body).color, style(document.body).webkitUserSelect,
    style(document.body).overflow],
    ['14px / 19.6px -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif', "rgb(255, 255, 255)", "none",
      "hidden"]);

  var card = rect(elements.card);
  h.check("the card fills the window", [card.left, card.top, card.width, card.height], [0, 0, 320, 470]);

  // Each row: element, properties, values.
  var layout = [
    ["card", elements.card, ["borderTopLeftRadius", "backgroundColor", "paddingTop", "paddingLeft", "paddingBottom", "boxShadow"],
      ["16px", "rgb(44, 44, 46)", "14px", "20px", "26px",
        "rgba(0, 0, 0, 0.55) 0px 24px 60px 0px, rgba(0, 0, 0, 0.35) 0px 2px 10px 0px, rgba(255, 255, 255, 0.07) 0px 1px 0px 0px inset"]],
    ["a dot", elements.dots[1], ["width", "height", "borderTopLeftRadius", "backgroundColor", "cursor"],
      ["12px", "12px", "50%", "rgba(255, 255, 255, 0.28)", "default"]],
    ["the first dot", elements.firstDot, ["cursor"], ["pointer"]],
    ["who", elements.who, ["fontSize", "fontWeight", "letterSpacing", "textAlign", "color"],
      ["25px", "700", "-0.5px", "center", "rgb(255, 255, 255)"]],
    ["what", elements.what, ["fontSize", "fontWeight", "letterSpacing", "textAlign", "color"],
      ["12px", "600", "0.9px", "center", "rgba(255, 255, 255, 0.78)"]],
    ["face", elements.face, ["width", "height", "borderTopLeftRadius", "backgroundColor", "overflow", "boxShadow",
      "fontSize", "fontWeight", "letterSpacing", "color"],
      ["116px", "116px", "50%", "rgb(58, 58, 60)", "hidden",
        "rgba(255, 255, 255, 0.08) 0px 0px 0px 1px, rgba(0, 0, 0, 0.35) 0px 8px 24px 0px",
        "36px", "600", "0.5px", "rgba(255, 255, 255, 0.78)"]],
    ["a pulse ring", elements.pulses[0], ["width", "height", "borderTopWidth", "borderTopStyle", "borderTopColor"],
      ["116px", "116px", "2px", "solid", "rgba(37, 211, 102, 0.4)"]],
    ["brand", elements.brand, ["width", "opacity"], ["36px", "0.28"]],
    ["Decline", elements.decline, ["width", "height", "borderTopLeftRadius", "borderTopWidth", "backgroundColor", "boxShadow",
      "cursor"], ["62px", "62px", "50%", "0px", "rgb(255, 59, 48)", "rgba(255, 59, 48, 0.32) 0px 6px 18px 0px", "pointer"]],
    ["Accept", elements.accept, ["width", "height", "borderTopLeftRadius", "borderTopWidth", "backgroundColor", "boxShadow",
      "cursor"], ["62px", "62px", "50%", "0px", "rgb(37, 211, 102)", "rgba(37, 211, 102, 0.34) 0px 6px 18px 0px", "pointer"]],
    ["the hung-up handset", elements.decline.querySelector("svg"), ["width", "height", "transform", "fill"],
      ["28px", "28px", "matrix(-0.681998, 0.731354, -0.731354, -0.681998, 0, 0)", "rgb(255, 255, 255)"]],
    ["the handset", elements.accept.querySelector("svg"), ["width", "height", "transform", "fill"],
      ["28px", "28px", "none", "rgb(255, 255, 255)"]],
    ["a label", elements.labels[0], ["fontSize", "fontWeight", "color"], ["13.5px", "500", "rgb(255, 255, 255)"]],
  ];
  layout.forEach(function (row) {
    h.check("the look of " + row[0], row[2].map(function (property) { return style(row[1])[property]; }), row[3]);
  });

  // Top to bottom, with the gaps between the rows; the actions sit on the card's bottom
  // padding. Accept breathes, so its column is measured rather than the button itself.
  var dots = rect(elements.firstDot);
  var who = rect(elements.who);
  var what = rect(elements.what);
  var face = rect(elements.face);
  var brand = rect(elements.brand);
  var decline = rect(elements.decline);
  var declineColumn = rect(elements.decline.parentNode);
  var acceptColumn = rect(elements.accept.parentNode);
  var label = rect(elements.labels[0]);
  h.check("reading order and spacing: dots, name, kind, face, brand",
    [dots.top, dots.left, who.top - dots.bottom, what.top - who.bottom, face.top - what.bottom, brand.top - face.bottom],
    [14, 20, 18, 8, 20, 14]);
  h.check("the dots are 8px apart", [rect(elements.dots[1]).left - dots.right, rect(elements.dots[2]).left - rect(elements.dots[1]).right],
    [8, 8]);
  h.check("the face and the actions are centred",
    [face.left + face.width / 2, (declineColumn.left + acceptColumn.right) / 2], [160, 160]);
  h.check("Decline, then Accept, 48px apart, labels 12px below, on the bottom padding",
    [declineColumn.width, acceptColumn.left - declineColumn.right, declineColumn.top === acceptColumn.top,
      label.top - decline.bottom, 470 - label.bottom],
    [62, 48, true, 12, 26]);
  h.check("the controls' names", [elements.decline.getAttribute("aria-label"), elements.accept.getAttribute("aria-label"),
    elements.labels[0].textContent, elements.labels[1].textContent, elements.firstDot.title, elements.dots[1].title,
    elements.brand.getAttribute("alt")], ["Decline", "Accept", "Decline", "Accept", "Decline", "", ""]);
  await h.waitFor("the brand image to load", function () { return elements.brand.complete; });
  h.check("the brand image is the packaged white logo", [elements.brand.naturalWidth > 0,
    new URL(elements.brand.src).pathname], [true, "/noxa-logo-white.png"]);

  await h.native("snapshot", { name: "ring-card", transparent: true });
});
