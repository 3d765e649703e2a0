/*
 * Gives disk files and files inside archives one handle interface for opening, locking, writing,
 * sizing and deleting. FileOpen looks at the path first: a pseudo path, two or three characters
 * that encode a file id and stream, goes to the default archive, and other paths go to disk. Both
 * routes end in a CFile behind a handle, and later calls fetch it through GetFile and branch on
 * whether it has an archive. Archive handles are CFile objects under the same key, told apart by a
 * file id of 0. FileSetDefaultArchive must run before a pseudo path or a null archive handle is
 * used, and each lock must be undone before its handle closes.
 */
#include "base/rtl/file.h"

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/path.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"

namespace {

constexpr char16_t PSEUDO_MIN = 0x100;  // pseudo-path characters are at least this
// 0x10000 character values less the 0x100 below PSEUDO_MIN, so the first character of a pseudo
// path takes 0xFF00 different values.
constexpr uint32_t ID_SPAN = 0xFF00;    // ids per value of the second character

// One object serves three kinds of handle. A disk file has m_standalone only, a member has
// m_archive and a nonzero m_fileId, and an archive handle has m_archive with id 0. The destructor
// picks its cleanup from these fields.
class CFile : public CHandleObject {
public:
    ~CFile() override;

    CExeArchive* m_archive = nullptr;  // the archive of a member or of an archive handle
    CExeFile* m_standalone = nullptr;  // a disk file, else null
    uint32_t m_fileId = 0;             // a member's id; 0 for an archive handle
    uint8_t m_stream = 0;              // a member's stream
    // Holds the full flags of the open call, including those not passed down to the lower layer.
    // On an archive handle they also limit the access its members may ask for.
    uint32_t m_flags = 0;              // FILE_OPEN_*
    // Filled by the archive when the member opens, and passed by address to writes and to the
    // close, so the archive can update it.
    uint32_t m_opened = 0;             // a member's open state in its archive
    std::atomic<uint32_t> m_lockCount{0};  // locks not yet unlocked
};

// The CFile of the default archive's handle; no reference is held: closing
// that handle clears it.
std::atomic<CFile*> s_defaultArchive{nullptr};

CFile::~CFile() {
    ASSERT(!m_lockCount);
    // The default pointer owns no reference, so it must be cleared here or later pseudo paths
    // would reach a destroyed object.
    if (s_defaultArchive.load() == this) {
        ASSERT(PropIsDefault());
        s_defaultArchive.store(nullptr);
    }
    if (m_archive && m_fileId) {
        // The close still uses the archive, so it has to come before the release, which may drop
        // the last reference.
        ExeArchiveCloseFile(m_archive, m_fileId, m_stream, &m_opened);
        ExeArchiveRelease(m_archive);  // the member's own hold on its archive
    } else if (m_archive) {
        ExeArchiveRelease(m_archive);
    } else {
        ASSERT(m_standalone);
        ExeFileRelease(m_standalone);
    }
}

// Every operation on an open file starts here.
CFile* GetFile(HFile file) {
    auto* obj = static_cast<CFile*>(HandleGetObject(file, FILE_HANDLE_KEY));
    ASSERT_TEXT(obj, "filePtr");
    // Exactly one of the two sources must be set; the callers rely on this when they take the disk
    // branch without checking m_standalone.
    ASSERT_TEXT((obj->m_archive != nullptr) != (obj->m_standalone != nullptr),
                "(m_archive != NULL) != (m_standalone != NULL)");
    return obj;
}

// Tests only for an archive, so it also holds for an archive handle's CFile; m_fileId is what
// separates the two.
bool IsMember(const CFile* obj) {
    return obj->m_archive != nullptr;
}

// The archive handle's CFile, or the default archive's for null.
CFile* GetArchive(HArchive archive) {
    CFile* obj = archive ? static_cast<CFile*>(HandleGetObject(archive, FILE_HANDLE_KEY))
                         : s_defaultArchive.load();
    ASSERT_TEXT(obj, "archivePtr");
    ASSERT_TEXT(obj->m_archive, "source.m_archive");
    return obj;
}

void SetError(uint32_t* error, uint32_t value) {
    if (error)
        *error = value;
}

HFile OpenMember(CFile* source, uint32_t fileId, unsigned stream, uint32_t flags,
                 uint32_t* error) {
    ASSERT_TEXT(source->m_archive, "source.m_archive");
    ASSERT_TEXT(fileId, "fileId");
    // A member may not ask for more access than its archive was opened with: write access through
    // an archive opened for reading only asserts.
    ASSERT_TEXT(!(flags & (FILE_OPEN_READ | FILE_OPEN_WRITE) & ~source->m_flags),
                "!(flags & (FILE_OPEN_READ | FILE_OPEN_WRITE) & ~source.m_flags)");
    uint32_t opened = 0;
    // Comes before the reference and the CFile are made, so a refusal has nothing to undo.
    if (!ExeArchiveOpenFile(source->m_archive, fileId, stream,
                            flags & (FILE_OPEN_READ | FILE_OPEN_WRITE), &opened)) {
        SetError(error, FILE_OPEN_ERROR_REFUSED);
        return nullptr;
    }
    // A member holds its archive: a write-only member has no stream open
    // there until its first write.
    ExeArchiveAddRef(source->m_archive);
    auto* obj = new CFile;
    obj->m_archive = source->m_archive;
    obj->m_fileId = fileId;
    obj->m_stream = uint8_t(stream);
    obj->m_flags = flags;
    obj->m_opened = opened;
    SetError(error, FILE_SUCCESS);
    return HandleCreate(obj, "HFile", FILE_HANDLE_KEY);
}

// A pseudo path's file in the default archive; error 1 without one.
HFile OpenPseudoPath(uint32_t fileId, unsigned stream, uint32_t flags, uint32_t* error) {
    CFile* archive = s_defaultArchive.load();
    if (!archive)
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
    // The error is stored before this assertion, so the caller's variable is already set when it
    // fires.
    ASSERT_TEXT(archive, "archivePtr");
    return OpenMember(archive, fileId, stream, flags, error);
}

}  // namespace

