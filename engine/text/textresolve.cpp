// Resolution of coded strings into display text.
//
// A resolution record holds the coded string in one of two word buffers
// and works bottom-up. A segment is ready when no segment is left inside
// its segment parameters (nested strings made of literal runs only). The
// start requests every ready segment's string from the cache. Strings that
// arrive are kept until every delivery expected has come, and are then
// substituted together in one pass from one buffer into the other: every
// ready segment whose string arrived becomes a literal run of its text
// with the placeholders filled from the segment's own parameters, and the
// segments that thereby became ready are requested in turn. So a string
// costs one pass per level of nesting, not one per text id: a server's
// string of thousands of segments resolves in linear time. When nothing
// is left to request, the language fix-ups turn the literal runs and their
// bracket tags into the final text, and the result procedure gets it.
//
// The text is cut at TEXT_MAX_CHARS characters (logged once): placeholders
// filled from placeholders can double a text with every level, and a
// string file's record can name one parameter thousands of times.
//
// m_pendingCount counts the deliveries still expected plus one while a step
// runs, so a delivery that arrives during the step that requested it (the
// string was in memory) cannot complete the record under the step's feet.
//
// The passes walk the word structure with an explicit stack instead of
// recursing: a string nested thousands deep costs no stack. The string is
// strictly valid at every step (asserted: the passes only ever write what
// the parser accepts), so the walks trust the structure.
//
// Outside input. A string's text comes from a string file. A character
// below 10 in it (no character of a literal run) is written as 0x1F, so
// the coded string stays valid and the finished text, which then holds a
// control character, is logged and shown empty, as any text with control
// characters is.
//
// Cancel. A cancelled record leaves the table and the list in use at once;
// while deliveries are outstanding it lives on in the cache's requester
// arrays and returns to the free list when the last one has arrived,
// without calling anything.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/crypt/crypt.h"
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/text/textpriv.h"

namespace {

// The 31 fixed characters of packed string data, index 1 to 31.
constexpr char16_t s_packedChars[32] = {
    0,   u'0', u'1', u'2', u'3', u'4', u'5', u'6', u's', u't', u'r',
    u'n', u'u', u'm', u'(', u')', u'[', u']', u'<', u'>', u'%', u'#',
    u'/', u':', u'-', u'\'', u'"', u' ', u',', u'.', u'!', 0x0A,
};

// Hashes (StrHashI) of the five characters after '%' of the placeholders
// num1% .. num6% and str1% .. str3%, by kind 1 to 9.
constexpr uint32_t s_placeholderHashes[9] = {
    0x5829E095, 0x7C9A0264, 0xA8306315, 0x7D560162, 0x24A97EA7,
    0xA9970028, 0x91B35395, 0xEE949334, 0x11325663,
};

// One segment of the source, found by the analysis pass in word order.
struct Segment {
    uint32_t textId;
    uint64_t key;
    const char16_t* params;     // its first parameter word
    const char16_t* paramsEnd;  // the word (0-3) that ends its parameters
    int parent;                 // the segment whose parameter holds it, or -1
    unsigned children = 0;      // segments directly inside its parameters
    unsigned replaced = 0;      // of those, replaced in this pass
    bool replace = false;
};

const char16_t* SkipLiteral(const char16_t* p) {  // p after the opening word
    while (*p != TERM_INTERMEDIATE)
        ++p;
    return p + 1;
}

// Finds every segment of a strictly valid string.
void Analyse(const char16_t* p, std::vector<Segment>* segments) {
    segments->clear();
    std::vector<int> owners;  // the segment owning each open nested string
    int current = -1;
    for (;;) {
        // An item.
        char16_t w = *p++;
        if (w == TERM_INTERMEDIATE) {
            ASSERT(!owners.empty());
            current = owners.back();
            owners.pop_back();
        } else if (w == TERM_FINAL) {
            return;
        } else if (w == CONCAT_LITERAL) {
            p = SkipLiteral(p);
            continue;
        } else {
            if (w == CONCAT_CODED)
                ++p;
            const char16_t* value = p - 1;
            Segment segment{};
            segment.textId = uint32_t(TextReadValue(&value));
            if (*value & WORD_BIT_MORE)
                segment.key = TextReadValue(&value);
            p = value;
            segment.params = p;
            segment.parent = owners.empty() ? -1 : owners.back();
            if (segment.parent >= 0)
                ++(*segments)[size_t(segment.parent)].children;
            segments->push_back(segment);
            current = int(segments->size() - 1);
        }
        // The parameters of `current`.
        for (;;) {
            char16_t m = *p;
            if (m <= CONCAT_LITERAL) {
                (*segments)[size_t(current)].paramsEnd = p;
                break;
            }
            ++p;
            if (IsParamSegment(m)) {
                owners.push_back(current);
                break;
            }
            if (IsParamLiteral(m)) {
                p = SkipLiteral(p);
            } else {
                ASSERT(IsParamNumeric(m));
                TextReadValue(&p);
            }
        }
    }
}

bool IsReady(const Segment& segment) {
    return segment.children == 0;
}

// Appends literal-run characters while the text has room; past it the
// text is cut and the resolution says so.
struct RunWriter {
    CArray<char16_t>* out;
    size_t room;  // characters the text may still take
    bool cut = false;

