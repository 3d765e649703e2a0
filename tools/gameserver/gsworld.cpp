// The world script's reader (see gsworld.h).
#include "tools/gameserver/gsworld.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/rtl/str.h"
#include "tools/gameserver/gameserver.h"

namespace gsworld {

// Turns the text of a world script into messages ready to send. GsWorldRead loads a file and hands
// it to GsWorldParse, which cuts each line into Tokens with Split and sorts it into a section
// head, the mission, a routine or a message. A message's values are read by Reader, which walks
// the tokens and the message's field list side by side and notes where the file time and the
// character's name belong. GsWorldMessage later fills those places in a copy of the line. The
// quoted flag travels with every Token, because the texts "{" and "player" in quotes are plain
// text, while the bare words have a meaning.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into words, "quoted" texts and the braces; false on an
// unterminated quote or a bad escape.
bool Split(const std::string& line, std::vector<Token>* out, std::string* why) {
    size_t i = 0;
    // A # further along a line is an ordinary character here; GsWorldParse drops comment lines
    // before it calls this. Blanks, braces and quotes all end a bare word, so 12{7} gives the four
    // tokens 12, {, 7 and }.
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '{' || c == '}') {
            out->push_back({std::string(1, c), false});
            ++i;
        } else if (c == '"') {
            Token t{"", true};
            for (++i;; ++i) {
                if (i >= line.size()) {
                    *why = "a text without its closing quote";
                    return false;
                }
                if (line[i] == '"')
                    break;
                if (line[i] == '\\') {
                    // Steps onto the escaped character before the loop looks for a closing quote
                    // again, so \" adds a quote to the text instead of ending it. A backslash as
                    // the last character of the line is refused here too.
                    if (++i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
                        *why = "an escape other than \\\" or \\\\";
                        return false;
                    }
                }
                t.text += line[i];
            }
            ++i;
            out->push_back(std::move(t));
        } else {
            Token t;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '{' && line[i] != '}' && line[i] != '"')
                t.text += line[i++];
            out->push_back(std::move(t));
        }
    }
    return true;
}

