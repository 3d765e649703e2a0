// Expansion of received files: each file is typed by its first bytes and
// handed to the expansion of its type; what an expansion produces is
// stored in place of the received bytes.
//
// Files from the servers are outside input: a container of a type no
// client file has (a server map, types 4, 6 and 7) is logged and stored as
// it came, never trusted to an expansion.
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "engine/gr/grimage.h"
#include "engine/map/map.h"
#include "engine/model/model.h"
#include "net/filecli/filecli.h"
#include "qv/download/download.h"

// An incremental model expansion under way.
struct FileCliBloatState {
    void* model = nullptr;
};

namespace {

int RealTexture(uint32_t bytes, const void* data, CArray<uint8_t>* expanded) {
    return GrImageBloatKtex(bytes, data, expanded, nullptr);
}
int RealMap(uint32_t fileId, uint32_t bytes, const void* data) {
    return MapBloatFile(fileId, bytes, data, nullptr) ? 1 : 0;
}
int RealTerrain(uint32_t bytes, const void* data, CArray<uint8_t>* expanded) {
    return MapBloatTerrainTexture(bytes, data, expanded) ? 1 : 0;
}

const DownloadExpanders s_realExpanders = {RealTexture, RealMap, ModelBloatFile, RealTerrain};
const DownloadExpanders* s_expanders = &s_realExpanders;

const FileCliBloatProcs s_procs = {DownloadGetBloatMode, DownloadBloatFile, DownloadFreeBloatState};

bool Starts(uint32_t bytes, const void* data, const char tag[4]) {
    return bytes >= 4 && std::memcmp(data, tag, 4) == 0;
}

}  // namespace

uint32_t DownloadGetFileType(uint32_t bytes, const void* data) {
    if (bytes < 4 || !data)
        return DOWNLOAD_FILE_PLAIN;
    switch (unsigned container = RiffGetType(bytes, data)) {
        case 0:
            break;
        case 1:
            return DOWNLOAD_FILE_SERVER_MAP;
        case 2:
            return DOWNLOAD_FILE_MODEL;
        case 3:
            return DOWNLOAD_FILE_MAP;
        case 5:
            return DOWNLOAD_FILE_MODEL_5;
        case 8:
            return DOWNLOAD_FILE_CONTAINER_8;
        default:
            LogMsg(2, "Download: container of type %u is no client file", container);
            break;
    }
    if (Starts(bytes, data, "KTEX"))
        return DOWNLOAD_FILE_TEXTURE;
    if (Starts(bytes, data, "KTTX"))
        return DOWNLOAD_FILE_TERRAIN;
    return DOWNLOAD_FILE_PLAIN;
}

uint32_t DownloadGetBloatMode(uint32_t bytes, const void* data) {
    return DownloadGetFileType(bytes, data) == DOWNLOAD_FILE_MAP
               ? FILECLI_BLOAT_CONTEXT | FILECLI_BLOAT_HEAVY
               : 0;
}

bool DownloadBloatFile(uint32_t fileId, uint32_t bytes, const void* data, uint32_t* error,
                       CArray<uint8_t>* expanded, FileCliBloatState** state) {
    ASSERT(error && expanded);
    *error = 0;
    uint32_t type = DownloadGetFileType(bytes, data);
    int ok = 1;
    switch (type) {
        case DOWNLOAD_FILE_TEXTURE:
            ok = s_expanders->texture(bytes, data, expanded);
            break;
        case DOWNLOAD_FILE_SERVER_MAP:
            // Only the servers use these; one arriving here is the server's
            // mistake, kept as it came so the client never acts on it.
            LogMsg(2, "Download: file %#x is a server map", fileId);
            break;
        case DOWNLOAD_FILE_MAP:
            ok = s_expanders->map(fileId, bytes, data);
            break;
        case DOWNLOAD_FILE_MODEL:
        case DOWNLOAD_FILE_MODEL_5: {
            if (!state) {
                ok = s_expanders->model(fileId, bytes, data, nullptr);
                break;
            }
            if (!*state)
                *state = new FileCliBloatState;
            ok = s_expanders->model(fileId, bytes, data, &(*state)->model);
            if (ok && (*state)->model)
                return false;  // under way: called again later
            delete *state;
            *state = nullptr;
            break;
        }
        case DOWNLOAD_FILE_TERRAIN:
            ok = s_expanders->terrain(bytes, data, expanded);
            break;
        default:
            break;
    }
    if (!ok) {
        *error = 1;
        expanded->Clear();
        return true;
    }
    uint32_t produced = expanded->Count();
    if (produced && (produced < bytes || std::memcmp(expanded->Ptr(), data, bytes) != 0))
        LogMsg(1, "Bloating mismatch %#x type %u", fileId, type);
    return true;
}

void DownloadFreeBloatState(FileCliBloatState* state) {
    delete state;
}

void DownloadInstallBloatProcs(bool on) {
    FileCliSetBloatProcs(on ? &s_procs : nullptr);
}

void DownloadSetExpanders(const DownloadExpanders* expanders) {
    s_expanders = expanders ? expanders : &s_realExpanders;
}
