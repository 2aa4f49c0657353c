// The installed object: where it lives, what it holds, and that nothing can change it.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  await h.documentReady();

  h.check("the page's first script already finds the object and no prelude global",
    window.firstPageScriptSaw, { desktop: "object", config: "undefined" });

  h.check("the members, in their order", Object.getOwnPropertyNames(desktop), [
    "version", "platform", "colorScheme", "appVersion", "notify", "setBadge", "onNavigate", "onWake",
    "callRing", "callRingStop", "onCallAction", "mediaReadiness", "geolocation", "geolocationReadiness",
    "onThemeChange", "__navigate", "__theme", "__wake", "__callAction",
  ]);
  h.check("the values from the prelude",
    [desktop.version, desktop.platform, desktop.appVersion, desktop.geolocation, desktop.colorScheme],
    [4, "linux", "0.2.0", "shell", "light"]);

  var accessor = Object.getOwnPropertyDescriptor(desktop, "colorScheme");
  h.check("colorScheme is a read-only accessor",
    [typeof accessor.get, accessor.set], ["function", undefined]);

  h.ok("the object is frozen", Object.isFrozen(desktop));
  var onWindow = Object.getOwnPropertyDescriptor(window, "__NOXA_DESKTOP__");
  h.check("defined on window: not writable, not configurable, not enumerable",
    [onWindow.writable, onWindow.configurable, onWindow.enumerable, onWindow.value === desktop],
    [false, false, false, true]);
  h.ok("not listed among the window's enumerable keys", Object.keys(window).indexOf("__NOXA_DESKTOP__") < 0);

  // Sloppy-mode attempts fail silently; strict-mode ones throw. Either way nothing changes.
  h.check("delete fails", (0, eval)("delete window.__NOXA_DESKTOP__"), false);
  (0, eval)("window.__NOXA_DESKTOP__ = { version: 99 }");
  h.ok("reassignment fails", window.__NOXA_DESKTOP__ === desktop);
  var strictFailures = [
    function () { "use strict"; window.__NOXA_DESKTOP__ = {}; },
    function () { "use strict"; delete window.__NOXA_DESKTOP__; },
    function () { "use strict"; desktop.version = 5; },
    function () { "use strict"; desktop.notify = function () {}; },
    function () { "use strict"; desktop.extra = 1; },
    function () { "use strict"; delete desktop.onNavigate; },
    function () { "use strict"; desktop.colorScheme = "dark"; },
    function () { Object.defineProperty(window, "__NOXA_DESKTOP__", { value: {} }); },
  ].map(function (attempt) {
    try {
      attempt();
      return "no error";
    } catch (error) {
      return error instanceof TypeError ? "TypeError" : String(error);
    }
  });
  h.check("strict-mode changes throw TypeError",
    strictFailures, ["TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "TypeError", "TypeError"]);
  h.check("nothing changed", [window.__NOXA_DESKTOP__ === desktop, desktop.version, desktop.colorScheme],
    [true, 4, "light"]);

  h.ok("the shell's geolocation replaces the engine's",
    Object.getOwnPropertyDescriptor(navigator, "geolocation") !== undefined);

  // A second run of the whole initialisation script keeps the first object, its channels
  // and their subscribers.
  var heard = [];
  desktop.onNavigate(function (href) { heard.push(href); });
  var rerun = await h.native("evaluate", { template: "bridge-init", arguments: [] });
  h.check("the second run evaluates without an error", rerun.error, undefined);
  h.ok("the second run keeps the first object", window.__NOXA_DESKTOP__ === desktop);
  h.check("the first subscriber still hears the first object's channel",
    [desktop.__navigate("https://noxa.example/after"), heard], [true, ["https://noxa.example/after"]]);
});