// Reads a bare token as a whole number from 0 to most. Signs are refused by hand because strtoull
// takes them and wraps a negative number to a large positive one. Callers pass a most of at most
// 0xFFFFFFFF, so the cast to 32 bits loses nothing.
bool Unsigned(const Token& t, uint64_t most, uint32_t* out) {
    if (t.quoted || t.text.empty() || t.text[0] == '-' || t.text[0] == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 accepts decimal and 0x hex, and also reads a leading 0 as octal: 010 is 8.
    const unsigned long long v = std::strtoull(t.text.c_str(), &end, 0);
    // errno catches a number too large for 64 bits, *end catches trailing characters as in 12ab,
    // and most is the caller's own limit.
    if (errno || *end || v > most)
        return false;
    *out = uint32_t(v);
    return true;
}

// Gives the float's bit pattern rather than its value, since a message value keeps a float in its
// 32-bit word.
bool Float(const Token& t, uint32_t* bits) {
    if (t.quoted || t.text.empty())
        return false;
    char* end = nullptr;
    const float f = std::strtof(t.text.c_str(), &end);
    // strtof also accepts nan and inf and returns infinity on overflow, so 1e99 parses to its end
    // and is refused only by isfinite.
    if (*end || !std::isfinite(f))
        return false;
    std::memcpy(bits, &f, 4);
    return true;
}

// Two digits make one byte, in the order written: 0a1B gives 0x0A, 0x1B. On failure *out may hold
// the bytes read so far, so callers must give the value up.
bool Hex(const Token& t, std::vector<uint8_t>* out) {
    if (t.quoted || t.text.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < t.text.size(); i += 2) {
        const char pair[3] = {t.text[i], t.text[i + 1], 0};
        if (!std::isxdigit(uint8_t(pair[0])) || !std::isxdigit(uint8_t(pair[1])))
            return false;
        out->push_back(uint8_t(std::strtoul(pair, nullptr, 16)));
    }
    return true;
}

// Appends the four bytes lowest first: 1.0, whose bits are 0x3F800000, becomes 00 00 80 3F.
void PutBits(std::vector<uint8_t>* out, uint32_t bits) {
    for (int k = 0; k < 4; ++k)
        out->push_back(uint8_t(bits >> (8 * k)));
}

// One pass over the tokens of one message line. It refers to the caller's tokens, so they must
// outlive it. Whenever a method reports failure, why holds the reason.
struct Reader {
    const std::vector<Token>& tokens;
    size_t at;
    std::vector<size_t> nowAt;
    std::vector<std::pair<size_t, size_t>> playerAt;
    std::string why;

    bool Fail(const std::string& text) {
        why = text;
        return false;
    }

    // Takes the next token as a value, or returns null with why set when the line ends or a bare
    // brace stands there. Callers then return plain false instead of calling Fail, which would
    // overwrite that reason.
    const Token* Next(const char* what) {
        if (at >= tokens.size()) {
            why = std::string("too few values: ") + what + " missing";
            return nullptr;
        }
        const Token* t = &tokens[at++];
        if (!t->quoted && (t->text == "{" || t->text == "}")) {
            why = std::string("a brace where ") + what + " belongs";
            return nullptr;
        }
        return t;
    }

    // Reads values for fields[first..] up to the end of the fields (or of a
    // struct item, which is all the later fields); top: the message's own
    // values, whose `now` positions are recorded.
    bool Fields(const std::vector<MprField>& fields, size_t first, std::vector<MprValue>* out,
                bool top) {
        for (size_t i = first; i < fields.size(); ++i) {
            const MprField& f = fields[i];
            MprValue v;
            const Token* t = nullptr;
            switch (f.kind) {
            case MPR_WORD:
                if (!(t = Next("a word")) || !Unsigned(*t, 0xFFFFFFFFu, &v.word))
                    return t ? Fail("not a word: " + t->text) : false;
                break;
            case MPR_INT:
            case MPR_INT_ALT: {
                // A one-byte field takes up to 255 and a two-byte field up to 65535. From four
                // bytes on the limit stays at 32 bits, because the value is kept in a 32-bit word;
                // this also keeps the shift below 64 for an eight-byte field.
                const uint64_t most = f.size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * f.size)) - 1;
                if (!(t = Next("a number")) || !Unsigned(*t, most, &v.word))
                    return t ? Fail("not a number of " + std::to_string(f.size) +
                                    " bytes: " + t->text)
                             : false;
                break;
            }
            case MPR_FLOAT:
                if (!(t = Next("a float")) || !Float(*t, &v.word))
                    return t ? Fail("not a finite float: " + t->text) : false;
                break;
            case MPR_VEC2:
            case MPR_VEC3:
                for (int k = 0; k < (f.kind == MPR_VEC3 ? 3 : 2); ++k) {
                    uint32_t bits = 0;
                    if (!(t = Next("a vector's float")) || !Float(*t, &bits))
                        return t ? Fail("not a finite float: " + t->text) : false;
                    PutBits(&v.bytes, bits);
                }
                break;
            case MPR_BYTES:
            case MPR_BYTES_ALT:
                if (!(t = Next("bytes")))
                    return false;
                // The word is special only in an eight-byte field. The index recorded is the one v
                // gets when it is pushed below, and the eight zero bytes hold the room that
                // GsWorldMessage overwrites. Items are refused because a recorded index counts the
                // message's own values only.
                if (!t->quoted && t->text == "now" && f.size == 8) {
                    if (top)
                        nowAt.push_back(out->size());
                    else
                        return Fail("`now` inside a struct item");
                    v.bytes.assign(8, 0);
                } else if (!Hex(*t, &v.bytes) || v.bytes.size() != f.size) {
                    return Fail("not " + std::to_string(f.size) + " bytes in hex: " + t->text);
                }
                break;
            case MPR_COUNT: {
                // The count and the elements after it are one hex value.
                if (i + 1 >= fields.size())
                    return Fail("a count without its elements");
                if (!(t = Next("elements")))
                    return false;
                MprValue elements;
                // The shift gives the element size and f.size the most elements. With a shift of
                // 2, the 16 digits 0100000002000000 are 8 bytes, so the count is 2.
                const size_t size = size_t(1) << f.shift;
                // "" is no elements (an empty word cannot be written bare).
                const bool none = t->quoted && t->text.empty();
                if ((!none && !Hex(*t, &elements.bytes)) || elements.bytes.size() % size ||
                    elements.bytes.size() / size > f.size)
                    return Fail("not at most " + std::to_string(f.size) + " elements of " +
                                std::to_string(size) + " bytes in hex: " + t->text);
                v.word = uint32_t(elements.bytes.size() / size);
                out->push_back(std::move(v));
                out->push_back(std::move(elements));
                // One token has filled two fields, so the elements' field is skipped here. The
                // continue then avoids the push below the switch, which would add v a second time.
                ++i;
                continue;
            }
            case MPR_STRING: {
                if (!(t = Next("a text")))
                    return false;
                if (!t->quoted && t->text == "player") {
                    if (!top)
                        return Fail("`player` inside a struct item");
                    // Records the value's index and the most units it may take. The text stays
                    // empty until GsWorldMessage puts the name in.
                    playerAt.emplace_back(out->size(), size_t(f.size - 1));
                    break;
                }
                if (!t->quoted)
                    return Fail("a text goes in quotes: " + t->text);
                // A UTF-8 text never has more UTF-16 units than bytes, so its byte count plus one
                // for the terminator is room enough.
                std::vector<char16_t> units(t->text.size() + 1);
                const size_t n = StrFromUtf8(units.data(), t->text.c_str(), units.size());
                if (n >= f.size)
                    return Fail("a text longer than " + std::to_string(f.size - 1) + " units");
                v.text.assign(units.data(), n);
                break;
            }
            case MPR_STRUCT:
                // Items repeat as long as a bare { follows, so a struct array may also be empty.
                // Each item is read by a nested call over the fields after this one, with top
                // false.
                while (at < tokens.size() && !tokens[at].quoted && tokens[at].text == "{") {
                    ++at;
                    if (v.items.size() >= f.size)
                        return Fail("more than " + std::to_string(f.size) + " items");
                    std::vector<MprValue> item;
                    if (!Fields(fields, i + 1, &item, false))
                        return false;
                    if (at >= tokens.size() || tokens[at].quoted || tokens[at].text != "}")
                        return Fail("an item without its closing brace");
                    ++at;
                    v.items.push_back(std::move(item));
                }
                out->push_back(std::move(v));
                // The remaining fields describe the items and were used up by them, so the message
                // ends here. Going on with the loop would ask for the same fields again.
                return true;
            default:
                return Fail("a field this script cannot write");
            }
            out->push_back(std::move(v));
        }
        return true;
    }
};

