// The sample game's store page. It holds no game logic: the client tells it what to show with
// "UpdateLayout" messages (receiveMessage) and it sends the user's choices back as commands
// through window.gameCard.sendMessage. Outside the client the page simply shows its defaults.
(function () {
  "use strict";
  // The last layout the client sent, also for scripts that drive the page.
  var layout = window.gameCardLayout = {};

  function $(id) { return document.getElementById(id); }
  function show(id, visible) { $(id).classList.toggle("hidden", !visible); }

  function send(command, args) {
    var text = JSON.stringify({ Command: command, Arguments: args || {} });
    if (window.gameCard && typeof window.gameCard.sendMessage === "function") { window.gameCard.sendMessage(text); }
  }

  // The game this page belongs to: the folder it is served from (".../<gameId>/index.html").
  function pageGameId() {
    var parts = window.location.pathname.split("/").filter(function (p) { return p.length > 0; });
    return parts.length >= 2 ? parts[parts.length - 2] : "";
  }

  function selectedIds() { return ((layout.DLCs || {}).Selected || []).map(function (d) { return String(d.id); }); }
  function installed() { return selectedIds().length > 0; }
  function changesAllowed() { return !!(layout.Languages && layout.Languages.Enabled); }
  function baseGameId() {
    var standalones = (layout.DLCs || {}).Standalones || [];
    return standalones.length > 0 ? String(standalones[0].id) : pageGameId();
  }
  function checkedAddons() {
    var ids = [];
    document.querySelectorAll("#addons input:checked").forEach(function (box) { ids.push(box.value); });
    return ids;
  }
  // A first installation chooses the game and its add-ons; the chosen language follows once they are
  // in (the client takes one choice at a time, and a new game has no language yet).
  var pendingLanguage = null;
  function requestInstall() {
    if (!installed() && $("languages").options.length > 0) { pendingLanguage = parseInt($("languages").value, 10); }
    send("RevisionChange", { NewValue: [baseGameId()].concat(checkedAddons()) });
  }
  function sendPendingLanguage() {
    if (pendingLanguage === null || !installed() || !changesAllowed() || layout.Progress) { return; }
    var value = pendingLanguage;
    pendingLanguage = null;
    send("LanguageChange", { NewValue: value });
  }

  function fillSelect(select, options, selected) {
    select.innerHTML = "";
    (options || []).forEach(function (option) {
      var element = document.createElement("option");
      element.value = option.value;
      element.textContent = option.name;
      select.appendChild(element);
    });
    if (selected !== undefined) { select.value = String(selected); }
  }

  function renderMainButton() {
    var button = $("main");
    var progress = layout.Progress && layout.Progress.ProgressBarEnabled;
    if (progress || (!changesAllowed() && !installed() && layout.Languages)) {
      button.textContent = installed() ? "Updating\u2026" : "Installing\u2026";
      button.disabled = true;
    } else if (installed()) {
      button.textContent = (layout.MainButton || {}).Label || "Play";
      button.disabled = !(layout.MainButton || {}).Enabled;
    } else {
      button.textContent = "Install";
      button.disabled = !changesAllowed();
    }
  }

  function renderAddons(dlcs) {
    var list = $("addons");
    var selected = (dlcs.Selected || []).map(function (d) { return String(d.id); });
    var wasChecked = checkedAddons();
    list.innerHTML = "";
    (dlcs.Addons || []).forEach(function (addon) {
      var label = document.createElement("label");
      label.className = "addon";
      var box = document.createElement("input");
      box.type = "checkbox";
      box.value = String(addon.id);
      box.checked = selected.indexOf(box.value) >= 0 || (!installed() && wasChecked.indexOf(box.value) >= 0);
      box.disabled = !dlcs.Enabled;
      box.addEventListener("change", function () { if (installed()) { requestInstall(); } });
      label.appendChild(box);
      label.appendChild(document.createTextNode(" " + addon.name));
      list.appendChild(label);
    });
    show("addonRow", (dlcs.Addons || []).length > 0 && (dlcs.Visible || !installed()));
  }

  window.receiveMessage = function (text) {
    var message;
    try { message = JSON.parse(text); } catch (e) { return; }
    if (!message || message.Command !== "UpdateLayout") { return; }
    var a = message.Arguments || {};
    Object.keys(a).forEach(function (key) { layout[key] = a[key]; });
    if (!a.Progress) { delete layout.Progress; }

    if (a.Title) {
      if (a.Title.Label) { $("title").textContent = a.Title.Label; document.title = a.Title.Label; }
      $("subtitle").textContent = a.Title.Subtitle || "";
    }
    if (a.MoreOptions) {
      var options = a.MoreOptions.Options || [];
      fillSelect($("moreOptions"), [{ name: "More\u2026", value: "" }].concat(options), "");
      show("moreOptions", options.length > 0 && installed());
    }
    if (a.Languages) {
      fillSelect($("languages"), a.Languages.Options, a.Languages.Selected);
      $("languages").disabled = !a.Languages.Enabled;
      show("languageRow", a.Languages.Visible);
    }
    if (a.DLCs) { renderAddons(a.DLCs); }
    var progress = a.Progress;
    show("progressRow", !!(progress && progress.ProgressBarEnabled));
    if (progress) {
      $("progressBar").style.width = Math.max(0, Math.min(100, progress.ProgressValue || 0)) + "%";
      $("progressLeft").textContent = progress.LeftLabelText || "";
      $("progressRight").textContent = progress.RightLabelText || "";
    }
    if (a.GameStateLabel) {
      $("state").textContent = a.GameStateLabel.Label || "";
      show("state", a.GameStateLabel.Visible && !!a.GameStateLabel.Label);
    }
    renderMainButton();
    sendPendingLanguage();
  };

  $("main").addEventListener("click", function () {
    if (installed()) { send("LaunchPrimaryPlayTask"); } else { requestInstall(); }
  });
  $("moreOptions").addEventListener("change", function () {
    var value = this.value;
    this.value = "";
    if (value !== "") { send("LaunchPlayTask", { PlayTaskIndex: parseInt(value, 10) }); }
  });
  $("languages").addEventListener("change", function () {
    send("LanguageChange", { NewValue: parseInt(this.value, 10) });
  });
})();
