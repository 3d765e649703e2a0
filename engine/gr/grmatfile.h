// Material files: a "KMAT" header, version 4, then chunks {id, size, data}
// back to back. The core reads the summary (GRMT) and the texture layers
// (GRSN); every other chunk goes to the back end as a range inside the
// bytes. The files come from the data archive or from disk, so every count,
// size and offset in them is checked against the bytes before use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rtl/handle.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"

// A chunk id as its four characters stand in the file, read little-endian.
constexpr uint32_t GrChunkId(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}
inline constexpr uint32_t KMAT_SIGNATURE = GrChunkId('K', 'M', 'A', 'T');
inline constexpr uint32_t KMAT_VERSION = 4;
inline constexpr uint32_t KMAT_CHUNK_SUMMARY = GrChunkId('G', 'R', 'M', 'T');
inline constexpr uint32_t KMAT_CHUNK_LAYERS = GrChunkId('G', 'R', 'S', 'N');
inline constexpr uint32_t KMAT_CHUNK_SHADER = GrChunkId('D', 'X', '9', 'S');
inline constexpr uint32_t KMAT_DATA_CHUNK_TECHNIQUE = GrChunkId('T', 'E', 'C', 'H');
inline constexpr uint32_t KMAT_DATA_CHUNK_PASS = GrChunkId('P', 'A', 'S', 'S');

inline constexpr unsigned GR_MATERIAL_MAX_RANGE = 8;    // texture slots and transforms
inline constexpr unsigned GR_MATERIAL_MAX_LAYERS = 32;  // the planner's masks are 32 bits
inline constexpr unsigned GR_MATERIAL_QUALITIES = 4;    // shader qualities with a texture mask

// The first chunk with the id whose data lies wholly inside the bytes: the
// address of its 8-byte header, or null.
const uint8_t* IGrMaterialFindChunkIn(const uint8_t* bytes, size_t count, uint32_t id);
// The data size of a chunk found above.
uint32_t IGrMaterialChunkSize(const uint8_t* chunk);

// The summary of a material, as the file's GRMT gives it.
struct GrMaterialSummary {
    unsigned texArrayRange = 0;
    unsigned textureCount = 0;
    unsigned texTransformRange = 0;
    unsigned sortOrder = 2;
    unsigned textureTypes = 0;  // bit i: texture i is a cube texture
    uint32_t dataFlags = 0;
    uint32_t textureMasks[GR_MATERIAL_QUALITIES] = {};
};
// Reads the GRMT of a file's bytes; false (outputs cleared) without a
// usable one. A range out of bounds is logged.
bool IGrMaterialReadSummary(const uint8_t* bytes, size_t count, GrMaterialSummary* out);

// The file's codes in the core's numbers.
unsigned IGrMaterialFileSortOrder(unsigned code);
uint32_t IGrMaterialFileDataFlags(unsigned fileFlags);
unsigned IGrMaterialFileOp(uint32_t index);
uint32_t IGrMaterialFileLayerFlags(uint32_t fileFlags);

// The texture layers of a file's GRSN, checked when read: at most 32
// layers, every array inside the chunk, transform numbers below the
// material's count. Entries are read unaligned.
struct GrMaterialLayers {
    unsigned layerCount = 0;
    const uint8_t* array[5] = {};  // ops, texArray, texTransform, flags, texLayer

    unsigned Op(unsigned layer) const;            // as a texture op
    uint32_t Flags(unsigned layer) const;         // as layer flags
    int TexArray(unsigned layer) const;           // -1, -2, -3 or a slot
    uint32_t TexTransform(unsigned layer) const;  // a transform number or 0xFFFFFFFF
    int TexLayer(unsigned layer) const;
};
// False without a GRSN; a GRSN that breaks its bounds is logged at
// severity 2 and refused.
bool IGrMaterialReadLayers(const uint8_t* bytes, size_t count, unsigned transformCount,
                           GrMaterialLayers* out);

class CIGrMaterialFile;

// Bytes in memory as a share key: equal when the same bytes.
struct CIGrMaterialBytesKey {
    const uint8_t* m_key = nullptr;
    size_t m_keyCount = 0;
    uint32_t GetHash() const;
    bool operator==(const CIGrMaterialBytesKey& other) const;
};

// The loaded bytes of a material file (or of material data handed over in
// memory), shared by the binary materials that use them. Empty until a load
// succeeds; a failed load leaves them empty for good.
class CIGrMaterialFileData : public CIGrMaterialBytesKey {
public:
    void AddRef() { m_refs.fetch_add(1); }
    void Release();

    std::vector<uint8_t> m_bytes;
    uint32_t m_textureMasks[GR_MATERIAL_QUALITIES] = {};
    CIGrMaterialFile* m_file = nullptr;  // its file record; none for bytes in memory
    CHashLink m_shareLink;  // bytes in memory, shared by their content

private:
    friend CIGrMaterialFileData* IGrMaterialFileDataCreate();
    CIGrMaterialFileData() = default;
    ~CIGrMaterialFileData();
    std::atomic<unsigned> m_refs{1};
};

// A named material file: in the registry from its first material on,
// pending until its bytes were read. Its data owns it.
class CIGrMaterialFile : public CHashKeyStr {
public:
    CIGrMaterialFile(const char16_t* name, CIGrMaterialFileData* data);
    ~CIGrMaterialFile();
    bool IsPending() const { return m_pendingLink.IsLinked(); }
    bool IsFound() const { return m_foundLink.IsLinked(); }
    const char16_t* Name() const { return m_name.c_str(); }

    std::u16string m_name;
    CIGrMaterialFileData* m_data;
    HHandle m_openFile = nullptr;
    CHashLink m_hashLink;
    CListLink m_foundLink;
    CListLink m_pendingLink;
};

// New empty file data with one reference.
CIGrMaterialFileData* IGrMaterialFileDataCreate();
// The shared data of bytes in memory (a reference added).
CIGrMaterialFileData* IGrMaterialFileDataFromBytes(const void* bytes, size_t count);
// The registry's record of a name, or null.
CIGrMaterialFile* IGrMaterialFileFind(const char16_t* name);
// A new record for a name not in the registry, pending, with new data (one
// reference, the caller's).
CIGrMaterialFile* IGrMaterialFileCreate(const char16_t* name);

// Brings a pending record's file into its data: 1 when nothing more is
// needed now (loaded, failed with a logged reason, or waiting for the
// archive), 0 when a disk file does not exist. wait 0 never blocks.
int GrMaterialFileLoad(CIGrMaterialFile* record, int wait);
// The first chunk with the id (its header), loading a pending file first.
const uint8_t* GrMaterialFindChunk(CIGrMaterialFileData* data, uint32_t id);
// Reads the data's summary and keeps its texture masks.
bool IGrMaterialFileReadSummary(CIGrMaterialFileData* data, GrMaterialSummary* out);
// The end-of-frame upkeep: one load attempt without waiting per pending file.
void GrMaterialFilePoll();

// For tests (test support): the names of the pending and of the found records.
std::vector<std::u16string> IGrMaterialFileTestPending();
std::vector<std::u16string> IGrMaterialFileTestFound();

namespace grmatfile {

// The records whose file was found, and those whose load is pending.
using FileList = CListDecl<CIGrMaterialFile, &CIGrMaterialFile::m_foundLink>;
using PendingList = CListDecl<CIGrMaterialFile, &CIGrMaterialFile::m_pendingLink>;
FileList& Found();
PendingList& Pending();

}  // namespace grmatfile