    bool Add(char16_t c) {
        if (!room) {
            cut = true;
            return false;
        }
        out->Add(c);
        --room;
        return true;
    }
    void AddAscii(const char* text) {
        for (; *text && Add(char16_t(*text)); ++text) {
        }
    }
};

void AppendNumber(RunWriter* out, uint32_t value) {
    char digits[16];
    unsigned n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    for (unsigned i = n; i-- > 0;) {
        out->Add(char16_t(digits[i]));
        if (i && i % 3 == 0)
            out->AddAscii("[sep]");
    }
}

// A text character as a literal-run word.
char16_t RunChar(char16_t c) {
    return c < STRING_CHAR_FIRST ? char16_t(0x1F) : c;
}

void AppendParam(RunWriter* out, const char16_t* param) {
    char16_t m = *param++;
    if (IsParamNumeric(m)) {
        uint32_t value = uint32_t(TextReadValue(&param));
        AppendNumber(out, value);
        out->AddAscii(value == 1 ? "[sing]" : "[plur]");
    } else if (IsParamLiteral(m)) {
        for (; *param != TERM_INTERMEDIATE && out->Add(*param); ++param) {
        }
    } else {
        // A nested string of literal runs: their characters in turn.
        for (;;) {
            char16_t w = *param++;
            if (w == TERM_INTERMEDIATE)
                return;
            for (; *param != TERM_INTERMEDIATE; ++param)
                if (!out->Add(*param))
                    return;
            ++param;
            (void)w;  // CONCAT_LITERAL
        }
    }
}

// The first parameter of each kind 1 to 9 of a ready segment (kinds 7-9
// also by the segment markers, which by now hold only literal runs), found
// in one walk, so a text of many placeholders costs no walk each.
void FindParams(const Segment& segment, const char16_t* first[10]) {
    for (unsigned k = 0; k < 10; ++k)
        first[k] = nullptr;
    const char16_t* p = segment.params;
    while (p < segment.paramsEnd) {
        char16_t m = *p;
        unsigned kind = m - WORD_VALUE_BASE;
        if (IsParamSegment(m))
            kind -= 3;
        if (kind >= 1 && kind <= 9 && !first[kind])
            first[kind] = p;
        ++p;
        if (IsParamNumeric(m)) {
            TextReadValue(&p);
        } else if (!IsParamSegment(m)) {
            p = SkipLiteral(p);
        } else {
            // A nested string of literal runs only.
            for (;;) {
                char16_t w = *p++;
                if (w == TERM_INTERMEDIATE)
                    break;
                p = SkipLiteral(p);  // w is CONCAT_LITERAL
            }
        }
    }
}

// T with its placeholders filled from the segment's parameters.
void Fill(RunWriter* out, const Segment& segment, const char16_t* text) {
    const char16_t* first[10];
    FindParams(segment, first);
    for (const char16_t* t = text; *t && !out->cut;) {
        if (*t != u'%') {
            out->Add(RunChar(*t++));
            continue;
        }
        ++t;
        if (*t == u'%') {
            out->Add(u'%');
            ++t;
            continue;
        }
        size_t hashed = 0;
        while (hashed < 5 && t[hashed])
            ++hashed;
        uint32_t hash = StrHashI(t, hashed);
        const char16_t* close = t;
        while (*close && *close != u'%')
            ++close;
        if (!*close)
            return;  // an unclosed placeholder ends the text
        t = close + 1;
        for (unsigned kind = 1; kind <= 9; ++kind) {
            if (hash != s_placeholderHashes[kind - 1])
                continue;
            if (first[kind])
                AppendParam(out, first[kind]);
            break;
        }
    }
}

// One substitution pass from source into dest of every string that
// arrived (text id, text); the ids of segments that became ready go to
// decodeIdArray. Literal characters past TEXT_MAX_CHARS are cut.
void Substitute(TextContext* context, TextResolution* resolution, const char16_t* source,
                CArray<char16_t>* dest) {
    std::unordered_map<uint32_t, const char16_t*> texts;
    for (const auto& [id, text] : resolution->arrived)
        texts[id] = text.c_str();
    std::vector<Segment> segments;
    Analyse(source, &segments);
    for (Segment& segment : segments) {
        segment.replace = IsReady(segment) && texts.count(segment.textId);
        if (segment.replace && segment.parent >= 0)
            ++segments[size_t(segment.parent)].replaced;
    }
    dest->Clear();
    RunWriter runs{dest, TEXT_MAX_CHARS};
    const char16_t* p = source;
    size_t next = 0;  // the next segment in word order
    std::vector<size_t> open;  // segments whose parameters are being copied
    auto endParams = [&](size_t index) {
        const Segment& segment = segments[index];
        if (segment.children && segment.replaced == segment.children)
            context->decodeIdArray.Add(segment.textId);
    };
    for (;;) {
        // An item.
        char16_t w = *p++;
        if (w == TERM_FINAL) {
            dest->Add(w);
            break;
        }
        if (w == TERM_INTERMEDIATE) {
            dest->Add(w);
            ASSERT(!open.empty());
        } else if (w == CONCAT_LITERAL) {
            const char16_t* end = SkipLiteral(p);
            dest->Append(p - 1, unsigned(end - (p - 1)));
            const size_t chars = size_t(end - p - 1);
            runs.room -= std::min(runs.room, chars);
            p = end;
            continue;
        } else {
            const Segment& segment = segments[next];
            if (w == CONCAT_CODED) {
                if (!segment.replace)
                    dest->Add(w);
                ++p;
            }
            const char16_t* first = p - 1;
            if (segment.replace) {
                const char16_t* text = texts[segment.textId];
                TextParserSetSubstitute(segment.textId, text);
                dest->Add(CONCAT_LITERAL);
                Fill(&runs, segment, text);
                dest->Add(TERM_INTERMEDIATE);
                ++next;
                p = segment.paramsEnd;
                continue;  // the word that ended its parameters is the next item
            }
            dest->Append(first, unsigned(segment.params - first));
            p = segment.params;
            open.push_back(next++);
        }
        // The parameters of the innermost open segment.
        for (;;) {
            char16_t m = *p;
            if (m <= CONCAT_LITERAL) {
                endParams(open.back());
                open.pop_back();
                break;
            }
            const char16_t* start = p++;
            if (IsParamSegment(m)) {
                dest->Add(m);
                break;
            }
            if (IsParamLiteral(m))
                p = SkipLiteral(p);
            else
                TextReadValue(&p);
            dest->Append(start, unsigned(p - start));
        }
    }
    TextParserSetSubstitute(0, nullptr);
    if (runs.cut)
        resolution->cut = true;
}

// The string key of each text id in words (the last one counts).
void CollectKeys(const CArray<char16_t>& words, TextResolution* resolution) {
    std::vector<Segment> segments;
    Analyse(words.Ptr(), &segments);
    resolution->keys.clear();
    for (const Segment& segment : segments)
        if (segment.key)
            resolution->keys[segment.textId] = segment.key;
}

void Validate(const CArray<char16_t>& words) {
    const char16_t* end = CParser::Validate(words.Ptr(), words.Term(), true);
    ASSERT_TEXT(end == words.Term(), "end == term");
}

void RequestCollected(TextContext* context, TextResolution* resolution) {
    // Requests may deliver at once (the string is in memory) only during a
    // cache update, so the collected ids are copied out first.
    CArray<uint32_t> ids;
    ids.Append(context->decodeIdArray.Ptr(), context->decodeIdArray.Count());
    context->decodeIdArray.Clear();
    for (uint32_t id : ids) {
        ++resolution->m_pendingCount;
        TextCacheRequest(resolution->language, id, resolution);
    }
}

void Unhash(TextContext* context, TextResolution* resolution) {
    if (!resolution->hashed)
        return;
    auto range = context->resolveTable.equal_range(uintptr_t(resolution->proc) ^ resolution->param);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == resolution) {
            context->resolveTable.erase(it);
            break;
        }
    }
    resolution->hashed = false;
}

