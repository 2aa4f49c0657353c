// The shell-to-page scripts, built by the shell's own builders and evaluated as the shell
// evaluates them, with hostile values. The navigation script's fallback is followed across
// documents: every path of the test scheme serves this page, so a hard load lands here
// again and the next step runs by the path it landed on.
__harness.run(async function (h) {
  var desktop = window.__NOXA_DESKTOP__;
  var base = "noxa-test://test/";
  var path = location.pathname;

  function evaluate(template, values) {
    return h.native("evaluate", { template: template, arguments: values });
  }

  if (path === "/index.html") {
    var hostile = [
      "plain",
      "quote \" and apostrophe ' and backtick ` ${x}",
      "reverse \\ solidus \\\\ and \\u0041 written out",
      "line\u2028separator\u2029paragraph",
      "controls \u0000\u0001\b\t\n\u000b\f\r\u001b\u001f\u007f end",
      "</script><script>window.injected = true</script>",
      "*/ --> <!-- ]]>",
      "non-ASCII é ß 漢字 🙂",
      "https://noxa.example/path?q=\"x\"&y=</script>#\u2028",
    ];

    var navigated = [];
    var offNavigate = desktop.onNavigate(function (href) { navigated.push(href); });
    var actions = [];
    var offAction = desktop.onCallAction(function (callId, action) { actions.push([callId, action]); });
    var woke = 0;
    desktop.onWake(function (value) { woke += value === undefined ? 1 : 100; });
    var themes = [];
    desktop.onThemeChange(function (scheme) { themes.push(scheme); });

    for (var index = 0; index < hostile.length; index += 1) {
      var value = hostile[index];
      var label = JSON.stringify(value);
      var navigation = await evaluate("navigate", [value]);
      h.check("navigate " + label + " reaches onNavigate unchanged", [navigation.error, navigated.pop()], [undefined, value]);
      var action = await evaluate("call-action", [value, value + "!"]);
      h.check("call action " + label + " reaches onCallAction unchanged, and the script answers true",
        [action.error, action.value, actions.pop()], [undefined, true, [value, value + "!"]]);
      var theme = await evaluate("theme", [value]);
      h.check("theme " + label + " evaluates and changes nothing", [theme.error, themes, desktop.colorScheme],
        [undefined, [], "light"]);
    }
    h.ok("no hostile value became script", window.injected === undefined);

    var wake = await evaluate("wake", []);
    h.check("the wake script reaches onWake once, with no value", [wake.error, woke], [undefined, 1]);

    offAction();
    var unanswered = await evaluate("call-action", ["call-1", "accept"]);
    h.check("the call action script answers false when nobody listens", [unanswered.error, unanswered.value],
      [undefined, false]);

    // One subscriber that returns normally: a soft navigation and no load. The next step
    // proves no load happened, since navigations are requested in order.
    await evaluate("navigate", [base + "soft-only"]);
    h.check("with one normal subscriber the page routes itself", navigated, [base + "soft-only"]);
    offNavigate();

    h.continueInNextDocument();
    await evaluate("navigate", [base + "landed-without-subscribers?q=1"]);
    return;
  }

  if (path === "/landed-without-subscribers") {
    h.ok("with no subscriber the navigation script loads the address", location.href === base + "landed-without-subscribers?q=1");
    desktop.onNavigate(function () { throw new Error("first"); });
    desktop.onNavigate(function () { throw new Error("second"); });
    h.continueInNextDocument();
    await evaluate("navigate", [base + "landed-after-throwing"]);
    return;
  }

  if (path === "/landed-after-throwing") {
    h.ok("when every subscriber throws the navigation script loads the address", location.href === base + "landed-after-throwing");
    var navigations = await h.native("navigations");
    h.check("the view was asked for exactly these loads, in order", navigations,
      [base + "index.html", base + "landed-without-subscribers?q=1", base + "landed-after-throwing"]);
    return;
  }

  h.ok("the test landed on an expected page", false, "unexpected page " + location.href);
});
