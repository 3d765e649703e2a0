// The text context of each property context, and its ring of text
// buffers.
//
// Builders take a buffer for each string they return. Buffers handed out
// go on the in-use list; TextReleaseBuffers (every UI tick) moves them all
// to the end of the free list and frees the oldest until at most
// TEXT_FREE_BUFFERS_MAX remain, so a tick that builds as many texts as the
// last allocates nothing. A released buffer keeps its words until it is
// handed out again.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/prop.h"
#include "engine/text/textpriv.h"

void* TextContextCreate() {
    return new TextContext;
}

void TextContextDestroy(void* record) {
    auto* context = static_cast<TextContext*>(record);
    while (TextBuffer* buffer = context->m_useList.Head())
        delete buffer;  // unlinks itself
    while (TextBuffer* buffer = context->m_freeList.Head())
        delete buffer;
    delete context;
}

void TextStartup() {
    PropRegisterCreate(PROP_SLOT_TEXT, TextContextCreate);
    PropRegisterDestroy(PROP_SLOT_TEXT, TextContextDestroy);
    // Threads without a context of their own (start-up, tests) share the
    // default context's record.
    if (PropIsDefault() && !PropGet(PROP_SLOT_TEXT))
        PropSet(PROP_SLOT_TEXT, TextContextCreate());
}

TextContext* TextContextGet() {
    auto* context = static_cast<TextContext*>(PropGet(PROP_SLOT_TEXT));
    ASSERT(context);
    return context;
}

CArray<char16_t>* TextContextGetBuffer() {
    TextContext* context = TextContextGet();
    TextBuffer* buffer = context->m_freeList.Head();
    if (buffer) {
        ASSERT(context->m_freeCount);
        --context->m_freeCount;
        context->m_freeList.Unlink(buffer);
    } else {
        buffer = new TextBuffer;
    }
    context->m_useList.InsertTail(buffer);
    ++context->m_useCount;
    return &buffer->words;
}

void TextReleaseBuffers() {
    TextContext* context = TextContextGet();
    while (TextBuffer* buffer = context->m_useList.Head()) {
        context->m_useList.Unlink(buffer);
        context->m_freeList.InsertTail(buffer);
    }
    context->m_freeCount += context->m_useCount;
    context->m_useCount = 0;
    while (context->m_freeCount > TEXT_FREE_BUFFERS_MAX) {
        delete context->m_freeList.Head();
        --context->m_freeCount;
    }
}

void TextSetEncryptedStrings(uint32_t strCount, const uint32_t* bits) {
    ASSERT(bits);
    TextContext* context = TextContextGet();
    ASSERT(!context->encryptedIds || context->strCount == strCount);
    context->strCount = strCount;
    context->encryptedIds = bits;
}

unsigned TextGetLanguage() {
    return TextContextGet()->language;
}

void TextSetLanguage(unsigned language) {
    TextContextGet()->language = language;
}

void TextSetPlayerFemale(bool female) {
    TextContextGet()->playerFemale = female;
}

bool TextIsPlayerFemale() {
    return TextContextGet()->playerFemale != 0;
}
