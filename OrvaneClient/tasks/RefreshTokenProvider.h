// The store of refresh tokens, "Tokens.json": one JSON object whose members belong to local
// accounts, keyed by the MD5 text digest of the account's user name, each holding that account's
// refresh token as a string. Members of other accounts are kept as they are.
//
// Refresh tokens are secrets, so the file lives in the account's own configuration folder
// ($XDG_CONFIG_HOME/orvane, else ~/.config/orvane), which is kept at 0700 and must belong to the
// account; the file is 0600 and is replaced as a whole through a temporary file that is synced
// and renamed. No token is ever written to the log.
//
// Static and stateless; meant for the shell's threads (no lock: two processes writing at once
// each leave a whole file, the later one wins). Failures are results with one warning line;
// nothing throws.
#pragma once

#include <string>

namespace OrvaneClient {

class RefreshTokenProvider {
public:
    // Fills `token` and returns true when a non-empty token of the current account is stored.
    static bool get(std::string& token);
    // Stores the current account's token; true once the file holding it is in place. A file
    // that exists but cannot be read is left alone (it may hold other accounts' tokens).
    static bool set(const std::string& token);
    // As above; on failure `failure` says what failed (the file or folder and the OS error).
    static bool set(const std::string& token, std::string& failure);
    // Removes the current account's member; true when no token of the account is stored
    // afterwards (also when there was none).
    static bool remove();
    static bool remove(std::string& failure);

    // Where the store lives for this process (the environment decides).
    static std::string GetTokensFilePath();
    // The member key of the current account: the digest of its user name.
    static std::string GetCurrentAccountKey();
    // 32 lowercase hexadecimal digits of the MD5 digest of `userName`'s UTF-8 bytes.
    static std::string AccountKeyFor(const std::string& userName);
};

}  // namespace OrvaneClient