void LogWords(const char16_t* words, size_t count) {
    char line[8 * 5 + 1];
    unsigned used = 0;
    for (size_t i = 0; i < count; ++i) {
        StrPrintfA(line + used, sizeof line - used, "%04x ", unsigned(words[i]));
        used += 5;
        if (used == 40 || i + 1 == count) {
            LogMsg(2, "%s", line);
            used = 0;
        }
    }
}

void Complete(TextContext* context, TextResolution* resolution) {
    CArray<char16_t>& source = resolution->buffers[resolution->current];
    resolution->current ^= 1;
    CArray<char16_t>& dest = resolution->buffers[resolution->current];
    TextFixup(&dest, source.Ptr(), resolution->language, resolution->playerFemale != 0);
    ASSERT(dest.Count() && dest[dest.Count() - 1] == 0);
    if (dest.Count() - 1 > TEXT_MAX_CHARS) {
        dest.SetCount(TEXT_MAX_CHARS + 1);
        dest[TEXT_MAX_CHARS] = 0;
        resolution->cut = true;
    }
    if (resolution->cut) {
        LogMsg(2, "Text: resolved text cut at %u characters.", TEXT_MAX_CHARS);
        resolution->cut = false;
    }
    unsigned length = dest.Count() - 1;
    for (unsigned i = 0; i < length; ++i) {
        char16_t c = dest[i];
        if (c < 32 && c != 10) {
            LogMsg(2, "Invalid string:");
            LogWords(dest.Ptr(), length);
            dest.SetCount(1);
            dest[0] = 0;
            break;
        }
    }
    // Out of the table first: the procedure may cancel or start resolutions.
    TextResultProc proc = resolution->proc;
    uintptr_t param = resolution->param;
    Unhash(context, resolution);
    if (resolution->useLink.IsLinked())
        context->resolveUse.Unlink(resolution);
    if (proc)
        proc(param, dest.Ptr());
    resolution->proc = nullptr;
    resolution->param = 0;
    context->resolveFree.InsertTail(resolution);
}

