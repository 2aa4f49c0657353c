// Without the configuration prelude the object still installs, with its defaults.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  h.check("the defaults", [typeof desktop, desktop.platform, desktop.appVersion, desktop.geolocation, desktop.version],
    ["object", "unknown", "0.0.0", "unknown", 4]);
  h.ok("the engine's own geolocation is untouched", Object.getOwnPropertyDescriptor(navigator, "geolocation") === undefined);
});
