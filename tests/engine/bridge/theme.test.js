// The colour scheme: the accessor, the shell's push and the media query, both roads
// through one function, so subscribers never hear a value twice.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  var heard = [];
  var order = [];
  desktop.onThemeChange(function (scheme) { heard.push(scheme); order.push("subscriber " + scheme); });
  h.check("subscribing calls nothing at once", heard, []);
  h.check("the scheme starts light", desktop.colorScheme, "light");

  // The test's own media query list is created after the bridge's, so its change event
  // comes after the bridge has heard the same change.
  var query = window.matchMedia("(prefers-color-scheme: dark)");
  var changes = 0;
  query.addEventListener("change", function (event) { changes += 1; order.push("query " + event.matches); });
  async function desktopScheme(dark) {
    var before = changes;
    await h.native("set-dark", { dark: dark });
    await h.waitFor("the media query change to " + (dark ? "dark" : "light"), function () {
      return changes > before && query.matches === dark;
    });
  }

  var pushes = [
    ["__theme(\"dark\") changes the scheme", "dark", true, ["dark"], "dark"],
    ["__theme(\"dark\") again changes nothing", "dark", false, ["dark"], "dark"],
    ["__theme with another word changes nothing", "blue", false, ["dark"], "dark"],
    ["__theme(\"Light\") is not \"light\"", "Light", false, ["dark"], "dark"],
    ["__theme(\"light\") changes the scheme back", "light", true, ["dark", "light"], "light"],
  ];
  pushes.forEach(function (push) {
    var answer = desktop.__theme(push[1]);
    h.check(push[0], [answer, heard.slice(), desktop.colorScheme], [push[2], push[3], push[4]]);
  });

  // The media query road.
  heard = [];
  order = [];
  await desktopScheme(true);
  h.check("a media-query change to dark is announced once, before the page's own listener sees it",
    [order, desktop.colorScheme], [["subscriber dark", "query true"], "dark"]);

  heard = [];
  h.check("the shell's push of the same value is dropped", [desktop.__theme("dark"), heard], [false, []]);
  var evaluated = await h.native("evaluate", { template: "theme", arguments: ["dark"] });
  h.check("the theme script with the current value changes nothing", [evaluated.error, heard], [undefined, []]);

  desktop.__theme("light");
  h.check("the shell's push to light", [heard, desktop.colorScheme], [["light"], "light"]);
  heard = [];
  await desktopScheme(false);
  h.check("a media-query change to the current value emits nothing", [heard, desktop.colorScheme], [[], "light"]);

  heard = [];
  evaluated = await h.native("evaluate", { template: "theme", arguments: ["dark"] });
  h.check("the theme script carries a change to the subscribers and the accessor",
    [evaluated.error, heard, desktop.colorScheme], [undefined, ["dark"], "dark"]);

  // A subscriber that throws does not stop the announcement.
  heard = [];
  h.consoleErrors.length = 0;
  desktop.onThemeChange(function () { throw new Error("theme subscriber"); });
  h.check("a throwing subscriber is reported and the others still run",
    [desktop.__theme("light"), heard, h.consoleErrors.length], [true, ["light"], 1]);
});
