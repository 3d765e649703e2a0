// Material files: the chunk walk, the summary and layer readers, and the
// registry of named files with their pending loads.
#include "engine/gr/grmatfile.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/grimage.h"

// Records whose file has been opened. The list is built on first use, so it does not depend on the
// order in which other statics are initialised.
grmatfile::FileList& grmatfile::Found() {
    static FileList s_found;
    return s_found;
}

// Records whose load is not finished. The constructor of CIGrMaterialFile adds them, and
// GrMaterialFileLoad takes them off once the content was accepted or rejected.
grmatfile::PendingList& grmatfile::Pending() {
    static PendingList s_pending;
    return s_pending;
}

namespace {

// The signature and the version, four bytes each.
constexpr size_t HEADER_BYTES = 8;
// The chunk id and then the size of its data, which does not count these eight bytes.
constexpr size_t CHUNK_HEADER_BYTES = 8;
// Eight bytes of codes and flags, then four 32-bit texture masks: 8 + 4 * 4.
constexpr size_t SUMMARY_BYTES = 24;
// The layer count and five array offsets: 4 + 5 * 4.
constexpr size_t LAYER_HEADER_BYTES = 24;

using FileTable = CHashTableDecl<CIGrMaterialFile, &CIGrMaterialFile::m_hashLink>;
using grmatfile::FileList;
using grmatfile::Found;
using grmatfile::Pending;
using grmatfile::PendingList;
using BytesTable = CHashTableDecl<CIGrMaterialFileData, &CIGrMaterialFileData::m_shareLink>;

FileTable& MatfileFiles() {
    static FileTable s_files(HASH_SLOTS_DEFAULT);
    return s_files;
}

// Finds file data by content rather than by name, so equal bytes are held once.
BytesTable& SharedBytes() {
    static BytesTable s_bytes(HASH_SLOTS_DEFAULT);
    return s_bytes;
}

// The name for messages: an archive file id as "%#08x".
std::u16string Label(const CIGrMaterialFile* record) {
    if (uint32_t id = ExtractArchiveFileId(record->Name(), nullptr)) {
        // A 32-bit id prints as at most ten characters, so 16 leaves room for the terminator.
        char16_t label[16];
        StrPrintf(label, 16, u"%#08x", id);
        return label;
    }
    return record->m_name;
}

}  // namespace

// ---------------------------------------------------------------- chunks

const uint8_t* IGrMaterialFindChunkIn(const uint8_t* bytes, size_t count, uint32_t id) {
    // Anything shorter than 16 bytes cannot hold a chunk header. Empty file data, the state after
    // a failed load, ends here too.
    if (!bytes || count < HEADER_BYTES + CHUNK_HEADER_BYTES)
        return nullptr;
    // Offsets in 64 bits: a size near 4 GiB moves past the end rather than
    // wrapping back into the bytes already walked.
    uint64_t offset = HEADER_BYTES;
    // Each step moves on by at least the eight header bytes, so the walk ends even on chunks of
    // size 0. A chunk at 8 with 24 data bytes puts the next one at 40.
    while (offset + CHUNK_HEADER_BYTES <= count) {
        const uint8_t* chunk = bytes + offset;
        uint64_t next = offset + CHUNK_HEADER_BYTES + ByteLoadLe32(chunk + 4);
        if (ByteLoadLe32(chunk) == id)
            return next <= count ? chunk : nullptr;  // only the first counts
        offset = next;
    }
    return nullptr;
}

// Expects a chunk returned by IGrMaterialFindChunkIn, which has checked that header and data lie
// inside the bytes.
uint32_t IGrMaterialChunkSize(const uint8_t* chunk) {
    ASSERT(chunk);
    return ByteLoadLe32(chunk + 4);
}

// ---------------------------------------------------------------- codes

unsigned IGrMaterialFileSortOrder(unsigned code) {
    static const uint8_t s_orders[12] = {1, 2, 3, 4, 7, 5, 6, 10, 11, 15, 16, 9};
    // Codes from 12 on fall back to 2, the order that an opaque material gets by default.
    return code < 12 ? s_orders[code] : 2;
}

uint32_t IGrMaterialFileDataFlags(unsigned fileFlags) {
    // A row applies when any of its file bits is set, and may set several data bits. File flags
    // 0x000A match the rows 0x0006 and 0x0008 and give 0x80000 | 0x300000 = 0x380000. Bits without
    // a row are dropped.
    static const struct {
        unsigned file;
        uint32_t data;
    } s_map[] = {
        {0x0001, 0x4000},     {0x0006, 0x80000},    {0x0008, 0x300000},
        {0x0010, 0x40000000}, {0x0020, 0x20000},    {0x0040, 0x100000},
        {0x0080, 0x4000000},  {0x0100, 0x400000},
    };
    uint32_t flags = 0;
    for (const auto& row : s_map)
        if (fileFlags & row.file)
            flags |= row.data;
    return flags;
}