// One pass over every string that arrived; what became ready is requested.
void Step(TextContext* context, TextResolution* resolution) {
    const CArray<char16_t>& source = resolution->buffers[resolution->current];
    resolution->current ^= 1;
    CArray<char16_t>& dest = resolution->buffers[resolution->current];
    Validate(source);
    ASSERT(!context->decodeIdArray.Count());
    Substitute(context, resolution, source.Ptr(), &dest);
    resolution->arrived.clear();
    Validate(dest);
    CollectKeys(dest, resolution);
    RequestCollected(context, resolution);
}

void Finish(TextContext* context, TextResolution* resolution) {
    ASSERT(resolution->m_pendingCount);
    if (--resolution->m_pendingCount)
        return;
    for (;;) {
        if (resolution->arrived.empty()) {
            Complete(context, resolution);
            return;
        }
        // Every delivery expected so far is in: one pass for all of them.
        // The strings in memory that it asked for arrive now: from the
        // delivery under way (whose last arrival runs the next pass), or
        // from this loop.
        resolution->m_pendingCount = 1;
        Step(context, resolution);
        if (!context->cache.delivering)
            TextCacheDeliver();
        if (--resolution->m_pendingCount)
            return;
    }
}

struct PlainText {
    TextResultProc proc;  // null once cancelled
    uintptr_t param;
    std::u16string text;
};

