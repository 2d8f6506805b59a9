// The page's own text: the notice shown in place of a scene (what happened, what to do, a "Закрыть" button;
// at start-up, the program's name and "загрузка…"), the short note shown over a scene for a few seconds
// (what a refused Alt+F4 means), and the polite live region through which a screen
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

// How long a note stays over the scene, in milliseconds.
const keloHintMs = 4000;

// The note over the scene: shown at once and heard through the live region, hidden `ms` later. A new note
// takes the place of the one on the page and starts its time anew; an empty one is not shown.
// env: { show(text), hide(), announce(text), setTimeout(f, ms), clearTimeout(id) }
function keloHinter(env, ms = keloHintMs) {
  let timer = null;
  return (text) => {
    const note = String(text).trim();
    if (note === "") return;
    if (timer !== null) env.clearTimeout(timer);
    env.show(note);
    env.announce(note);
    timer = env.setTimeout(() => {
      timer = null;
      env.hide();
    }, ms);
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
    const speak = (text) => {
      // The same text twice is heard twice: the region is emptied first.
      region.textContent = "";
      setTimeout(() => (region.textContent = text), 50);
    };
    window.keloAnnounce = keloAnnouncer(speak);
    // The note is drawn over the scene and heard through the live region; the drawn one is not read again.
    const note = document.createElement("div");
    note.id = "hint";
    note.hidden = true;
    note.setAttribute("aria-hidden", "true");
    note.style.cssText =
      "position:fixed;left:50%;bottom:14%;transform:translateX(-50%);max-width:80%;padding:0.6em 1.2em;" +
      "background:rgba(0,0,0,0.82);color:#fff;border-radius:6px;font:20px/1.4 'DejaVu Sans',sans-serif;" +
      "text-align:center;pointer-events:none;z-index:10";
    document.body.appendChild(note);
    window.keloNotice.hint = keloHinter({
      show: (text) => {
        note.textContent = text;
        note.hidden = false;
      },
      hide: () => (note.hidden = true),
      announce: speak,
      setTimeout: (f, ms) => window.setTimeout(f, ms),
      clearTimeout: (id) => window.clearTimeout(id),
    });
  })();
} else if (typeof module === "object") {
  module.exports = { keloShouldAnnounce, keloAnnouncer, keloHinter, keloHintMs };
}
