// The subscriber channels: registration, unsubscription, emission and its answer.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  var heard = [];
  function recorder(name) {
    return function (value) { heard.push([name, value]); };
  }
  function thrower(name) {
    return function () { heard.push([name, "threw"]); throw new Error(name + " failed"); };
  }

  // Non-functions register nothing and get a function that does nothing.
  [42, "text", null, undefined, {}].forEach(function (value) {
    var off = desktop.onNavigate(value);
    h.check("onNavigate(" + JSON.stringify(value) + ") returns a function", typeof off, "function");
    off();
  });
  h.check("with nothing registered __navigate reports false", desktop.__navigate("https://noxa.example/a"), false);
  h.check("with nothing registered __wake reports false", desktop.__wake(), false);

  // Emission: order, containment, the boolean answer, and the console report.
  var tables = [
    ["one handler that returns", [recorder("a")], true, 0],
    ["the first throws, the second returns", [thrower("a"), recorder("b")], true, 1],
    ["every handler throws", [thrower("a"), thrower("b")], false, 2],
  ];
  tables.forEach(function (table) {
    heard = [];
    h.consoleErrors.length = 0;
    var offs = table[1].map(function (handler) { return desktop.onNavigate(handler); });
    var answer = desktop.__navigate("https://noxa.example/t");
    h.check(table[0] + ": __navigate answers", answer, table[2]);
    h.check(table[0] + ": handlers ran in order", heard.map(function (entry) { return entry[0]; }),
      table[1].map(function (handler, index) { return ["a", "b"][index]; }));
    h.check(table[0] + ": one console error per failure", h.consoleErrors.length, table[3]);
    h.ok(table[0] + ": each report starts with the prefix and carries the error", h.consoleErrors.every(function (args) {
      return args.length === 2 && args[0] === "[noxa-desktop]" && args[1] instanceof Error;
    }));
    offs.forEach(function (off) { off(); });
  });

  // off removes the first occurrence of its handler, once.
  heard = [];
  var same = recorder("same");
  var offFirst = desktop.onNavigate(same);
  desktop.onNavigate(same);
  offFirst();
  offFirst();
  desktop.__navigate("once");
  h.check("off removes one occurrence, and a second call does nothing", heard, [["same", "once"]]);

  // A handler that unsubscribes while the event is delivered does not make another one
  // miss it.
  heard = [];
  var offSelf;
  var wakeAnswer;
  offSelf = desktop.onWake(function () { heard.push(["self", "wake"]); offSelf(); });
  desktop.onWake(recorder("other"));
  wakeAnswer = desktop.__wake();
  desktop.__wake();
  h.check("wake reaches every handler with no argument; the self-removing one once",
    [wakeAnswer, heard], [true, [["self", "wake"], ["other", undefined], ["other", undefined]]]);

  // onCallAction hands cb the call id and the action; a non-function cb counts as not
  // handled and is reported.
  heard = [];
  var offAction = desktop.onCallAction(function (callId, action) { heard.push([callId, action]); });
  h.check("__callAction reaches the callback with its two values",
    [desktop.__callAction("call-1", "accept"), heard], [true, [["call-1", "accept"]]]);
  offAction();
  h.consoleErrors.length = 0;
  var offBroken = desktop.onCallAction("not a function");
  h.check("a non-function callback is a subscription whose emit fails and is reported",
    [desktop.__callAction("call-2", "decline"), h.consoleErrors.length], [false, 1]);
  offBroken();
  h.check("after unsubscribing __callAction answers false", desktop.__callAction("call-3", "accept"), false);
});
