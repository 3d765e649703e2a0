// The text held by the text controls: coded and resolved, or plain.
#include "engine/controls/ctlheldtext.h"

#include "engine/frame/frame.h"

// The terminator is stored explicitly because the resolution is appended behind it. The state
// becomes waiting before the request, so an answer arriving during the call is accepted.
void CCtlHeldText::SetCoded(uint32_t frameId, const char16_t* coded) {
    m_text.assign(coded);
    m_text.push_back(0);
    m_decodedStart = -1;
    FrameDecodeText(frameId, 0, coded);
}

void CCtlHeldText::SetPlain(const char16_t* text, size_t length) {
    size_t n = 0;
    while (n < length && text[n])
        ++n;
    m_text.assign(text, n);
    m_text.push_back(0);
    m_decodedStart = 0;
}

bool CCtlHeldText::Accept(const FrameMsgDecodedText* decoded) {
    if (m_decodedStart != -1 || m_text.empty())
        return false;  // an answer for a text no longer held
    // The resolution starts behind the terminator: a coded "ab" takes 3 units, so it begins at 3.
    m_decodedStart = int32_t(m_text.size());
    m_text.append(decoded->text ? decoded->text : u"");
    m_text.push_back(0);
    return true;
}

bool CCtlHeldText::Resolve(uint32_t frameId, uint32_t tag) {
    if (m_decodedStart == 0 || m_text.empty())
        return false;
    // Keeps only the coded text and its terminator, so the next answer starts at the right place.
    m_text.resize(std::char_traits<char16_t>::length(m_text.c_str()) + 1);
    m_decodedStart = -1;
    FrameDecodeText(frameId, tag, m_text.c_str());
    return true;
}

// The text must not point into m_text, for example from Shown, since it is overwritten here.
void CCtlHeldText::ReplaceShown(const char16_t* text, size_t length) {
    if (!IsShown())
        return;
    m_text.resize(size_t(m_decodedStart));
    for (size_t i = 0; i < length && text[i]; ++i)
        m_text.push_back(text[i]);
    m_text.push_back(0);
}

size_t CCtlHeldText::ShownLength() const {
    return std::char_traits<char16_t>::length(Shown());
}

uint32_t CtlLanguageTag(const void* msg) {
    struct LanguageRecord {
        uint32_t language;
        uint32_t tag;
    };
    return msg ? static_cast<const LanguageRecord*>(msg)->tag : 0;
}
