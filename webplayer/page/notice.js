// The page's own text: the notice shown in place of a scene (what happened, what to do, a "Закрыть" button;
// at start-up, the program's name and "загрузка…"), and the polite live region through which a screen
// reader hears what the program writes into a scene's text variables. Plain HTML, so a screen reader reads
// the notice as it is. Loaded by player.html before player.js; tests load it in Node.js.
"use strict";

// The variables whose text is heard (lower case: older movies take names in any case).
const keloSpokenVariables = ["delphivartext", "versiontext"];

// Whether a new text of a variable is to be heard, after `previous` (the last text set, heard or not). A
// text that differs from the one before only in its digits is a countdown: heard at its start, at every
// whole minute and in its last ten seconds (its last number, in seconds), not every second. Any other
// new text is heard.
function keloShouldAnnounce(previous, text) {
  const shape = (t) => t.replace(/[0-9]+/g, "#");
  if (text.trim() === "") return false;
  if (previous === null || shape(previous) !== shape(text)) return true;
  if (previous === text) return false;
  const numbers = text.match(/[0-9]+/g);
  const seconds = Number(numbers[numbers.length - 1]);
  return seconds % 60 === 0 || seconds <= 10;
}

function keloAnnouncer(write) {
  const last = new Map(); // variable -> its last text
  return (name, value) => {
    const variable = String(name).toLowerCase().replace(/^_root\./, "").replace(/^\/:/, "");
    if (!keloSpokenVariables.includes(variable)) return;
    const text = String(value).trim();
    const previous = last.has(variable) ? last.get(variable) : null;
    last.set(variable, text);
    if (keloShouldAnnounce(previous, text)) write(text);
  };
}

if (typeof window === "object") {
  (() => {
    const byId = (id) => document.getElementById(id);
    let onClose = () => {};
    byId("notice-close").addEventListener("click", () => onClose());
    window.keloNotice = {
      show(notice) {
        const box = byId("notice");
        byId("notice-heading").textContent = notice.heading;
        byId("notice-heading").hidden = notice.heading === "";
        byId("notice-details").textContent = notice.details;
        byId("notice-details").hidden = notice.details === "";
        byId("notice-loading").hidden = !notice.loading;
        byId("notice-close").hidden = !notice.closeButton;
        box.setAttribute("role", notice.heading === "" ? "status" : "alert");
        box.hidden = false;
        if (notice.closeButton) byId("notice-close").focus();
      },
      hide() {
        byId("notice").hidden = true;
      },
      // The page's answer to the button.
      set onClose(f) {
        onClose = f;
      },
    };
    const region = byId("live");
    window.keloAnnounce = keloAnnouncer((text) => {
      // The same text twice is heard twice: the region is emptied first.
      region.textContent = "";
      setTimeout(() => (region.textContent = text), 50);
    });
  })();
} else if (typeof module === "object") {
  module.exports = { keloShouldAnnounce, keloAnnouncer };
}
