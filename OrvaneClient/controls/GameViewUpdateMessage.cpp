/*
 * Assembles the text of one layout command for the game card page. The constructor fills the
 * command's arguments from the product, after which the caller may add progress or a result label.
 * extractJSMessage() comes last: it settles the state label and serializes the whole. The label
 * goes to whichever call adds it first, so a specific text has to be set before extraction. The
 * enabled flags and the default label follow the state copied at construction, not later changes
 * to the caller's state.
 */
#include "controls/GameViewUpdateMessage.h"

#include <cstdio>
#include <vector>

#include "common/Logger.h"

namespace OrvaneClient {

namespace {

using JsonVar = JsonMessageBuilder::JsonVar;
using JsonObject = JsonMessageBuilder::JsonObject;

const char* const kUpdateLayout = "UpdateLayout";
const char* const kGameStateLabel = "GameStateLabel";
const char* const kProgress = "Progress";

JsonVar::Ptr NameValue(const std::string& name, uint64_t value)
{
    JsonObject::Ptr option(new JsonObject);
    option->addStringProperty("name", name).addNumericProperty("value", value);
    return option;
}

JsonVar::Ptr NameId(const std::string& name, const std::string& id)
{
    JsonObject::Ptr entry(new JsonObject);
    entry->addStringProperty("name", name).addStringProperty("id", id);
    return entry;
}

// Whole number in fixed notation ("46", "1235").
std::string Fixed0(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f", value);
    return text;
}

}  // namespace

const char* const GameViewUpdateMessage::kGameWithoutSelectors = "1453108862";

// m_arguments is obtained from m_builder, so the class must keep declaring m_builder first:
// members are initialized in declaration order, not in the order written here.
GameViewUpdateMessage::GameViewUpdateMessage(const ProductPresentationData& data, const GameViewState& state)
    : m_state(state), m_arguments(m_builder.makeCommand(kUpdateLayout))
{
    addTitle(data);
    addLaunchOptions(data);
    addLanguages(data);
    addGameIds(data);
}

void GameViewUpdateMessage::addTitle(const ProductPresentationData& data)
{
    m_arguments->addObject("Title")
        ->addStringProperty("Label", data.miniManifestContents.name)
        .addStringProperty("Subtitle", data.miniManifestContents.subtitle);
}

// The first primary task labels the main button and any further primary ones appear nowhere. The
// other tasks go into the options under their index in the full task list, not their position in
// the menu: for tasks [primary, A, B] the values are A=1 and B=2.
void GameViewUpdateMessage::addLaunchOptions(const ProductPresentationData& data)
{
    const std::vector<PlayTaskStruct>& tasks = data.miniManifestContents.playTasks;
    std::vector<JsonVar::Ptr> options;
    const PlayTaskStruct* primary = nullptr;
    for (size_t i = 0; i < tasks.size(); ++i) {
        if (tasks[i].isPrimary) {
            if (!primary) primary = &tasks[i];
        } else {
            options.push_back(NameValue(tasks[i].name, i));
        }
    }
    m_arguments->addObject("MoreOptions")->addArrayProperty("Options", options);
    if (!primary) Logger::LogWarning("No primary play task found");
    // Without a primary task the button still gets a label, but stays disabled whatever the state
    // says.
    m_arguments->addObject("MainButton")
        ->addStringProperty("Label", primary ? primary->name : std::string("Launch"))
        .addBoolProperty("Enabled", m_state.isPlayButtonEnabled() && primary != nullptr);
}

void GameViewUpdateMessage::addLanguages(const ProductPresentationData& data)
{
    std::vector<JsonVar::Ptr> options;
    // Stays 0, the first entry, when the product's language is not in the list or the list is
    // empty. For "en", "de", "pl" and language "de" it becomes 1.
    uint64_t selected = 0;
    for (size_t i = 0; i < data.availableLanguages.size(); ++i) {
        options.push_back(NameValue(data.availableLanguages[i].getCode(), i));
        if (data.availableLanguages[i].getCode() == data.language) selected = i;
    }
    m_arguments->addObject("Languages")
        ->addArrayProperty("Options", options)
        .addNumericProperty("Selected", selected)
        .addBoolProperty("Visible", options.size() >= 2 && data.gid != kGameWithoutSelectors)
        .addBoolProperty("Enabled", isProductChangeEnabled());
}

void GameViewUpdateMessage::addGameIds(const ProductPresentationData& data)
{
    std::vector<JsonVar::Ptr> standalones, addons, selected;
    for (const AvailableGameIDInfo& info : data.availableGameIDs) {
        // The same entry goes into its group and, if its identifier is among the product's
        // revisions, into the selection, so both show one name and id.
        JsonVar::Ptr entry = NameId(info.name.getText(), info.gameID);
        (info.standalone ? standalones : addons).push_back(entry);
        if (data.revisions.containsGID(info.gameID)) selected.push_back(entry);
    }
    // Both groups count together: one standalone and one add-on make 2 and show the selector, a
    // single entry hides it.
    const bool visible = standalones.size() + addons.size() > 1 && data.gid != kGameWithoutSelectors;
    m_arguments->addObject("DLCs")
        ->addArrayProperty("Standalones", standalones)
        .addArrayProperty("Addons", addons)
        .addArrayProperty("Selected", selected)
        .addBoolProperty("Visible", visible)
        .addBoolProperty("Enabled", isProductChangeEnabled());
}

// For downloading, 0.456 of 1294991360 bytes gives the bar 45.6 and the text "46% (1235 MB)": only
// the text is rounded, and the megabytes are the total, not the part already loaded.
void GameViewUpdateMessage::updateInstallProgress(EInstallStatusCode code, uint64_t totalBytes, float progress)
{
    const float percent = progress * 100.0f;
    bool barEnabled = true;
    float value = percent;
    std::string right;
    // The range tests depend on the numeric order of the status codes; a code inserted into the
    // enum falls into the phase around it. A code that matches no branch keeps the percentage and
    // an empty right label.
    if (code >= ISC_None && code <= ISC_CheckingDownloadedFiles) {
        value = 0.0f;
        right = "INITIALIZING";
    } else if (code == ISC_Downloading) {
        right = Fixed0(percent) + "% (" + Fixed0(static_cast<double>(totalBytes) / 1048576.0) + " MB)";
    } else if (code >= ISC_UpdatingGameFiles && code <= ISC_InstallingSupportComponents) {
        value = 100.0f;
        right = "FINALIZING";
    } else if (code == ISC_Finished) {
        barEnabled = false;
    }
    m_arguments->addObject(kProgress)
        ->addBoolProperty("ProgressBarEnabled", barEnabled)
        .addFloatProperty("ProgressValue", value)
        .addStringProperty("LeftLabelText", "Updating")
        .addStringProperty("RightLabelText", right);
}

void GameViewUpdateMessage::updateInstallationStatus(EInstallResult result)
{
    updateGameStateLabel(getInstallResultDescription(result), true);
}

void GameViewUpdateMessage::updateGameStateLabel(const std::string& text, bool visible)
{
    // The first label wins. This lets extractJSMessage() offer its defaults without overwriting an
    // installation result.
    if (m_arguments->containsObject(kGameStateLabel)) return;
    m_arguments->addObject(kGameStateLabel)->addStringProperty("Label", text).addBoolProperty("Visible", visible);
}

bool GameViewUpdateMessage::isProductChangeEnabled() const
{
    return m_state.isUserSignedIn() && !m_state.isUpdateInProgress();
}

// Picks the missing label by priority: progress hides it, then "Offline" for a signed-out user,
// then the last result. Signed in with an installation running but no progress added, the message
// carries no label at all. A second call finds the label in place and adds nothing.
std::string GameViewUpdateMessage::extractJSMessage()
{
    if (!m_arguments->containsObject(kGameStateLabel)) {
        if (m_arguments->containsObject(kProgress)) {
            updateGameStateLabel("", false);
        } else if (!m_state.isUserSignedIn()) {
            updateGameStateLabel("Offline", true);
        } else if (!m_state.isUpdateInProgress()) {
            updateGameStateLabel(m_state.hasLastInstallResult()
                                     ? getInstallResultDescription(m_state.getLastInstallResult())
                                     : std::string("Up to date"),
                                 true);
        }
    }
    return m_builder.toString();
}

std::string GameViewUpdateMessage::getInstallResultDescription(EInstallResult result)
{
    switch (result) {
        // extractJSMessage() spells out the same words for the case without a remembered result;
        // change both together.
        case IR_UpToDate: return "Up to date";
        case IR_Aborted: return "Installation Aborted";
        case IR_PostponedGameRunning: return "Installation postponed: game in session";
        case IR_DiskAccessProblem: return "Installation failed: disk access problem";
        case IR_OutOfDiskSpace: return "Installation failed: out of disk space";
        case IR_ConnectionProblem: return "Installation failed: connection problem";
        case IR_NotAuthorized: return "Not authorized";
        case IR_ServerProblem: return "Server problem";
        case IR_GameNotKnown: return "Game not known to Orvane";
    }
    return "";
}

}  // namespace OrvaneClient
