// Textures inside the graphics core: the texture object a handle refers to,
// the texture data it owns a share of, the file records that fill data from
// files, and the modification records queued on data.
//
// Objects and data. A CIGrTexture is what an HGrTexture handle holds; it owns
// one share of a texture data object. Data that cannot be modified has
// exactly one texture object, shared by all its handles; modifiable data may
// have several owners, and the first change through one of them when others
// share it gives that one a copy of its own (copy-on-write, counted by the
// texture generation). Data carries the DDI id (kind 10) the back end
// names it by.
//
// Readiness. Data from bits, empty data and render targets are ready at
// once. Data from a file is not ready until the per-frame pump (or a device
// request) decoded the file; until then, and for good when the file is
// missing or bad, the back end is answered with the placeholder: one 4 x 4
// DXT1 block of transparent black.
//
// Changes. A whole change invalidates the data: every device holding it is
// told to drop its copy (command 28) and asks again through the callbacks.
// A partial change widens the data's dirty rectangle, sent as command 34 at
// the start of the next queue flush. Modifications run at once while the
// textures involved are ready, nothing is queued on them and the frame's
// budget lasts; otherwise they wait in chains run by the frame pump, or
// forced when the device needs the texture.
//
// Everything here runs on the interactive thread; reference counts are
// atomic, lists and chains are not locked.
#pragma once

#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/hash.h"
#include "base/rtl/list.h"
#include "base/rtl/mem.h"
#include "engine/gr/grpriv.h"

class CIGrTexture;
class CIGrTexture2dData;
struct CIGrTextureMod;
template <class Data>
class CIGrTextureFileOf;
using CIGrTextureFile = CIGrTextureFileOf<CIGrTexture2dData>;

using GrTextureReleaseProc = void (*)(CIGrTexture* texture, uintptr_t user);

// The placeholder of data without bits: one 4 x 4 DXT1 block of
// transparent black (never written).
extern uint8_t g_grTexturePlaceholder[8];

// The operations every kind of texture data offers (2-D data here, cube
// data in grcube.h).
class CIGrTextureData : public GrIdObject {
public:
    CIGrTextureData() : GrIdObject(DDI_TEXTURE) {}
    virtual void AddOwner(CIGrTexture* texture, bool readOnly) = 0;
    virtual void RemoveOwner(CIGrTexture* texture) = 0;
    virtual void ReleaseBits() = 0;
    virtual CIGrTextureData* Clone(uint32_t flags) = 0;
    virtual void Flush() = 0;
    virtual void GetInfo(Coord2u* dims, unsigned* levels, uint32_t* flags) = 0;
    virtual uint32_t GetFlags() const = 0;
    virtual unsigned GetFormat() = 0;
    virtual uint32_t GetType() const = 0;
    virtual bool IsReady() const = 0;
    virtual int PrepareModify() = 0;
    virtual int Save(const char16_t* path) = 0;
    // For tests: the file name (lower case) or "#<serial>".
    std::u16string m_name;
};

class CIGrTexture : public CHandleObject {
public:
    explicit CIGrTexture(CIGrTextureData* data, bool readOnly);
    ~CIGrTexture() override;

    CIGrTextureData* m_data;  // never null
    GrTextureReleaseProc m_releaseProc = nullptr;
    uintptr_t m_user = 0;
};

// The link of a modification record in one data object's chain.
struct CIGrTextureModLink {
    CIGrTexture2dData* data = nullptr;
    CIGrTextureMod* prev = nullptr;
    CIGrTextureMod* next = nullptr;
};

enum : unsigned {
    GR_MOD_ADD_LEVEL = 0,
    GR_MOD_ADJUST = 1,
    GR_MOD_CHANNEL_BRIGHTNESS = 2,
    GR_MOD_BLT = 3,
    GR_MOD_COPY = 4,
    GR_MOD_FLIP = 5,
    GR_MOD_SCALE_CHANNELS = 6,
    GR_MOD_REMOVE_LEVEL = 7,
    GR_MOD_UNPACK = 8,
    GR_MOD_TYPES
};

struct CIGrTextureMod {
    CIGrTexture2dData* m_held = nullptr;  // the source, one reference (codes 3, 4)
    CIGrTextureModLink m_linkSource;
    CIGrTextureModLink m_linkTarget;
    unsigned m_modType = GR_MOD_TYPES;
    float m_values[5] = {};           // adjustments
    uint32_t m_value = 0;             // flip bits, invalidate, unpack key
    Coord2u m_destPos{};              // blit
    ImgRect m_sourceRect{};
    unsigned m_sourceLevel = 0;
    uint32_t m_bltFlags = 0;
    unsigned m_format = GR_FORMATS;   // add level
    Coord2u m_dims{};
    std::vector<uint8_t> m_bytes;
};

