// Evaluated in the game card after every load. A store page brings its own receiveMessage and
// sends its commands through window.gameCard.sendMessage; a page that brings none still answers
// the client's messages, so the client never calls into nothing.
(function () {
  "use strict";
  if (typeof window.receiveMessage !== "function") {
    window.receiveMessage = function (text) {
      var message;
      try { message = JSON.parse(text); } catch (e) { return; }
      var a = (message && message.Arguments) || {};
      if (a.Title && a.Title.Label) { document.title = a.Title.Label; }
    };
  }
})();