unsigned IGrMaterialFileOp(uint32_t index) {
    // Ops up to 5 keep their number, 6 to 14 move up by one, and index 15 supplies the op 6 that
    // was skipped. Results stay below 16, and an unknown index becomes op 0, the load.
    static const uint8_t s_ops[16] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 6};
    return index < 16 ? s_ops[index] : 0;
}

uint32_t IGrMaterialFileLayerFlags(uint32_t fileFlags) {
    // The two lowest bits keep their place. File bit 0x200000 becomes bit 0x4, so the bits from
    // 0x4 to 0x4000 move up by one to make room.
    uint32_t flags = fileFlags & 0x3;
    if (fileFlags & 0x200000)
        flags |= 0x4;
    flags |= (fileFlags & 0x7FFC) << 1;
    if (fileFlags & 0x10000)
        flags |= 0x20000;
    if (fileFlags & 0x20000)
        flags |= 0x40000;
    if (fileFlags & 0x100000)
        flags |= 0x200000;
    // One op argument, one source per channel, and no argument without a
    // source.
    uint32_t opArgs = flags & 0x7;
    // The test is non-zero when more than one of the three argument bits is set; then all three
    // go.
    if (opArgs & (opArgs - 1))
        flags &= ~0x7u;
    if ((flags & 0x28) == 0x28)
        flags &= ~0x28u;
    if ((flags & 0x50) == 0x50)
        flags &= ~0x50u;
    // Must follow the two pair checks, since they may have removed the last source. File flags
    // 0x15 become 0x29: argument 0x1 with the conflicting sources 0x28. The pair is cleared, then
    // the argument, and 0 is left.
    if ((flags & 0x7) && !(flags & 0x78))
        flags &= ~0x7u;
    // The reverse case: sources without an argument go as well, which also covers arguments
    // dropped for being ambiguous.
    if (!(flags & 0x7))
        flags &= ~0x7Fu;
    return flags;
}

// ---------------------------------------------------------------- GRMT and GRSN

bool IGrMaterialReadSummary(const uint8_t* bytes, size_t count, GrMaterialSummary* out) {
    ASSERT(out);
    *out = GrMaterialSummary{};
    // The result was reset first, so every failure below leaves an empty summary. A chunk longer
    // than 24 bytes is accepted and the rest ignored.
    const uint8_t* chunk = IGrMaterialFindChunkIn(bytes, count, KMAT_CHUNK_SUMMARY);
    if (!chunk || IGrMaterialChunkSize(chunk) < SUMMARY_BYTES)
        return false;
    const uint8_t* data = chunk + CHUNK_HEADER_BYTES;
    // Both ranges are checked before anything is written to the result.
    if (data[0] > GR_MATERIAL_MAX_RANGE) {
        LogMsgThrottled(0, __FILE__, __LINE__, "Material texArrayRange %u invalid.",
                        unsigned(data[0]));
        return false;
    }
    if (data[2] > GR_MATERIAL_MAX_RANGE) {
        LogMsgThrottled(0, __FILE__, __LINE__, "Material texTransformRange %u invalid.",
                        unsigned(data[2]));
        return false;
    }
    out->texArrayRange = data[0];
    out->textureCount = data[1];
    out->texTransformRange = data[2];
    out->sortOrder = IGrMaterialFileSortOrder(data[3]);
    out->dataFlags = IGrMaterialFileDataFlags(ByteLoadLe16(data + 4));
    out->textureTypes = ByteLoadLe16(data + 6);
    // The masks start at byte 8; the last one begins at 20 and ends at 24, the minimum size
    // demanded above.
    for (unsigned q = 0; q < GR_MATERIAL_QUALITIES; ++q)
        out->textureMasks[q] = ByteLoadLe32(data + 8 + 4 * q);
    return true;
}

// The accessors decode straight from the file bytes on each call, so those bytes must outlive the
// GrMaterialLayers.
unsigned GrMaterialLayers::Op(unsigned layer) const {
    ASSERT(layer < layerCount);
    return IGrMaterialFileOp(ByteLoadLe32(array[0] + 4 * layer));
}

int GrMaterialLayers::TexArray(unsigned layer) const {
    ASSERT(layer < layerCount);
    int slot = int(ByteLoadLe32(array[1] + 4 * layer));
    // -1 to -3 pass through as they are, while -4 and anything lower become -2.
    return slot < -3 ? -2 : slot;
}

uint32_t GrMaterialLayers::TexTransform(unsigned layer) const {
    ASSERT(layer < layerCount);
    return ByteLoadLe32(array[2] + 4 * layer);
}

