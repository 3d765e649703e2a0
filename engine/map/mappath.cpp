// Dependency lists of map chunks: the archive files a component needs.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/map/mapfile.h"

namespace {

constexpr unsigned MAP_PATH_HEADER_BYTES = 5;

}  // namespace

// On failure length is still set: 0 for an empty name, MAP_PATH_MAX_CHARS + 1 for one that is too
// long. With archiveOnly the name must also parse as an archive file id.
bool MapPathValidateName(const char16_t* name, unsigned* length, bool archiveOnly) {
    ASSERT_TEXT(name, "filename");
    ASSERT_TEXT(length, "strLen");
    unsigned n = 0;
    // The scan stops one unit past the limit, so an overlong or unterminated name is not read
    // further.
    while (n <= MAP_PATH_MAX_CHARS && name[n])
        ++n;
    *length = n;
    if (n >= 1 && n <= MAP_PATH_MAX_CHARS && (!archiveOnly || ExtractArchiveFileId(name, nullptr)))
        return true;
    FileLabel label;
    FileLabelInit(&label, name);
    LogMsg(2, "MapPath: Invalid filename '%S'", label.text);
    return false;
}

// Appends the names to the list, each with its terminator, and keeps what the list already held.
// One bad name fails the whole payload, and so does an empty one, which two zero units in a row
// produce.
bool MapPathRead(unsigned bytes, const void* data, CArray<char16_t>* names, bool archiveOnly) {
    ASSERT_TEXT(bytes, "dataLength");
    ASSERT_TEXT(data, "data");
    ASSERT_TEXT(names, "filenames");
    if (bytes < MAP_PATH_HEADER_BYTES) {
        LogMsg(2, "MapPath: Invalid size");
        return false;
    }
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const uint32_t signature = ByteLoadLe32(in);
    if (signature != MAP_PATH_SIGNATURE && signature != MAP_PATH_SIGNATURE_OLD) {
        LogMsg(2, "MapPath: Invalid signature (expected %x, found %x)", MAP_PATH_SIGNATURE, signature);
        return false;
    }
    if (in[4] != MAP_PATH_VERSION) {
        LogMsg(2, "MapPath: Invalid version (found %u, expected %u)", unsigned(in[4]), MAP_PATH_VERSION);
        return false;
    }
    const unsigned start = names->Count();
    // Halving drops an odd last byte: 12 payload bytes after a 5-byte header hold 3 whole units.
    const unsigned chars = (bytes - MAP_PATH_HEADER_BYTES) / 2;
    const uint8_t* text = in + MAP_PATH_HEADER_BYTES;
    unsigned i = 0;
    while (i < chars) {
        unsigned end = i;
        while (end < chars && ByteLoadLe16(text + 2 * end))
            ++end;
        if (end == chars)
            break;  // an unterminated tail is no name
        // A name is checked in place in the list, so an overlong one is
        // copied only up to the length that already makes it invalid.
        const unsigned copy = end - i < MAP_PATH_MAX_CHARS + 1 ? end - i : MAP_PATH_MAX_CHARS + 1;
        // The name's place is kept as an index because adding units may move the list's storage;
        // the pointer is taken after the last Add.
        const unsigned at = names->Count();
        for (unsigned c = 0; c < copy; ++c)
            names->Add(char16_t(ByteLoadLe16(text + 2 * (i + c))));
        names->Add(0);
        unsigned length;
        if (!MapPathValidateName(names->Ptr() + at, &length, archiveOnly)) {
            // Takes back every name this call added, the good ones before the bad one included.
            names->SetCount(start);
            return false;
        }
        i = end + 1;
    }
    return true;
}

// The input is a run of terminated names closed by an empty one. That closing empty name is not
// written, since MapPathRead would reject it.
void MapPathWrite(const char16_t* names, CArray<uint8_t>* buffer) {
    ASSERT_TEXT(names, "filenames");
    ASSERT_TEXT(buffer, "buffer");
    uint8_t header[MAP_PATH_HEADER_BYTES];
    ByteStoreLe32(header, MAP_PATH_SIGNATURE);
    header[4] = MAP_PATH_VERSION;
    buffer->Append(header, MAP_PATH_HEADER_BYTES);
    for (const char16_t* name = names; *name;) {
        unsigned length;
        ASSERT_TEXT(MapPathValidateName(name, &length, false), "pathValid");
        // The bound includes the terminator, which MapPathRead needs to accept the last name.
        for (unsigned c = 0; c <= length; ++c) {
            uint8_t unit[2];
            ByteStoreLe16(unit, name[c]);
            buffer->Append(unit, 2);
        }
        name += length + 1;
    }
}