// Creation flags as data keeps them (no transfer; cursors and render
// targets without mips; modifiable data a blit source).
uint32_t IGrTextureDeriveFlags(uint32_t flags);

// What 2-D and cube data share besides their bits and file record: the
// flags as kept, the image's description, the owners and the marks.
class CIGrTextureImageData : public CIGrTextureData {
public:
    explicit CIGrTextureImageData(uint32_t flags) : m_flags(IGrTextureDeriveFlags(flags)) {}

    // Several owners only for modifiable data; the read-only texture object
    // is the one all handles of unmodifiable data share.
    void AddOwner(CIGrTexture* texture, bool readOnly) override;
    void RemoveOwner(CIGrTexture* texture) override;
    uint32_t GetFlags() const override { return m_flags; }

    // Each side at least 4 and a power of two.
    static bool CheckDimsError(Coord2u dims);

    Coord2u m_dims{0, 0};
    uint32_t m_flags;
    unsigned m_format = GR_FORMATS;
    unsigned m_levels = 0;
    unsigned m_ownerCount = 0;
    CIGrTexture* m_readOnlyTexture = nullptr;
    bool m_ready = false;
    bool m_invalidated = false;
    bool m_valid = true;

protected:
    // The last owner went (the data's own reference is still held).
    virtual void LastOwnerGone() {}
};

// The bits and the file record of one kind of data, freed with it.
template <typename BitsType, class File>
class CIGrTextureDataOf : public CIGrTextureImageData {
public:
    using Bits = BitsType;
    using CIGrTextureImageData::CIGrTextureImageData;
    ~CIGrTextureDataOf() override {
        MemFree(m_bits);
        delete m_file;
    }

    Bits m_bits = nullptr;
    File* m_file = nullptr;
};

class CIGrTexture2dData : public CIGrTextureDataOf<uint8_t**, CIGrTextureFile> {
public:
    explicit CIGrTexture2dData(uint32_t flags);
    ~CIGrTexture2dData() override;

    void ReleaseBits() override;
    CIGrTextureData* Clone(uint32_t flags) override;
    void Flush() override;
    void GetInfo(Coord2u* dims, unsigned* levels, uint32_t* flags) override;
    unsigned GetFormat() override;
    uint32_t GetType() const override { return DDI_TEXTURE_2D; }
    bool IsReady() const override { return m_ready && !m_modHead; }
    int PrepareModify() override;
    int Save(const char16_t* path) override;

    void SetBits(uint8_t** bits, unsigned format, Coord2u dims, unsigned levelsProvided,
                 unsigned levels, bool transfer, bool* rejected);
    // A file's image (result nonzero) as SetBits takes it.
    static int DecodeFile(size_t bytes, const void* content, uint8_t*** bits, unsigned* format,
                          Coord2u* dims, unsigned* levels);
    // A level's bits (null without bits), format and dims.
    const uint8_t* GetLevel(unsigned level, unsigned* format, Coord2u* dims);
    void Invalidate();
    void MarkDirty(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1);
    void MarkAllDirty() { MarkDirty(0, 0, m_dims.x, m_dims.y); }
    bool IsRenderTarget() const { return m_flags & DDI_TEXTURE_RENDER_TARGET; }
    // Reloads the file when the system copy was released and is needed.
    void ReloadIfReleased();
    void Reload(bool blocking);
    // A blocking load attempt when the file is open and the data not ready;
    // true when one was made.
    bool FinishLoad();
    void MergeFlags(uint32_t flags);
    // Fills data that failed its file with the placeholder (valid mark
    // cleared).
    void StorePlaceholder();

    uint32_t m_dirty[4] = {};
    CIGrTextureMod* m_modHead = nullptr;
    CIGrTextureMod* m_modTail = nullptr;
    CListLink m_pendingLink;
    CListLink m_dirtyLink;

protected:
    // Modifications that only this data still needed go.
    void LastOwnerGone() override;
};

// The file-sharing key: the name (compared without case) and the mip key.
struct CIGrTextureFileKey {
    const char16_t* m_name;
    unsigned m_key;
    uint32_t GetHash() const;
    bool operator==(const CIGrTextureFileKey& other) const;
};

