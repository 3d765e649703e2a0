// The local login server (see loginserver.h for what it answers).
//
// The peer calls OnMessage on its own thread under its own lock; the
// server's state has a lock of its own, taken inside the peer's (the order
// is always peer, then this one) or alone from a test's thread. Answers are
// built under this lock and sent through the session that asked, or, for
// held answers released by a test, through the peer to every connection
// after this lock is let go.
//
// The server follows one client at a time: the logged-in account, the
// preference upload in progress and the held messages are the server's, not
// a connection's. That is all a test of one client needs.
#include "tools/loginserver/loginserver.h"

#include <sys/random.h>

#include <cstring>
#include <set>

#include "base/compress/cmpapi.h"
#include "base/crypt/crypt.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/bytes.h"
#include "base/rtl/crc.h"
#include "base/rtl/log.h"

namespace {

// Plays the login server for one client at a time. CLsServer::Start gives the peer a callback that
// checks the connection's hello, sets held messages aside and passes the rest to Impl::Answer,
// which changes the state and collects the answers to send. LsChannel gives the layout of each
// message, and Answer picks values by their position in it. Accounts live in memory; with an
// accounts file set, a new account, a new address or a changed character goes into the file first
// and into memory only when that succeeded. Setters may run from another thread, so they take the
// same lock as the callback.
constexpr size_t CHUNK_BYTES = 4096;
constexpr size_t DIGEST_BYTES = 20;
constexpr size_t PREFS_MAX = 2048;

// These one-line helpers keep the tables in LsChannel readable. For a count, n is the most
// elements and each element has 1 << shift bytes, so C(200, 2) announces up to 200 elements of 4
// bytes, carried by the V after it.
MprField I(uint32_t bytes) { return {MPR_INT, bytes, 0}; }
MprField Bt(uint32_t n) { return {MPR_BYTES, n, 0}; }
MprField Ba(uint32_t n) { return {MPR_BYTES_ALT, n, 0}; }
MprField S(uint32_t n) { return {MPR_STRING, n, 0}; }
MprField C(uint32_t n, uint8_t shift = 0) { return {MPR_COUNT, n, shift}; }
const MprField V = {MPR_VAR_BYTES, 0, 0};

constexpr auto W = MprWord;
constexpr auto Tv = MprText;
constexpr auto Msg = MprMake;
// Bytes of a field's fixed size.
MprValue Bv(std::vector<uint8_t> bytes, size_t size) {
    // Shorter input is filled with zero bytes and longer input is cut, so the value fits its fixed
    // field whatever the account holds.
    bytes.resize(size);
    return MprBytes(std::move(bytes));
}
MprValue Le64(uint64_t v) {
    std::vector<uint8_t> b(8);
    ByteStoreLe64(b.data(), v);
    return Bv(b, 8);
}

// SHA-1 over the password and then the address, each unit as two bytes, low byte first. Password
// "Ab" with address "X" hashes the bytes 41 00 62 00 78 00. The client has to build the same
// bytes, or its proofs will not match, so the order and the limits of 100 and 63 units must stay
// as they are.
std::vector<uint8_t> CredentialHash(const std::u16string& email, const std::u16string& password) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < password.size() && i < 100; ++i) {
        bytes.push_back(uint8_t(password[i]));
        bytes.push_back(uint8_t(password[i] >> 8));
    }
    for (size_t i = 0; i < email.size() && i < 63; ++i) {
        char16_t ch = email[i];
        // Only the address is folded to lower case, and only its ASCII letters; the password keeps
        // its case.
        if (ch >= u'A' && ch <= u'Z')
            ch = char16_t(ch + 32);
        bytes.push_back(uint8_t(ch));
        bytes.push_back(uint8_t(ch >> 8));
    }
    std::vector<uint8_t> digest(DIGEST_BYTES);
    CryptHash(CRYPT_ALG_SHA1, digest.data(), bytes.data(), bytes.size());
    return digest;
}

// What the client must send to show it knows the credential hash without sending the hash itself:
// SHA-1 over 28 bytes, the client's salt, this server's value and the 20-byte hash.
std::vector<uint8_t> Proof(uint32_t salt, uint32_t serverValue, const std::vector<uint8_t>& hash) {
    std::vector<uint8_t> bytes(8);
    ByteStoreLe32(bytes.data(), salt);
    ByteStoreLe32(bytes.data() + 4, serverValue);
    bytes.insert(bytes.end(), hash.begin(), hash.end());
    std::vector<uint8_t> digest(DIGEST_BYTES);
    CryptHash(CRYPT_ALG_SHA1, digest.data(), bytes.data(), bytes.size());
    return digest;
}

// Fresh ids and tokens for a new account.
std::vector<uint8_t> RandomId() {
    std::vector<uint8_t> id(WORLD_ID_BYTES);
    if (getrandom(id.data(), id.size(), 0) != ssize_t(id.size()))
        LogMsg(2, "LoginServer: no random bytes for a new account's id");
    return id;
}

