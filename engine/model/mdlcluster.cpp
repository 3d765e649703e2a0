// Cluster info: the ground cover's small models as one geoset and one
// texture each, without instances. Files that use the same texture in the
// same folder share it.
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/gr/gr.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"

namespace mdlcluster {

inline constexpr uint32_t kDisableCulling = 0x80;
inline constexpr uint32_t kLayerFlagAllowed = 0x40000;
inline constexpr uint32_t kLayerTexOp = 7;
inline constexpr uint32_t kTextureFlags = 2;
inline constexpr uint32_t kVertexTexCoords = 0x100 | 0x200;

// Whether the geometry is one geoset with one material of the shape the
// clusters draw: a layered one may carry only the disable-culling flag,
// its first layer only flag 0x40000 and texture operation 7.
bool Usable(const ModelGeometryFile* geom) {
    const auto& layered = geom->m_layeredMtls;
    const auto& binary = geom->m_binaryMtls;
    if (geom->m_geoCount != 1 || layered.mtlCount + binary.mtlCount != 1 || layered.variant || binary.variant)
        return false;
    if (!layered.mtlCount)
        return true;
    const ModelLayeredMtl& mtl = layered.mtls[0];
    const ModelLayerArrays& layers = layered.shaders;
    return !(mtl.flags & ~kDisableCulling) && mtl.firstLayer < layers.texFlags.Count() &&
           mtl.firstLayer < layers.texOp.Count() && !(layers.texFlags[mtl.firstLayer] & ~kLayerFlagAllowed) &&
           layers.texOp[mtl.firstLayer] == kLayerTexOp;
}

}  // namespace mdlcluster

void GetClusterInfo(unsigned fileNameCount, const char16_t* const* fileNames, HGrGeoset* geosets,
                    unsigned* textureCount, uint32_t* textureIndices, HGrTexture* textures, uint32_t* clusterFlags) {
    using namespace mdlcluster;
    ASSERT_TEXT(fileNameCount, "fileNameCount");
    ASSERT_TEXT(fileNames, "fileNames");
    ASSERT_TEXT(geosets, "geosets");
    ASSERT_TEXT(textureIndices, "textureIndices");
    ASSERT_TEXT(textures, "textures");
    ASSERT_TEXT(clusterFlags, "clusterFlags");
    ASSERT_TEXT(textureCount, "textureCount");
    const unsigned n = fileNameCount;
    // Every read is under way before the first file is loaded.
    CArray<HFile> streams;
    streams.SetCount(n);
    for (unsigned i = 0; i < n; ++i)
        streams[i] = ModelOpenFileStream(fileNames[i], 0);
    CArray<ModelGeometryFile*> geoms;
    geoms.SetCount(n);
    for (unsigned i = 0; i < n; ++i) {
        geoms[i] = nullptr;
        if (!streams[i])
            continue;
        ModelGeometryFile* geom = nullptr;
        ModelLoadFile(fileNames[i], &geom, nullptr, nullptr);
        ModelFileAddRef(geom);
        HandleClose(streams[i]);
        if (!geom->PartCount()) {
            ModelFileRelease(geom, true);
            continue;
        }
        geoms[i] = geom;
    }
    // The distinct textures by their full path, case ignored.
    std::vector<std::u16string> paths;
    unsigned count = 0;
    for (unsigned i = 0; i < n; ++i) {
        geosets[i] = nullptr;
        textureIndices[i] = 0;
        clusterFlags[i] = 0;
        ModelGeometryFile* geom = geoms[i];
        if (!geom)
            continue;
        FileLabel label;
        FileLabelInit(&label, fileNames[i]);
        if (!Usable(geom)) {
            LogMsgW(2, u"Model: GetClusterInfo failed on '%s' %s", label.text, u"(undefined)");
            continue;
        }
        if (geom->m_layeredMtls.mtlCount && !(geom->m_layeredMtls.mtls[0].flags & kDisableCulling))
            LogMsgW(1, u"ClusterModel '%s' doesn't use GR_MATERIAL_DISABLE_CULLING", label.text);
        ASSERT_TEXT(geom->m_geoCount == 1, "m_geoCount == 1");
        ModelGeometryMakeGeosets(geom);
        geosets[i] = HandleDuplicate(geom->m_geosetLevels[0]);
        if ((geom->m_geometryFlags & MODEL_GEOMETRY_FLAG_CLUSTER))
            clusterFlags[i] |= 1;
        if (geom->m_geosets[0].head.vertexFlags & kVertexTexCoords)
            clusterFlags[i] |= 2;
        // A relative path lies in the model file's folder; the resolver
        // joins it (and refuses what may not be opened from there).
        char16_t full[MAX_PATH] = {};
        if (geom->m_texturePaths.Count())
            FileResolveName(fileNames[i], geom->m_texturePaths.Name(0), full, MAX_PATH);
        unsigned index = 0;
        while (index < count && StrCmpI(paths[index].c_str(), full) != 0)
            ++index;
        if (index == count) {
            paths.emplace_back(full);
            textures[count++] = full[0] ? GrTextureCreateFromFile(full, kTextureFlags) : nullptr;
        }
        textureIndices[i] = index;
    }
    *textureCount = count;
    for (unsigned i = count; i < n; ++i)
        textures[i] = nullptr;
    for (ModelGeometryFile* geom : geoms)
        if (geom)
            ModelFileRelease(geom, true);
}
