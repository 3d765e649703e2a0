/*
 * Turns a line-based text of accounts into WorldAccount structures, turns them back into the same
 * text, and changes the file on disk under a lock. Parsing is positional: a line adds to the last
 * account, or to that account's last character, so the formatter has to write lines in an order
 * the parser can follow. An update runs read, parse, caller's change, format and replace as one
 * chain that stops at the first failure. Apart from the files themselves no state is shared
 * between calls.
 */
#include "tools/dataset/worldaccounts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Hex digits of minBytes to maxBytes bytes.
bool HexBytes(const std::string& text, size_t minBytes, size_t maxBytes,
              std::vector<uint8_t>* out) {
    // Both bounds count bytes, so the text must have an even length between twice the minimum and
    // twice the maximum: with 1 to 64 bytes, 2 to 128 digits pass. A wrong length leaves out
    // untouched, but a bad digit found later leaves the bytes decoded so far in it, so callers
    // must not use out after a false return.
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
            // The high digit comes first: "7F" gives 7, then 7 * 16 + 15 = 127.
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
    // Refusing empty text is also how callers notice a missing word, because a failed extraction
    // leaves its string empty.
    if (text.empty() || text.size() > max)
        return false;
    out->clear();
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second. Either way only 0x20 to 0x7E pass.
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
    // Three digits keep value at 999 or less, so the sum below cannot overflow. "007" reads as 7
    // while "0007" is refused, and so is a second word on the stream.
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

// A decimal word of at most 65535 (five digits at most).
bool Word16(const std::string& digits, uint16_t* out) {
    // Five digits reach at most 99999, which fits 32 bits, so the range test after the loop sees
    // the true value: 65535 passes and 65536 does not.
    if (digits.empty() || digits.size() > 5)
        return false;
    uint32_t value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + uint32_t(ch - '0');
    }
    if (value > 0xFFFF)
        return false;
    *out = uint16_t(value);
    return true;
}

}  // namespace