// Ignores the case of ASCII letters, as CredentialHash does, so two spellings that hash alike
// count as one address.
bool SameAddress(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    auto lower = [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// An address as the accounts file keeps them: printable ASCII, no blanks.
bool IsAddress(const std::u16string& email) {
    if (email.empty() || email.size() > WORLD_TEXT_MAX)
        return false;
    for (char16_t ch : email)
        if (ch <= 0x20 || ch > 0x7E)
            return false;
    return true;
}

}  // namespace

std::vector<uint8_t> LsCredentialHash(const std::u16string& email, const std::u16string& password) {
    return CredentialHash(email, password);
}

const MprChannel& LsChannel() {
    // Built once, on the first call, and kept for the life of the program. Start stores its
    // address in the peer's configuration, so it must not be a temporary.
    static const MprChannel s_channel = [] {
        MprChannel c;
        const MprField u = I(4);
        // The position of a field here is its index in Answer's v. A field added or removed in the
        // middle of a list shifts the ones behind it, and the matching case has to change with it.
        c.fromClient = {
            {0, {u}},
            {1, {S(32), S(32)}},
            {2, {u, Bt(16)}},
            {4, {u, u, Ba(20), S(64), S(20), S(20)}},
            {5, {u, u, Ba(20), Ba(20), S(64)}},
            {6, {u, u}},
            {7, {u, S(20)}},
            {8, {u, S(20)}},
            {9, {u, S(20), C(64), V}},
            {10, {u, S(20)}},
            {11, {u, u, u, u}},
            {12, {u, u, Bt(16)}},
            {13, {u}},
            {14, {u}},
            {15, {C(92), V, Bt(16)}},
            {16, {I(1)}},
            {17, {S(256)}},
            {18, {u, u, Ba(20), S(64), S(104), S(20), S(20)}},
            {20, {u, u, S(64), S(64), S(256)}},
            {22, {u}},
            {23, {u}},
            {24, {u, S(64)}},
            {25, {u, u, Ba(20), Ba(20)}},
            {26, {u, u, S(20), S(20)}},
            {27, {u, Bt(16), S(20)}},
            {32, {u, C(512), V}},
            {33, {u, u}},
            {34, {u}},
            {35, {u}},
            {37, {u, u, u, u, u, Bt(16)}},
            {38, {I(1)}},
            {40, {u, S(28), S(28), S(32), S(32), S(12), S(28), S(28)}},
            {41, {u, u, u, u, u, u}},
            {42, {u, S(20), S(20)}},
            {46, {}},
            {49, {u}},
            {50, {u, S(10)}},
            {56, {u, Bt(16), Bt(16), S(20), S(20)}},
        };
        const std::vector<MprField> stored = {u, u, Bt(16), S(20), S(20), S(256)};
        const std::vector<MprField> named = {u, I(2), I(1), I(1), S(20)};
        // The lists must match what Answer builds, value for value. In message 26 the two one-byte
        // fields after the struct belong to each of its up to 11 items, not to the message.
        c.toClient = {
            {0, {u}},
            {1, {u, u, u, u}},
            {2, {u, u}},
            {3, {u, u}},
            {4, {u, S(2048)}},
            {5, {u, S(28), S(28), S(32), S(32), S(12), S(28), S(28)}},
            {7, {u, Bt(16), u, S(20), C(64), V}},
            {8, {u, u, Bt(24), u}},
            {9, {u, u, u, Bt(24), u}},
            {10, {u, u, Bt(16), S(20)}},
            {11, {u, Bt(16), S(20), S(20)}},
            {12, {u, S(20), S(256)}},
            {13, {u, u, S(256), S(256)}},
            {16, stored},
            {17, {u, u, u, Bt(8), Bt(8), Bt(16), Bt(16), u, C(200, 2), V, I(1), u}},
            {18, stored},
            {19, {u}},
            {20, {u, u}},
            {22, {u, C(2048), V}},
            {23, {C(4096), V}},
            {24, {u, Bt(8), Bt(8), C(200, 2), V}},
            {26, {u, {MPR_STRUCT, 11, 0}, I(1), I(1)}},
            {27, {u, u, u, u}},
            {32, named},
            {33, named},
            {34, {u, Bt(12)}},
        };
        return c;
    }();
    return s_channel;
}

LsAccount LsAccountFromWorld(const WorldAccount& world) {
    LsAccount account;
    account.email = world.email;
    account.password = world.password;
    // AddAccount uses this hash when it has 20 bytes and otherwise computes one from the address
    // and password.
    account.credentialHash = world.passwordHash;
    account.token = world.token;
    account.accountId = world.accountId;
    account.region = world.homeRegion;
    account.termsVersion = world.termsVersion;
    account.status = world.mailStatus;
    // The summary from the file becomes the character's data, which a login lists and message 9
    // replaces.
    for (const WorldCharacter& c : world.characters)
        account.characters.push_back({c.name, c.id, c.summary, c.rename});
    account.friends = world.friends;
    account.features = world.features;
    account.matrixCard = world.matrixCard;
    account.challenge = world.challenge;
    return account;
}

// Lays out the transfer that message 35 sends: four bytes of uncompressed length, four bytes of
// CRC over the uncompressed data, then the compressed stream. Empty data gives the 8-byte header
// alone.
std::vector<uint8_t> LsMakeFilterTransfer(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(8);
    ByteStoreLe32(out.data(), uint32_t(data.size()));
    ByteStoreLe32(out.data() + 4, CrcCompute(0, data.data(), data.size()));
    if (data.empty())
        return out;
    std::vector<uint8_t> stream(data.size());
    uint32_t streamBytes = 0;
    CmpCompress(stream.data(), &streamBytes, data.data(), uint32_t(data.size()), nullptr, 0, 0);
    // The buffer is as long as the input, so only the streamBytes that the compressor reported are
    // taken.
    out.insert(out.end(), stream.begin(), stream.begin() + streamBytes);
    return out;
}

// All the state behind CLsServer. The methods here take no lock; Answer and what it calls expect
// the caller to hold it.
struct CLsServer::Impl {
    CCritSection lock;  // inside the peer's lock
    std::vector<LsAccount> accounts;
    // Runs parallel to accounts: entry i belongs to account i. Whatever adds to one must add to
    // the other, as AddAccount and CreateAccount do.
    std::vector<std::vector<uint8_t>> credHashes;  // by account
    std::vector<uint8_t> transfer;
    // Sent to the client in message 1 and mixed into each proof it makes afterwards. Changing it
    // between the two makes a correct password fail.
    uint32_t serverValue = 0x5EC0FFEE;
    uint32_t welcomeValue = 7;
    std::vector<std::pair<uint8_t, uint8_t>> districts;
    std::vector<uint8_t> gameAddress = std::vector<uint8_t>(24);
    // 877 stands for "not set"; message 41 then gets its usual answer.
    uint32_t creationMission = 877;
    uint32_t keyCode = 0;  // non-zero: a code packet in place of the key
    // An index rather than a pointer, because accounts may move in memory when one is added. It is
    // -1 while nobody is logged in.
    int current = -1;  // the logged-in account
    uint32_t logouts = 0;
    uint32_t prefsId = 0;
    uint32_t prefsTotal = 0;
    bool prefsOpen = false;
    std::vector<uint8_t> prefsData;
    std::set<uint16_t> held;
    std::vector<MprMessage> heldMessages;
    std::string accountsFile;  // empty: changes stay in memory

    // One change of the current account's characters, in memory or through
    // the accounts file (then every account's characters follow the file).
    struct CharacterChange {
        std::vector<uint8_t> accountId;
        std::u16string name, newName;  // newName empty: delete
        // Carries the refusal out of the file update's callback, which can itself only return true
        // or false.
        uint32_t error = 0;
    };
    static uint32_t ApplyChange(std::vector<WorldAccount>* accounts, CharacterChange* c) {
        // The new name is checked against every account before anything is touched, so a refused
        // change leaves the list as it was. The character's own name counts too: renaming "Ann
        // Lee" to "ann lee" is refused as taken.
        for (WorldAccount& a : *accounts) {
            if (!c->newName.empty())
                for (const WorldCharacter& ch : a.characters)
                    if (SameName(ch.name, c->newName))
                        return LS_ERROR_NAME_TAKEN;
        }
        for (WorldAccount& a : *accounts) {
            if (a.accountId != c->accountId)
                continue;
            for (size_t i = 0; i < a.characters.size(); ++i) {
                // The character to change must match exactly, unlike the check for a taken name,
                // which ignores case.
                if (a.characters[i].name != c->name)
                    continue;
                if (c->newName.empty()) {
                    a.characters.erase(a.characters.begin() + long(i));
                } else {
                    a.characters[i].name = c->newName;
                    // The character has its new name now, so the next login lists it as playable
                    // instead of asking for a rename.
                    a.characters[i].rename = false;
                }
                return 0;
            }
        }
        return LS_ERROR_UNKNOWN_CHARACTER;
    }
    static bool SameName(const std::u16string& a, const std::u16string& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i) {
            auto lower = [](char16_t ch) { return ch >= u'A' && ch <= u'Z' ? char16_t(ch + 32) : ch; };
            if (lower(a[i]) != lower(b[i]))
                return false;
        }
        return true;
    }
    // A name as the file holds them: 3 to 19 printable ASCII characters,
    // no blank at either end.
    static bool IsName(const std::u16string& name) {
        // The length is tested first, so front() and back() are never called on an empty name.
        if (name.size() < 3 || name.size() > WORLD_NAME_MAX || name.front() == u' ' || name.back() == u' ')
            return false;
        for (char16_t ch : name)
            if (ch < 0x20 || ch > 0x7E)
                return false;
        return true;
    }
    // The account's characters as the accounts file holds them now; false
    // without a file or when it cannot be read (logged).
    bool ReloadCharacters(LsAccount* a) {
        // Replaces the whole character list, so pointers into the old one are no longer valid
        // after a true result.
        if (accountsFile.empty())
            return false;
        std::vector<WorldAccount> world;
        std::string error;
        if (!WorldAccountsRead(accountsFile, &world, &error)) {
            LogMsg(2, "LoginServer: %s", error.c_str());
            return false;
        }
        for (const WorldAccount& w : world) {
            if (w.accountId == a->accountId) {
                a->characters = LsAccountFromWorld(w).characters;
                return true;
            }
        }
        return false;
    }
    // The logged-in account's new address: printable ASCII without blanks
    // (as the accounts file keeps it), into the file when there is one.
    uint32_t ChangeEmail(LsAccount* a, const std::u16string& email) {
        // An empty address would pass these checks; Answer calls this only when the message has a
        // text.
        if (email.size() > WORLD_TEXT_MAX)
            return LS_ERROR_BAD_EMAIL;
        for (char16_t ch : email)
            if (ch <= 0x20 || ch > 0x7E)
                return LS_ERROR_BAD_EMAIL;
        if (!accountsFile.empty()) {
            // The update's callback captures nothing and sees only its context pointer, so all it
            // needs travels in this struct.
            struct Change {
                std::vector<uint8_t> accountId;
                std::u16string email;
            } change{a->accountId, email};
            std::vector<WorldAccount> written;
            std::string why;
            const bool ok = WorldAccountsUpdate(
                accountsFile,
                [](std::vector<WorldAccount>* world, void* context, std::string* error) {
                    auto* c = static_cast<Change*>(context);
                    for (WorldAccount& w : *world) {
                        if (w.accountId == c->accountId) {
                            w.email = c->email;
                            return true;
                        }
                    }
                    *error = "the account is not in the file";
                    return false;
                },
                &change, &written, &why);
            if (!ok) {
                LogMsg(2, "LoginServer: %s", why.c_str());
                return LS_ERROR_ACCOUNTS_FILE;
            }
        }
        // Reached only once the file has the address or when there is no file, so a failed write
        // leaves memory unchanged.
        a->email = email;
        return 0;
    }
    // A new account of that address and credential hash, made the
    // connection's; its error, 0 when made.
    uint32_t CreateAccount(const std::u16string& email, const std::vector<uint8_t>& hash) {
        if (!IsAddress(email) || hash.size() != DIGEST_BYTES)
            return LS_ERROR_BAD_EMAIL;
        // Looks through memory first. The file is searched again inside the update below, because
        // it may hold accounts this server never loaded.
        for (const LsAccount& a : accounts)
            if (SameAddress(a.email, email))
                return LS_ERROR_EMAIL_TAKEN;
        LsAccount account;
        account.email = email;
        account.credentialHash = hash;
        account.token = RandomId();
        account.accountId = RandomId();
        if (!accountsFile.empty()) {
            struct Creation {
                WorldAccount account;
                // Tells a taken address apart from any other reason the update failed, since the
                // two have different error codes.
                bool taken = false;
            } creation;
            creation.account.email = email;
            creation.account.passwordHash = hash;
            creation.account.portalUserId = RandomId();
            // The file gets the same token and account id as memory. Later changes find the
            // account in the file by that id.
            creation.account.token = account.token;
            creation.account.accountId = account.accountId;
            creation.account.homeRegion = account.region;
            std::vector<WorldAccount> written;
            std::string why;
            const bool ok = WorldAccountsUpdate(
                accountsFile,
                [](std::vector<WorldAccount>* world, void* context, std::string* error) {
                    auto* c = static_cast<Creation*>(context);
                    for (const WorldAccount& w : *world) {
                        if (SameAddress(w.email, c->account.email)) {
                            c->taken = true;
                            *error = "the address has an account";
                            return false;
                        }
                    }
                    if (world->size() >= WORLD_ACCOUNTS_MAX) {
                        *error = "the file holds its most accounts";
                        return false;
                    }
                    world->push_back(c->account);
                    return true;
                },
                &creation, &written, &why);
            if (!ok) {
                if (creation.taken)
                    return LS_ERROR_EMAIL_TAKEN;
                LogMsg(2, "LoginServer: %s", why.c_str());
                return LS_ERROR_ACCOUNTS_FILE;
            }
        }
        // Both lists grow together, and the new last account becomes the logged-in one, so the
        // client needs no separate login after creating it. Pointers into accounts taken before
        // this line are stale afterwards.
        accounts.push_back(account);
        credHashes.push_back(hash);
        current = int(accounts.size() - 1);
        return 0;
    }
    // Deletes the character when newName is empty and renames it otherwise. Without an accounts
    // file the change is made in memory by the same rules as ApplyChange; with one, it goes
    // through the file.
    uint32_t ChangeCharacter(const std::u16string& name, const std::u16string& newName) {
        LsAccount* a = Current();
        if (!a)
            return LS_ERROR_UNKNOWN_CHARACTER;
        CharacterChange change{a->accountId, name, newName, 0};
        // The same steps as ApplyChange on this server's own types: first the taken name over all
        // accounts, then the change of the logged-in account. A rule changed in one place has to
        // change in the other.
        if (accountsFile.empty()) {
            // In memory: the logged-in account's characters.
            if (!newName.empty())
                for (const LsAccount& account : accounts)
                    for (const LsCharacter& ch : account.characters)
                        if (SameName(ch.name, newName))
                            return LS_ERROR_NAME_TAKEN;
            for (size_t i = 0; i < a->characters.size(); ++i) {
                if (a->characters[i].name != name)
                    continue;
                if (newName.empty()) {
                    a->characters.erase(a->characters.begin() + long(i));
                } else {
                    a->characters[i].name = newName;
                    a->characters[i].rename = false;
                }
                return 0;
            }
            return LS_ERROR_UNKNOWN_CHARACTER;
        }
        std::vector<WorldAccount> written;
        std::string why;
        const bool ok = WorldAccountsUpdate(
            accountsFile,
            [](std::vector<WorldAccount>* world, void* context, std::string* error) {
                auto* c = static_cast<CharacterChange*>(context);
                c->error = ApplyChange(world, c);
                if (c->error)
                    *error = "the change was refused";
                return c->error == 0;
            },
            &change, &written, &why);
        if (!ok) {
            // A set error means the change itself was refused and is the client's to hear.
            // Otherwise the file was the trouble, which is logged and answered with the general
            // code.
            if (change.error)
                return change.error;
            LogMsg(2, "LoginServer: %s", why.c_str());
            return LS_ERROR_ACCOUNTS_FILE;
        }
        // Memory follows what was written, so changes that others made to the file's characters
        // arrive here as well.
        FollowCharacters(written);
        return 0;
    }
    // Every account's characters as given, keeping what this server holds
    // of a character that stays (its summary may be newer).
    void FollowCharacters(const std::vector<WorldAccount>& world) {
        for (LsAccount& account : accounts) {
            for (const WorldAccount& w : world) {
                if (w.accountId != account.accountId)
                    continue;
                // The new list is built beside the old one, because the old one is still searched
                // for data to keep. Accounts missing from the file keep their characters.
                std::vector<LsCharacter> characters;
                for (const WorldCharacter& c : w.characters) {
                    // Starts with the file's summary; the loop below puts this server's data over
                    // it when there is any. Characters are matched by id, as the name may be the
                    // very thing that changed.
                    LsCharacter ch{c.name, c.id, c.summary, c.rename};
                    for (const LsCharacter& old : account.characters)
                        if (old.id == c.id && !old.data.empty())
                            ch.data = old.data;
                    characters.push_back(std::move(ch));
                }
                account.characters = std::move(characters);
            }
        }
    }

    // The pointer holds only until an account is added, so it should be fetched anew for each
    // message.
    LsAccount* Current() { return current >= 0 ? &accounts[size_t(current)] : nullptr; }

    // Builds message 17, sent at login and again when a character is chosen to play; character is
    // the id it names.
    MprMessage AccountReply(uint32_t id, const LsAccount& a, const std::vector<uint8_t>& character) {
        MprValue features;
        MprValue count = W(uint32_t(a.features.size()));
        // Each feature takes four bytes, two for its number and two for n, both low byte first:
        // feature 0x0102 with n 3 becomes 02 01 03 00. The count sent is the number of features,
        // not of bytes.
        for (const auto& [feature, n] : a.features) {
            features.bytes.push_back(uint8_t(feature));
            features.bytes.push_back(uint8_t(feature >> 8));
            features.bytes.push_back(uint8_t(n));
            features.bytes.push_back(uint8_t(n >> 8));
        }
        return Msg(17, {W(id), W(a.region), W(0x11), Le64(a.accessA), Le64(a.accessB),
                        Bv(a.accountId, 16), Bv(character, 16), W(a.accountType), count, features,
                        W(a.termsVersion), W(1)});
    }

    // Appends the answers to m; false when the client broke the protocol.
    bool Answer(const MprMessage& m, std::vector<MprMessage>* out) {
        const auto& v = m.values;
        // The closing answer, message 3: the request's own first value and an error, 0 for
        // success. It may be used only for messages whose first field is that request number,
        // which is why 38, for one, gets no answer.
        auto done = [&](uint32_t error) { out->push_back(Msg(3, {W(v[0].word), W(error)})); };
        switch (m.id) {
        case 2:
            out->push_back(Msg(1, {W(serverValue), W(welcomeValue), W(0), W(0)}));
            break;
        case 35:
            // The client sends the checksum of the copy it has. When it equals the CRC in the
            // transfer's header, nothing is sent. The size test keeps the load inside the 8-byte
            // header and covers a transfer that was never set.
            if (transfer.size() >= 8 && ByteLoadLe32(transfer.data() + 4) != v[0].word) {
                // A transfer of 10000 bytes goes out as chunks of 4096, 4096 and 1808 bytes.
                // Message 23 allows at most 4096 elements, so CHUNK_BYTES must not grow past that.
                for (size_t at = 0; at < transfer.size(); at += CHUNK_BYTES) {
                    const size_t n = std::min(CHUNK_BYTES, transfer.size() - at);
                    MprValue chunk;
                    chunk.bytes.assign(transfer.begin() + long(at), transfer.begin() + long(at + n));
                    out->push_back(Msg(23, {W(uint32_t(n)), chunk}));
                }
                // A chunk of length 0 marks the end of the transfer.
                out->push_back(Msg(23, {W(0), MprValue{}}));
            }
            break;
        case 56: {
            // Whoever was logged in is forgotten first, so a login with an unknown token also ends
            // the old one.
            current = -1;
            for (size_t i = 0; i < accounts.size(); ++i)
                if (accounts[i].token == v[2].bytes)
                    current = int(i);
            LsAccount* a = Current();
            if (!a) {
                done(LS_ERROR_BAD_TOKEN);
                break;
            }
            const uint32_t id = v[0].word;
            for (const LsCharacter& ch : a->characters) {
                MprValue data;
                data.bytes = ch.data;
                out->push_back(Msg(7, {W(id), Bv(ch.id, 16), W(ch.rename ? LS_VALUE_RENAME : LS_VALUE_PLAYABLE),
                                       Tv(ch.name),
                                       W(uint32_t(ch.data.size())), data}));
            }
            MprValue prefs;
            prefs.bytes = a->prefs;
            out->push_back(Msg(22, {W(id), W(uint32_t(a->prefs.size())), prefs}));
            out->push_back(Msg(20, {W(id), W(a->status)}));
            // Sixteen zero bytes stay in place when the name sent with the login matches none of
            // the account's characters.
            std::vector<uint8_t> character(16);
            for (const LsCharacter& ch : a->characters)
                if (ch.name == v[3].text)
                    character = ch.id;
            out->push_back(AccountReply(id, *a, character));
            // The account's friend list: an answer of the login for each
            // entry, then its presence.
            const std::vector<uint8_t> noKey(16);
            for (const WorldFriend& f : a->friends) {
                out->push_back(Msg(10, {W(id), W(f.category), Bv(noKey, 16), Tv(f.friendName)}));
                out->push_back(Msg(11, {W(f.status), Bv(noKey, 16), Tv(f.friendName), Tv(f.characterName)}));
            }
            // Sent only when both the card and the challenge are complete. It carries the
            // positions of the cells asked for, not their contents, and the client answers with
            // message 50. The field in message 34 has 12 bytes, so the challenge is three cells of
            // four bytes.
            if (a->matrixCard.size() == WORLD_MATRIX_CELLS && a->challenge.size() == WORLD_MATRIX_CHALLENGE) {
                std::vector<uint8_t> cells(4 * WORLD_MATRIX_CHALLENGE);
                for (size_t k = 0; k < WORLD_MATRIX_CHALLENGE; ++k)
                    ByteStoreLe32(cells.data() + 4 * k, a->challenge[k]);
                out->push_back(Msg(34, {W(id), Bv(cells, cells.size())}));
            }
            // Comes after all the lists above, so the client has the whole account when it sees
            // the login succeed.
            done(0);
            break;
        }
        case 4:
            // The client sends the finished credential hash, so the server does not learn the
            // password of an account made this way.
            done(CreateAccount(v[3].text, v[2].bytes));
            break;
        case 13:
            ++logouts;
            // A logout gets no answer; the count is there for Logouts().
            current = -1;
            break;
        case 5:
        case 25: {
            LsAccount* a = Current();
            if (!a) {
                done(LS_ERROR_BAD_TOKEN);
                break;
            }
            // A reference, so the assignments below write straight into credHashes.
            std::vector<uint8_t>& hash = credHashes[size_t(current)];
            // Both messages must prove the present password before anything changes: v[1] is the
            // client's salt and v[2] its proof.
            if (Proof(v[1].word, serverValue, hash) != v[2].bytes) {
                done(LS_ERROR_BAD_PROOF);
                break;
            }
            if (m.id == 25) {
                hash = v[3].bytes;
            } else if (!v[4].text.empty()) {
                const uint32_t error = ChangeEmail(a, v[4].text);
                if (error) {
                    done(error);
                    break;
                }
                // The address is part of the hash, so a new address brings a new hash with it. It
                // is stored only after ChangeEmail succeeded; a refused address leaves the old
                // hash working.
                hash = v[3].bytes;
            }
            done(0);
            break;
        }
        case 33:
            // An upload starts with its total size. The limit equals what message 22 can carry
            // back at login; a larger total makes the callback drop the connection.
            if (v[1].word > PREFS_MAX)
                return false;
            prefsOpen = true;
            prefsId = v[0].word;
            prefsTotal = v[1].word;
            prefsData.clear();
            break;
        case 32:
            // A piece must belong to the open upload and must not run past its announced total. A
            // total of 1300 may come as 512, 512 and 276 bytes.
            if (!prefsOpen || v[0].word != prefsId ||
                prefsData.size() + v[2].bytes.size() > prefsTotal)
                return false;
            prefsData.insert(prefsData.end(), v[2].bytes.begin(), v[2].bytes.end());
            // Only the last piece is answered. An upload with a total of 0 still needs one empty
            // piece to finish.
            if (prefsData.size() == prefsTotal) {
                prefsOpen = false;
                if (LsAccount* a = Current())
                    a->prefs = prefsData;
                done(0);
            }
            break;
        case 11: {
            // One value holds both the number of items and the items themselves, as the struct
            // field of message 26 expects.
            MprValue items = W(uint32_t(districts.size()));
            for (const auto& [district, count] : districts)
                items.items.push_back({W(district), W(count)});
            out->push_back(Msg(26, {W(v[0].word), items}));
            break;
        }
        case 9: {
            // The played character's summary: kept, so the next login lists it.
            LsAccount* a = Current();
            LsCharacter* found = nullptr;
            if (a) {
                for (LsCharacter& ch : a->characters)
                    if (ch.name == v[1].text)
                        found = &ch;
            }
            if (found)
                found->data = v[3].bytes;
            // Covers both an unknown name and a client that is not logged in, since found stays
            // null in either case.
            done(found ? 0 : LS_ERROR_UNKNOWN_CHARACTER);
            break;
        }
        case 10: {
            LsAccount* a = Current();
            const LsCharacter* found = nullptr;
            if (a) {
                for (const LsCharacter& ch : a->characters)
                    if (ch.name == v[1].text)
                        found = &ch;
                // A character another server made since: the file again.
                if (!found && ReloadCharacters(a)) {
                    for (const LsCharacter& ch : a->characters)
                        if (ch.name == v[1].text)
                            found = &ch;
                }
            }
            if (!a || !found) {
                done(LS_ERROR_UNKNOWN_CHARACTER);
                break;
            }
            // Success is the account with the chosen character, then the game server's address;
            // message 3 is sent only when the choice fails.
            out->push_back(AccountReply(v[0].word, *a, found->id));
            out->push_back(Msg(8, {W(v[0].word), W(a->region), Bv(gameAddress, 24), W(0)}));
            break;
        }
        case 7:
            done(ChangeCharacter(v[1].text, u""));
            break;
        case 42:
            // The name is judged before the call, because ChangeCharacter would take an empty new
            // name as an order to delete the character.
            done(IsName(v[2].text) ? ChangeCharacter(v[1].text, v[2].text) : LS_ERROR_BAD_NAME);
            break;
        case 34: {
            LsAccount* a = Current();
            std::vector<MprValue> values = {W(v[0].word)};
            // Message 5 has seven texts after the request number. Those the account lacks, or all
            // of them without a login, are sent empty.
            for (size_t i = 0; i < 7; ++i)
                values.push_back(Tv(a && i < a->texts.size() ? a->texts[i] : u""));
            out->push_back(Msg(5, values));
            break;
        }
        case 40:
            if (LsAccount* a = Current()) {
                // v[0] is the request number, so the texts are v[1] to v[7], kept in the order
                // that message 34 gives them back.
                a->texts.clear();
                for (size_t i = 1; i < 8; ++i)
                    a->texts.push_back(v[i].text);
            }
            done(0);
            break;
        case 37:
        case 41: {
            // A creation request goes to the set creation mission. Otherwise the answer is the
            // value asked for plus one, so a v[2] of 4 yields 5.
            const bool creation = m.id == 41 && v[1].word == LS_GAME_TYPE_CREATION && creationMission != 877;
            out->push_back(Msg(9, {W(v[0].word), W(v[1].word), W(creation ? creationMission : v[2].word + 1),
                                   Bv(gameAddress, 24), W(0x99)}));
            break;
        }
        case 26:
            out->push_back(Msg(10, {W(v[0].word), W(v[1].word), Bv({}, 16), Tv(v[3].text)}));
            out->push_back(Msg(4, {W(v[0].word), Tv(v[3].text)}));
            done(0);
            break;
        case 50: {
            // Without a card there is nothing to judge (as before cards).
            const LsAccount* a = Current();
            if (!a || a->matrixCard.size() != WORLD_MATRIX_CELLS) {
                done(0);
                break;
            }
            // One digit for each challenged cell, in the challenge's order: cells holding 7, 0 and
            // 3 expect "703". This relies on each cell holding a single digit from 0 to 9.
            std::u16string expected;
            for (uint32_t cell : a->challenge)
                if (cell < WORLD_MATRIX_CELLS)
                    expected += char16_t(u'0' + a->matrixCard[cell]);
            done(v[1].text == expected ? 0 : LS_ERROR_BAD_MATRIX_ANSWER);
            break;
        }
        case 38:
            if (LsAccount* a = Current())
                a->termsVersion = v[0].word;
            break;
        // These are accepted without doing anything, so that the client's request completes.
        case 12:
        case 23:
        case 24:
        case 27:
            done(0);
            break;
        default:
            break;  // recorded only
        }
        return true;
    }
};

