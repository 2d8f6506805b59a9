// The messages between the player page and its host, in both directions: each kind with its fields and
// their JSON types. Both hosts and the page read this one table: the page as a script, the hosts' build
// (webplayer/CMakeLists.txt) as the JSON between the two marks below, from which it makes the C++ table.
//   toHost: what the page reports            toPage: what the host asks of the page
"use strict";
// protocol-begin
var keloProtocol = {
  "handler": "kelo",
  "toHost": {
    "ready": { "ruffle": "boolean" },
    "alive": { "visible": "boolean" },
    "fscommand": { "id": "number", "command": "string", "args": "string" },
    "bridge": { "id": "number", "ok": "boolean" },
    "shown": { "id": "number" },
    "timing": { "id": "number", "marks": "string" },
    "navigate": { "url": "string" },
    "error": { "id": "number", "text": "string" },
    "dropped": { "id": "number", "count": "number" },
    "close": {}
  },
  "toPage": {
    "load": { "id": "number", "url": "string", "config": "string", "readyCommand": "string", "bridged": "boolean",
              "silent": "boolean" },
    "blank": {},
    "setVariable": { "id": "number", "name": "string", "value": "string" },
    "notice": { "heading": "string", "details": "string", "loading": "boolean", "closeButton": "boolean" },
    "hint": { "text": "string" },
    "focus": {}
  }
};
// protocol-end
if (typeof module === "object" && module.exports) module.exports = keloProtocol;