// Reads line by line, choosing a branch by the first word. The limits and the "at most once" rules
// sit in the branch conditions: a known word whose condition fails matches no branch, leaves ok
// false and is refused just like an unknown word. *territory is written only when the whole text
// parses.
bool WorldAccountsParse(const std::string& text, std::vector<WorldAccount>* out,
                        std::string* error, uint32_t* territory) {
    out->clear();
    std::istringstream in(text);
    std::string line;
    uint32_t fileTerritory = 0;
    bool territorySeen = false;
    // The optional lines each account has given.
    enum : unsigned { REGION = 1, TERMS = 2, MAIL = 4 };
    // Bits for the optional lines of the current account, reset with each new account. They are
    // needed because an explicit 0 is valid, so the stored value cannot tell whether a line was
    // already given.
    unsigned given = 0;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        // getline removes only the newline, so text with CRLF endings would otherwise keep a
        // carriage return in names that run to the end of the line, and Ascii would refuse them.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        bool ok = false;
        // Blank lines and comments are accepted anywhere, also when the # is indented, since
        // reading the word skips leading spaces.
        if (kind.empty() || kind[0] == '#') {
            ok = true;
        } else if (kind == "account" && out->size() < WORLD_ACCOUNTS_MAX) {
            std::string email, password, user, token, id, rest;
            words >> email >> password >> user >> token >> id;
            WorldAccount a;
            // A 40-character password made only of hex digits is taken as the hash. One with any
            // other character stays a plain password, and the clear below drops the bytes decoded
            // before that character, because an empty passwordHash is what marks a plain password.
            const bool hashed = password.size() == 2 * WORLD_HASH_BYTES &&
                                HexBytes(password, WORLD_HASH_BYTES, WORLD_HASH_BYTES, &a.passwordHash);
            if (!hashed)
                a.passwordHash.clear();
            // Extracting a further word must fail, which refuses extra words. Missing words pass
            // that test but leave empty strings, which Ascii and Hex16 refuse.
            ok = !(words >> rest) && Ascii(email, WORLD_TEXT_MAX, &a.email) &&
                 (hashed || Ascii(password, WORLD_TEXT_MAX, &a.password)) && Hex16(user, &a.portalUserId) &&
                 Hex16(token, &a.token) && Hex16(id, &a.accountId);
            if (ok) {
                out->push_back(std::move(a));
                given = 0;
            }
        } else if (kind == "character" && !out->empty() &&
                   out->back().characters.size() < WORLD_CHARACTERS_MAX) {
            std::string id, name;
            words >> id;
            // Skipping the spaces first and then taking the rest of the line keeps spaces inside
            // the name, and trailing ones too.
            std::getline(words >> std::ws, name);
            WorldCharacter c;
            ok = Hex16(id, &c.id) && Ascii(name, WORLD_NAME_MAX, &c.name);
            if (ok)
                out->back().characters.push_back(std::move(c));
        } else if (kind == "territory" && !territorySeen) {
            // The territory line may stand before or after accounts. Having been seen is tracked
            // apart from the value, so a second line is refused even after "territory 0".
            ok = territorySeen = Number(words, WORLD_REGION_MAX, &fileTerritory);
        } else if (kind == "region" && !out->empty() && !(given & REGION)) {
            // Writing straight into the stored account is fine here: a failed line empties the
            // whole result below, so no half-changed account reaches the caller.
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
            // Number wants its word alone on the stream, so each of the two words gets a stream of
            // its own.
            std::istringstream c(category), st(status);
            ok = Number(c, 2, &f.category) && f.category >= 1 &&
                 Number(st, WORLD_FRIEND_STATUS_MAX, &f.status) &&
                 Ascii(friendName, WORLD_NAME_MAX, &f.friendName) &&
                 Ascii(characterName, WORLD_NAME_MAX, &f.characterName);
            if (ok)
                out->back().friends.push_back(std::move(f));
        } else if (kind == "feature" && !out->empty() && out->back().features.size() < WORLD_FEATURES_MAX) {
            std::string id, count, rest;
            words >> id >> count;
            std::pair<uint16_t, uint16_t> feature;
            // Ids are not compared with earlier ones, so a repeated id is kept as a separate entry
            // in file order.
            ok = !(words >> rest) && Word16(id, &feature.first) && Word16(count, &feature.second);
            if (ok)
                out->back().features.push_back(feature);
        } else if (kind == "rename" && !out->empty() && !out->back().characters.empty() &&
                   !out->back().characters.back().rename) {
            std::string rest;
            ok = !(words >> rest);
            out->back().characters.back().rename = true;
        } else if (kind == "matrix" && !out->empty() && out->back().matrixCard.empty()) {
            std::string digits, cell[WORLD_MATRIX_CHALLENGE], rest;
            std::vector<uint32_t> cells(WORLD_MATRIX_CHALLENGE);
            words >> digits >> cell[0] >> cell[1] >> cell[2];
            ok = !(words >> rest) && digits.size() == WORLD_MATRIX_CELLS &&
                 digits.find_first_not_of("0123456789") == std::string::npos;
            // A missing cell is an empty string and fails in Number. Cells are checked for range
            // only, so the same cell may appear twice. The card and its challenge are stored
            // together once everything has passed, so a parsed card comes with exactly three
            // cells.
            for (size_t k = 0; k < WORLD_MATRIX_CHALLENGE; ++k) {
                std::istringstream c(cell[k]);
                ok = ok && Number(c, WORLD_MATRIX_CELLS - 1, &cells[k]);
            }
            if (ok) {
                for (char d : digits)
                    out->back().matrixCard.push_back(uint8_t(d - '0'));
                out->back().challenge = cells;
            }
        } else if (kind == "secondfactor" && !out->empty() && out->back().secondFactor.empty()) {
            std::string code, rest;
            words >> code;
            ok = !(words >> rest) && !code.empty() && code.size() <= WORLD_SECOND_FACTOR_MAX &&
                 code.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
                     std::string::npos &&
                 Ascii(code, WORLD_SECOND_FACTOR_MAX, &out->back().secondFactor);
        } else if (kind == "summary" && !out->empty() && !out->back().characters.empty() &&
                   out->back().characters.back().summary.empty()) {
            std::string hex, rest;
            words >> hex;
            ok = !(words >> rest) &&
                 HexBytes(hex, 1, WORLD_SUMMARY_MAX_BYTES, &out->back().characters.back().summary);
        }
        // Line numbers start at 1 and count blank and comment lines, so they match what an editor
        // shows.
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

namespace {

// A whole file of at most WORLD_FILE_MAX_BYTES.
bool ReadBounded(const std::string& path, std::string* text, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    // Asking for one byte more than the limit tells a file of exactly 1048576 bytes, which is
    // accepted, from a longer one, without reading the rest. Reaching the end early is normal, and
    // gcount then gives the real length.
    text->assign(WORLD_FILE_MAX_BYTES + 1, '\0');
    file.read(text->data(), std::streamsize(text->size()));
    text->resize(size_t(file.gcount()));
    if (text->size() > WORLD_FILE_MAX_BYTES) {
        *error = path + " is larger than " + std::to_string(WORLD_FILE_MAX_BYTES) + " bytes";
        return false;
    }
    return true;
}

}  // namespace

bool WorldAccountsRead(const std::string& path, std::vector<WorldAccount>* out,
                       std::string* error, uint32_t* territory) {
    std::string text;
    return ReadBounded(path, &text, error) && WorldAccountsParse(text, out, error, territory);
}

namespace {

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());  // the file is ASCII
}

