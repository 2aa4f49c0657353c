// The page-side half of the engine harness. It runs first in every top-level document,
// before the bridge and the page, and defines window.__harness:
//   run(body)             runs the test body (an async function given the harness) and
//                         finishes the test when it returns, unless continueInNextDocument
//                         was called; an exception is reported as a failed check
//   check(name, actual, expected)   compares JSON texts (key order counts)
//   ok(name, condition, detail)
//   waitFor(what, predicate, deadlineMs)   resolves when predicate() is true; a check fails
//                         when the deadline passes first
//   documentReady()       resolves once the document's DOM is parsed
//   native(op, data)      a native operation: store-put, store-get, navigations, set-dark,
//                         evaluate, snapshot ({ name, transparent }), log, photo-requests
//                         (every request the photo server received: { scheme, path, query })
//   photoServer           with --photo-server, the server's origins: { https, http }
//   ipc.calls             every call of the fake host IPC: { command, args, json }
//   ipc.answer            function (command, args, index) returning how to answer:
//                         { resolve: v } | { reject: v } | { never: true } | { throws: v }
//                         | { deferred: true } | { resolveAfterMs: n, value: v }
//   ipc.pending           the deferred calls: { command, resolve(v), reject(v) }
//   consoleErrors         the argument lists of every console.error call
//   events                a timeline the test may append to
(function () {
  "use strict";
  var configuration = window.__NOXA_HARNESS_CONFIG__ || { ipc: "fake" };
  delete window.__NOXA_HARNESS_CONFIG__;

  // The harness captures what it uses, so a test may tamper with the page's globals and
  // still have its calls recorded.
  var HarnessPromise = Promise;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var handler = window.webkit.messageHandlers.noxaHarness;
  function native(op, data) {
    return handler.postMessage({ op: op, data: data === undefined ? null : data });
  }

  var continues = false;
  var harness = {
    events: [],
    consoleErrors: [],
    native: native,
    ipc: { calls: [], pending: [], answer: null, waiters: [] },
  };

  function record(name, passed, detail) {
    var result = { name: name, passed: !!passed };
    if (!passed && detail !== undefined) result.detail = String(detail);
    return native("result", result);
  }

  function text(value) {
    if (value === undefined) return "undefined";
    try {
      return JSON.stringify(value);
    } catch (error) {
      return String(value);
    }
  }

  harness.ok = function (name, condition, detail) {
    return record(name, condition, detail === undefined ? "the condition was false" : detail);
  };

  harness.check = function (name, actual, expected) {
    var actualText = text(actual);
    var expectedText = text(expected);
    return record(name, actualText === expectedText, "expected " + expectedText + ", got " + actualText);
  };

  harness.log = function (message) {
    return native("log", String(message));
  };

  harness.waitFor = function (what, predicate, deadlineMs) {
    var deadline = Date.now() + (deadlineMs || 20000);
    return new Promise(function (resolve, reject) {
      (function poll() {
        var satisfied = false;
        try {
          satisfied = !!predicate();
        } catch (error) {
          satisfied = false;
        }
        if (satisfied) return resolve(true);
        if (Date.now() > deadline) return reject(new Error("deadline passed while waiting for " + what));
        setTimeout(poll, 10);
      })();
    });
  };

  harness.documentReady = function () {
    if (document.readyState !== "loading") return Promise.resolve();
    return new Promise(function (resolve) {
      document.addEventListener("DOMContentLoaded", function () {
        resolve();
      }, { once: true });
    });
  };

  harness.continueInNextDocument = function () {
    continues = true;
  };

  harness.run = function (body) {
    Promise.resolve()
      .then(function () {
        return body(harness);
      })
      .catch(function (error) {
        return record("the test body ran to its end", false, (error && error.stack) || String(error));
      })
      .then(function () {
        if (!continues) return native("finish");
      });
  };

  // Console errors are recorded, then passed on as usual.
  var originalError = console.error;
  console.error = function () {
    var list = [];
    for (var index = 0; index < arguments.length; index += 1) list[index] = arguments[index];
    harness.consoleErrors[harness.consoleErrors.length] = list;
    return originalError.apply(console, arguments);
  };

  function fakeInvoke(command, args) {
    var json;
    try {
      json = parse(stringify(args === undefined ? null : args));
    } catch (error) {
      json = "<not serialisable>";
    }
    var index = harness.ipc.calls.length;
    harness.ipc.calls[index] = { command: command, args: args, json: json };
    var directive = typeof harness.ipc.answer === "function" ? harness.ipc.answer(command, args, index) : null;
    directive = directive || { resolve: null };
    if ("throws" in directive) throw directive.throws;
    if ("reject" in directive) {
      return new HarnessPromise(function (resolve, reject) {
        reject(directive.reject);
      });
    }
    if (directive.never) return new HarnessPromise(function () {});
    if (directive.deferred) {
      return new HarnessPromise(function (resolve, reject) {
        var pending = harness.ipc.pending;
        pending[pending.length] = { command: command, resolve: resolve, reject: reject };
      });
    }
    if ("resolveAfterMs" in directive) {
      return new HarnessPromise(function (resolve) {
        setTimeout(function () {
          resolve(directive.value);
        }, directive.resolveAfterMs);
      });
    }
    return new HarnessPromise(function (resolve) {
      resolve(directive.resolve);
    });
  }

  if (configuration.ipc === "fake") {
    window.__NOXA_IPC__ = { invoke: fakeInvoke };
  } else if (configuration.ipc === "invoke-not-function") {
    window.__NOXA_IPC__ = { invoke: "not a function" };
  }

  harness.photoServer = configuration.photoServer || null;

  window.__harness = harness;
})();