uint32_t GrMaterialLayers::Flags(unsigned layer) const {
    ASSERT(layer < layerCount);
    return IGrMaterialFileLayerFlags(ByteLoadLe32(array[3] + 4 * layer));
}

int GrMaterialLayers::TexLayer(unsigned layer) const {
    ASSERT(layer < layerCount);
    return int(ByteLoadLe32(array[4] + 4 * layer));
}

bool IGrMaterialReadLayers(const uint8_t* bytes, size_t count, unsigned transformCount,
                           GrMaterialLayers* out) {
    ASSERT(out);
    *out = GrMaterialLayers{};
    const uint8_t* chunk = IGrMaterialFindChunkIn(bytes, count, KMAT_CHUNK_LAYERS);
    if (!chunk)
        return false;
    // Widened to signed 64 bits so that the sums with offsets below can neither wrap nor lose a
    // negative sign.
    const int64_t size = IGrMaterialChunkSize(chunk);
    const uint8_t* data = chunk + CHUNK_HEADER_BYTES;
    if (size < int64_t(LAYER_HEADER_BYTES)) {
        LogMsg(2, "Material layers too short (%u bytes).", unsigned(size));
        return false;
    }
    const uint32_t layers = ByteLoadLe32(data);
    if (!layers || layers > GR_MATERIAL_MAX_LAYERS) {
        LogMsg(2, "Material layer count %u invalid.", layers);
        return false;
    }
    // Filled in a local and copied out at the end, so a failure midway leaves the caller with no
    // layers.
    GrMaterialLayers result;
    result.layerCount = layers;
    for (unsigned a = 0; a < 5; ++a) {
        // Each offset counts from its own field; the whole array must lie
        // inside the chunk's data.
        const int64_t field = 4 + 4 * int64_t(a);
        // Offsets are signed and may point backwards. With one layer and arrays packed behind the
        // header, array 0 has its field at 4 and offset 20, so it starts at 24; array 1 has its
        // field at 8 and starts at 28.
        const int64_t start = field + int32_t(ByteLoadLe32(data + field));
        if (start < 0 || start + 4 * int64_t(layers) > size) {
            LogMsg(2, "Material layer array %u outside its chunk.", a);
            return false;
        }
        result.array[a] = data + start;
    }
    // Runs only after all arrays are known to lie inside the chunk, since TexTransform reads
    // through them. 0xFFFFFFFF stands for no transform and is exempt from the limit.
    for (unsigned i = 0; i < layers; ++i) {
        uint32_t transform = result.TexTransform(i);
        if (transform != 0xFFFFFFFF && transform >= transformCount) {
            LogMsg(2, "Material layer %u transform %u beyond the %u given.", i, transform,
                   transformCount);
            return false;
        }
    }
    *out = result;
    return true;
}

// ---------------------------------------------------------------- file data

uint32_t CIGrMaterialBytesKey::GetHash() const {
    return HashComputeBytes(m_key, m_keyCount);
}

bool CIGrMaterialBytesKey::operator==(const CIGrMaterialBytesKey& other) const {
    // Lengths are compared first, so memcmp never reads past the shorter block; two empty keys are
    // equal without touching their pointers.
    return m_keyCount == other.m_keyCount &&
           (!m_keyCount || !std::memcmp(m_key, other.m_key, m_keyCount));
}

CIGrMaterialFileData* IGrMaterialFileDataCreate() {
    return new CIGrMaterialFileData;
}

CIGrMaterialFileData::~CIGrMaterialFileData() {
    // The key points into m_bytes, so the table has to let go of this entry before the bytes are
    // freed.
    m_shareLink.Unlink();
    delete m_file;
}

void CIGrMaterialFileData::Release() {
    // fetch_sub returns the count before the decrement, so 1 means that this was the last
    // reference.
    if (m_refs.fetch_sub(1) == 1)
        delete this;
}

CIGrMaterialFileData* IGrMaterialFileDataFromBytes(const void* bytes, size_t count) {
    ASSERT(bytes && count);
    // This key borrows the caller's bytes for the lookup only, so nothing is copied when equal
    // data already exists.
    CIGrMaterialBytesKey key;
    key.m_key = static_cast<const uint8_t*>(bytes);
    key.m_keyCount = count;
    if (CIGrMaterialFileData* shared = SharedBytes().Find(key)) {
        shared->AddRef();
        return shared;
    }
    CIGrMaterialFileData* data = IGrMaterialFileDataCreate();
    data->m_bytes.assign(key.m_key, key.m_key + count);
    // The key is set on the object's own copy before it enters the table, because the caller's
    // bytes may go away. m_bytes must not change while the entry is shared.
    data->m_key = data->m_bytes.data();
    data->m_keyCount = count;
    SharedBytes().Add(data);
    return data;
}