CLsServer::CLsServer() : m_impl(new Impl) {}

CLsServer::~CLsServer() {
    // The peer's callback holds a plain pointer to the Impl, so the peer is stopped before the
    // Impl is deleted.
    Stop();
    delete m_impl;
}

void CLsServer::AddAccount(const LsAccount& account) {
    CLockGuard guard(m_impl->lock);
    m_impl->accounts.push_back(account);
    // Appended for every account, even one that comes without a usable hash, to keep credHashes in
    // step with accounts.
    m_impl->credHashes.push_back(account.credentialHash.size() == DIGEST_BYTES
                                     ? account.credentialHash
                                     : CredentialHash(account.email, account.password));
}

void CLsServer::SetFilterTransfer(const std::vector<uint8_t>& transfer) {
    CLockGuard guard(m_impl->lock);
    m_impl->transfer = transfer;
}

void CLsServer::SetWelcomeValue(uint32_t welcomeValue) {
    CLockGuard guard(m_impl->lock);
    m_impl->welcomeValue = welcomeValue;
}

void CLsServer::SetWelcome(uint32_t serverValue, uint32_t welcomeValue) {
    CLockGuard guard(m_impl->lock);
    m_impl->serverValue = serverValue;
    m_impl->welcomeValue = welcomeValue;
}