// Returns 0 for anything but a pseudo path, and then leaves *stream untouched. One character below
// 0x100, such as a drive colon, a backslash or a dot, is enough to make the string a disk path.
// The tests run left to right and stop at the terminator, so a short string is not read past its
// end.
uint32_t ExtractArchiveFileId(const char16_t* path, unsigned* stream) {
    ASSERT_TEXT(path, "data");
    if (path[0] < PSEUDO_MIN || path[1] < PSEUDO_MIN)
        return 0;
    unsigned s = 0;
    if (path[2]) {
        if (path[2] < PSEUDO_MIN || path[3])
            return 0;
        // The low byte is the stream, so 0x103 means stream 3. A third character of 0x100 gives
        // stream 0, the same as leaving it out.
        s = path[2] & 0xFF;
    }
    if (stream)
        *stream = s;
    // The subtracted constant makes the lowest pair, 0x100 0x100, id 1, which keeps 0 free for
    // "not a pseudo path". The pair 0x100 0x101 gives 0xFF01, and the highest pair still fits in
    // 32 bits.
    return uint32_t(path[0]) + uint32_t(path[1]) * ID_SPAN - (ID_SPAN * PSEUDO_MIN + PSEUDO_MIN - 1);
}

// Inverse of ExtractArchiveFileId. out needs room for four characters: two for the id, one for a
// nonzero stream and the terminator.
void FileMakeArchivePath(uint32_t fileId, unsigned stream, char16_t* out) {
    ASSERT(fileId);
    ASSERT(fileId <= FILE_ID_PATH_MAX);
    ASSERT(stream < FILE_STREAM_COUNT);
    ASSERT(out);
    // Ids start at 1, hence the subtraction. Id 0xFF00 gives 0xFFFF 0x100, and the next one,
    // 0xFF01, carries into the second character as 0x100 0x101.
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

// A pseudo path would be unreadable as text, so its id is printed in hex, 0x2000 as 0x002000. The
// longest id takes "0x", eight digits and a terminator, which is the limit of 11.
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
    // Needs no initial value: it is read only when the id is nonzero, and then it has been set.
    unsigned stream;
    if (uint32_t fileId = ExtractArchiveFileId(path, &stream))
        return OpenPseudoPath(fileId, stream, flags, error);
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
    // Keeps all the flags although the open above got only read and write; FileWriteData looks for
    // FILE_OPEN_SAFE here.
    obj->m_flags = flags;
    SetError(error, FILE_SUCCESS);
    return HandleCreate(obj, "HFile", FILE_HANDLE_KEY);
}

