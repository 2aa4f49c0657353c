// The caller's photo: only an https address is ever fetched or put into an attribute; a
// photo that loads replaces the monogram, one that fails leaves it. The harness's photo
// server serves /photo.png over https and over plain http and reports every request.
var server = __harness.photoServer;
ring.cases([
  { name: "an https photo", address: server.https + "/photo.png?case=0", fetched: true, shows: "photo" },
  { name: "an https address in capitals", address: server.https.replace("https", "HTTPS") + "/photo.png?case=1",
    fetched: true, shows: "photo" },
  { name: "an https photo that fails", address: server.https + "/missing.png?case=2", fetched: true, shows: "monogram" },
  { name: "a plain http photo", address: server.http + "/photo.png?case=3", fetched: false, shows: "monogram" },
  { name: "a data address", address: "data:image/png;base64,iVBORw0KGgo=", fetched: false, shows: "monogram" },
  { name: "a script address", address: "javascript:window.injected=true", fetched: false, shows: "monogram" },
  { name: "an address without a scheme", address: server.https.replace("https:", "") + "/photo.png?case=6",
    fetched: false, shows: "monogram" },
  { name: "a relative address", address: "photo.png", fetched: false, shows: "monogram" },
].concat([
  // The shell hands the card a picture address of up to 2,048 characters whole (a signed
  // address of a content network); the card asks for it exactly as given.
  (function () {
    var head = server.https + "/photo.png?case=8&signature=";
    return { name: "an address of 2,048 characters", address: head + "s".repeat(2048 - head.length), fetched: true, shows: "photo" };
  })(),
]).map(function (entry) {
  entry.ring = { avatar: entry.address, callId: "call-9", kind: "Incoming video call", title: "Ana María" };
  return entry;
}));

ring.run(async function (h, current) {
  var elements = ring.elements();
  h.check(current.name + ": the monogram is there before any photo", elements.face.textContent, "AN");
  var tried = ring.photoSources.map(function (source) { return source.address; });
  h.check(current.name + ": the address handed to an image", tried, current.fetched ? [current.address] : []);

  if (current.fetched && ring.photoSources.length > 0) {
    var source = ring.photoSources[0];
    await h.waitFor("the photo to load or fail", function () { return source.settled !== null; });
    h.check(current.name + ": the photo's outcome", source.settled, current.shows === "photo" ? "load" : "error");
  }
  if (current.shows === "photo") {
    // The entrance scales the card, so the photo is measured once the card has arrived.
    await h.waitFor("the card to arrive", function () { return getComputedStyle(elements.card).opacity === "1"; });
    var photo = elements.face.querySelector("img");
    h.check(current.name + ": the photo alone fills the circle",
      [elements.face.textContent, elements.face.children.length, photo && photo.getAttribute("alt"),
        photo && getComputedStyle(photo).objectFit, photo && photo.getBoundingClientRect().width],
      ["", 1, "", "cover", 116]);
  } else {
    h.check(current.name + ": the monogram stays", [elements.face.textContent, elements.face.children.length], ["AN", 0]);
  }
  // Nothing in the document carries the address either, whatever its outcome.
  var carriers = Array.prototype.filter.call(document.querySelectorAll("*"), function (element) {
    return Array.prototype.some.call(element.attributes, function (attribute) {
      return attribute.value.indexOf(current.address) >= 0;
    });
  });
  h.check(current.name + ": elements that carry the address", carriers.length, current.shows === "photo" ? 1 : 0);
  h.check(current.name + ": no script ran", window.injected, undefined);

  if (current.name === "an https photo") {
    await h.native("snapshot", { name: "ring-card-photo", transparent: true });
  }

  // The last case looks back at every request the server received: exactly the https
  // addresses, once each and whole; the http listener never heard from the page.
  if (current.name === "an address of 2,048 characters") {
    var requests = await h.native("photo-requests");
    h.check("the server received exactly the https requests", requests.map(function (request) {
      return [request.scheme, request.path, request.query];
    }), [["https", "/photo.png", "case=0"], ["https", "/photo.png", "case=1"], ["https", "/missing.png", "case=2"],
         ["https", "/photo.png", current.address.split("?")[1]]]);
  }
});
