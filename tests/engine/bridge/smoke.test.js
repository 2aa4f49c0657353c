__harness.run(async function (h) {
  h.check("the object exists", typeof window.__NOXA_DESKTOP__, "object");
});