// ---------------------------------------------------------------- registry

CIGrMaterialFile::CIGrMaterialFile(const char16_t* name, CIGrMaterialFileData* data)
    : m_name(name), m_data(data) {
    // The hash key points into the record's own name, so it must be set before the record joins
    // the table.
    m_str = m_name.c_str();
    MatfileFiles().Add(this);
    Pending().InsertTail(this);
}

CIGrMaterialFile::~CIGrMaterialFile() {
    // Covers a record destroyed between opening its file and finishing the load.
    if (m_openFile)
        HandleClose(m_openFile);
}

CIGrMaterialFile* IGrMaterialFileFind(const char16_t* name) {
    ASSERT(name);
    return MatfileFiles().Find(CHashKeyStr(name));
}

CIGrMaterialFile* IGrMaterialFileCreate(const char16_t* name) {
    ASSERT(name && !IGrMaterialFileFind(name));
    return new CIGrMaterialFile(name, IGrMaterialFileDataCreate());
}

// Returns 0 only when a plain path cannot be opened. 1 does not promise content: the file may
// still be on its way, or its content may have been rejected, which leaves m_bytes empty.
int GrMaterialFileLoad(CIGrMaterialFile* record, int wait) {
    ASSERT(record);
    if (!record->IsPending())
        return 1;
    // The open handle stays in the record between calls, so repeated polls open the file once.
    if (!record->m_openFile) {
        // Names as for textures: a pseudo path from the archive, else a
        // regular file on disk.
        record->m_openFile = GrImageOpenForRead(record->Name());
        if (!record->m_openFile) {
            record->m_foundLink.Unlink();
            // The record stays pending, so the next poll tries to open it again.
            if (ExtractArchiveFileId(record->Name(), nullptr))
                return 1;  // the download may still deliver it
            LogMsgW(2, u"Material '%s' file not found", Label(record).c_str());
            return 0;
        }
        Found().InsertTail(record);
    }
    // Without wait, a file that is not ready leaves the record pending with its handle open.
    if (!wait && !FileIsReady(record->m_openFile))
        return 1;
    uint32_t size = 0;
    const void* content = FileLock(record->m_openFile, &size);
    const auto* bytes = static_cast<const uint8_t*>(content);
    const char16_t* reason = nullptr;
    // The size is tested first, because the signature and version checks read the first eight
    // bytes.
    if (!bytes || size < HEADER_BYTES)
        reason = u"No or insufficient data";
    else if (ByteLoadLe32(bytes) != KMAT_SIGNATURE)
        reason = u"Incorrect signature";
    else if (ByteLoadLe32(bytes + 4) != KMAT_VERSION)
        reason = u"Incorrect version";
    else
        record->m_data->m_bytes.assign(bytes, bytes + size);
    if (reason) {
        std::u16string format = u"Failed to load material from '%s': ";
        // The reason becomes part of the format string, so its text must not contain a percent
        // sign.
        format += reason;
        LogMsgW(2, format.c_str(), Label(record).c_str());
        record->m_data->m_bytes.clear();
    }
    // Tested on the lock's result rather than on success, since rejected content was locked too.
    // It must come before the handle is closed.
    if (content)
        FileUnlock(record->m_openFile, content);
    HandleClose(record->m_openFile);
    record->m_openFile = nullptr;
    // Rejected content also ends the load, so a bad file is reported once and not read again.
    record->m_pendingLink.Unlink();
    return 1;
}

const uint8_t* GrMaterialFindChunk(CIGrMaterialFileData* data, uint32_t id) {
    ASSERT(data && "m_data");
    // Asking for a chunk finishes a pending load with wait set. The pointer returned lies in
    // m_bytes and holds only until those bytes change.
    if (data->m_file && data->m_file->IsPending() && !GrMaterialFileLoad(data->m_file, 1))
        data->m_bytes.clear();
    return IGrMaterialFindChunkIn(data->m_bytes.data(), data->m_bytes.size(), id);
}

bool IGrMaterialFileReadSummary(CIGrMaterialFileData* data, GrMaterialSummary* out) {
    ASSERT(data);
    if (data->m_file && data->m_file->IsPending() && !GrMaterialFileLoad(data->m_file, 1))
        data->m_bytes.clear();
    if (!IGrMaterialReadSummary(data->m_bytes.data(), data->m_bytes.size(), out))
        return false;
    // Copied only after a successful read, so a failed one leaves the stored masks as they were.
    std::memcpy(data->m_textureMasks, out->textureMasks, sizeof data->m_textureMasks);
    return true;
}

void GrMaterialFilePoll() {
    // A load takes the record off the list; the walk has read the next one.
    for (CIGrMaterialFile* record : Pending())
        GrMaterialFileLoad(record, 0);
}
