// Ground tile files come from the data archive, named by downloaded maps.
// Whatever a file holds, reading it as a tile (the trailer, the chunk
// container behind it, its low tile through the image loader and its
// colour, the high tile in front) and bloating it when it is not bloated
// reads only inside it and gives a tile with both images: the file's or
// the white substitute. A file that gave a tile of its own keeps its
// bloated form: read again it gives the same tile, and is not written.
// What the bloat makes of the input reads back as a tile of its own.
// Seeds: the data set's tiles (tools/dataset/tilegen.py), as they arrive
// and as the client bloats them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/rtl/file.h"
#include "engine/gr/img/img.h"
#include "engine/map/terrain/trntile.h"
#include "testing/scratchfolder.h"

namespace {

void TrnTileFuzzCheck(bool ok) {
    if (!ok)
        std::abort();
}

void TrnTileFuzzStore(uint32_t fileId, const void* data, size_t size) {
    HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_WRITE, nullptr);
    TrnTileFuzzCheck(file != nullptr);
    FileWriteData(file, data, uint32_t(size));
    HandleClose(file);
}

std::vector<uint8_t> TrnTileFuzzContent(uint32_t fileId) {
    HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_READ, nullptr);
    TrnTileFuzzCheck(file != nullptr);
    uint32_t n = 0;
    const auto* data = static_cast<const uint8_t*>(FileLock(file, &n));
    std::vector<uint8_t> out(data, data + n);
    FileUnlock(file, data);
    HandleClose(file);
    return out;
}

// Loads the file as the terrain does (writable); whether it gave a tile of
// its own, and the tile's images.
bool TrnTileFuzzLoad(uint32_t fileId, uint16_t* color, std::vector<uint8_t>* low) {
    char16_t name[4];
    FileMakeArchivePathId(fileId, name);
    HHandle file = FileOpen(name, FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr);
    TrnTileFuzzCheck(file != nullptr);
    CTrnTile* tile = TrnTileCreateSolidWhite();
    const bool own = TrnTileLoad(tile, file, true);
    HandleClose(file);
    TrnTileFuzzCheck(tile->m_loTile && tile->m_hiTile);
    // Every level of both images is there (the substitute's included).
    const unsigned lowLevelBytes[LTILE_LEVELS] = {128 * 128, 64 * 64, 32 * 32, 16 * 16};
    low->clear();
    for (unsigned level = 0; level < LTILE_LEVELS; ++level) {
        TrnTileFuzzCheck(tile->m_loTile[level] != nullptr);
        low->insert(low->end(), tile->m_loTile[level], tile->m_loTile[level] + lowLevelBytes[level]);
    }
    for (unsigned level = 0; level < HTILE_LEVELS; ++level)
        TrnTileFuzzCheck(tile->m_hiTile[level] != nullptr);
    *color = tile->m_avgColor;
    TrnTileDestroy(tile);
    return own;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // (An empty file is no stream of the archive: the terrain never opens
    // one.)
    if (!size || size > (1u << 20))
        return 0;
    ImgStartup();  // the image loader's formats
    CScratchFolder folder("trntile_fuzz");
    HArchive archive = folder.OpenDefaultArchive();

    // The input in a buffer of its own size, so reading past it is caught.
    const std::vector<uint8_t> input(data, data + size);
    TrnTileFuzzStore(0x100, input.data(), size);
    uint16_t color = 0;
    std::vector<uint8_t> low;
    if (TrnTileFuzzLoad(0x100, &color, &low)) {
        const std::vector<uint8_t> kept = TrnTileFuzzContent(0x100);
        uint16_t again = 0;
        std::vector<uint8_t> lowAgain;
        TrnTileFuzzCheck(TrnTileFuzzLoad(0x100, &again, &lowAgain));
        TrnTileFuzzCheck(again == color && lowAgain == low && TrnTileFuzzContent(0x100) == kept);
    }

    CArray<uint8_t> bloated;
    if (TrnTileBloat(input.data(), uint32_t(size), &bloated)) {
        TrnTileFuzzStore(0x101, bloated.Ptr(), bloated.Count());
        TrnTileFuzzCheck(TrnTileFuzzLoad(0x101, &color, &low));
        TrnTileFuzzCheck(TrnTileFuzzContent(0x101).size() == bloated.Count());
    } else {
        TrnTileFuzzCheck(bloated.Count() == 0);
    }
    HandleClose(archive);
    return 0;
}
