/*
 * Runs sign-in redirect URLs through AppDelegate::AuthorizationCodeOf and compares the code taken
 * from each with the expected text, which is empty when the parameter is missing or has no value.
 */
#include "app.linux/AppDelegate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RedirectCase {
    const char* url;
    const char* code;  // "" when the redirect starts no sign-in
};

TEST(AppDelegateTest, TheSignInRedirectsCodeIsTheQueryValueOfCode)
{
    // The value of code ends at the next & or at #, so C3#fragment gives C3.
    const std::vector<RedirectCase> cases = {
        {"orvaneclient://login_success?code=A1", "A1"},
        {"orvaneclient://login_success?code=A1&state=xyz", "A1"},
        {"orvaneclient://login_success?state=xyz&code=B2", "B2"},
        {"orvaneclient://login_success?code=C3#fragment", "C3"},
        {"orvaneclient://login_success?state=xyz", ""},
        {"orvaneclient://login_success", ""},
        {"orvaneclient://login_success?code=", ""},
    };
    for (const RedirectCase& c : cases) {
        EXPECT_EQ(c.code, AppDelegate::AuthorizationCodeOf(c.url)) << c.url;
    }
}

}  // namespace