std::vector<PlainText>& PlainQueue() {
    static std::vector<PlainText> s_queue;
    return s_queue;
}

std::vector<PlainText>* s_plainDelivering;  // the batch being delivered

}  // namespace

const char16_t* TextDecodeString(const TextString* string, uint64_t key) {
    TextContext* context = TextContextGet();
    ASSERT(string && string->hasData && string->data.size() >= 6);
    const uint8_t* record = string->data.data();
    uint32_t bytes = uint32_t(string->data.size());
    CByteReader header(record, bytes);
    header.U16();
    uint32_t base = header.U16();
    uint32_t bits = header.U8();
    uint32_t length = bytes - 6;
    std::vector<uint8_t>& data = context->stringData;
    if (key) {
        uint8_t material[8];
        ByteStoreLe64(material, key);
        CArray<uint8_t> keyBytes;
        CryptMakeKeyBytes(CRYPT_ALG_RC4, sizeof material, material, &keyBytes);
        HCryptKey cipher = CryptKeyCreate(CRYPT_ALG_RC4, keyBytes.Count(), keyBytes.Ptr());
        CArray<uint8_t> plain;
        CryptKeyProcess(cipher, &plain, length, record + 6);
        CryptKeyClose(cipher);
        data.assign(plain.begin(), plain.end());
    } else {
        data.assign(record + 6, record + bytes);
    }
    CArray<char16_t>& out = context->decoded;
    out.Clear();
    if (base == 0 && bits == 16 && !(length & 1)) {
        for (uint32_t i = 0; i < length; i += 2)
            out.Add(ByteLoadLe16(&data[i]));
        out.Add(0);
        return out.Ptr();
    }
    ASSERT(bits >= 1 && bits <= 16);  // the cache refuses other records
    uint64_t count = uint64_t(length) * 8 / bits + 1;
    uint64_t bitPos = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t index = 0;
        for (uint32_t b = 0; b < bits; ++b, ++bitPos) {
            uint64_t byte = bitPos >> 3;
            if (byte < length && (data[size_t(byte)] >> (bitPos & 7)) & 1)
                index |= 1u << b;
        }
        out.Add(index < 32 ? s_packedChars[index] : char16_t(base + index - 32));
    }
    out.Add(0);  // a text without its terminator index still ends
    return out.Ptr();
}

TextResolution* TextResolveCoded(const char16_t* codedString, TextResultProc proc,
                                 uintptr_t param) {
    ASSERT_TEXT(codedString, "string");
    ASSERT(proc);
    if (!TextIsValueWord(codedString[0])) {
        size_t length = 0;
        while (length < TEXT_MAX_CHARS && codedString[length])
            ++length;
        PlainQueue().push_back({proc, param, std::u16string(codedString, length)});
        return nullptr;
    }
    TextContext* context = TextContextGet();
    TextResolution* resolution = context->resolveFree.Head();
    if (resolution)
        context->resolveFree.Unlink(resolution);
    else
        resolution = new TextResolution;
    context->resolveUse.InsertTail(resolution);
    resolution->proc = proc;
    resolution->param = param;
    context->resolveTable.emplace(uintptr_t(proc) ^ param, resolution);
    resolution->hashed = true;

    ASSERT(!resolution->m_pendingCount);
    resolution->current = 0;
    CArray<char16_t>& buf = resolution->buffers[0];
    buf.Clear();
    size_t length = 0;
    while (codedString[length])
        ++length;
    buf.Append(codedString, unsigned(length + 1));
    Validate(buf);
    resolution->language = context->language;
    resolution->playerFemale = context->playerFemale;
    resolution->m_pendingCount = 1;

    resolution->cut = false;
    resolution->arrived.clear();
    ASSERT(!context->decodeIdArray.Count());
    std::vector<Segment> segments;
    Analyse(buf.Ptr(), &segments);
    resolution->keys.clear();
    for (const Segment& segment : segments) {
        if (IsReady(segment))
            context->decodeIdArray.Add(segment.textId);
        if (segment.key)
            resolution->keys[segment.textId] = segment.key;
    }
    ASSERT(context->decodeIdArray.Count());
    RequestCollected(context, resolution);
    TextCacheUpdate(0);
    Finish(context, resolution);
    return resolution;
}

