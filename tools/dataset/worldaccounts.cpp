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

}  // namespace

bool WorldAccountsParse(const std::string& text, std::vector<WorldAccount>* out,
                        std::string* error) {
    out->clear();
    std::istringstream in(text);
    std::string line;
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
            if (ok)
                out->push_back(std::move(a));
        } else if (kind == "character" && !out->empty() &&
                   out->back().characters.size() < WORLD_CHARACTERS_MAX) {
            std::string id, name;
            words >> id;
            std::getline(words >> std::ws, name);
            WorldCharacter c;
            ok = Hex16(id, &c.id) && Ascii(name, WORLD_NAME_MAX, &c.name);
            if (ok)
                out->back().characters.push_back(std::move(c));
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
    return true;
}

bool WorldAccountsRead(const std::string& path, std::vector<WorldAccount>* out,
                       std::string* error) {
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
    return WorldAccountsParse(text, out, error);
}
