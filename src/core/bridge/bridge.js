// The page bridge: the one object the shell gives a page, window.__NOXA_DESKTOP__.
//
// The shell registers this script, after a one-line configuration prelude, as an
// initialisation script of the main window: it runs in the top frame of every document
// before the page's own scripts. It wraps the host's page-side IPC in a fixed set of
// methods and nothing else; every call is checked again by the shell.
//
// Everything the script relies on is captured while it installs, before any page script
// has run, so a page that later replaces a global (Object.freeze, Promise, Reflect,
// Array.prototype, the IPC object itself) cannot change what the bridge does.
(function () {
  "use strict";

  // A second run in the same document must leave the first object, its channels and
  // their subscribers exactly as they are.
  if (typeof window.__NOXA_DESKTOP__ !== "undefined") return;

  var config = window.__NOXA_DESKTOP_CONFIG__;
  if (config === null || typeof config !== "object") config = {};
  try {
    delete window.__NOXA_DESKTOP_CONFIG__;
  } catch (ignored) {
    // The prelude global is a convenience for this script only; if it cannot be removed
    // the page simply keeps seeing it.
  }

  // Without the host's IPC nothing is defined: an object whose methods quietly do
  // nothing would mislead the page, while no object sends it down its web path.
  var ipc;
  var hostInvoke;
  try {
    ipc = window.__NOXA_IPC__;
    hostInvoke = ipc === null || ipc === undefined ? undefined : ipc.invoke;
  } catch (ignored) {
    return;
  }
  if (typeof hostInvoke !== "function") return;

  var apply = Reflect.apply;
  var freeze = Object.freeze;
  var defineProperty = Object.defineProperty;
  var objectKeys = Object.keys;
  var PromiseConstructor = Promise;
  var promiseReject = Promise.reject;
  var consoleObject = window.console;
  var consoleError =
    consoleObject !== null && consoleObject !== undefined ? consoleObject.error : undefined;

  function text(value, fallback) {
    return typeof value === "string" && value.length > 0 ? value : fallback;
  }

  // The methods never throw: a synchronous failure of the host's invoke reaches the page
  // as a rejected promise, like every other failure of a command.
  function invoke(command, payload) {
    try {
      return apply(hostInvoke, ipc, [command, payload]);
    } catch (error) {
      return apply(promiseReject, PromiseConstructor, [error]);
    }
  }

  function report(error) {
    if (typeof consoleError !== "function") return;
    try {
      apply(consoleError, consoleObject, ["[noxa-desktop]", error]);
    } catch (ignored) {
      // A broken console must not stop the remaining subscribers.
    }
  }

  // One ordered list of subscribers. Lists are walked by index rather than through
  // Array.prototype methods, which the page could replace.
  function channel() {
    var handlers = [];

    function add(fn) {
      if (typeof fn !== "function") return function () {};
      handlers[handlers.length] = fn;
      var removed = false;
      return function off() {
        if (removed) return;
        removed = true;
        for (var index = 0; index < handlers.length; index += 1) {
          if (handlers[index] === fn) {
            for (var next = index + 1; next < handlers.length; next += 1) {
              handlers[next - 1] = handlers[next];
            }
            handlers.length -= 1;
            return;
          }
        }
      };
    }

    function live() {
      return handlers.length > 0;
    }

    // Every handler runs inside its own guard, so one failing subscriber neither hides
    // the others nor reaches the shell's script. The answer tells the shell's script
    // whether anybody handled the event.
    function emit(argument) {
      var snapshot = [];
      for (var index = 0; index < handlers.length; index += 1) snapshot[index] = handlers[index];
      var handled = false;
      for (var position = 0; position < snapshot.length; position += 1) {
        try {
          snapshot[position](argument);
          handled = true;
        } catch (error) {
          report(error);
        }
      }
      return handled;
    }

    return { add: add, live: live, emit: emit };
  }

  var navigation = channel();
  var wake = channel();
  var callAction = channel();
  var themeChange = channel();

  var themeQuery = null;
  try {
    if (typeof window.matchMedia === "function") {
      themeQuery = window.matchMedia("(prefers-color-scheme: dark)") || null;
    }
  } catch (ignored) {
    themeQuery = null;
  }
  var colorScheme = themeQuery !== null && themeQuery.matches ? "dark" : "light";

  // Both roads to a new colour scheme, the media query and the shell's push, meet here,
  // so a subscriber never hears the same value twice and the accessor always agrees
  // with what the subscribers were told.
  function announceTheme(scheme) {
    if (scheme !== "dark" && scheme !== "light") return false;
    if (scheme === colorScheme) return false;
    colorScheme = scheme;
    return themeChange.emit(scheme);
  }

  if (themeQuery !== null && typeof themeQuery.addEventListener === "function") {
    apply(themeQuery.addEventListener, themeQuery, [
      "change",
      function (event) {
        announceTheme(event && event.matches ? "dark" : "light");
      },
    ]);
  }

  // A shallow copy of the ring's own enumerable properties. Properties are defined, not
  // assigned, so a key such as "__proto__" stays a plain data property of the copy.
  function ringPayload(ring) {
    var copy = {};
    var keys = ring === null || ring === undefined ? [] : objectKeys(ring);
    for (var index = 0; index < keys.length; index += 1) {
      var key = keys[index];
      if (key === "canAnswer") continue;
      defineProperty(copy, key, { value: ring[key], writable: true, enumerable: true, configurable: true });
    }
    // The answer buttons exist exactly when the page is listening for call actions at
    // the moment of the ring, whatever the page itself claimed.
    defineProperty(copy, "canAnswer", {
      value: callAction.live(),
      writable: true,
      enumerable: true,
      configurable: true,
    });
    return copy;
  }

  var desktop = {
    version: 4,
    platform: text(config.platform, "unknown"),
    get colorScheme() {
      return colorScheme;
    },
    appVersion: text(config.appVersion, "0.0.0"),
    notify: function (notice) {
      return invoke("noxa_notify", { payload: notice });
    },
    setBadge: function (count) {
      return invoke("noxa_set_badge", { count: count === undefined ? null : count });
    },
    onNavigate: function (cb) {
      return navigation.add(cb);
    },
    onWake: function (cb) {
      return wake.add(cb);
    },
    callRing: function (ring) {
      var payload;
      try {
        payload = ringPayload(ring);
      } catch (error) {
        // A ring object whose getters throw is the page's own failure; it is reported
        // through the promise like every other one.
        return apply(promiseReject, PromiseConstructor, [error]);
      }
      return invoke("noxa_call_ring", { payload: payload });
    },
    callRingStop: function (callId) {
      return invoke("noxa_call_ring_stop", { callId: callId });
    },
    onCallAction: function (cb) {
      // The wrapper is what is registered, so the subscription counts for canAnswer
      // whatever cb is; a cb that is not a function throws on each emit and is reported.
      return callAction.add(function (event) {
        cb(event.callId, event.action);
      });
    },
    mediaReadiness: function () {
      return invoke("noxa_media_readiness", {});
    },
    geolocation: text(config.geolocation, "unknown"),
    geolocationReadiness: function () {
      return invoke("noxa_geo_readiness", {});
    },
    onThemeChange: function (cb) {
      return themeChange.add(cb);
    },
    __navigate: function (href) {
      return navigation.emit(href);
    },
    __theme: function (scheme) {
      return announceTheme(scheme);
    },
    __wake: function () {
      return wake.emit(undefined);
    },
    __callAction: function (callId, action) {
      return callAction.emit({ callId: callId, action: action });
    },
  };

  defineProperty(window, "__NOXA_DESKTOP__", {
    value: freeze(desktop),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // The navigator.geolocation replacement, installed only where the shell itself answers
  // location requests ("shell"). Its one idea: a watch parks instead of polling. Each round
  // trip carries the time of the last sample the watch was given, and the shell holds the
  // call until a newer one exists, so a timeout inside a watch only means "nothing moved"
  // and the watch simply asks again.
  var promiseThen = PromiseConstructor.prototype.then;
  var isFiniteNumber = Number.isFinite;
  var stringOf = String;
  var mathMax = Math.max;
  var hasOwn = Object.prototype.hasOwnProperty;
  var objectCreate = Object.create;

  function installGeolocation() {
    if (config.geolocation !== "shell") return;
    if (typeof navigator === "undefined") return;

    var nextWatchId = 1;
    var watches = objectCreate(null);

    function orNull(value) {
      return value === undefined ? null : value;
    }

    function toPosition(fix) {
      return {
        coords: {
          latitude: fix.lat,
          longitude: fix.lng,
          accuracy: fix.accuracyM,
          altitude: orNull(fix.altitudeM),
          altitudeAccuracy: orNull(fix.altitudeAccuracyM),
          heading: orNull(fix.headingDeg),
          speed: orNull(fix.speedMps),
        },
        timestamp: fix.timestampMs,
      };
    }

    // An argument error or a refused caller arrives as a plain string: position unavailable.
    function toError(raw) {
      var isRecord = raw !== null && typeof raw === "object";
      return {
        code: isRecord && typeof raw.code === "number" ? raw.code : 2,
        message: isRecord && typeof raw.message === "string" ? raw.message : stringOf(raw),
        PERMISSION_DENIED: 1,
        POSITION_UNAVAILABLE: 2,
        TIMEOUT: 3,
      };
    }

    function call(fn, value) {
      if (typeof fn !== "function") return;
      try {
        fn(value);
      } catch (error) {
        report(error);
      }
    }

    // Undefined values are left out of the JSON, so the shell's defaults apply.
    function ask(options, newerThanMs, onFix, onError) {
      var timeout = options === null || options === undefined ? undefined : options.timeout;
      var maximumAge = options === null || options === undefined ? undefined : options.maximumAge;
      var highAccuracy = options === null || options === undefined ? undefined : options.enableHighAccuracy;
      var payload = {
        timeoutMs: isFiniteNumber(timeout) ? mathMax(timeout, 1) : undefined,
        maximumAgeMs: isFiniteNumber(maximumAge) ? maximumAge : undefined,
        highAccuracy: highAccuracy === undefined ? undefined : !!highAccuracy,
        newerThanMs: newerThanMs,
      };
      apply(promiseThen, invoke("noxa_locate", { payload: payload }), [onFix, onError]);
    }

    function getCurrentPosition(success, failure, options) {
      ask(
        options,
        0,
        function (fix) {
          call(success, toPosition(fix));
        },
        function (raw) {
          call(failure, toError(raw));
        }
      );
    }

    function watchPosition(success, failure, options) {
      var id = nextWatchId;
      nextWatchId += 1;
      var watch = { live: true, since: 0 };
      watches[id] = watch;
      function round() {
        if (!watch.live) return;
        ask(
          options,
          watch.since,
          function (fix) {
            if (!watch.live) return;
            watch.since = fix.timestampMs;
            call(success, toPosition(fix));
            round();
          },
          function (raw) {
            if (!watch.live) return;
            var error = toError(raw);
            // Nothing moved before the deadline: ask again, never report it.
            if (error.code === 3) return round();
            watch.live = false;
            delete watches[id];
            call(failure, error);
          }
        );
      }
      round();
      return id;
    }

    function clearWatch(id) {
      if (!apply(hasOwn, watches, [id])) return;
      watches[id].live = false;
      delete watches[id];
    }

    var shim = freeze({
      getCurrentPosition: getCurrentPosition,
      watchPosition: watchPosition,
      clearWatch: clearWatch,
    });
    try {
      // An own property of this navigator, shadowing the read-only one of its prototype.
      defineProperty(navigator, "geolocation", {
        value: shim,
        configurable: true,
        enumerable: true,
        writable: false,
      });
    } catch (error) {
      if (typeof consoleError === "function") {
        apply(consoleError, consoleObject, [
          "[noxa-desktop] could not install navigator.geolocation; the map cannot locate you",
          error,
        ]);
      }
    }
  }

  installGeolocation();
})();
