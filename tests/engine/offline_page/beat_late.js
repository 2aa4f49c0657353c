window.beatCase = "late";
__harness.ipc.answer = function () { return { deferred: true }; };
