// The portal's answers (see portalservice.h).
#include "platform/portal/portalservice.h"

#include <cstring>

namespace portal {

namespace {

// Only A to Z change, by 32: u'A' is 65 and becomes 97, u'a'. Other letters, accented ones
// included, must match exactly.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

bool SameEmail(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

}  // namespace

// The first match wins if two accounts share an e-mail. The result points into the account vector,
// and the session keeps it between requests, so that vector must not change or go away while
// someone is signed in or pending.
const PortalAccount* CPortalSession::Find(const std::u16string& email) const {
    for (const PortalAccount& account : *m_accounts) {
        if (SameEmail(account.email, email))
            return &account;
    }
    return nullptr;
}

PortalNote CPortalSession::Note(uint32_t code, uint16_t status) const {
    PortalNote note;
    note.code = code;
    note.status = status;
    // Without a sign-in the user id stays zero, so a caller that wants it filled must set
    // m_signedIn before calling this.
    if (m_signedIn)
        std::memcpy(note.userId, m_signedIn->userId, PORTAL_ID_BYTES);
    return note;
}

PortalNote CPortalSession::Login(const std::u16string& email, const std::u16string& password) {
    // Cleared before the password is looked at, so a failed attempt also ends an earlier sign-in.
    m_signedIn = nullptr;
    m_pending = nullptr;
    const PortalAccount* account = Find(email);
    // Unknown e-mail and wrong password answer alike, so the answer tells
    // nobody which e-mails have accounts.
    const bool known = account && (account->credentialHash.empty()
                                       ? account->password == password
                                       : m_check && m_check(account->email, password, account->credentialHash));
    if (!known)
        return Note(PORTAL_NOTIFY_LOGIN, PORTAL_STATUS_BAD_CREDENTIALS);
    if (account->loginCode == PORTAL_NOTIFY_SECONDARY_AUTH) {
        m_pending = account;
        PortalNote note = Note(PORTAL_NOTIFY_SECONDARY_AUTH, 0);
        note.value = account->secondaryValue;
        return note;
    }
    // An account with another code or a status answers with them and stays signed out, even though
    // its password was right.
    if (account->loginCode != PORTAL_NOTIFY_LOGIN || account->loginStatus)
        return Note(account->loginCode, account->loginStatus);
    m_signedIn = account;
    PortalNote note = Note(PORTAL_NOTIFY_LOGIN, 0);
    std::memcpy(note.details, account->loginDetails, sizeof note.details);
    return note;
}

PortalNote CPortalSession::SecondaryAuth(const std::u16string& code, uint64_t) {
    const PortalAccount* account = m_pending;
    // One attempt for each password sign-in: whatever the code, the next try needs Login again. An
    // account with an empty secondFactor accepts no code, not even an empty one.
    m_pending = nullptr;
    if (!account || account->secondFactor.empty() || code != account->secondFactor)
        return Note(PORTAL_NOTIFY_LOGIN, PORTAL_STATUS_BAD_CREDENTIALS);
    m_signedIn = account;
    return Note(PORTAL_NOTIFY_LOGIN, 0);
}

PortalNote CPortalSession::ListGameAccounts(const std::u16string&) {
    if (!m_signedIn)
        return Note(PORTAL_NOTIFY_GAME_ACCOUNTS, PORTAL_STATUS_NOT_SIGNED_IN);
    PortalNote note = Note(PORTAL_NOTIFY_GAME_ACCOUNTS, m_signedIn->listStatus);
    for (const std::u16string& name : m_signedIn->gameAccounts) {
        // The wire allows no more names or characters than the two limits used here, so a longer
        // list loses its tail.
        if (note.names.size() == PORTAL_ACCOUNTS_MAX)
            break;
        note.names.push_back(name.substr(0, PORTAL_TEXT_MAX));
    }
    return note;
}

PortalNote CPortalSession::RequestGameToken(const std::u16string&,
                                            const std::u16string& gameAccount) {
    if (!m_signedIn)
        return Note(PORTAL_NOTIFY_GAME_TOKEN, PORTAL_STATUS_NOT_SIGNED_IN);
    // Names are compared exactly here, case included, unlike e-mails.
    bool known = false;
    for (const std::u16string& name : m_signedIn->gameAccounts)
        known = known || name == gameAccount;
    if (!known)
        return Note(PORTAL_NOTIFY_GAME_TOKEN, PORTAL_STATUS_UNKNOWN_ACCOUNT);
    PortalNote note = Note(PORTAL_NOTIFY_GAME_TOKEN, m_signedIn->tokenStatus);
    // A refused token request leaves the token bytes zero.
    if (!m_signedIn->tokenStatus)
        std::memcpy(note.token, m_signedIn->token, PORTAL_TOKEN_BYTES);
    return note;
}

void CPortalSession::Cancel() {
    m_pending = nullptr;
    m_signedIn = nullptr;
}

}  // namespace portal
