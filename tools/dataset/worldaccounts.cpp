#include "tools/dataset/worldaccounts.h"

#include <fstream>
#include <sstream>

namespace {

// Hex digits of minBytes to maxBytes bytes.
bool HexBytes(const std::string& text, size_t minBytes, size_t maxBytes,
              std::vector<uint8_t>* out) {
    if (text.size() % 2 || text.size() < 2 * minBytes || text.size() > 2 * maxBytes)
        return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        for (size_t k = 0; k < 2; ++k) {
            const char ch = text[i + k];
            unsigned digit;
            if (ch >= '0' && ch <= '9')
                digit = unsigned(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                digit = unsigned(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                digit = unsigned(ch - 'A' + 10);
            else
                return false;
            byte = byte * 16 + digit;
        }
        out->push_back(uint8_t(byte));
    }
    return true;
}

bool Hex16(const std::string& text, std::vector<uint8_t>* out) {
    return HexBytes(text, WORLD_ID_BYTES, WORLD_ID_BYTES, out);
}

// The data set is ASCII; anything else is refused rather than guessed.
bool Ascii(const std::string& text, size_t max, std::u16string* out) {
    if (text.empty() || text.size() > max)
        return false;
    out->clear();
    for (char ch : text) {
        if (ch < 0x20 || ch > 0x7E)
            return false;
        out->push_back(char16_t(ch));
    }
    return true;
}

// A decimal number of at most max, alone on its line.
bool Number(std::istringstream& words, uint32_t max, uint32_t* out) {
    std::string digits, rest;
    words >> digits;
    if (digits.empty() || digits.size() > 3 || (words >> rest))
        return false;
    uint32_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + uint32_t(ch - '0');
    }
    if (value > max)
        return false;
    *out = value;
    return true;
}

}  // namespace

bool WorldAccountsParse(const std::string& text, std::vector<WorldAccount>* out,
                        std::string* error, uint32_t* territory) {
    out->clear();
    std::istringstream in(text);
    std::string line;
    uint32_t fileTerritory = 0;
    bool territorySeen = false;
    // The optional lines each account has given.
    enum : unsigned { REGION = 1, TERMS = 2, MAIL = 4 };
    unsigned given = 0;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        bool ok = false;
        if (kind.empty() || kind[0] == '#') {
            ok = true;
        } else if (kind == "account" && out->size() < WORLD_ACCOUNTS_MAX) {
            std::string email, password, user, token, id, rest;
            words >> email >> password >> user >> token >> id;
            WorldAccount a;
            ok = !(words >> rest) && Ascii(email, WORLD_TEXT_MAX, &a.email) &&
                 Ascii(password, WORLD_TEXT_MAX, &a.password) && Hex16(user, &a.portalUserId) &&
                 Hex16(token, &a.token) && Hex16(id, &a.accountId);
            if (ok) {
                out->push_back(std::move(a));
                given = 0;
            }
        } else if (kind == "character" && !out->empty() &&
                   out->back().characters.size() < WORLD_CHARACTERS_MAX) {
            std::string id, name;
            words >> id;
            std::getline(words >> std::ws, name);
            WorldCharacter c;
            ok = Hex16(id, &c.id) && Ascii(name, WORLD_NAME_MAX, &c.name);
            if (ok)
                out->back().characters.push_back(std::move(c));
        } else if (kind == "territory" && !territorySeen) {
            ok = territorySeen = Number(words, WORLD_REGION_MAX, &fileTerritory);
        } else if (kind == "region" && !out->empty() && !(given & REGION)) {
            ok = Number(words, WORLD_REGION_MAX, &out->back().homeRegion);
            given |= REGION;
        } else if (kind == "terms" && !out->empty() && !(given & TERMS)) {
            ok = Number(words, WORLD_TERMS_MAX, &out->back().termsVersion);
            given |= TERMS;
        } else if (kind == "mailstatus" && !out->empty() && !(given & MAIL)) {
            ok = Number(words, WORLD_MAIL_STATUS_MAX, &out->back().mailStatus);
            given |= MAIL;
        } else if (kind == "friend" && !out->empty() &&
                   out->back().friends.size() < WORLD_FRIENDS_MAX) {
            std::string category, status, friendName, characterName;
            words >> category >> status >> friendName;
            std::getline(words >> std::ws, characterName);
            WorldFriend f;
            std::istringstream c(category), st(status);
            ok = Number(c, 2, &f.category) && f.category >= 1 &&
                 Number(st, WORLD_FRIEND_STATUS_MAX, &f.status) &&
                 Ascii(friendName, WORLD_NAME_MAX, &f.friendName) &&
                 Ascii(characterName, WORLD_NAME_MAX, &f.characterName);
            if (ok)
                out->back().friends.push_back(std::move(f));
        } else if (kind == "summary" && !out->empty() && !out->back().characters.empty() &&
                   out->back().characters.back().summary.empty()) {
            std::string hex, rest;
            words >> hex;
            ok = !(words >> rest) &&
                 HexBytes(hex, 1, WORLD_SUMMARY_MAX_BYTES, &out->back().characters.back().summary);
        }
        if (!ok) {
            *error = "line " + std::to_string(number) + " does not parse";
            out->clear();
            return false;
        }
    }
    if (territory)
        *territory = fileTerritory;
    return true;
}

bool WorldAccountsRead(const std::string& path, std::vector<WorldAccount>* out,
                       std::string* error, uint32_t* territory) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    std::string text(WORLD_FILE_MAX_BYTES + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(file.gcount()));
    if (text.size() > WORLD_FILE_MAX_BYTES) {
        *error = path + " is larger than " + std::to_string(WORLD_FILE_MAX_BYTES) + " bytes";
        return false;
    }
    return WorldAccountsParse(text, out, error, territory);
}