// A member has no time of its own here: it reports that of its archive.
uint64_t FileGetTime(HFile file) {
    CFile* obj = GetFile(file);
    return IsMember(obj) ? ExeArchiveGetTime(obj->m_archive) : ExeFileGetTime(obj->m_standalone);
}

bool FileIsReady(HFile file) {
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_READ, "m_flags & FILE_OPEN_READ");
    if (IsMember(obj))
        return ExeArchiveIsReady(obj->m_archive, obj->m_fileId, obj->m_stream);
    return ExeFileIsReady(obj->m_standalone);
}

const void* FileLock(HFile file, uint32_t* bytes) {
    ASSERT(bytes);
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_READ, "m_flags & FILE_OPEN_READ");
    // Counted before the data is fetched and whatever comes back, so every call needs its own
    // FileUnlock; the destructor asserts that none is outstanding.
    ++obj->m_lockCount;
    if (IsMember(obj))
        return ExeArchiveLockFile(obj->m_archive, obj->m_fileId, obj->m_stream, bytes);
    return ExeFileLock(obj->m_standalone, bytes);
}

// The lock is taken through FileLock, so it counts like any other and needs read access.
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
    // Buffers of members and of disk files are freed by the same call, so there is no branch on
    // the source.
    ExeFileFreeBuffer(data);
}

void FileWriteData(HFile file, const void* data, uint32_t bytes) {
    ASSERT_TEXT(data, "buffer");
    CFile* obj = GetFile(file);
    ASSERT_TEXT(obj->m_flags & FILE_OPEN_WRITE, "m_flags & FILE_OPEN_WRITE");
    if (IsMember(obj))
        ExeArchiveWriteFile(obj->m_archive, obj->m_fileId, obj->m_stream, data, bytes, 0,
                            &obj->m_opened);
    else
        ExeFileWrite(obj->m_standalone, data, bytes, obj->m_flags & FILE_OPEN_SAFE);
}

uint64_t FileGetSize(HFile file) {
    CFile* obj = GetFile(file);
    if (!IsMember(obj))
        return ExeFileGetSize(obj->m_standalone);
    if (!(obj->m_flags & FILE_OPEN_READ) || !obj->m_opened)
        return 0;  // nothing read through this handle
    // A member's size is that of its content, known once it is read.
    uint32_t bytes;
    // Locked only to learn the size and freed at once. m_lockCount is left alone because the pair
    // is complete within this function.
    const void* data = ExeArchiveLockFile(obj->m_archive, obj->m_fileId, obj->m_stream, &bytes);
    ExeFileFreeBuffer(data);
    return bytes;
}

