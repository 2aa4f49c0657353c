// Shared by every scenario page: reports go to /report of the page's own origin, so a
// page on any bench host can report without a cross-origin request.
(function () {
  "use strict";
  const instance = Math.random().toString(36).slice(2);
  function report(payload) {
    const body = Object.assign({ href: location.href, instance: instance, top: window === window.top }, payload);
    return fetch("/report", {
      method: "POST",
      headers: { "Content-Type": "text/plain" },
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(() => undefined);
  }
  function describe(value) {
    if (value instanceof Error) return String(value.message || value);
    return value;
  }
  // Asks `path` until the origin answers it. A navigation that the shell cancels also aborts
  // this page's fetches, so a failed ask is asked again, unless the page is leaving.
  async function askUntilAnswered(path, isLeaving) {
    for (;;) {
      try {
        await fetch(path, { cache: "no-store" });
        return true;
      } catch (aborted) {
        if (isLeaving()) return false;
      }
    }
  }
  window.bench = { report: report, describe: describe, instance: instance, askUntilAnswered: askUntilAnswered };
})();
