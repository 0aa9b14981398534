// Evaluated in the store's login page after every load. The client sends the login page nothing,
// but it answers receiveMessage all the same. Links the page marks as external (target="_blank"
// or class "external") open in the user's browser instead of the client's window, and an element
// with data-orvane-command="ContinueOffline" lets the user go on without signing in.
(function () {
  "use strict";
  function send(command, args) {
    if (window.gameCard && typeof window.gameCard.sendMessage === "function") {
      window.gameCard.sendMessage(JSON.stringify({ Command: command, Arguments: args || {} }));
    }
  }
  if (typeof window.receiveMessage !== "function") { window.receiveMessage = function () {}; }
  if (window.orvaneLoginPageReady) { return; }
  window.orvaneLoginPageReady = true;
  document.addEventListener("click", function (event) {
    var element = event.target && event.target.closest ? event.target.closest("a, [data-orvane-command]") : null;
    if (!element) { return; }
    if (element.getAttribute("data-orvane-command") === "ContinueOffline") {
      event.preventDefault();
      send("ContinueOffline");
      return;
    }
    if (element.tagName === "A" && (element.target === "_blank" || element.classList.contains("external"))) {
      event.preventDefault();
      send("LoadExternalUrl", { URL: element.href });
    }
  }, true);
})();