void CLsServer::SetDistrictCounts(const std::vector<std::pair<uint8_t, uint8_t>>& items) {
    CLockGuard guard(m_impl->lock);
    m_impl->districts = items;
}

void CLsServer::SetCreationMission(uint32_t mission) {
    CLockGuard guard(m_impl->lock);
    m_impl->creationMission = mission;
}

void CLsServer::SetGameAddress(const std::vector<uint8_t>& address24) {
    CLockGuard guard(m_impl->lock);
    m_impl->gameAddress = address24;
    // Messages 8 and 9 carry exactly 24 bytes of address, so a shorter one is padded with zeros
    // and a longer one cut.
    m_impl->gameAddress.resize(24);
}

bool CLsServer::Start(const std::string& address, uint16_t port) {
    MprConfig config;
    config.echo = false;
    config.channel = &LsChannel();
    config.preambleBytes = LS_HELLO_BYTES;
    {
        CLockGuard guard(m_impl->lock);
        // Read once, here, so SetKeyCode has to be called before Start to have an effect.
        if (m_impl->keyCode) {
            config.keyMode = MPR_KEY_CODE;
            config.code = m_impl->keyCode;
        }
    }
    Impl* impl = m_impl;
    config.onMessage = [impl](CMprSession* session, const MprMessage& message) {
        std::vector<MprMessage> out;
        bool ok;
        // The hello before the key exchange names the login protocol.
        const std::vector<uint8_t>& hello = session->Preamble();
        // Checked on each message, before it can touch any state. The size is compared first,
        // which keeps the loads at offsets 0 and 12 inside the hello.
        if (hello.size() != LS_HELLO_BYTES || ByteLoadLe32(hello.data()) != LS_HELLO_MAGIC ||
            ByteLoadLe32(hello.data() + 12) != 4) {
            LogMsg(2, "LoginServer: a connection without the login hello");
            session->Drop();
            return;
        }
        {
            CLockGuard guard(impl->lock);
            // A held message is stored without its session and leaves the state alone until
            // Release answers it.
            if (impl->held.count(message.id)) {
                impl->heldMessages.push_back(message);
                return;
            }
            ok = impl->Answer(message, &out);
        }
        // Answers collected before the failure are thrown away with the connection.
        if (!ok) {
            LogMsg(2, "LoginServer: message %u out of its range", unsigned(message.id));
            session->Drop();
            return;
        }
        for (const MprMessage& m : out)
            session->Send(m);
    };
    return m_peer.Start(config, address, port);
}