const MprMessageDef* ToClient(uint32_t id) {
    for (const MprMessageDef& d : GsChannel().toClient)
        if (d.id == id)
            return &d;
    return nullptr;
}

bool FromClient(uint32_t id) {
    for (const MprMessageDef& d : GsChannel().fromClient)
        if (d.id == id)
            return true;
    return false;
}

}  // namespace gsworld

bool GsWorldParse(const std::string& text, const std::vector<std::string>& routines,
                  GsWorldScript* out, std::string* error) {
    using namespace gsworld;
    // Everything is gathered in a local script and moved to *out at the end, so a refused script
    // leaves the caller's one unchanged.
    GsWorldScript script;
    // Where message and run lines go. It may point into the script.on map, whose elements stay in
    // place when others are added. Naming a section twice appends to the same list.
    std::vector<GsWorldLine>* section = nullptr;
    std::istringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        std::string why;
        std::vector<Token> tokens;
        // Skips blank and comment lines, which still count for the line number. The same blanks
        // are skipped here as in Split, so a line that gets past this has at least one token and
        // tokens[0] exists.
        const size_t hash = line.find_first_not_of(" \t\r");
        if (hash == std::string::npos || line[hash] == '#')
            continue;
        auto refuse = [&](const std::string& reason) {
            *error = "line " + std::to_string(number) + ": " + reason;
            return false;
        };
        if (!Split(line, &tokens, &why))
            return refuse(why);
        const Token& head = tokens[0];
        uint32_t n = 0;
        if (!head.quoted && head.text.size() > 2 && head.text.front() == '[' &&
            head.text.back() == ']') {
            const std::string name = head.text.substr(1, head.text.size() - 2);
            if (tokens.size() == 1 && name == "keyed") {
                section = &script.keyed;
            } else if (tokens.size() == 1 && name == "ready") {
                section = &script.ready;
            } else {
                return refuse("not a section: " + line);
            }
        } else if (!head.quoted && head.text == "[on" && tokens.size() == 2 &&
                   tokens[1].text.size() > 1 && tokens[1].text.back() == ']') {
            // The blank in [on 120] makes it two tokens, "[on" and "120]", so the closing bracket
            // is cut off the second before it is read as a number.
            const Token id{tokens[1].text.substr(0, tokens[1].text.size() - 1), false};
            if (!Unsigned(id, 0x7FFF, &n) || !FromClient(n))
                return refuse("no message from the client has the id " + id.text);
            section = &script.on[uint16_t(n)];
        } else if (!head.quoted && head.text == "mission") {
            if (section)
                return refuse("the mission goes before the sections");
            // Zero is refused because GsWorldScript uses it for "every connection". Before the
            // first section a second mission line replaces the first.
            if (tokens.size() != 2 || !Unsigned(tokens[1], 876, &n) || !n)
                return refuse("not a mission (1-876): " + line);
            script.mission = n;
        } else if (!section) {
            return refuse("a line outside any section");
        } else if (!head.quoted && head.text == "run") {
            if (tokens.size() != 2 || tokens[1].quoted)
                return refuse("run takes one routine name");
            bool known = false;
            for (const std::string& r : routines)
                known = known || r == tokens[1].text;
            // Names are checked while parsing, so a routine has to be registered before the script
            // is read.
            if (!known)
                return refuse("no routine is called " + tokens[1].text);
            GsWorldLine l;
            l.run = tokens[1].text;
            section->push_back(std::move(l));
        } else {
            const MprMessageDef* def = nullptr;
            if (!Unsigned(head, 0x7FFF, &n) || !(def = ToClient(n)))
                return refuse("no message to the client has the id " + head.text);
            // Starts at token 1, since token 0 is the message's id.
            Reader reader{tokens, 1, {}, {}, {}};
            GsWorldLine l;
            l.message.id = uint16_t(n);
            if (!reader.Fields(def->fields, 0, &l.message.values, true))
                return refuse("message " + head.text + ": " + reader.why);
            // Fields stops when the fields are used up, not when the tokens are, so leftover
            // values show only here.
            if (reader.at != tokens.size())
                return refuse("message " + head.text + ": more values than its fields");
            l.nowAt = std::move(reader.nowAt);
            l.playerAt = std::move(reader.playerAt);
            section->push_back(std::move(l));
        }
    }
    *out = std::move(script);
    return true;
}

bool GsWorldRead(const std::string& path, const std::vector<std::string>& routines,
                 GsWorldScript* out, std::string* error) {
    // Opened as binary, so the bytes arrive as they are; the \r of a Windows line end is then
    // taken as a blank.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (!GsWorldParse(text.str(), routines, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

MprMessage GsWorldMessage(const GsWorldLine& line, uint64_t fileTime, const std::u16string& player) {
    // Works on a copy, so one line can be sent many times, each with its own time and name.
    MprMessage m = line.message;
    for (const auto& [at, most] : line.playerAt)
        m.values[at].text = player.substr(0, most);
    // Writes the time lowest byte first into the eight bytes that Reader::Fields set aside.
    for (size_t at : line.nowAt) {
        std::vector<uint8_t>& b = m.values[at].bytes;
        for (int k = 0; k < 8; ++k)
            b[k] = uint8_t(fileTime >> (8 * k));
    }
    return m;
}