void TextResolveArrived(TextResolution* resolution, uint32_t textId, const TextString* string) {
    TextContext* context = TextContextGet();
    auto key = resolution->keys.find(textId);
    const char16_t* text =
        TextDecodeString(string, key == resolution->keys.end() ? 0 : key->second);
    resolution->arrived.emplace_back(textId, text);
    Finish(context, resolution);
}

void TextResolveCancel(TextResultProc proc, uintptr_t param) {
    TextContext* context = TextContextGet();
    auto range = context->resolveTable.equal_range(uintptr_t(proc) ^ param);
    std::vector<TextResolution*> found;
    for (auto it = range.first; it != range.second; ++it)
        if (it->second->proc == proc && it->second->param == param)
            found.push_back(it->second);
    for (TextResolution* resolution : found) {
        Unhash(context, resolution);
        context->resolveUse.Unlink(resolution);
        resolution->proc = nullptr;
        resolution->param = 0;
        if (!resolution->m_pendingCount)
            context->resolveFree.InsertTail(resolution);
    }
    for (PlainText& plain : PlainQueue())
        if (plain.proc == proc && plain.param == param)
            plain.proc = nullptr;
    if (s_plainDelivering)
        for (PlainText& plain : *s_plainDelivering)
            if (plain.proc == proc && plain.param == param)
                plain.proc = nullptr;
}

void TextResolveFlushPlain() {
    // Result procedures may queue or cancel plain texts: deliver the ones
    // queued before this update, in order.
    std::vector<PlainText> ready;
    ready.swap(PlainQueue());
    s_plainDelivering = &ready;
    for (PlainText& plain : ready) {
        if (TextResultProc proc = plain.proc) {
            plain.proc = nullptr;
            proc(plain.param, plain.text.c_str());
        }
    }
    s_plainDelivering = nullptr;
}

void TextResolveReset() {
    PlainQueue().clear();
    if (!PropGet(PROP_SLOT_TEXT))
        return;
    TextContext* context = TextContextGet();
    while (TextResolution* resolution = context->resolveUse.Head()) {
        Unhash(context, resolution);
        context->resolveUse.Unlink(resolution);
        resolution->proc = nullptr;
        if (!resolution->m_pendingCount)
            context->resolveFree.InsertTail(resolution);
    }
}

void TextResolveDestroyAll(TextContext* context) {
    // Records still waiting sit only in the cache's requester arrays, which
    // the cache has cleared: collect them from the use and free lists and
    // from those arrays before.
    std::vector<TextResolution*> all;
    for (auto& entry : context->cache.table)
        for (TextResolution* resolution : entry.second->m_pendingArray)
            all.push_back(resolution);
    while (TextResolution* resolution = context->resolveUse.Head()) {
        context->resolveUse.Unlink(resolution);
        all.push_back(resolution);
    }
    while (TextResolution* resolution = context->resolveFree.Head()) {
        context->resolveFree.Unlink(resolution);
        all.push_back(resolution);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    context->resolveTable.clear();
    for (TextResolution* resolution : all)
        delete resolution;
}
