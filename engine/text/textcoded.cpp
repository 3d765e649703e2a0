// The coded-string builders and TextReplaceParams.
//
// Every builder ends the same way: the result is closed with TERM_FINAL
// and validated strictly, so a builder never hands out a string the
// parser would refuse; an invalid argument string shows there as an
// assertion with the fault dump.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/text/textpriv.h"

namespace {

size_t CodedLength(const char16_t* coded) {  // words before TERM_FINAL
    size_t n = 0;
    while (coded[n])
        ++n;
    return n;
}

void Push(CArray<char16_t>* buf, char16_t w) {
    buf->Add(w);
}

void AppendLiteral(CArray<char16_t>* buf, const char16_t* text) {
    for (; *text; ++text) {
        char16_t c = *text;
        if (c == u'[' || c == u'\\' || c == u']')
            Push(buf, u'\\');
        // A control character below 10 (a tab from a user's text) is no
        // character of a literal run: it would make the string invalid.
        Push(buf, c < STRING_CHAR_FIRST ? u' ' : c);
    }
    Push(buf, TERM_INTERMEDIATE);
}

void AppendParams(CArray<char16_t>* buf, TextParams params) {
    for (const TextParam& param : params) {
        if (param.kind == TEXT_PARAM_END)
            break;
        ASSERT(param.kind <= TEXT_PARAM_ID3);
        Push(buf, char16_t(WORD_VALUE_BASE + param.kind));
        if (param.kind >= TEXT_PARAM_STR1 && param.kind <= TEXT_PARAM_STR3) {
            ASSERT_TEXT(param.text, "text");
            AppendLiteral(buf, param.text);
        } else if (param.kind >= TEXT_PARAM_CODED1 && param.kind <= TEXT_PARAM_CODED3) {
            ASSERT_TEXT(param.text, "coded");
            buf->Append(param.text, unsigned(CodedLength(param.text)));
            Push(buf, TERM_INTERMEDIATE);
        } else {
            ASSERT_TEXT(!param.text, "!text");  // a number kind was given a text
            TextAppendValue(buf, param.number);
        }
    }
}

// Turns a non-empty buffer's TERM_FINAL into CONCAT_CODED.
void OpenForAppend(CArray<char16_t>* buf) {
    if (!buf->Count())
        return;
    ASSERT_TEXT((*buf)[buf->Count() - 1] == TERM_FINAL, "buf->Top() == TERM_FINAL");
    (*buf)[buf->Count() - 1] = CONCAT_CODED;
}

// Closes the buffer with TERM_FINAL and validates it strictly.
const char16_t* Close(CArray<char16_t>* buf) {
    ASSERT(buf->Count());
    char16_t last = (*buf)[buf->Count() - 1];
    ASSERT(last != TERM_FINAL && last != CONCAT_CODED && last != CONCAT_LITERAL);
    Push(buf, TERM_FINAL);
    const char16_t* end = CParser::Validate(buf->Ptr(), buf->Term(), true);
    ASSERT(end == buf->Term());
    return buf->Ptr();
}

const char16_t* EncodeSegment(CArray<char16_t>* buf, uint32_t textId, TextParams params) {
    OpenForAppend(buf);
    const TextContext* context = TextContextGet();
    if (context->encryptedIds && textId < context->strCount &&
        (context->encryptedIds[textId / 32] & (1u << (textId % 32)))) {
        LogMsg(2, "Text: Encoding encrypted string (%u). Check this string's security field.",
               textId);
        textId = 0;
    }
    TextAppendValue(buf, textId);
    AppendParams(buf, params);
    return Close(buf);
}

// A new text buffer holding a copy of `existing` with its TERM_FINAL.
CArray<char16_t>* CopyToBuffer(const char16_t* existing) {
    ASSERT(existing);
    CArray<char16_t>* buf = TextContextGetBuffer();
    buf->Clear();
    buf->Append(existing, unsigned(CodedLength(existing) + 1));
    return buf;
}

}  // namespace

uint64_t TextReadValue(const char16_t** cursor) {
    const char16_t* p = *cursor;
    uint64_t value = 0;
    for (; *p & WORD_BIT_MORE; ++p)
        value = (value + (*p & 0x7FFF) - WORD_VALUE_BASE) * WORD_VALUE_RADIX;
    value += *p++ - WORD_VALUE_BASE;
    *cursor = p;
    return value;
}

void TextAppendValue(CArray<char16_t>* buf, uint64_t value) {
    char16_t digits[5];  // 0x7F00^5 > 2^64
    unsigned n = 0;
    do {
        digits[n++] = char16_t(value % WORD_VALUE_RADIX + WORD_VALUE_BASE);
        value /= WORD_VALUE_RADIX;
    } while (value);
    while (n-- > 1)
        Push(buf, char16_t(digits[n] | WORD_BIT_MORE));
    Push(buf, digits[0]);
}

const char16_t* TextBuildCodedId(uint32_t textId) {
    return TextBuildCoded(textId, {});
}

const char16_t* TextBuildCoded(uint32_t textId, TextParams params) {
    return TextBuildCodedBuf(TextContextGetBuffer(), textId, params);
}

const char16_t* TextBuildCodedBufId(CArray<char16_t>* buf, uint32_t textId) {
    return TextBuildCodedBuf(buf, textId, {});
}

