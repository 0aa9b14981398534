/*
 * Runs tables of text through the masker and checks that credentials are replaced by a fixed mask
 * of eight asterisks in URL queries, header values and JSON. The masking functions are static and
 * work on plain strings, so the tests share no state and need no order. Results are compared
 * whole, so a change to the text around a credential fails a case too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/CredentialMasker.h"

using OrvaneClient::Http::CredentialMasker;

TEST(CredentialMaskerTest, QueryValuesOfCredentialPairsAreMasked)
{
    struct Case {
        std::string text, expected;
    };
    // Names match whole and in either letter case: CODE is masked, while decode, codes and zipcode
    // are not. A value ends at &, # or a space, and an empty one still gets the full mask, so the
    // output tells nothing about its length. In grant_type=password the word is a value, not a
    // name, and stays.
    const std::vector<Case> cases = {
        {"https://h:443/token?client_id=1&client_secret=S3&grant_type=refresh_token&refresh_token=R9",
         "https://h:443/token?client_id=1&client_secret=********&grant_type=refresh_token&refresh_token=********"},
        {"https://h/token?code=C1&redirect_uri=orvaneclient://login_success",
         "https://h/token?code=********&redirect_uri=orvaneclient://login_success"},
        {"https://h/token?grant_type=password&password=p%26w&username=joe",
         "https://h/token?grant_type=password&password=********&username=joe"},
        {"https://h/token?steam_ticket=AB&access_token=T", "https://h/token?steam_ticket=********&access_token=********"},
        {"http://h/a?CODE=x#frag", "http://h/a?CODE=********#frag"},
        {"http://h/a?decode=x&codes=y&zipcode=1", "http://h/a?decode=x&codes=y&zipcode=1"},
        {"code=x after", "code=******** after"},
        {"Syntax error in https://h/?password=secret and more", "Syntax error in https://h/?password=******** and more"},
        {"http://h/a?code=", "http://h/a?code=********"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CredentialMasker::MaskQuery(c.text), c.expected) << c.text;
}

TEST(CredentialMaskerTest, CredentialHeadersAreMasked)
{
    // The scheme word before the space is kept; a value without a space is masked entirely.
    EXPECT_EQ(CredentialMasker::MaskHeader("Authorization", "Bearer abc.def"), "Bearer ********");
    EXPECT_EQ(CredentialMasker::MaskHeader("authorization", "secretonly"), "********");
    EXPECT_EQ(CredentialMasker::MaskHeader("Cookie", "session=1"), "********");
    EXPECT_EQ(CredentialMasker::MaskHeader("Set-Cookie", "session=1; Path=/"), "********");
    // This value is treated like a URL, so only its code is hidden.
    EXPECT_EQ(CredentialMasker::MaskHeader("Location", "orvaneclient://login_success?code=abc"),
              "orvaneclient://login_success?code=********");
    EXPECT_EQ(CredentialMasker::MaskHeader("Content-Type", "application/json"), "application/json");
}

TEST(CredentialMaskerTest, JsonStringValuesOfCredentialMembersAreMasked)
{
    struct Case {
        std::string text, expected;
    };
    // Only strings are masked, so the number 404 under code stays. A credential name standing as a
    // value or list element hides nothing. The escaped quote in the second token must not end it
    // early, or its last character would remain readable.
    const std::vector<Case> cases = {
        {R"({"access_token": "A1", "refresh_token":"R\"2", "expires_in": 3600, "user_id": "7"})",
         R"({"access_token": "********", "refresh_token":"********", "expires_in": 3600, "user_id": "7"})"},
        {R"({"nested": {"client_secret" :  "S", "password": "P"}, "list": ["access_token", "x"]})",
         R"({"nested": {"client_secret" :  "********", "password": "********"}, "list": ["access_token", "x"]})"},
        {R"({"code": 404, "message": "refresh_token"})", R"({"code": 404, "message": "refresh_token"})"},
        // Cut off inside the value, as the logger's length limit may do.
        {R"({"access_token": "A1B2)", R"({"access_token": "********")"},
        {R"({"access_to)", R"({"access_to)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CredentialMasker::MaskJson(c.text), c.expected) << c.text;
}
