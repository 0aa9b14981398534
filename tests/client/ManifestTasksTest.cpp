// Reading a link document, the first step of every two-step fetch: link documents are outside
// input, so anything but a JSON object whose "link" is non-empty text is refused, never thrown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ManifestTasks.h"

using namespace OrvaneClient::Http::Tasks;

TEST(ManifestTasksTest, ALinkDocumentGivesItsLinkOnlyAsNonEmptyText)
{
    struct Case {
        const char* name;
        std::string text;
        LinkReading reading;
        std::string link;
    };
    const std::vector<Case> cases = {
        {"a link", R"({"link": "https://cdn.invalid/m/1"})", LinkReading::READ, "https://cdn.invalid/m/1"},
        {"more members", R"({"expires": 5, "link": "https://cdn.invalid/m/2"})", LinkReading::READ,
         "https://cdn.invalid/m/2"},
        {"no link", R"({"url": "https://cdn.invalid/m/1"})", LinkReading::NO_LINK, ""},
        {"empty link", R"({"link": ""})", LinkReading::NO_LINK, ""},
        {"link of another type", R"({"link": 7})", LinkReading::NO_LINK, ""},
        {"link as an object", R"({"link": {"url": "x"}})", LinkReading::NO_LINK, ""},
        {"an array", R"(["https://cdn.invalid/m/1"])", LinkReading::NOT_AN_OBJECT, ""},
        {"not JSON", "<html>503</html>", LinkReading::NOT_AN_OBJECT, ""},
        {"empty", "", LinkReading::NOT_AN_OBJECT, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string link = "stale";
        EXPECT_EQ(readLink(c.text, link), c.reading);
        EXPECT_EQ(link, c.link);
    }
}
