/*
 * Builds a complete HTML page by joining fixed markup, a constant script and the escaped name and
 * identifier of a game. The page starts almost empty: its rows are hidden until a message arrives
 * through receiveMessage, which fills and shows them. The reader's clicks and choices go back
 * through the script's send function. Script and markup are tied together by element ids, so an id
 * has to change in both.
 */
#include "store-emulator/GameCardPage.h"

namespace OrvaneEmulator {

// Works in one pass over the source, so the ampersands it writes are not escaped again. Text that
// is already escaped does get a second layer: "&lt;" becomes "&amp;lt;".
std::string GameCardPage::EscapeHtml(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string GameCardPage::Render(const std::string& gameId, const std::string& name)
{
    // Holds no game data: name and identifier enter the page as escaped HTML, not as script
    // source. A message updates just the sections it carries. Labels are set as text, so markup in
    // a name is displayed, not interpreted. Without window.gameCard, send does nothing and the
    // page still opens in a plain browser. changeRevisions reports the first standalone and then
    // the ticked add-ons: standalones 1 and 2 with add-on 7 ticked send [1, 7].
    static const char* const kScript = R"SCRIPT(
<script>
function send(command, args) {
  var text = JSON.stringify({Command: command, Arguments: args || {}});
  if (window.gameCard && window.gameCard.sendMessage) { window.gameCard.sendMessage(text); }
}
function show(id, visible) { document.getElementById(id).style.display = visible ? "" : "none"; }
function fillSelect(id, options, selected) {
  var select = document.getElementById(id);
  select.innerHTML = "";
  (options || []).forEach(function (option) {
    var element = document.createElement("option");
    element.value = option.value; element.textContent = option.name;
    select.appendChild(element);
  });
  if (selected !== undefined) { select.value = selected; }
}
function receiveMessage(text) {
  var message;
  try { message = JSON.parse(text); } catch (e) { return; }
  if (message.Command !== "UpdateLayout") { return; }
  var a = message.Arguments || {};
  if (a.Title) {
    document.getElementById("title").textContent = a.Title.Label || "";
    document.getElementById("subtitle").textContent = a.Title.Subtitle || "";
  }
  if (a.MainButton) {
    var button = document.getElementById("main");
    button.textContent = a.MainButton.Label; button.disabled = !a.MainButton.Enabled;
  }
  if (a.Languages) {
    fillSelect("languages", a.Languages.Options, a.Languages.Selected);
    show("languageRow", a.Languages.Visible);
    document.getElementById("languages").disabled = !a.Languages.Enabled;
  }
  if (a.DLCs) {
    var list = document.getElementById("addons");
    list.innerHTML = "";
    var selected = (a.DLCs.Selected || []).map(function (d) { return d.id; });
    (a.DLCs.Addons || []).forEach(function (addon) {
      var label = document.createElement("label");
      var box = document.createElement("input");
      box.type = "checkbox"; box.value = addon.id; box.checked = selected.indexOf(addon.id) >= 0;
      box.disabled = !a.DLCs.Enabled;
      box.onchange = changeRevisions;
      label.appendChild(box); label.appendChild(document.createTextNode(" " + addon.name));
      list.appendChild(label);
    });
    window.standalones = (a.DLCs.Standalones || []).map(function (d) { return d.id; });
    show("addonRow", a.DLCs.Visible);
  }
  if (a.Progress) {
    show("progressRow", a.Progress.ProgressBarEnabled);
    document.getElementById("progress").value = a.Progress.ProgressValue || 0;
    document.getElementById("progressText").textContent =
      (a.Progress.LeftLabelText || "") + " " + (a.Progress.RightLabelText || "");
  }
  if (a.GameStateLabel) {
    document.getElementById("state").textContent = a.GameStateLabel.Label || "";
    show("state", a.GameStateLabel.Visible);
  }
}
function changeRevisions() {
  var ids = (window.standalones || []).slice(0, 1);
  document.querySelectorAll("#addons input:checked").forEach(function (box) { ids.push(box.value); });
  send("RevisionChange", {NewValue: ids});
}
)SCRIPT";
    // Escaped once for both uses, the title element and the heading. A product without a name
    // shows its identifier.
    const std::string title = EscapeHtml(name.empty() ? gameId : name);
    // The script goes last, after the elements it looks up, and its closing tag is added here
    // because the constant leaves it out. A select's value is text, so the language handler turns
    // it into a number before sending.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title>\n<style>body{font-family:sans-serif;background:#1d2330;color:#e8e8e8;margin:2em}"
           "button{font-size:1.3em;padding:.4em 2em}#state{color:#f0c060}</style>\n</head><body data-game-id=\"" +
           EscapeHtml(gameId) + "\">\n<h1 id=\"title\">" + title +
           "</h1>\n<p id=\"subtitle\"></p>\n"
           "<p><button id=\"main\" onclick=\"send('LaunchPrimaryPlayTask')\">Launch</button></p>\n"
           "<p id=\"state\" style=\"display:none\"></p>\n"
           "<p id=\"progressRow\" style=\"display:none\"><progress id=\"progress\" max=\"100\"></progress> "
           "<span id=\"progressText\"></span></p>\n"
           "<p id=\"languageRow\" style=\"display:none\">Language: <select id=\"languages\" "
           "onchange=\"send('LanguageChange', {NewValue: parseInt(this.value, 10)})\"></select></p>\n"
           "<div id=\"addonRow\" style=\"display:none\">Add-ons: <span id=\"addons\"></span></div>\n" +
           kScript + "</script>\n</body></html>\n";
}

}  // namespace OrvaneEmulator