struct CIGrTextureFileKind;

// What the file records of 2-D and cube data share: the sharing key, the
// frame of the last poll, the open file while it is read, and the links of
// their kind's table and load queue. A load attempt opens the file, waits
// for its data unless blocking, decodes it and stores the image or, on a
// problem, logs the kind's message and shows the placeholder for good.
class CIGrTextureFileBase : public CIGrTextureFileKey {
public:
    // Problems of a file, in the order of a kind's messages.
    enum : unsigned {
        FILE_OK,
        FILE_NOT_FOUND,
        FILE_UNRECOGNIZED,
        FILE_TOO_SMALL,
        FILE_NOT_POW2,
    };
    // Shared in the kind's table and queued on its load queue.
    CIGrTextureFileBase(CIGrTextureFileKind& kind, const char16_t* name, unsigned key);
    virtual ~CIGrTextureFileBase();
    bool IsQueued() const { return m_queueLink.IsLinked(); }
    void Queue();  // to the tail of its kind's load queue
    void Unshare() { m_hashLink.Unlink(); }  // out of the file-sharing table
    // Decodes the content (locked until the call returns) and keeps the
    // image; its problem.
    virtual unsigned Decode(size_t bytes, const void* content) = 0;
    // Hands the decoded image to the data.
    virtual void Store() = 0;
    // Drops any image, logs the problem and shows the placeholder for good.
    virtual void Fail(unsigned problem) = 0;

    CIGrTextureFileKind& m_kind;
    uint32_t m_lastPoll;
    HHandle m_openFile = nullptr;
    CHashLink m_hashLink;
    CListLink m_queueLink;
};

using CIGrTextureFileTable = CHashTableDecl<CIGrTextureFileBase, &CIGrTextureFileBase::m_hashLink>;
using CIGrTextureFileQueue = CListDecl<CIGrTextureFileBase, &CIGrTextureFileBase::m_queueLink>;

// The files of one kind of data: shared by (name, mip key) in a table of
// their own, polled through a load queue of their own, logged with the
// kind's messages.
struct CIGrTextureFileKind {
    explicit CIGrTextureFileKind(const char16_t* const* messages);
    // The frame pump of the load queue: each record polled at most once in
    // 10 frames, until 64 KiB of file data were decoded this frame.
    void Pump();

    CIGrTextureFileTable m_files;
    CIGrTextureFileQueue m_queue;
    uint32_t m_frame = 0;               // incremented once per frame by the pump
    const char16_t* const* m_messages;  // by problem, each with %s for the name
};

// A file name as the data's test name: ASCII letters in lower case.
std::u16string IGrTextureFoldName(const char16_t* name);
// One load attempt: 0 only when a file given by a disk path is not found.
int IGrTextureFileLoad(CIGrTextureFileBase* record, bool blocking, uint32_t* bytes);
// The problem of a decoding result and its dims.
unsigned IGrTextureFileCheck(int result, Coord2u dims);
// Logs a failed file at severity 2 with its name, or an archive file's id,
// in place of %s.
void IGrTextureFileLog(const char16_t* name, const char16_t* format);

// The file record of one kind of data. The data kind names its image type
// (Bits), decodes a file into one (DecodeFile), takes one (SetBits) and
// shows its placeholder (StorePlaceholder).
template <class Data>
class CIGrTextureFileOf : public CIGrTextureFileBase {
public:
    using Bits = typename Data::Bits;

    CIGrTextureFileOf(CIGrTextureFileKind& kind, const char16_t* name, unsigned key, Data* data)
        : CIGrTextureFileBase(kind, name, key), m_data(data) {}
    ~CIGrTextureFileOf() override { MemFree(m_bits); }

    // The record of a file by name and the mip key of the flags: the one the
    // kind shares, or a new one over new data (fresh set).
    static CIGrTextureFileOf* Open(CIGrTextureFileKind& kind, const char16_t* name,
                                   unsigned flags, bool* fresh) {
        const unsigned key = (flags & GR_TEXTURE_NO_MIPS) ? 0 : 1;
        auto* record =
            static_cast<CIGrTextureFileOf*>(kind.m_files.Find(CIGrTextureFileKey{name, key}));
        *fresh = !record;
        if (!record) {
            auto* data = new Data(flags);
            data->m_name = IGrTextureFoldName(name);
            record = new CIGrTextureFileOf(kind, name, key, data);
        }
        return record;
    }
    // The first load attempt of a fresh record, made once a texture holds
    // its data (whatever the attempt makes of the record): the data keeps
    // the record, unless a disk file was not found and the record is gone.
    static void Start(CIGrTextureFileOf* record) {
        if (IGrTextureFileLoad(record, false, nullptr)) {
            ASSERT(!record->m_data->m_file);
            record->m_data->m_file = record;
        } else {
            delete record;
        }
    }