bool FileDeletePath(const char16_t* path, uint32_t* error) {
    // A null path is an ordinary failure with an error code here, whereas FileOpen asserts on it.
    if (!path) {
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
        return false;
    }
    if (uint32_t fileId = ExtractArchiveFileId(path, nullptr)) {
        CFile* archive = s_defaultArchive.load();
        if (!archive)
            SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
        ASSERT_TEXT(archive, "archivePtr");
        bool deleted = ExeArchiveDeleteFile(archive->m_archive, fileId) != 0;
        SetError(error, deleted ? uint32_t(FILE_SUCCESS) : uint32_t(FILE_OPEN_ERROR_REFUSED));
        return deleted;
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

// ---------------------------------------------------------------------------
// Archives
// ---------------------------------------------------------------------------

HArchive ArchiveOpen(const char16_t* path, uint32_t flags, uint32_t* error,
                     ArchiveProgressProc progress, void* user) {
    ASSERT(path);
    // An archive must be a disk file, so a pseudo path sets the error and then asserts.
    if (ExtractArchiveFileId(path, nullptr))
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
    ASSERT(!ExtractArchiveFileId(path, 0));
    char16_t full[MAX_PATH];
    if (!PathFromString(full, path, MAX_PATH)) {
        SetError(error, FILE_OPEN_ERROR_FULL_PATH);
        return nullptr;
    }
    uint32_t openError;
    CExeArchive* archive = ExeArchiveOpen(full, flags, progress, user, &openError);
    if (!archive) {
        SetError(error, openError);
        return nullptr;
    }
    auto* obj = new CFile;
    // m_fileId stays 0, which marks this object as the archive itself and not a member.
    obj->m_archive = archive;
    obj->m_flags = flags;
    SetError(error, FILE_SUCCESS);
    return HandleCreate(obj, "HArchive", FILE_HANDLE_KEY);
}

bool FileHasDefaultArchive() {
    return s_defaultArchive.load() != nullptr;
}

// Takes no reference, so the archive handle must stay open while it is the default. Members
// already opened outlive it, since each holds the archive itself. A member's handle is rejected by
// its nonzero id.
void FileSetDefaultArchive(HArchive archive) {
    auto* obj = static_cast<CFile*>(HandleGetObject(archive, FILE_HANDLE_KEY));
    ASSERT_TEXT(obj, "archivePtr");
    ASSERT_TEXT(obj->m_archive && !obj->m_fileId, "m_archive");
    ASSERT(PropIsDefault());
    s_defaultArchive.store(obj);
}

CExeArchive* ArchiveGetExeArchive(HArchive archive) {
    return GetArchive(archive)->m_archive;
}

HFile FileOpenById(uint32_t fileId, uint32_t flags, uint32_t* error) {
    return OpenPseudoPath(fileId, 0, flags, error);
}

HFile FileOpenInArchive(HArchive archive, uint32_t fileId, unsigned stream, uint32_t flags,
                        uint32_t* error) {
    // Repeats the lookup of GetArchive, which would assert before the error could be stored.
    CFile* source = archive ? static_cast<CFile*>(HandleGetObject(archive, FILE_HANDLE_KEY))
                            : s_defaultArchive.load();
    if (!source)
        SetError(error, FILE_OPEN_ERROR_NO_SOURCE);
    ASSERT_TEXT(source, "archivePtr");
    return OpenMember(source, fileId, stream, flags, error);
}

bool FileExists(HArchive archive, uint32_t fileId, unsigned stream) {
    CFile* obj = GetArchive(archive);
    ASSERT_TEXT(fileId, "fileId");
    return ExeArchiveHasStream(obj->m_archive, fileId, stream);
}

// Accepts pseudo paths only: a disk path yields id 0 and asserts.
bool FileExistsPath(HArchive archive, const char16_t* path) {
    ASSERT(path);
    unsigned stream = 0;
    uint32_t fileId = ExtractArchiveFileId(path, &stream);
    CFile* obj = GetArchive(archive);
    ASSERT_TEXT(fileId, "fileId");
    return ExeArchiveHasStream(obj->m_archive, fileId, stream);
}

bool FileDelete(HArchive archive, uint32_t fileId) {
    CFile* obj = GetArchive(archive);
    ASSERT_TEXT(fileId, "fileId");
    return ExeArchiveDeleteFile(obj->m_archive, fileId) != 0;
}

// Both results are set to 0 before the archive is asked, so they are defined even if it writes
// neither.
void FileGetLinkedIds(HArchive archive, uint32_t fileId, uint32_t* lowestFileId,
                      uint32_t* highestFileId) {
    ASSERT(lowestFileId);
    ASSERT(highestFileId);
    *lowestFileId = *highestFileId = 0;
    CFile* obj = GetArchive(archive);
    ASSERT_TEXT(fileId, "fileId");
    ExeArchiveGetLinkedIds(obj->m_archive, fileId, lowestFileId, highestFileId);
}

void FileSetAutoFlush(HArchive archive, bool on) {
    ExeArchiveSetAutoFlush(GetArchive(archive)->m_archive, on);
}
