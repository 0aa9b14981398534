/*
 * Keeps accounts and the grants made to them in maps guarded by one mutex. A password, ticket,
 * login code or refresh token is resolved to a user, whose id can then be given to issueTokens for
 * a new token pair. Access tokens and codes carry an expiry second that is compared with the clock
 * on use; refresh tokens have none. The public methods that touch the maps take the lock
 * themselves, so none may be called while it is already held.
 */
#include "store-emulator/AccountStore.h"

#include <Poco/DigestEngine.h>
#include <Poco/RandomStream.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace OrvaneEmulator {

namespace {

// The empty check is needed because all_of is true for an empty range. Comparing with '0' and '9'
// keeps the test independent of the locale.
bool IsDecimal(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

int64_t AccountStore::Now()
{
    return Poco::Timestamp().epochTime();
}

// The digest helper only formats here, nothing is hashed: 16 random bytes become two hexadecimal
// digits each.
std::string AccountStore::RandomToken()
{
    Poco::RandomInputStream random;
    std::vector<unsigned char> bytes(16);
    random.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return Poco::DigestEngine::digestToHex(bytes);
}

bool AccountStore::addAccount(const Account& account)
{
    if (!IsDecimal(account.userId) || account.username.empty()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_accounts) {
        // The account's own entry is skipped, so it can be replaced under the same username.
        if (entry.first != account.userId && entry.second.username == account.username) return false;
    }
    // Replaces the whole record, games and tickets included; tokens already issued to this user id
    // stay in their own maps.
    m_accounts[account.userId] = account;
    return true;
}

std::optional<AccountStore::Account> AccountStore::account(const std::string& userId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) return std::nullopt;
    return it->second;
}

std::optional<AccountStore::Account> AccountStore::accountByUsername(const std::string& username) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_accounts) {
        if (entry.second.username == username) return entry.second;
    }
    return std::nullopt;
}

// Tickets are not checked for uniqueness when an account is added. If two accounts list the same
// one, the first in user id order wins, and that order is textual: "10" comes before "9".
std::optional<AccountStore::Account> AccountStore::accountByTicket(const std::string& ticket) const
{
    if (ticket.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_accounts) {
        const auto& tickets = entry.second.tickets;
        if (std::find(tickets.begin(), tickets.end(), ticket) != tickets.end()) return entry.second;
    }
    return std::nullopt;
}

// False means only that the account is unknown; granting a game already owned still returns true.
bool AccountStore::grantGame(const std::string& userId, const std::string& gameId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) return false;
    it->second.games.insert(gameId);
    return true;
}

bool AccountStore::revokeGame(const std::string& userId, const std::string& gameId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) return false;
    // Removes the literal entry only, so an account that owns games through "*" still owns this
    // one afterwards.
    return it->second.games.erase(gameId) > 0;
}

bool AccountStore::owns(const std::string& userId, const std::string& gameId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accounts.find(userId);
    if (it == m_accounts.end()) return false;
    return it->second.games.count("*") > 0 || it->second.games.count(gameId) > 0;
}

std::optional<std::string> AccountStore::checkPassword(const std::string& username, const std::string& password) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_accounts) {
        if (entry.second.username == username) {
            // An account stored with an empty password can never sign in this way, even when an
            // empty password is offered.
            if (!password.empty() && entry.second.password == password) return entry.first;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The caller must hold m_mutex; locking it here again would deadlock. Refresh tokens are not
// visited, as they never expire.
void AccountStore::pruneExpiredLocked()
{
    // Every 64th grant walks the maps: expired grants can never be used again.
    if (++m_grantsSincePrune < 64) return;
    m_grantsSincePrune = 0;
    const int64_t now = Now();
    for (auto it = m_accessTokens.begin(); it != m_accessTokens.end();) {
        // Uses the same comparison as redemption, so only grants that would be refused anyway are
        // dropped. Erasing returns the next iterator, which keeps the walk valid.
        it = now > it->second.expiresAt ? m_accessTokens.erase(it) : std::next(it);
    }
    for (auto it = m_codes.begin(); it != m_codes.end();) {
        it = now > it->second.expiresAt ? m_codes.erase(it) : std::next(it);
    }
}

size_t AccountStore::grantCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accessTokens.size() + m_codes.size();
}

AccountStore::Tokens AccountStore::issueTokens(const std::string& userId, int64_t lifetime)
{
    Tokens tokens;
    tokens.accessToken = RandomToken();
    tokens.refreshToken = RandomToken();
    tokens.expiresIn = lifetime;
    tokens.userId = userId;
    std::lock_guard<std::mutex> lock(m_mutex);
    pruneExpiredLocked();
    // With a lifetime of 3600 issued at second 1000, the token works up to and including second
    // 4600 and is refused from 4601.
    m_accessTokens[tokens.accessToken] = AccessGrant{userId, Now() + lifetime};
    m_refreshTokens[tokens.refreshToken] = userId;
    return tokens;
}

std::optional<std::string> AccountStore::userForAccessToken(const std::string& accessToken) const
{
    if (accessToken.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_accessTokens.find(accessToken);
    if (it == m_accessTokens.end() || Now() > it->second.expiresAt) return std::nullopt;
    return it->second.userId;
}

std::optional<std::string> AccountStore::redeemRefreshToken(const std::string& refreshToken, bool revoke)
{
    if (refreshToken.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_refreshTokens.find(refreshToken);
    if (it == m_refreshTokens.end()) return std::nullopt;
    // Copied before the erase below, which invalidates the iterator.
    const std::string userId = it->second;
    if (revoke) m_refreshTokens.erase(it);
    return userId;
}

bool AccountStore::expireAccessToken(const std::string& accessToken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accessTokens.erase(accessToken) > 0;
}

// Refresh tokens and login codes stay valid, so a client can still obtain a new access token.
void AccountStore::expireAllAccessTokens()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accessTokens.clear();
}

std::string AccountStore::issueAuthorizationCode(const std::string& userId, const std::string& clientId,
                                                 const std::string& redirectUri, int64_t lifetime)
{
    const std::string code = RandomToken();
    std::lock_guard<std::mutex> lock(m_mutex);
    pruneExpiredLocked();
    m_codes[code] = CodeGrant{userId, clientId, redirectUri, Now() + lifetime};
    return code;
}

std::optional<std::string> AccountStore::redeemAuthorizationCode(const std::string& code, const std::string& clientId,
                                                                 const std::string& redirectUri)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_codes.find(code);
    if (it == m_codes.end()) return std::nullopt;
    const CodeGrant grant = it->second;
    // Erased before the checks, under the same lock as the lookup, so a wrong client or redirect
    // URI also uses up the code and two threads cannot both redeem it.
    m_codes.erase(it);
    if (Now() > grant.expiresAt || grant.clientId != clientId || grant.redirectUri != redirectUri) return std::nullopt;
    return grant.userId;
}

}  // namespace OrvaneEmulator