    unsigned Decode(size_t bytes, const void* content) override {
        ASSERT(!m_bits);
        return IGrTextureFileCheck(
            Data::DecodeFile(bytes, content, &m_bits, &m_format, &m_dims, &m_levels), m_dims);
    }
    void Store() override {
        // The decoded image is handed over: adopted when its layout is the
        // data's, else copied (the chain the data keeps may differ from the
        // file's) and freed.
        Bits bits = m_bits;
        m_bits = nullptr;
        m_data->SetBits(bits, m_format, m_dims, m_levels, m_levels, true, nullptr);
    }
    void Fail(unsigned problem) override {
        MemFree(m_bits);
        m_bits = nullptr;
        IGrTextureFileLog(m_name, m_kind.m_messages[problem]);
        m_data->StorePlaceholder();
    }

    Data* m_data;
    // The decoded image between Decode and Store.
    Bits m_bits = nullptr;
    unsigned m_format = GR_FORMATS, m_levels = 0;
    Coord2u m_dims{0, 0};
};

// Modifications (grtexmod.cpp).
void IGrTextureProcessModifications(CIGrTexture2dData* data, bool force);
// Drops the records of the chain that only this ownerless data still needs.
void IGrTextureDropModifications(CIGrTexture2dData* data);
// Frees every record still linked to the data (its destruction).
void IGrTextureUnlinkAllModifications(CIGrTexture2dData* data);
bool IGrTextureBudgetUsed();
void IGrTextureAddCost(unsigned cost);
// Runs or queues a copy of source into target (Clone).
void IGrTextureQueueCopy(CIGrTexture2dData* target, CIGrTexture2dData* source);
void IGrTexturePendingUnlink(CIGrTexture2dData* data);
// The second half of the frame pump: queued modifications within the budget.
void IGrTextureProcessPending();

// Runs or queues a change without a source (add level, channel brightness,
// flip, channel scale) on a texture made private first.
void IGrTextureModify(CIGrTexture* texture, const CIGrTextureMod& args);
// The level count data of derived flags keeps for dims: levels when given
// with GR_TEXTURE_FORCE_MIP_LEVELS, 1 without mips, else the full chain.
unsigned IGrTextureLevelCount(uint32_t flags, Coord2u dims, unsigned levels);
// The texture object of a handle (asserts "texturePtr").
CIGrTexture* IGrTextureLookup(HGrTexture texture);
CIGrTexture* IGrTextureCreate(uint8_t** bits, unsigned format, Coord2u dims, unsigned levels,
                              unsigned flags);
CIGrTexture* IGrTextureCreateObject(CIGrTextureData* data, bool readOnly);
uint32_t IGrTextureGetType(const CIGrTexture* texture);
uint32_t IGrTextureGetId(const CIGrTexture* texture);
bool IGrTextureIsReady(const CIGrTexture* texture);
void IGrTextureFlush(CIGrTexture* texture);
void IGrTextureMakePrivate(CIGrTexture* texture);
uint32_t IGrTextureGetGeneration();
void IGrTextureSetReleaseCallback(CIGrTexture* texture, GrTextureReleaseProc proc,
                                  uintptr_t user);
// The 2-D data of a texture object (asserts the kind).
CIGrTexture2dData* IGrTexture2d(const CIGrTexture* texture);

// Lists shared by the texture files.
void IGrTextureDirtyUnlink(CIGrTexture2dData* data);
uint32_t IGrTextureFrameNumber();
// The table and load queue of 2-D texture files (grtexfile.cpp), and of
// cube files (grcube.cpp).
CIGrTextureFileKind& IGrTextureFiles();
CIGrTextureFileKind& IGrTextureCubeFiles();
// Bumped whenever a texture object switches to a copy (grtex2d.cpp).
extern uint32_t g_grTextureGeneration;
// The modifications' work units spent this frame, and the frame's limit
// (grtexmod.cpp).
inline constexpr uint32_t GR_TEXTURE_MOD_LIMIT = 60;
extern uint32_t g_grTextureModSpent;
extern uint32_t g_grTextureModLimit;
