// Runs the steps named in the page's query (?steps=<JSON list>) through the bridge and reports what
// happened to the test server. Used both as the embedded page and as every remote page.
(async () => {
  const desktop = window.korvantaDesktop;
  const report = (message) =>
    fetch("https://report.korvanta.test/report", { method: "POST", body: JSON.stringify(message) });
  const steps = JSON.parse(new URLSearchParams(location.search).get("steps") || "[]");
  const unlisten = {};
  const results = [];
  const asText = (e) => (typeof e === "string" ? e : "not a string: " + String(e));
  for (const step of steps) {
    try {
      if ("invoke" in step) {
        results.push({ ok: await desktop.invoke(step.invoke, step.args) });
      } else if ("listen" in step) {
        unlisten[step.listen] = await desktop.listen(step.listen, (event) =>
          report({ kind: "event", page: location.href, event }));
        results.push({ ok: "listening" });
      } else if ("unlisten" in step) {
        await unlisten[step.unlisten]();
        results.push({ ok: "unlistened" });
      } else if ("fetch" in step) {
        const response = await fetch(step.fetch);
        const text = await response.text();
        results.push({
          ok: { status: response.status, type: response.headers.get("content-type"), index: text.startsWith("<!doctype html>") },
        });
      } else if ("frame" in step) {
        const frame = document.createElement("iframe");
        frame.src = step.frame;
        document.body.appendChild(frame);
        results.push({ ok: "framed" });
      } else if ("store" in step) {
        document.cookie = "session=" + step.store + "; max-age=3600; path=/; secure";
        localStorage.setItem("session", step.store);
        results.push({ ok: "stored" });
      } else if ("read" in step) {
        results.push({ ok: { cookie: document.cookie, local: localStorage.getItem("session") } });
      } else if ("painted" in step) {
        // The page's next frame: a page neither on the screen nor painted off it gets none.
        await new Promise((resolve) => requestAnimationFrame(resolve));
        results.push({ ok: "painted" });
      } else if ("webgl" in step) {
        results.push({ ok: document.createElement("canvas").getContext("webgl") !== null });
      } else if ("go" in step) {
        // Where the page is a moment after asking to leave: the same page, if it was kept.
        location.href = step.go;
        await new Promise((resolve) => setTimeout(resolve, 1000));
        results.push({ ok: location.href });
      } else if ("post" in step) {
        // A form sent to `post`, as a sign-in form would be.
        const form = document.createElement("form");
        form.method = "post";
        form.action = step.post;
        form.innerHTML = '<input name="user" value="ada">';
        document.body.appendChild(form);
        form.submit();
        results.push({ ok: "posted" });
      } else if ("burst" in step) {
        // `burst` calls of `command` at once, as a page reporting a burst of changes would make them: the
        // order in which they settled and the events of `event` were heard.
        const heard = [];
        const stop = await desktop.listen(step.event, (event) => heard.push("event " + event.payload));
        await Promise.all(Array.from({ length: step.burst }, (_, i) =>
          desktop.invoke(step.command, { payload: { unreadCount: i } }).then(
            (answer) => heard.push("call " + i + " " + JSON.stringify(answer)),
            (e) => heard.push("call " + i + " failed: " + asText(e)))));
        await stop();
        results.push({ ok: heard });
      } else if ("pause" in step) {
        await new Promise((resolve) => setTimeout(resolve, step.pause));
        results.push({ ok: "paused" });
      } else if ("route" in step) {
        // A route change of a single-page application: no load.
        history.pushState({}, "", step.route);
        results.push({ ok: location.href });
      } else if ("link" in step) {
        // A link over the whole page, for the test to click.
        const link = document.createElement("a");
        link.href = step.link;
        link.target = "_blank";
        link.textContent = "open";
        link.style.cssText = "position:fixed;inset:0;display:block;background:#123";
        document.body.appendChild(link);
        results.push({ ok: "linked" });
      }
    } catch (e) {
      results.push({ error: asText(e) });
    }
  }
  document.getElementById("status").textContent = "done";
  await report({ kind: "done", page: location.href, bridge: typeof desktop, results });
})();
