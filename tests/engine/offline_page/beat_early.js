window.beatCase = "early";
__harness.ipc.answer = function () { return { resolve: false }; };
