// Injected into the top-level page of every web-view window at document start. @TOKEN@ is a secret of
// this page load only: the native side refuses messages without it, which shuts out sub-frames (they
// see the message handler but never run this script).
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler || window.korvantaDesktop) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const token = "@TOKEN@";
  const listeners = new Map();
  let nextListener = 1;

  // At most this many calls are posted and not yet answered; later ones wait here, in order. WebKit hands
  // the shell every message that has arrived in one go on its main thread, so a page that fires a thousand
  // calls at once would otherwise hold that thread (and every window, the tray and the bus) for the
  // whole burst.
  const maxInFlight = 8;
  let inFlight = 0;
  const waiting = [];

  function postInTurn(message) {
    return new Promise((resolve, reject) => {
      waiting.push({ message, resolve, reject });
      postWaiting();
    });
  }

  function postWaiting() {
    while (inFlight < maxInFlight && waiting.length > 0) {
      const { message, resolve, reject } = waiting.shift();
      inFlight++;
      const settled = () => {
        inFlight--;
        postWaiting();
      };
      let posted;
      try {
        posted = post(message);
      } catch (e) {
        settled();
        reject(e);
        continue;
      }
      posted.then(
        (reply) => {
          settled();
          resolve(reply);
        },
        (e) => {
          settled();
          reject(e);
        });
    }
  }

  // Resolves with the JSON result; rejects with the one error string.
  function invoke(command, args) {
    let text;
    try {
      text = args === undefined || args === null ? "{}" : stringify(args);
    } catch (e) {
      return Promise.reject("invalid args for command " + String(command) + ": " + String(e && e.message));
    }
    return postInTurn({ token, cmd: String(command), args: text }).then(
      (reply) => {
        const answer = parse(reply);
        if (Object.prototype.hasOwnProperty.call(answer, "error")) throw answer.error;
        return answer.ok;
      },
      (e) => {
        throw e && e.message !== undefined ? e.message : String(e);
      });
  }

  async function listen(event, callback) {
    const id = nextListener++;
    listeners.set(id, { event: String(event), callback });
    try {
      await invoke("event:listen", { event: String(event), handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => {
      if (!listeners.delete(id)) return Promise.resolve();
      return invoke("event:unlisten", { event: String(event), handler: id });
    };
  }

  Object.defineProperty(window, "__korvantaDesktopDispatch", {
    value: (message) => {
      for (const { event, callback } of Array.from(listeners.values())) {
        if (event !== message.event) continue;
        try {
          callback({ event: message.event, payload: message.payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
  });

  const op = (name) => () => invoke(name);
  const desktop = {
    invoke,
    listen,
    emit: (event, payload) => invoke("event:emit", { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      invoke("event:emit_to", { target, event, payload: payload === undefined ? null : payload }),
    app: {
      name: op("app:name"),
      identifier: op("app:identifier"),
      version: op("app:version"),
      toolkitVersion: op("app:toolkit_version"),
    },
    window: {
      label: @LABEL@,
      show: op("window:show"),
      hide: op("window:hide"),
      close: op("window:close"),
      minimize: op("window:minimize"),
      toggleMaximize: op("window:toggle_maximize"),
      isVisible: op("window:is_visible"),
      isMaximized: op("window:is_maximized"),
      isMinimized: op("window:is_minimized"),
      isFocused: op("window:is_focused"),
      isResizable: op("window:is_resizable"),
      title: op("window:title"),
      innerSize: op("window:inner_size"),
      outerSize: op("window:outer_size"),
      scaleFactor: op("window:scale_factor"),
    },
  };
  Object.freeze(desktop.app);
  Object.freeze(desktop.window);
  Object.defineProperty(window, "korvantaDesktop", { value: Object.freeze(desktop), enumerable: true });
})();
