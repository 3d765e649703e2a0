// Texture files: one 2-D data object per (file name, mip key), filled by a
// load queue that the per-frame pump polls within a byte budget.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/math.h"
#include "base/rtl/mem.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtex.h"

namespace {

constexpr uint32_t POLL_FRAMES = 10;          // a record is polled at most this often
constexpr uint32_t FRAME_BYTES = 0x10000;     // file bytes decoded per frame
constexpr unsigned FILE_TABLE_SLOTS = 8;

using FileTable = CHashTableDecl<CIGrTextureFile, &CIGrTextureFile::m_hashLink>;
using LoadQueue = CListDecl<CIGrTextureFile, &CIGrTextureFile::m_queueLink>;

FileTable& Files() {
    static FileTable s_files(FILE_TABLE_SLOTS);
    return s_files;
}

LoadQueue& TheQueue() {
    static LoadQueue s_queue;
    return s_queue;
}

uint32_t s_frame;  // incremented once per frame by the pump

char16_t* CopyName(const char16_t* name) {
    size_t chars = StrLen(name) + 1;
    auto* copy = static_cast<char16_t*>(MemAlloc(chars * sizeof(char16_t), 0, __FILE__, __LINE__));
    std::memcpy(copy, name, chars * sizeof(char16_t));
    return copy;
}

std::u16string FoldCase(const char16_t* name) {
    std::u16string folded(name);
    for (char16_t& ch : folded)
        if (ch >= u'A' && ch <= u'Z')
            ch = char16_t(ch - u'A' + u'a');
    return folded;
}

// Logs a failed load with the name, or an archive file's id, in place of
// %s; then the data shows the placeholder for good.
void ReportFailure(CIGrTextureFile* record, const char16_t* format) {
    char16_t label[16];
    const char16_t* name = record->m_name;
    if (uint32_t id = ExtractArchiveFileId(name, nullptr)) {
        StrPrintf(label, 11, u"%#08x", id);
        name = label;
    }
    LogMsgW(2, format, name);
    IGrTextureStorePlaceholder(record->m_data);
}

}  // namespace

uint32_t CIGrTextureFileKey::GetHash() const {
    return StrHashI(m_name) ^ m_key;
}

bool CIGrTextureFileKey::operator==(const CIGrTextureFileKey& other) const {
    return m_key == other.m_key && !StrCmpI(m_name, other.m_name);
}

CIGrTextureFile::CIGrTextureFile(const char16_t* name, unsigned key, CIGrTexture2dData* data)
    : CIGrTextureFileKey{CopyName(name), key}, m_lastPoll(s_frame), m_data(data) {
    Files().Add(this);
    TheQueue().InsertTail(this);
}

CIGrTextureFile::~CIGrTextureFile() {
    if (m_openFile)
        HandleClose(m_openFile);
    m_hashLink.Unlink();
    m_queueLink.Unlink();
    MemFree(const_cast<char16_t*>(m_name));
}

void CIGrTextureFile::Queue() {
    TheQueue().InsertTail(this);
}

void CIGrTextureFile::Unshare() {
    m_hashLink.Unlink();
}

uint32_t IGrTextureFrameNumber() {
    return s_frame;
}

