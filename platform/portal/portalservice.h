// The portal's own side, as far as this program needs one: a set of portal
// accounts and the answer to each request of one client's session. The
// library's scripted mode (portalscript.h) answers from it in process, and
// the local portal server (tools/portalpeer) answers from it over TCP, so
// both give the same notifications for the same accounts.
//
// A session signs in one portal account at a time; listing game accounts
// and issuing tokens need a finished sign-in (else PORTAL_STATUS_NOT_SIGNED_IN).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/portal/portal.h"

namespace portal {

inline constexpr unsigned PORTAL_TEXT_MAX = 256;     // characters of any text field
inline constexpr unsigned PORTAL_ACCOUNTS_MAX = 64;  // game accounts in one list

struct PortalAccount {
    std::u16string email;  // compared without regard to ASCII case
    std::u16string password;
    // Where only the account's credential hash is known: a sign-in's
    // password is checked by the session's credential check against it.
    std::vector<uint8_t> credentialHash;
    uint8_t userId[PORTAL_ID_BYTES] = {};
    // The sign-in answers with this notification: 0, or 1 to ask for a
    // second factor first, or any other code the portal may send.
    uint32_t loginCode = PORTAL_NOTIFY_LOGIN;
    uint16_t loginStatus = 0;  // non-zero: the sign-in fails with it
    uint16_t loginDetails[3] = {};
    uintptr_t secondaryValue = 0;  // the value notification 1 carries
    std::u16string secondFactor;   // the code PortalLoginSecondaryAuth must give
    uint16_t listStatus = 0;
    std::vector<std::u16string> gameAccounts;
    uint16_t tokenStatus = 0;
    uint8_t token[PORTAL_TOKEN_BYTES] = {};
};

// One notification with its data owned.
struct PortalNote {
    uint32_t code = 0;
    uint64_t value = 0;
    uint16_t status = 0;
    uint16_t details[3] = {};
    uint8_t userId[PORTAL_ID_BYTES] = {};  // the signed-in user (after a sign-in)
    uint8_t token[PORTAL_TOKEN_BYTES] = {};
    std::vector<std::u16string> names;
};

class CPortalSession {
public:
    explicit CPortalSession(const std::vector<PortalAccount>* accounts) : m_accounts(accounts) {}

    // Whether a typed password makes an account's credential hash; without
    // one, accounts known only by their hash never sign in.
    using CredentialCheck = bool (*)(const std::u16string& email, const std::u16string& password,
                                     const std::vector<uint8_t>& hash);
    void SetCredentialCheck(CredentialCheck check) { m_check = check; }

    PortalNote Login(const std::u16string& email, const std::u16string& password);
    PortalNote SecondaryAuth(const std::u16string& code, uint64_t flag);
    PortalNote ListGameAccounts(const std::u16string& productCode);
    PortalNote RequestGameToken(const std::u16string& productCode,
                                const std::u16string& gameAccount);
    void Cancel();

private:
    const PortalAccount* Find(const std::u16string& email) const;
    PortalNote Note(uint32_t code, uint16_t status) const;

    const std::vector<PortalAccount>* m_accounts;
    const PortalAccount* m_pending = nullptr;  // waiting for its second factor
    const PortalAccount* m_signedIn = nullptr;
    CredentialCheck m_check = nullptr;
};

}  // namespace portal
