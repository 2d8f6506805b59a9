// How the page and its host talk: the one part of the page that knows which host it runs in. Messages are
// plain objects {kind, ...fields} as protocol.js lists them; they cross as JSON text.
//   WebKitGTK: page → host through the script message handler named in the protocol; host → page by
//              calling keloReceive(json).
//   WebView2:  page → host through chrome.webview.postMessage; host → page as web messages.
"use strict";

function keloConnect(scope, protocol) {
  let receiver = null;
  const deliver = (message) => {
    if (receiver !== null && message !== null && typeof message === "object") receiver(message);
  };
  const handlers = scope.webkit && scope.webkit.messageHandlers;
  if (handlers && handlers[protocol.handler]) {
    const handler = handlers[protocol.handler];
    scope.keloReceive = (json) => deliver(JSON.parse(json));
    return {
      send: (message) => handler.postMessage(JSON.stringify(message)),
      listen: (f) => (receiver = f),
    };
  }
  const webview = scope.chrome && scope.chrome.webview;
  if (webview) {
    webview.addEventListener("message", (event) => deliver(event.data));
    return {
      send: (message) => webview.postMessage(message),
      listen: (f) => (receiver = f),
    };
  }
  throw new Error("the player page has no host to talk to");
}

if (typeof window === "object" && typeof module !== "object") {
  window.keloTransport = keloConnect(window, window.keloProtocol);
} else if (typeof module === "object" && module.exports) {
  module.exports = { keloConnect };
}