void CLsServer::Stop() {
    m_peer.Stop();
}

void CLsServer::SetKeyCode(uint32_t code) {
    CLockGuard guard(m_impl->lock);
    m_impl->keyCode = code;
}

void CLsServer::SetAccountsFile(const std::string& path) {
    // Only names the file that later changes go to. The accounts in it are not loaded here; they
    // come in through AddAccount.
    CLockGuard guard(m_impl->lock);
    m_impl->accountsFile = path;
}

void CLsServer::Hold(uint16_t id) {
    CLockGuard guard(m_impl->lock);
    m_impl->held.insert(id);
}

void CLsServer::Release(uint16_t id) {
    std::vector<MprMessage> out;
    {
        CLockGuard guard(m_impl->lock);
        // The id is let go first, so messages arriving after this block are answered at once.
        // Stored ones are answered in the order they came, against the state as it is now rather
        // than when they arrived, and those of other ids stay held.
        m_impl->held.erase(id);
        std::vector<MprMessage> keep;
        for (const MprMessage& m : m_impl->heldMessages) {
            if (m.id == id)
                m_impl->Answer(m, &out);
            else
                keep.push_back(m);
        }
        m_impl->heldMessages.swap(keep);
    }
    // Sent outside the block, because the peer has a lock of its own that must be taken before
    // this one, never inside it.
    for (const MprMessage& m : out)
        m_peer.Send(m);
}

LsAccount CLsServer::Account(size_t index) {
    CLockGuard guard(m_impl->lock);
    // Returns a copy, so the caller can read it without the lock; an index past the end gives a
    // default account.
    return index < m_impl->accounts.size() ? m_impl->accounts[index] : LsAccount{};
}

size_t CLsServer::AccountCount() {
    CLockGuard guard(m_impl->lock);
    return m_impl->accounts.size();
}

uint32_t CLsServer::Logouts() {
    CLockGuard guard(m_impl->lock);
    return m_impl->logouts;
}
