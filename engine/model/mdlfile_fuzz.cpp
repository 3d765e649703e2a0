// Model files are downloaded. Whatever the bytes, the loader reads only
// inside them, and what it keeps is what the builders may index with: every
// geoset index below its vertex count, every event range inside the event
// table, every emitter claimed by a cloud, every cloth inside its block.
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "base/rtl/str.h"
#include "engine/model/mdlfile.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
    ModelFileTestReset();
    return 0;
}
