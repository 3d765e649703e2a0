// The text a control holds: a coded text followed, once the text service
// answers, by its resolution in the current language; or a plain text
// alone. A coded text is resolved again after each language change; a
// plain text stays as set. The static text, the buttons and the markup
// text all keep their text this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FrameMsgDecodedText;

class CCtlHeldText {
public:
    // Stores a coded text and asks for its resolution with tag 0.
    void SetCoded(uint32_t frameId, const char16_t* coded);
    // Stores a plain text: its first length characters, or fewer when a 0
    // comes first.
    void SetPlain(const char16_t* text, size_t length = SIZE_MAX);
    // Takes an answer of FRAME_MSG_DECODED_TEXT; false, keeping nothing,
    // when no coded text waits for one.
    bool Accept(const FrameMsgDecodedText* decoded);
    // A language change or a new filter: a coded text drops its resolution
    // and is resolved again with the tag; false for a plain text or none.
    bool Resolve(uint32_t frameId, uint32_t tag);
    // Replaces the resolved or plain text (a filter's edit).
    void ReplaceShown(const char16_t* text, size_t length);

    bool IsEmpty() const { return m_text.empty(); }
    bool IsPlain() const { return !m_text.empty() && m_decodedStart == 0; }
    // A resolved or plain text is there to show.
    bool IsShown() const { return !m_text.empty() && m_decodedStart >= 0; }
    // The resolved or plain text; "" while resolving and when empty.
    const char16_t* Shown() const { return IsShown() ? m_text.c_str() + m_decodedStart : u""; }
    size_t ShownLength() const;
    // The coded or plain text; "" when empty.
    const char16_t* Stored() const { return m_text.c_str(); }

private:
    std::u16string m_text;      // coded text and terminator, then the resolution; or plain
    int32_t m_decodedStart = -1;  // -1 resolving (or nothing held), 0 plain
};

// The tag of a language-change broadcast's record {language, tag}; 0
// without a record.
uint32_t CtlLanguageTag(const void* msg);
