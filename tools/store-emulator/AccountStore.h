// Accounts, their games and every credential the emulator hands out: access and refresh tokens,
// login codes. Tokens are random, unguessable texts held in memory only; nothing survives a
// restart. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace OrvaneEmulator {

class AccountStore {
public:
    struct Account {
        std::string userId;  // decimal digits
        std::string username;
        std::string password;
        std::string avatar;  // optional
        // Game identifiers owned; "*" owns every game.
        std::set<std::string> games;
        // App tickets that sign this account in with the ticket grant.
        std::vector<std::string> tickets;
    };

    struct Tokens {
        std::string accessToken;
        std::string refreshToken;
        int64_t expiresIn = 0;
        std::string userId;
    };

    // Adds or replaces (same userId) an account. False for an empty or non-decimal userId, an
    // empty username, or a username already used by another account.
    bool addAccount(const Account& account);
    std::optional<Account> account(const std::string& userId) const;
    std::optional<Account> accountByUsername(const std::string& username) const;
    std::optional<Account> accountByTicket(const std::string& ticket) const;
    bool grantGame(const std::string& userId, const std::string& gameId);
    bool revokeGame(const std::string& userId, const std::string& gameId);
    bool owns(const std::string& userId, const std::string& gameId) const;

    // The account's user id when the password matches, else nothing.
    std::optional<std::string> checkPassword(const std::string& username, const std::string& password) const;

    // A new access token (valid `lifetime` seconds from now) and refresh token for the account.
    Tokens issueTokens(const std::string& userId, int64_t lifetime);
    // The user of a valid, unexpired access token.
    std::optional<std::string> userForAccessToken(const std::string& accessToken) const;
    // The user of a known refresh token; with `revoke` the token is forgotten.
    std::optional<std::string> redeemRefreshToken(const std::string& refreshToken, bool revoke);
    // Makes the access token invalid at once; false when it was not known.
    bool expireAccessToken(const std::string& accessToken);
    void expireAllAccessTokens();

    // A single-use login code for the account, bound to the client and redirect URI.
    std::string issueAuthorizationCode(const std::string& userId, const std::string& clientId,
                                       const std::string& redirectUri, int64_t lifetime);
    // The user of an unexpired code issued for exactly this client and redirect URI. A code is
    // used up by every attempt, successful or not.
    std::optional<std::string> redeemAuthorizationCode(const std::string& code, const std::string& clientId,
                                                       const std::string& redirectUri);

    // Access tokens and login codes held, expired ones included until the next pruning (which
    // happens while new ones are issued).
    size_t grantCount() const;

    // 32 random hexadecimal digits from the system's random source.
    static std::string RandomToken();

private:
    struct AccessGrant {
        std::string userId;
        int64_t expiresAt;
    };
    struct CodeGrant {
        std::string userId;
        std::string clientId;
        std::string redirectUri;
        int64_t expiresAt;
    };

    static int64_t Now();
    void pruneExpiredLocked();

    mutable std::mutex m_mutex;
    std::map<std::string, Account> m_accounts;  // by user id
    std::map<std::string, AccessGrant> m_accessTokens;
    std::map<std::string, std::string> m_refreshTokens;  // token -> user id
    std::map<std::string, CodeGrant> m_codes;
    unsigned m_grantsSincePrune = 0;
};

}  // namespace OrvaneEmulator
