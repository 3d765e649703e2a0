// Cube texture data: six faces with one mip chain, behind texture objects
// like 2-D data ("HGrTextureCube" handles with the texture access key).
// Cube data is read-only: it is never modified, cloned or saved, and keeps
// its system copy. Files are shared per name and mip key and loaded in the
// background as 2-D files are, through a table and load queue of their own;
// only DDS files holding a cube are accepted. Until a file is decoded, and
// for good when it fails, the faces are the transparent 4 x 4 placeholder.
#pragma once

#include "engine/gr/grtex.h"

class CIGrTextureCubeData;
using CIGrTextureCubeFile = CIGrTextureFileOf<CIGrTextureCubeData>;

// The bits are six level tables in one block.
class CIGrTextureCubeData : public CIGrTextureDataOf<uint8_t***, CIGrTextureCubeFile> {
public:
    explicit CIGrTextureCubeData(uint32_t flags);
    ~CIGrTextureCubeData() override;

    void ReleaseBits() override {}
    CIGrTextureData* Clone(uint32_t flags) override;
    void Flush() override {}
    void GetInfo(Coord2u* dims, unsigned* levels, uint32_t* flags) override;
    unsigned GetFormat() override;
    uint32_t GetType() const override { return DDI_TEXTURE_CUBE; }
    bool IsReady() const override { return m_ready; }
    int PrepareModify() override { return 0; }
    int Save(const char16_t*) override { return 0; }

    void SetBits(uint8_t*** faces, unsigned format, Coord2u dims, unsigned levelsProvided,
                 unsigned levels, bool transfer, bool* rejected);
    // A file's faces (result nonzero) as SetBits takes them: only a DDS file
    // holding a cube is one.
    static int DecodeFile(size_t bytes, const void* content, uint8_t**** faces, unsigned* format,
                          Coord2u* dims, unsigned* levels);
    // The placeholder faces of a failed file (valid mark cleared).
    void StorePlaceholder();
    void Invalidate();
};

// Live cube data objects.
unsigned IGrTextureCubeCount();
// The end-of-frame load pump of cube files.
void GrTextureCubeProcessFrame();
// Driver callback 33: one level of one face into the back end's buffer.
void DdiTextureCubeBlt(uint32_t textureId, uint32_t face, uint8_t* destBits, uint32_t destFormat,
                       uint32_t destPitch, uint32_t level);
