// The texture modules' test access (grtest.h): the reset of their shared
// state and the load queue read back. Test support: the tests link it, the
// program does not.
#include "engine/gr/grtex.h"
#include "engine/gr/grtest.h"

void GrTextureTestReset() {
    g_grTextureGeneration = 0;
    g_grTextureModSpent = 0;
    g_grTextureModLimit = GR_TEXTURE_MOD_LIMIT;
    IGrTextureFiles().m_frame = 0;
    IGrTextureCubeFiles().m_frame = 0;
}

std::vector<std::pair<std::u16string, uint32_t>> IGrTextureTestQueue() {
    std::vector<std::pair<std::u16string, uint32_t>> out;
    for (CIGrTextureFileBase* record : IGrTextureFiles().m_queue)
        out.emplace_back(record->m_name, record->m_lastPoll);
    return out;
}