const char16_t* TextBuildCodedBuf(CArray<char16_t>* buf, uint32_t textId, TextParams params) {
    ASSERT(buf);
    buf->Clear();
    return EncodeSegment(buf, textId, params);
}

const char16_t* TextAppendCodedBufId(CArray<char16_t>* buf, uint32_t textId) {
    return TextAppendCodedBuf(buf, textId, {});
}

const char16_t* TextAppendCodedBuf(CArray<char16_t>* buf, uint32_t textId, TextParams params) {
    ASSERT(buf);
    return EncodeSegment(buf, textId, params);
}

const char16_t* TextAppendCodedStrBuf(CArray<char16_t>* buf, const char16_t* coded) {
    ASSERT(buf);
    ASSERT(coded && *coded);
    size_t length = CodedLength(coded);
    ASSERT(CParser::Validate(coded, coded + length + 1, true) == coded + length + 1);
    // A string that opens with its own introducer (a literal run, or a
    // string built on an empty one) takes the place of the old terminator
    // itself; a second introducer in front of it would be invalid.
    if (buf->Count() && (coded[0] == CONCAT_CODED || coded[0] == CONCAT_LITERAL)) {
        ASSERT_TEXT((*buf)[buf->Count() - 1] == TERM_FINAL, "buf->Top() == TERM_FINAL");
        buf->SetCount(buf->Count() - 1);
    } else {
        OpenForAppend(buf);
    }
    buf->Append(coded, unsigned(length));
    return Close(buf);
}

const char16_t* TextAppendCodedId(const char16_t* existing, uint32_t textId) {
    return TextAppendCoded(existing, textId, {});
}

const char16_t* TextAppendCoded(const char16_t* existing, uint32_t textId, TextParams params) {
    return EncodeSegment(CopyToBuffer(existing), textId, params);
}

const char16_t* TextAppendCodedStr(const char16_t* existing, const char16_t* coded) {
    return TextAppendCodedStrBuf(CopyToBuffer(existing), coded);
}

const char16_t* TextBuildCodedParams(const char16_t* base, TextParams params) {
    ASSERT(base);
    CArray<char16_t>* buf = TextContextGetBuffer();
    buf->Clear();
    const char16_t* p = base;
    for (bool key = false;; key = true) {
        for (;;) {
            char16_t w = *p++;
            ASSERT_TEXT(TextIsValueWord(w), "(w & 0x7FFF) >= WORD_VALUE_BASE");
            Push(buf, w);
            if (!(w & WORD_BIT_MORE))
                break;
        }
        if (key || !(*p & WORD_BIT_MORE))
            break;
    }
    AppendParams(buf, params);
    return Close(buf);
}

namespace {

// Collects the numeric parameters of the replaced kinds, in order.
struct ReplaceVisitor final : TextParseVisitor {
    uint32_t firstKind, lastKind;
    CArray<const char16_t*> markers{16};  // marker, then one past its value

    void OnKey(const char16_t*, const char16_t*) override {}
    void OnNumeric(const char16_t* marker, const char16_t* end) override {
        uint32_t kind = *marker - WORD_VALUE_BASE;
        if (kind >= firstKind && kind <= lastKind) {
            markers.Add(marker);
            markers.Add(end);
        }
    }
};

}  // namespace

const char16_t* TextReplaceParams(const char16_t* coded, uint32_t firstKind, uint32_t lastKind,
                                  TextNameProc nameProc) {
    ASSERT(coded);
    ASSERT(nameProc);
    ASSERT(firstKind >= TEXT_PARAM_NUM1 && firstKind <= lastKind && lastKind - firstKind < 3);
    ASSERT(lastKind <= TEXT_PARAM_ID3);

    // The string usually comes from a server: find its end within bounds
    // and parse it leniently before taking anything from it.
    size_t length = 0;
    while (length < TEXT_CODED_MAX_WORDS && coded[length])
        ++length;
    ReplaceVisitor found;
    found.firstKind = firstKind;
    found.lastKind = lastKind;
    const char16_t* term = coded + length + 1;
    bool valid = length < TEXT_CODED_MAX_WORDS &&
                 TextParse(coded, term, false, &found, nullptr) == term;

    CArray<char16_t>* buf = TextContextGetBuffer();
    buf->Clear();
    if (valid) {
        // Copies everything between the replaced parameters; the names are
        // asked for after the parse (a name procedure may build strings).
        const char16_t* copied = coded;
        for (unsigned i = 0; i < found.markers.Count(); i += 2) {
            const char16_t* marker = found.markers[i];
            buf->Append(copied, unsigned(marker - copied));
            uint32_t k = *marker - WORD_VALUE_BASE;
            const char16_t* value = marker + 1;
            const char16_t* name = nameProc(uint32_t(TextReadValue(&value)));
            if (name) {
                Push(buf, char16_t(WORD_VALUE_BASE + TEXT_PARAM_CODED1 + k - firstKind));
                buf->Append(name, unsigned(CodedLength(name)));
            } else {
                Push(buf, char16_t(WORD_VALUE_BASE + TEXT_PARAM_STR1 + k - firstKind));
            }
            Push(buf, TERM_INTERMEDIATE);
            copied = found.markers[i + 1];
        }
        buf->Append(copied, unsigned(term - copied));
        valid = TextParse(buf->Ptr(), buf->Term(), false, nullptr, nullptr) == buf->Term();
    }
    if (!valid) {
        buf->Clear();
        EncodeSegment(buf, 0, {});
    }
    return buf->Ptr();
}