// The reverse of HexBytes, high digit first: 0xAF gives "af". Output is lower case, so upper-case
// digits in a file change case when it is rewritten.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char s_digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += s_digits[b >> 4];
        out += s_digits[b & 15];
    }
    return out;
}

// The comment lines at the top of a file's text.
std::string LeadingComments(const std::string& text) {
    // Stops at the first line that does not begin with #, a blank one included. Comments further
    // down are not collected, so an update does not carry them over.
    std::string out, line;
    std::istringstream in(text);
    while (std::getline(in, line) && !line.empty() && line[0] == '#')
        out += line + "\n";
    return out;
}

// The whole text into a new file beside path, then renamed over it.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
    // Being in the same folder keeps the temporary file on the same file system, which rename
    // needs to swap it in as one step. mkstemp replaces the X characters in place to make a unique
    // name.
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *error = "cannot create a file beside " + path;
        return false;
    }
    // write may take only part of the data, so the loop goes on from where it stopped. An error
    // leaves done short of the size, which the check below turns into a failure.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // mkstemp creates the file readable by its owner only, so the mode is widened for processes of
    // other users. The fsync comes before the rename so that path does not come to name data that
    // has not reached the disk.
    const bool written = done == text.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed write, and rename
    // is reached only if everything before it succeeded. On failure the temporary file is removed
    // and path keeps its old content.
    if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

// Zero values and empty fields get no line, since the parser yields the same defaults without one.
// The summary and rename lines directly follow their character, because the parser gives them to
// the latest one read.
std::string WorldAccountsFormat(const std::vector<WorldAccount>& accounts, uint32_t territory,
                                const std::string& leadingComments) {
    std::string out = leadingComments;
    if (territory)
        out += "territory " + std::to_string(territory) + "\n";
    for (const WorldAccount& a : accounts) {
        const std::string password = a.passwordHash.empty() ? Narrow(a.password) : Hex(a.passwordHash);
        out += "account " + Narrow(a.email) + " " + password + " " + Hex(a.portalUserId) + " " +
               Hex(a.token) + " " + Hex(a.accountId) + "\n";
        if (a.homeRegion)
            out += "region " + std::to_string(a.homeRegion) + "\n";
        if (a.termsVersion)
            out += "terms " + std::to_string(a.termsVersion) + "\n";
        if (a.mailStatus)
            out += "mailstatus " + std::to_string(a.mailStatus) + "\n";
        for (const auto& [id, count] : a.features)
            out += "feature " + std::to_string(id) + " " + std::to_string(count) + "\n";
        for (const WorldCharacter& c : a.characters) {
            out += "character " + Hex(c.id) + " " + Narrow(c.name) + "\n";
            if (!c.summary.empty())
                out += "summary " + Hex(c.summary) + "\n";
            if (c.rename)
                out += "rename\n";
        }
        for (const WorldFriend& f : a.friends)
            out += "friend " + std::to_string(f.category) + " " + std::to_string(f.status) + " " +
                   Narrow(f.friendName) + " " + Narrow(f.characterName) + "\n";
        if (!a.secondFactor.empty())
            out += "secondfactor " + Narrow(a.secondFactor) + "\n";
        if (!a.matrixCard.empty()) {
            out += "matrix ";
            for (uint8_t d : a.matrixCard)
                out += char('0' + d);
            for (uint32_t cell : a.challenge)
                out += " " + std::to_string(cell);
            out += "\n";
        }
    }
    return out;
}

// The lock is on a side file because ReplaceFile puts a new file at path: a lock on path itself
// would stay with the replaced file, and the next writer would lock a different one. flock waits
// for its turn, and the lock file is left in place afterwards. *out is assigned only once the new
// file is in place.
bool WorldAccountsUpdate(const std::string& path, WorldAccountsChange change, void* context,
                         std::vector<WorldAccount>* out, std::string* error) {
    const std::string lockPath = path + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) {
        *error = "cannot open " + lockPath;
        return false;
    }
    bool ok = false;
    if (flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock " + lockPath;
    } else {
        std::vector<WorldAccount> accounts;
        uint32_t territory = 0;
        std::string text;
        // The read has to happen under the lock, so that change works on the latest content.
        // change must keep to the limits and character rules of the parser, because the formatted
        // text is not parsed again before it replaces the file and a later read would refuse it.
        if (ReadBounded(path, &text, error) && WorldAccountsParse(text, &accounts, error, &territory) &&
            change(&accounts, context, error) &&
            ReplaceFile(path, WorldAccountsFormat(accounts, territory, LeadingComments(text)), error)) {
            *out = std::move(accounts);
            ok = true;
        }
        flock(lock, LOCK_UN);
    }
    close(lock);
    return ok;
}
