// Model files are downloaded. Whatever the bytes, the loader reads only
// inside them, and what it keeps is what the builders may index with: every
// geoset index below its vertex count, every event range inside the event
// table, every emitter claimed by a cloud, every cloth inside its block.
// The loaded geometry, combined as a composite's one part onto a copy of
// the file's own skeleton, gives a geometry of the same guarantees. And
// what loaded makes instances: three of them, each linked to the previous
// one's first attachment point, are drawn twice on the recording driver,
// and leave the world transform's stack as they found it.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "base/rtl/str.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlcombine.h"
#include "engine/model/mdlfile.h"
#include "engine/model/model.h"
#include "engine/startup.h"
#include "engine/model/mdlinst.h"
#include "testing/scratchfolder.h"

namespace {

void MdlFuzzCheck(bool ok) {
    if (!ok)
        std::abort();
}

void MdlFuzzCheckGeometry(const ModelGeometryFile* geom) {
    MdlFuzzCheck(geom->m_geosets.Count() == geom->m_geoCount || geom->m_geoCount == 0);
    for (unsigned i = 0; i < geom->m_geoCount; ++i) {
        const ModelGeoset& g = geom->m_geosets[i];
        for (unsigned level = 0; level < 3; ++level)
            for (uint32_t k = 0; k < g.head.indexCount[level]; ++k)
                MdlFuzzCheck(ByteLoadLe16(g.indices[level] + 2 * k) < g.head.vertexCount);
        MdlFuzzCheck(g.vertices + uint64_t(g.head.vertexCount) * g.stride <=
                     geom->m_data.Ptr() + geom->m_data.Count());
    }
    const ModelClouds& cl = geom->m_sClouds;
    for (unsigned e = 0; e < cl.emitterCount; ++e)
        MdlFuzzCheck(cl.emitterCloud[e] < cl.count);
    for (unsigned k = 0; k < cl.keyCount; ++k)
        MdlFuzzCheck(cl.keyKinds[k] <= 3);
    for (const ModelCloth& cloth : geom->m_cloths)
        MdlFuzzCheck(cloth.record + cloth.bytes <= geom->m_data.Ptr() + geom->m_data.Count() &&
                     cloth.head.lockCount <= cloth.head.vertexCount);
    const auto& layered = geom->m_layeredMtls;
    for (unsigned i = 0; i < layered.mtlCount; ++i)
        MdlFuzzCheck(layered.mtls[i].firstLayer + layered.mtls[i].shaderCount <= layered.layerCount &&
                     layered.mtls[i].shaderCount < MDL_MAX_MTL_SHADERS);
    for (unsigned i = 0; i < layered.layerCount && layered.mtlCount; ++i)
        MdlFuzzCheck(layered.shaders.texArray[i] >= -3);
}

void MdlFuzzCheckSkeleton(const ModelSkeletonFile* skel) {
    for (unsigned i = 0; i < skel->m_seqCount; ++i) {
        const ModelSequence& seq = skel->m_sequences[i];
        MdlFuzzCheck(seq.firstEvent + seq.eventCount <= skel->m_events.Count());
        MdlFuzzCheck(seq.animFile <= skel->m_lineage.Count());
    }
    for (unsigned i = 0; i < skel->m_soundEffectCount; ++i)
        MdlFuzzCheck(ByteLoadLe32(skel->m_soundEffects + i * MDL_SOUND_EFFECT_BYTES + 4) <
                     skel->m_soundPaths.Count());
}

// The skeleton's fields the combiner reads and rewrites, in a record of its
// own that shares the file record's data.
void MdlFuzzCopySkeleton(const ModelSkeletonFile* from, ModelSkeletonFile* to) {
    to->m_modelSignature = from->m_modelSignature;
    to->m_visSignature = from->m_visSignature;
    to->m_deformers = from->m_deformers;
    to->m_boneWord = from->m_boneWord;
    to->m_boneTracks = from->m_boneTracks;
    to->m_visTracks = from->m_visTracks;
    to->m_texAnimCount = from->m_texAnimCount;
    to->m_texAnimHeads = from->m_texAnimHeads;
    to->m_texAnimKeys = from->m_texAnimKeys;
    to->m_attachPointCount = from->m_attachPointCount;
    to->m_attachPoints = from->m_attachPoints;
}

void MdlFuzzCheckCombined(const ModelGeometryFile* out, const ModelSkeletonFile* skel) {
    MdlFuzzCheckGeometry(out);
    for (unsigned i = 0; i < out->m_geoCount; ++i) {
        const ModelGeoset& g = out->m_geosets[i];
        uint64_t sum = 0;
        for (uint32_t k = 0; k < g.head.groupCount; ++k)
            sum += ByteLoadLe32(g.groupTransformCounts + 4 * k);
        MdlFuzzCheck(sum == g.head.transformCount);
        for (uint32_t k = 0; k < g.head.transformCount; ++k)
            MdlFuzzCheck(ByteLoadLe32(g.transformIndices + 4 * k) < out->m_transformCount);
    }
    const ModelClouds& cl = out->m_sClouds;
    for (unsigned e = 0; e < cl.emitterCount; ++e)
        MdlFuzzCheck(ByteLoadLe32(cl.emitters.Ptr() + e * MDL_CLOUD_EMITTER_BYTES + 4 * MDL_EMITTER_ATTACH_POINT) <
                     skel->m_attachPointCount);
    for (const ModelCloth& cloth : out->m_cloths)
        for (uint32_t k = 0; k < cloth.head.transCount; ++k)
            MdlFuzzCheck(ByteLoadLe32(cloth.transforms + 4 * k) < out->m_transformCount);
    for (const uint8_t* list : out->m_section100)
        MdlFuzzCheck(list >= out->m_data.Ptr() &&
                     list + 4 + 8 * uint64_t(ByteLoadLe32(list)) <= out->m_data.Ptr() + out->m_data.Count());
    MdlFuzzCheck(skel->m_texAnimCount <= skel->m_texAnimKeys.Count());
}

// Three instances of the file, the second linked to the first, the third
// to the second, drawn twice.
void MdlFuzzDrawLinked(const char16_t* path, const ModelSkeletonFile* skel) {
    const uint32_t key = skel->m_attachPointCount ? ByteLoadLe32(skel->m_attachPoints) : 0;
    GrFakeInstall();  // the recording driver stands in for the back end
    HGrDevice device = GrDeviceCreate();
    HModel models[3];
    for (HModel& model : models)
        model = ModelCreate(path, {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
    ModelLink(models[0], key, models[1], 0);
    ModelLink(models[1], key, models[2], 0);
    CArray<HGrModel> list;
    for (int frame = 0; frame < 2; ++frame) {
        list.SetCount(0);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        const unsigned room = GrTransformPushesLeft(GR_TRANSFORM_WORLD);
        ModelRender(models[0], 0.05f, &list, 0);
        MdlFuzzCheck(GrTransformPushesLeft(GR_TRANSFORM_WORLD) == room);
    }
    for (HModel model : models)
        HandleClose(model);
    ModelTestReset();  // the records and materials go before their device
    HandleClose(device);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The registrations the program makes at its start (the image
    // converters the instances' textures go through); the list runs once.
    EngineStartup();
    ModelTestReset();  // the model system's test state: materials ready, one view
    CScratchFolder folder("mdlfile_fuzz");
    {
        std::ofstream out(folder.HostFile("model.mdl"), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::u16string path = folder.File("model.mdl");
    ModelGeometryFile* geom = nullptr;
    ModelSkeletonFile* skel = nullptr;
    ModelLoadFile(path.c_str(), &geom, &skel, nullptr);
    MdlFuzzCheck(geom && skel);
    MdlFuzzCheckGeometry(geom);
    MdlFuzzCheckSkeleton(skel);
    {
        ModelSkeletonFile copy(u"");
        MdlFuzzCopySkeleton(skel, &copy);
        ModelGeometryFile out(u"");
        ModelGeometryFile* parts[1] = {geom};
        const uint32_t enabled[MDL_BLIT_SLOTS] = {1, 1, 1, 1, 1, 1};
        uint32_t output[1];
        if (ModelCombineGeometry(&out, 1, parts, &copy, enabled, output))
            MdlFuzzCheckCombined(&out, &copy);
    }
    MdlFuzzDrawLinked(path.c_str(), skel);
    return 0;
}