void IGrTextureStorePlaceholder(CIGrTexture2dData* data) {
    static uint8_t s_block[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    data->m_valid = false;
    uint8_t* level[1] = {s_block};
    data->SetBits(level, GR_FORMAT_DXT1, {4, 4}, 1, 0, false, nullptr);
}

int IGrTextureFileLoad(CIGrTextureFile* record, bool blocking, uint32_t* bytes) {
    if (!record->IsQueued())
        return 1;
    if (!record->m_openFile) {
        record->m_openFile = GrImageOpenForRead(record->m_name);
        if (!record->m_openFile) {
            if (ExtractArchiveFileId(record->m_name, nullptr))
                return 1;  // not in the archive yet: the pump tries again
            // A disk file that is gone is gone for good: the record leaves
            // the queue, so no later poll finds it half done.
            record->m_queueLink.Unlink();
            ReportFailure(record, u"Texture '%s' file not found");
            return 0;
        }
        record->Queue();
    }
    if (!blocking && !FileIsReady(record->m_openFile))
        return 1;
    uint32_t size = 0;
    const void* content = FileLock(record->m_openFile, &size);
    if (bytes)
        *bytes += size;
    uint8_t** bits = nullptr;
    unsigned format = GR_FORMATS, levels = 0;
    Coord2u dims{0, 0};
    int result = GrImageLoadMemory(size, content, &bits, nullptr, &format, &dims, &levels);
    ASSERT(result == (bits != nullptr));
    FileUnlock(record->m_openFile, content);
    HandleClose(record->m_openFile);
    record->m_openFile = nullptr;
    record->m_queueLink.Unlink();
    const char16_t* problem = nullptr;
    if (!result)
        problem = u"Texture '%s' format unrecognized";
    else if (dims.x <= 3 || dims.y <= 3)
        problem = u"Texture '%s' dimensions too small";
    else if (!MathIsPow2(dims.x) || !MathIsPow2(dims.y))
        problem = u"Texture '%s' dimensions not a power of two";
    if (problem) {
        MemFree(bits);
        ReportFailure(record, problem);
        return 1;
    }
    // The decoded image is handed over: adopted when its layout is the
    // data's, else copied and freed.
    record->m_data->SetBits(bits, format, dims, levels, levels, true, nullptr);
    return 1;
}

void CIGrTexture2dData::MergeFlags(uint32_t flags) {
    if ((m_flags & DDI_TEXTURE_TRANSFER_DEVICE) &&
        (flags & (GR_TEXTURE_BLIT_SOURCE | GR_TEXTURE_ENABLE_MODIFICATION))) {
        if (m_valid && !m_bits && m_file)
            Reload(false);
        m_flags &= ~DDI_TEXTURE_TRANSFER_DEVICE;
    }
    m_flags |= flags & ~GR_TEXTURE_TRANSFER_OWNERSHIP;
    if (m_flags & GR_TEXTURE_ENABLE_MODIFICATION)
        m_flags |= GR_TEXTURE_BLIT_SOURCE;
}

void CIGrTexture2dData::Reload(bool blocking) {
    ASSERT(m_file);
    m_ready = false;
    m_file->Queue();
    if (blocking && m_file->m_openFile && !m_ready)
        IGrTextureFileLoad(m_file, true, nullptr);
}

HGrTexture GrTextureCreateFromFile(const char16_t* filename, unsigned flags) {
    ASSERT(filename);
    ASSERT(!(flags & GR_TEXTURE_TRANSFER_OWNERSHIP));
    ASSERT(PropIsInteractive());
    unsigned key = (flags & GR_TEXTURE_NO_MIPS) ? 0 : 1;
    CIGrTextureFile* record = Files().Find(CIGrTextureFileKey{filename, key});
    CIGrTexture2dData* data;
    bool fresh = !record;
    if (record) {
        data = record->m_data;
        data->MergeFlags(flags);
    } else {
        data = new CIGrTexture2dData(flags);
        data->m_name = FoldCase(filename);
        record = new CIGrTextureFile(filename, key, data);
    }
    CIGrTexture* texture;
    if (!(flags & GR_TEXTURE_ENABLE_MODIFICATION) && data->m_readOnlyTexture) {
        texture = data->m_readOnlyTexture;
        texture->AddRef();
    } else {
        texture = IGrTextureCreateObject(data, !(flags & GR_TEXTURE_ENABLE_MODIFICATION));
    }
    // The texture holds the data from here on, whatever the first attempt
    // makes of the record.
    if (fresh) {
        if (IGrTextureFileLoad(record, false, nullptr)) {
            ASSERT(!data->m_file);
            data->m_file = record;
        } else {
            delete record;
        }
    }
    HGrTexture handle = HandleCreate(texture, "HGrTexture", GR_KEY_TEXTURE);
    texture->Release();
    return handle;
}

void GrTextureProcessFrame() {
    ++s_frame;
    uint32_t total = 0;
    while (CIGrTextureFile* record = TheQueue().Head()) {
        if (s_frame - record->m_lastPoll < POLL_FRAMES)
            break;
        record->m_lastPoll = s_frame;
        record->Queue();  // to the tail: the others go first next time
        // A disk file gone since it was queued leaves the queue with the
        // placeholder shown; its record keeps the name shared.
        IGrTextureFileLoad(record, false, &total);
        if (total >= FRAME_BYTES)
            break;
    }
    IGrTextureProcessPending();
}

void IGrTextureFilesTestReset() {
    s_frame = 0;
}

std::vector<std::pair<std::u16string, uint32_t>> IGrTextureTestQueue() {
    std::vector<std::pair<std::u16string, uint32_t>> out;
    for (CIGrTextureFile* record : TheQueue())
        out.emplace_back(record->m_name, record->m_lastPoll);
    return out;
}
