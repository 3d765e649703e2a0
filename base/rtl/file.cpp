#include "base/rtl/file.h"

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/str.h"

class CExeArchive;  // an open archive of the archive file manager

namespace {

constexpr char16_t PSEUDO_MIN = 0x100;  // pseudo-path characters are at least this
constexpr uint32_t ID_SPAN = 0xFF00;    // ids per value of the second character

class CFile : public CHandleObject {
public:
    ~CFile() override;

    CExeArchive* m_archive = nullptr;  // the archive of a member, else null
    CExeFile* m_standalone = nullptr;  // a disk file, else null
    uint32_t m_fileId = 0;             // a member's id
    uint8_t m_stream = 0;              // a member's stream
    uint32_t m_flags = 0;              // FILE_OPEN_*
    uint32_t m_opened = 0;             // a member's open state in its archive
    std::atomic<uint32_t> m_lockCount{0};  // locks not yet unlocked
};

CFile::~CFile() {
    ASSERT(!m_lockCount);
    ASSERT(m_standalone);
    ExeFileRelease(m_standalone);
}

// Every operation on an open file starts here. Members of an archive join
// this branch point with the archive file manager; until then the invariant
// leaves only stand-alone files.
CFile* GetFile(HFile file) {
    auto* obj = static_cast<CFile*>(HandleGetObject(file, FILE_HANDLE_KEY));
    ASSERT_TEXT(obj, "filePtr");
    ASSERT_TEXT((obj->m_archive != nullptr) != (obj->m_standalone != nullptr),
                "(m_archive != NULL) != (m_standalone != NULL)");
    ASSERT_TEXT(obj->m_standalone, "m_standalone");
    return obj;
}

void SetError(uint32_t* error, uint32_t value) {
    if (error)
        *error = value;
}

}  // namespace

uint32_t ExtractArchiveFileId(const char16_t* path, unsigned* stream) {
    ASSERT_TEXT(path, "data");
    if (path[0] < PSEUDO_MIN || path[1] < PSEUDO_MIN)
        return 0;
    unsigned s = 0;
    if (path[2]) {
        if (path[2] < PSEUDO_MIN || path[3])
            return 0;
        s = path[2] & 0xFF;
    }
    if (stream)
        *stream = s;
    return uint32_t(path[0]) + uint32_t(path[1]) * ID_SPAN - (ID_SPAN * PSEUDO_MIN + PSEUDO_MIN - 1);
}

void FileMakeArchivePath(uint32_t fileId, unsigned stream, char16_t* out) {
    ASSERT(fileId);
    ASSERT(fileId <= FILE_ID_PATH_MAX);
    ASSERT(stream < FILE_STREAM_COUNT);
    ASSERT(out);
    out[0] = char16_t((fileId - 1) % ID_SPAN + PSEUDO_MIN);
    out[1] = char16_t((fileId - 1) / ID_SPAN + PSEUDO_MIN);
    unsigned n = 2;
    if (stream)
        out[n++] = char16_t(PSEUDO_MIN | stream);
    out[n] = 0;
}

void FileMakeArchivePathId(uint32_t fileId, char16_t* out) {
    FileMakeArchivePath(fileId, 0, out);
}

void FileLabelInit(FileLabel* label, const char16_t* path) {
    ASSERT(label);
    ASSERT(path);
    if (uint32_t id = ExtractArchiveFileId(path, nullptr))
        StrPrintf(label->text, 11, u"%#08x", id);
    else
        StrCopy(label->text, path, MAX_PATH);
}

HFile FileOpen(const char16_t* path, uint32_t flags, uint32_t* error) {
    ASSERT(path);
    if (ExtractArchiveFileId(path, nullptr)) {
        // No default archive exists until the archive file manager makes one.
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
        ASSERT_TEXT(false, "archivePtr");
    }
    char16_t full[MAX_PATH];
    if (!PathFromString(full, path, MAX_PATH)) {
        SetError(error, FILE_OPEN_ERROR_FULL_PATH);
        return nullptr;
    }
    uint32_t openError;
    CExeFile* standalone =
        ExeFileOpen(full, flags & (FILE_OPEN_READ | FILE_OPEN_WRITE), &openError);
    if (!standalone) {
        SetError(error, openError);
        return nullptr;
    }
    auto* obj = new CFile;
    obj->m_standalone = standalone;
    obj->m_flags = flags;
    SetError(error, FILE_SUCCESS);
    return HandleCreate(obj, "HFile", FILE_HANDLE_KEY);
}

uint64_t FileGetTime(HFile file) {
    return ExeFileGetTime(GetFile(file)->m_standalone);
}

bool FileIsReady(HFile file) {
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_READ, "m_flags & FILE_OPEN_READ");
    return ExeFileIsReady(obj->m_standalone);
}

const void* FileLock(HFile file, uint32_t* bytes) {
    ASSERT(bytes);
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_READ, "m_flags & FILE_OPEN_READ");
    ++obj->m_lockCount;
    return ExeFileLock(obj->m_standalone, bytes);
}

const char16_t* FileLockText(HFile file, uint32_t* bytes) {
    ASSERT(bytes);
    uint32_t raw;
    const void* data = FileLock(file, &raw);
    return FileTextToWide(data, raw, bytes);
}

void FileUnlock(HFile file, const void* data) {
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_READ, "m_flags & FILE_OPEN_READ");
    ASSERT(obj->m_lockCount);
    --obj->m_lockCount;
    ExeFileFreeBuffer(data);
}

void FileWriteData(HFile file, const void* data, uint32_t bytes) {
    ASSERT_TEXT(data, "buffer");
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_WRITE, "m_flags & FILE_OPEN_WRITE");
    ExeFileWrite(obj->m_standalone, data, bytes, obj->m_flags & FILE_OPEN_SAFE);
}

uint64_t FileGetSize(HFile file) {
    return ExeFileGetSize(GetFile(file)->m_standalone);
}

bool FileDeletePath(const char16_t* path, uint32_t* error) {
    if (!path) {
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
        return false;
    }
    if (ExtractArchiveFileId(path, nullptr)) {
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
        ASSERT_TEXT(false, "archivePtr");
    }
    char16_t full[MAX_PATH];
    if (!PathFromString(full, path, MAX_PATH)) {
        SetError(error, FILE_OPEN_ERROR_FULL_PATH);
        return false;
    }
    uint32_t deleteError;
    bool deleted = ExeFileDelete(full, &deleteError);
    SetError(error, deleteError);
    return deleted;
}
