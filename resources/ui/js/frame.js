// Draws the side bar with the page's first paint when the profile was set up at the last start,
// before the program has answered where the investor stands (main.js keeps the note current).
// A plain script in the page's head, so that it runs before anything is painted.
(function () {
  "use strict";
  try {
    if (window.localStorage.getItem("pavo.frame") === "app") document.documentElement.classList.add("framed");
  } catch (e) {
    // Without storage the side bar waits for the program's answer.
  }
})();
