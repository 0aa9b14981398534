/*
 * Collects the plain values of a property list's top-level dictionary as text by key. Read loads a
 * file and passes it to Parse, which runs GLib's markup parser with one ParseState shared by the
 * three callbacks. A key element sets pendingKey, and the next element at that depth uses it up,
 * whether its value is kept or dropped.
 */
#include "app.linux/PropertyList.h"

#include <glib.h>

#include <cstring>

namespace {

struct ParseState {
    PropertyList::Values values;
    int depth = 0;          // element depth; the top-level dictionary's children are at depth 3
    std::string element;    // the value element being read at depth 3
    std::string text;
    std::string pendingKey;
    bool haveKey = false;
};

void StartElement(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data, GError**)
{
    auto* state = static_cast<ParseState*>(data);
    ++state->depth;
    if (state->depth == 3) {
        state->element = name;
        state->text.clear();
        // Booleans carry their value in the element name, so they are stored here; clearing
        // haveKey makes EndElement pass over them.
        if (state->haveKey && (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0)) {
            state->values[state->pendingKey] = name;
            state->haveKey = false;
        }
    }
}

void EndElement(GMarkupParseContext*, const gchar* name, gpointer data, GError**)
{
    auto* state = static_cast<ParseState*>(data);
    // For <key>Port</key><integer>80</integer> this stores "80" under "Port". Strings inside an
    // array close at depth 4 and are ignored; the array itself closes at 3 and drops its key.
    if (state->depth == 3) {
        if (std::strcmp(name, "key") == 0) {
            state->pendingKey = state->text;
            state->haveKey = true;
        } else if (state->haveKey) {
            if (std::strcmp(name, "string") == 0 || std::strcmp(name, "integer") == 0 || std::strcmp(name, "real") == 0) {
                state->values[state->pendingKey] = state->text;
            }
            // Arrays and dictionaries are not values this reader keeps.
            state->haveKey = false;
        }
        state->element.clear();
    }
    --state->depth;
}

void Text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**)
{
    auto* state = static_cast<ParseState*>(data);
    // Appends by length because the parser may deliver text in pieces and does not null-terminate
    // it.
    if (state->depth == 3) state->text.append(text, length);
}

}  // namespace

std::optional<PropertyList::Values> PropertyList::Parse(const std::string& xml)
{
    GMarkupParser parser{};
    parser.start_element = &StartElement;
    parser.end_element = &EndElement;
    parser.text = &Text;
    ParseState state;
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &state, nullptr);
    // GMarkup refuses a DOCTYPE line, so the text starts at the <plist> element.
    const size_t start = xml.find("<plist");
    GError* error = nullptr;
    // The chain stops at the first failure, so `error` is set at most once. The end_parse call is
    // what rejects text cut off before its closing tags.
    const bool ok = start != std::string::npos &&
                    g_markup_parse_context_parse(context, xml.c_str() + start, static_cast<gssize>(xml.size() - start),
                                                 &error) &&
                    g_markup_parse_context_end_parse(context, &error);
    if (error) g_error_free(error);
    g_markup_parse_context_free(context);
    if (!ok) return std::nullopt;
    // A well-formed list without plain values gives an empty result, not nullopt.
    return state.values;
}

std::optional<PropertyList::Values> PropertyList::Read(const std::string& path)
{
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return std::nullopt;
    const std::string xml(contents, length);
    g_free(contents);
    return Parse(xml);
}
