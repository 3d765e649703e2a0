// The portal exchange's frames (see portalwire.h).
#include "platform/portal/portalwire.h"

#include "base/rtl/bytes.h"

namespace portal {

namespace {

// A growable frame: the body is written through CByteWriter into a buffer
// sized by a first, counting pass.
class CFrame {
public:
    // Appends to whatever out already holds. The two bytes added here are the length, filled in by
    // Close once the body is complete; m_start is kept as an offset because the vector may move as
    // it grows.
    explicit CFrame(std::vector<uint8_t>* out) : m_out(out), m_start(out->size()) {
        m_out->resize(m_start + 2);
    }
    void U8(uint8_t v) { Put(&v, 1); }
    void U16(uint16_t v) {
        uint8_t b[2];
        ByteStoreLe16(b, v);
        Put(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        ByteStoreLe32(b, v);
        Put(b, 4);
    }
    void U64(uint64_t v) {
        uint8_t b[8];
        ByteStoreLe64(b, v);
        Put(b, 8);
    }
    void Bytes(const void* p, size_t n) { Put(p, n); }
    // Longer text is cut to PORTAL_TEXT_MAX units, the most GetText accepts; three characters take
    // 2 + 6 bytes.
    void Text(const std::u16string& s) {
        size_t n = s.size() < PORTAL_TEXT_MAX ? s.size() : PORTAL_TEXT_MAX;
        U16(uint16_t(n));
        for (size_t i = 0; i < n; ++i)
            U16(uint16_t(s[i]));
    }
    // Must be the last call on a frame, since the length covers just what has been written so far,
    // without its own two bytes.
    void Close() { ByteStoreLe16(m_out->data() + m_start, uint16_t(m_out->size() - m_start - 2)); }

private:
    void Put(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        m_out->insert(m_out->end(), b, b + n);
    }
    std::vector<uint8_t>* m_out;
    size_t m_start;
};

// The count is checked against the limit and against the bytes left before anything is sized or
// read, so a false length can neither make a large string nor run past the body. Failure is also
// marked on the reader, which lets callers test it once at the end.
bool GetText(CByteReader& r, std::u16string* s) {
    unsigned n = r.U16();
    if (n > PORTAL_TEXT_MAX || r.Remaining() < n * 2u) {
        r.Fail();
        return false;
    }
    s->resize(n);
    for (unsigned i = 0; i < n; ++i)
        (*s)[i] = char16_t(r.U16());
    return !r.Error();
}

}  // namespace

void PortalWirePutRequest(const PortalWireRequest& request, std::vector<uint8_t>* out) {
    CFrame f(out);
    f.U8(request.kind);
    switch (request.kind) {
    case PORTAL_WIRE_LOGIN:
        for (const std::u16string& text : request.text)
            f.Text(text);
        break;
    case PORTAL_WIRE_LIST:
        f.Text(request.text[0]);
        break;
    case PORTAL_WIRE_TOKEN:
        f.Text(request.text[0]);
        f.Text(request.text[1]);
        break;
    case PORTAL_WIRE_SECONDARY:
        f.Text(request.text[0]);
        f.U64(request.a);
        break;
    default:
        break;
    }
    f.Close();
}

void PortalWirePutNote(const PortalNote& note, std::vector<uint8_t>* out) {
    CFrame f(out);
    f.U8(PORTAL_WIRE_NOTE);
    f.U32(note.code);
    f.U64(note.value);
    f.U16(note.status);
    for (uint16_t d : note.details)
        f.U16(d);
    f.Bytes(note.userId, PORTAL_ID_BYTES);
    f.Bytes(note.token, PORTAL_TOKEN_BYTES);
    size_t n = note.names.size() < PORTAL_ACCOUNTS_MAX ? note.names.size() : PORTAL_ACCOUNTS_MAX;
    f.U16(uint16_t(n));
    for (size_t i = 0; i < n; ++i)
        f.Text(note.names[i]);
    f.Close();
}

long PortalWireFrameSize(const uint8_t* data, size_t bytes) {
    if (bytes < 2)
        return 0;
    size_t body = ByteLoadLe16(data);
    // A length out of bounds is reported as soon as its two bytes are in, without waiting for the
    // body. With length 23, 24 bytes give 0 and 25 or more give 25.
    if (body == 0 || body > PORTAL_WIRE_BODY_MAX)
        return -1;
    return bytes < body + 2 ? 0 : long(body + 2);
}

bool PortalWireGetRequest(const uint8_t* body, size_t bytes, PortalWireRequest* request) {
    CByteReader r(body, bytes);
    *request = PortalWireRequest();
    request->kind = r.U8();
    // GetText results can be ignored in this switch because the final return tests the reader's
    // error. A false return may leave request partly filled.
    switch (request->kind) {
    case PORTAL_WIRE_LOGIN:
        for (std::u16string& text : request->text)
            GetText(r, &text);
        break;
    case PORTAL_WIRE_LIST:
        GetText(r, &request->text[0]);
        break;
    case PORTAL_WIRE_TOKEN:
        GetText(r, &request->text[0]);
        GetText(r, &request->text[1]);
        break;
    case PORTAL_WIRE_SECONDARY:
        GetText(r, &request->text[0]);
        request->a = r.U64();
        break;
    default:
        return false;
    }
    // Bytes left over are an error too, so a body has exactly the fields of its kind.
    return !r.Error() && r.AtEnd();
}

bool PortalWireGetNote(const uint8_t* body, size_t bytes, PortalNote* note) {
    CByteReader r(body, bytes);
    *note = PortalNote();
    if (r.U8() != PORTAL_WIRE_NOTE)
        return false;
    note->code = r.U32();
    note->value = r.U64();
    note->status = r.U16();
    for (uint16_t& d : note->details)
        d = r.U16();
    r.Read(note->userId, PORTAL_ID_BYTES);
    r.Read(note->token, PORTAL_TOKEN_BYTES);
    unsigned n = r.U16();
    // Tested before the resize, so the count cannot make more than PORTAL_ACCOUNTS_MAX strings.
    if (n > PORTAL_ACCOUNTS_MAX)
        return false;
    note->names.resize(n);
    for (std::u16string& name : note->names) {
        if (!GetText(r, &name))
            return false;
    }
    return !r.Error() && r.AtEnd();
}

}  // namespace portal
