// The model file registry, record lifetimes and the load driver. The
// section loaders are mdlskel.cpp and mdlgeom.cpp.
//
// State (game thread only):
//   registry  every record by (kind, name); a record leaves it only when
//             destroyed
//   unused    records without users, oldest release first; each waits at
//             least MODEL_UNUSED_EXPIRY_MS and until the next purge
//   keepFiles set by the client's start: without it the last instance's
//             destruction frees every unused record at once
#include "engine/model/mdlfile.h"

#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "base/services/riff.h"
#include "engine/gr/gr.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/model.h"
#include "engine/model/mdlpriv.h"
#include "engine/model/mdlstate.h"

// Maps a model file name to shared geometry and skeleton records and fills each record when it is
// first requested. ModelLoadFile registers the records, opens the expanded stream and passes its
// container to the section loaders; if the skeleton loader asks for it, the archive file is
// expanded again. Users hold records by count, and a record without users waits on the unused list
// until it is taken up again or destroyed. The auxiliary readers work apart from the registry on a
// stream the caller has opened. The conversion functions at the end turn stored flag words and
// small codes into engine values.
ModelFileState& MdlFileState() {
    static ModelFileState s_mdlFiles;
    return s_mdlFiles;
}

// Both links go before the delete, so neither list is left pointing at freed memory. Deleting a
// skeleton also releases its lineage and parent, so this call can add records to the unused list
// while a caller is draining it.
void MdlFileDestroy(ModelFileRecord* record) {
    record->m_registryLink.Unlink();
    record->m_unusedLink.Unlink();
    delete record;
}

namespace {

uint32_t MdlFileNow() {
    return TimeGetMs();
}

}  // namespace

// ---------------------------------------------------------------- names

void ModelNameList::Read(const void* data, unsigned bytes) {
    // The old list goes first, so every early return below leaves an empty list and not the
    // previous names.
    Free();
    CByteReader r(data, bytes);
    uint32_t count = r.U32();
    // Fewer than four bytes fail here, which also keeps the subtraction bytes - 4 below from
    // wrapping.
    if (r.Error())
        return;
    const char16_t* cursor = reinterpret_cast<const char16_t*>(static_cast<const uint8_t*>(data) + 4);
    const void* end = static_cast<const uint8_t*>(data) + bytes;
    // Each name takes at least its terminator: a count past that is cut.
    if (count > (bytes - 4) / 2)
        return;
    // The names are gathered in local arrays and moved to the members only when all have been
    // read, so a cut payload never leaves half a list.
    CArray<char16_t> chars;
    CArray<unsigned> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(cursor);
        // The payload may sit at any byte: read the characters one by one.
        size_t left = size_t(static_cast<const uint8_t*>(end) - at) / 2;
        // Counts characters up to the terminator, but not beyond the whole characters left in the
        // payload.
        size_t len = 0;
        while (len < left && ByteLoadLe16(at + 2 * len))
            ++len;
        if (len == left)
            return;  // cut inside a string: an empty list
        // An offset is the index of a name's first character in the joined buffer. The names "ab"
        // and "c" give offsets 0 and 3, since each terminator is stored too.
        offsets.Add(chars.Count());
        for (size_t c = 0; c < len; ++c)
            chars.Add(char16_t(ByteLoadLe16(at + 2 * c)));
        chars.Add(0);
        // Steps over the name and its terminator, two bytes per character.
        cursor = reinterpret_cast<const char16_t*>(at + 2 * (len + 1));
    }
    m_chars = std::move(chars);
    m_offsets = std::move(offsets);
}

void ModelNameList::Free() {
    m_chars.Free();
    m_offsets.Free();
}

// ---------------------------------------------------------------- records

uint32_t ModelFileKey::GetHash() const {
    // The hash must agree with operator==: names that compare equal there need the same hash here.
    // Adding the kind separates the geometry and skeleton records of one file.
    return StrHashI(m_keyName) + m_kind;
}

bool ModelFileKey::operator==(const ModelFileKey& other) const {
    return m_kind == other.m_kind && !StrCmpI(m_keyName, other.m_keyName);
}

// The key starts with a null name and is then pointed at the record's own copy, so it stays valid
// after the caller's string is gone. This has to happen before the record enters the registry,
// which looks records up by that name.
ModelFileRecord::ModelFileRecord(uint32_t kind, const char16_t* name) : ModelFileKey(kind, nullptr) {
    m_name.Append(name, unsigned(StrLen(name) + 1));
    m_keyName = m_name.Ptr();
}

ModelFileRecord::~ModelFileRecord() = default;

ModelGeometryFile::ModelGeometryFile(const char16_t* name) : ModelFileRecord(MODEL_FILE_GEOMETRY, name) {}

ModelGeometryFile::~ModelGeometryFile() {
    Clear();
}

// Returns the record to its empty state. It serves both the destructor and a failed load, after
// which the record stays registered, so it must be able to run twice on the same object.
void ModelGeometryFile::Clear() {
    ModelMtlSetDestroyAll(this);
    for (HGrGeoset geoset : m_geosetLevels)
        HandleCloseSafe(geoset);
    for (ModelCollisionLayer& layer : m_collision)
        HandleCloseSafe(layer.geoset);
    for (HGrGeoset geoset : m_debugVolumes)
        HandleCloseSafe(geoset);
    m_debugVolumes.Free();
    m_debugVolumeColors.Free();
    m_debugVolumeCount = MODEL_DEBUG_NOT_MADE;
    // These are fixed slots and not a list that gets freed, so each handle is nulled after
    // closing; otherwise a second Clear would close it again.
    for (HGrGeoset& geoset : m_debugOutlines)
        HandleCloseSafe(geoset), geoset = nullptr;
    for (HGrGeoset& geoset : m_debugFlatOutlines)
        HandleCloseSafe(geoset), geoset = nullptr;
    m_debugOutlinesMade = false;
    for (CArray<HGrGeoset>* list : {&m_debugNormals, &m_debugSkins}) {
        for (HGrGeoset geoset : *list)
            HandleCloseSafe(geoset);
        list->Free();
    }
    for (HGrTexture texture : m_baseTexs)
        HandleCloseSafe(texture);
    for (HGrTexture texture : m_mipTexs)
        HandleCloseSafe(texture);
    m_mipTexs.Free();
    for (unsigned s = 0; s < MDL_BLIT_SLOTS; ++s) {
        HandleCloseSafe(m_slotTexs[s]);
        HandleCloseSafe(m_secondSlotTexs[s]);
        // Nulled for the same reason as the outline slots: the arrays outlive this call.
        m_slotTexs[s] = m_secondSlotTexs[s] = nullptr;
    }
    m_geometryFlags = 0;
    m_modelSignature = m_visSignature = m_classFlags = 0;
    m_lightCount = 0;
    // Raw pointers such as this one are only nulled and not freed, because the record holds no
    // separate allocation for them.
    m_lights = nullptr;
    m_lightAnims.Free();
    m_transformCount = 0;
    m_sClouds.count = m_sClouds.emitterCount = m_sClouds.keyCount = 0;
    m_sClouds.clouds = m_sClouds.keys = m_sClouds.keyValues = nullptr;
    m_sClouds.emitters.Free();
    m_sClouds.keyKinds.Free();
    m_sClouds.emitterCloud.Free();
    m_sClouds.emitterNumber.Free();
    m_cloths.Free();
    m_lightningSystemCount = m_lightningSourceCount = m_lightningTargetCount = 0;
    m_lightnings = m_lightningSources = m_lightningTargets = nullptr;
    m_streakSystemCount = m_streakCount = 0;
    m_streakSystems = m_streaks = nullptr;
    m_geosets.Free();
    m_geoCount = 0;
    // The handles in this list were closed at the top of the function; only the array itself is
    // left to free.
    m_geosetLevels.Free();
    m_buildCheck = MODEL_BUILD_CHECK_NONE;
    m_collision.Free();
    m_collisionCount = 0;
    m_section100.Free();
    m_texturePaths.Free();
    m_baseTexs.Free();
    m_materialFiles.Free();
    m_layeredMtls.mtlCount = m_layeredMtls.layerCount = m_layeredMtls.variant = 0;
    m_layeredMtls.mtls.Free();
    ModelLayerArrays& s = m_layeredMtls.shaders;
    for (CArray<uint32_t>* a : {&s.blitSlot, &s.texFlags, &s.texTransformHash, &s.texTransform,
                                &s.texOp, &s.texPathIndex})
        a->Free();
    s.texArray.Free();
    m_layeredMtls.tableMade = false;
    m_binaryMtls.mtlCount = m_binaryMtls.texCount = m_binaryMtls.constCount = 0;
    m_binaryMtls.transformCount = m_binaryMtls.variant = 0;
    m_binaryMtls.mtls.Free();
    m_binaryMtls.textures.Free();
    m_binaryMtls.consts.Free();
    m_binaryMtls.transforms.Free();
    // The file data goes last, when the raw pointers above have already been nulled.
    m_data.Free();
}

// The default cylinders are set before any load, so a skeleton whose load fails still has usable
// dimensions. Clear puts the same values back.
ModelSkeletonFile::ModelSkeletonFile(const char16_t* name) : ModelFileRecord(MODEL_FILE_SKELETON, name) {
    for (ModelCylinder& c : m_cylinders)
        c = {MODEL_CYLINDER_DEFAULT_RADIUS, MODEL_CYLINDER_DEFAULT_TOP, MODEL_CYLINDER_DEFAULT_BOTTOM};
}

ModelSkeletonFile::~ModelSkeletonFile() {
    Clear();
}

void ModelSkeletonFile::Clear() {
    // A composited copy shares its parent's data block: only the parent's
    // record frees it.
    // A private copy (not registered) goes at once: nobody finds it again.
    for (ModelSkeletonFile* entry : m_lineage)
        if (entry)
            ModelFileRelease(entry, !entry->m_registryLink.IsLinked());
    m_lineage.Free();
    // The parent is released without immediate destruction, so if this was its last user it moves
    // to the unused list and can still be found by name.
    if (m_parent)
        ModelFileRelease(m_parent, false);
    m_parent = nullptr;
    m_skeletonFlags = 0;
    m_modelSignature = m_visSignature = m_classFlags = 0;
    for (ModelCylinder& c : m_cylinders)
        c = {MODEL_CYLINDER_DEFAULT_RADIUS, MODEL_CYLINDER_DEFAULT_TOP, MODEL_CYLINDER_DEFAULT_BOTTOM};
    m_seqCount = 0;
    m_sequences.Free();
    m_soundEffectCount = m_soundRecordCount = 0;
    m_soundSequences = m_soundEffects = m_soundRecords = nullptr;
    m_soundPaths.Free();
    m_events.Free();
    m_spawnEventCount = 0;
    m_spawnTimes = m_spawnRecords = nullptr;
    m_spawnNames.Free();
    m_deformers.Free();
    m_boneWord = 0;
    m_walkDepth = 0;
    m_boneTracks.Free();
    m_visTracks.Free();
    m_texAnimCount = 0;
    m_texAnimHeads = nullptr;
    m_texAnimKeys.Free();
    for (CArray<const uint8_t*>* list :
         {&m_cloudScaleAnims, &m_colorAnims, &m_constAnims800, &m_constAnims1000, &m_constAnims2000})
        list->Free();
    m_attachPointCount = 0;
    m_attachPoints = nullptr;
    m_linkKey = 0;
    m_defaultScale = m_impostorDistance = 0;
    m_lineageNames.Free();
    m_data.Free();
}

void ModelLogBadData(const char16_t* fileName, const char* what, uint32_t value) {
    FileLabel label;
    FileLabelInit(&label, fileName);
    LogMsg(2, "Model '%S': bad %s (%u)", label.text, what, value);
}

void ModelLogLoadFailed(const char16_t* fileName, uint32_t error) {
    FileLabel label;
    FileLabelInit(&label, fileName);
    LogMsg(2, "Model: load failed on '%S' (%u)", label.text, error);
}

// ---------------------------------------------------------------- lifetime

void ModelFileAddRef(ModelFileRecord* record) {
    // Taking a record off the unused list is what revives it: a purge can no longer reach it. The
    // old expiry time stays in the record but has no effect, as the next last release writes a new
    // one.
    ASSERT_TEXT(record, "node");
    record->m_unusedLink.Unlink();
    ++record->m_instanceCount;
}

// Drops one use. When the last one goes, the record is either destroyed at once, after which the
// caller's pointer is dead, or queued to wait for its expiry.
void ModelFileRelease(ModelFileRecord* record, bool destroyNow) {
    ASSERT_TEXT(record, "node");
    ASSERT_TEXT(record->m_instanceCount > 0, "m_instanceCount > 0");
    if (--record->m_instanceCount)
        return;
    ASSERT_TEXT(!record->m_unusedLink.IsLinked(), "!s_unused.IsLinked(this)");
    if (destroyNow) {
        MdlFileDestroy(record);
        return;
    }
    // Each record gets the same waiting time and joins at the tail, so the list stays ordered by
    // expiry. The purge depends on that order.
    MdlFileState().unused.InsertTail(record);
    record->m_expiry = MdlFileNow() + MODEL_UNUSED_EXPIRY_MS;
}

void ModelPurgeUnusedFiles() {
    ModelFileState& s = MdlFileState();
    const uint32_t now = MdlFileNow();
    while (ModelFileRecord* record = s.unused.Head()) {
        // The signed difference keeps the test right when the 32-bit millisecond clock wraps. With
        // expiry 0xFFFFFF00 and now 0x100 the difference is 512, so the record has expired; with
        // expiry 0x10 and now 0xFFFFFFF0 it is -32, so it has not. The first record still waiting
        // ends the loop, because those behind it expire no earlier.
        if (int32_t(now - record->m_expiry) <= 0)
            break;
        MdlFileDestroy(record);
    }
}

void ModelDestroyUnusedFiles() {
    ModelFileState& s = MdlFileState();
    // Ignores expiry times. The head is read afresh on each pass, so a parent or lineage record
    // that joins the list when a skeleton is destroyed goes in this same call.
    while (ModelFileRecord* record = s.unused.Head())
        MdlFileDestroy(record);
}

void ModelSetKeepFiles(int keep) {
    MdlFileState().keepFiles = keep;
}

int ModelGetKeepFiles() {
    return MdlFileState().keepFiles;
}

bool ModelIsFileLoaded(uint32_t kind, const char16_t* fileName) {
    // True for any registered record. That includes one that has no users and one whose file
    // failed to load, because ModelLoadFile registers records before it reads the file.
    return MdlFileState().registry.Find(ModelFileKey(kind, fileName)) != nullptr;
}

// ---------------------------------------------------------------- streams

namespace {

// Expands stream 0 of an archive file into its other streams.
void MdlFileExpand(uint32_t fileId) {
    // Failure is not reported from here; the caller finds out when it tries to open the wanted
    // stream again.
    HFile stored = FileOpenInArchive(nullptr, fileId, MDL_STREAM_STORED, FILE_OPEN_READ, nullptr);
    if (!stored)
        return;
    uint32_t bytes = 0;
    const void* data = FileLock(stored, &bytes);
    if (bytes)
        ModelBloatFile(fileId, bytes, data, nullptr);
    FileUnlock(stored, data);
    HandleClose(stored);
}

// A name that yields an archive file id opens the requested stream of that file. Any other name is
// opened as a plain disk file, and then both the stream number and the expand flag are ignored.
HFile MdlFileOpenStream(const char16_t* fileName, unsigned stream, bool expand, uint32_t* error) {
    uint32_t err = 0;
    HFile file;
    if (uint32_t fileId = ExtractArchiveFileId(fileName, nullptr)) {
        if (!FileHasDefaultArchive()) {
            err = FILE_OPEN_ERROR_NO_SOURCE;
            file = nullptr;
        } else {
            file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_READ, &err);
            // A missing stream may only mean that the file has not been expanded yet, so it is
            // expanded and the open is tried once more. The error reported is then that of the
            // second try.
            if (!file && expand) {
                MdlFileExpand(fileId);
                file = FileOpenInArchive(nullptr, fileId, stream, FILE_OPEN_READ, &err);
            }
        }
    } else {
        file = FileOpen(fileName, FILE_OPEN_READ, &err);
    }
    if (error)
        *error = err;
    return file;
}

void MdlFileLogOpenFailed(const char* format, const char16_t* fileName, uint32_t error) {
    FileLabel label;
    FileLabelInit(&label, fileName);
    LogMsg(2, format, label.text, error);
}

}  // namespace

HFile ModelOpenFileStream(const char16_t* fileName, uint32_t flags) {
    uint32_t error = 0;
    const bool expand = !(flags & MODEL_OPEN_NO_EXPAND);
    HFile file = MdlFileOpenStream(fileName, MDL_STREAM_EXPANDED, expand, &error);
    // With MODEL_OPEN_NO_EXPAND a missing stream is not logged, so a caller can use the flag to
    // test whether the expanded stream exists.
    if (!file && expand)
        MdlFileLogOpenFailed("Model: file '%S' could not be opened (%u)", fileName, error);
    return file;
}

HFile ModelOpenAuxStream(const char16_t* fileName, uint32_t* error) {
    uint32_t err = 0;
    HFile file = MdlFileOpenStream(fileName, MDL_STREAM_AUX, true, &err);
    if (!file)
        MdlFileLogOpenFailed("Model: collision data for model file '%S' could not be opened (%u)",
                             fileName, err);
    if (error)
        *error = err;
    return file;
}

// ---------------------------------------------------------------- loading

namespace {

// The open expanded stream with its data locked and its container open.
struct MdlFileImage {
    HFile file = nullptr;
    const void* data = nullptr;
    uint32_t bytes = 0;
    HRiff riff = nullptr;

    // On failure the data stays locked, so Close must follow even when this returns false.
    bool Open() {
        data = FileLock(file, &bytes);
        const unsigned type = RiffGetType(bytes, data);
        if (type != MDL_RIFF_TYPE_MODEL && type != MDL_RIFF_TYPE_MODEL_UI_IMPOSTOR)
            return false;
        riff = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data);
        return riff != nullptr;
    }
    // The container was opened on the locked buffer, so it is closed before the unlock. The file
    // handle stays open and still belongs to the caller. Calling this twice does no harm, because
    // the members are reset.
    void Close() {
        if (riff)
            HandleClose(riff);
        riff = nullptr;
        if (file && data)
            FileUnlock(file, data);
        data = nullptr;
        bytes = 0;
    }
};

}  // namespace

// Hands out the record for each kind asked for and loads only those created by this call. The
// records are returned even when the file cannot be opened or read; they then stay registered and
// empty, and later calls find them without trying again. No use is counted here, so that is left
// to ModelFileAddRef, or to ModelFileDrop for a record nobody takes.
void ModelLoadFile(const char16_t* fileName, ModelGeometryFile** geomOut, ModelSkeletonFile** skelOut,
                   HFile* streamOut) {
    ASSERT_TEXT(fileName, "fileName");
    ModelFileState& s = MdlFileState();
    if (streamOut)
        *streamOut = nullptr;
    ModelGeometryFile* newGeom = nullptr;
    ModelSkeletonFile* newSkel = nullptr;
    if (geomOut) {
        auto* geom = static_cast<ModelGeometryFile*>(s.registry.Find(ModelFileKey(MODEL_FILE_GEOMETRY, fileName)));
        if (!geom) {
            geom = newGeom = new ModelGeometryFile(fileName);
            s.registry.Add(geom);
        }
        *geomOut = geom;
    }
    if (skelOut) {
        auto* skel = static_cast<ModelSkeletonFile*>(s.registry.Find(ModelFileKey(MODEL_FILE_SKELETON, fileName)));
        if (!skel) {
            skel = newSkel = new ModelSkeletonFile(fileName);
            s.registry.Add(skel);
        }
        *skelOut = skel;
    }
    // When nothing new was created, no file is opened and a requested stream stays null.
    if (!newGeom && !newSkel)
        return;

    const uint32_t fileId = ExtractArchiveFileId(fileName, nullptr);
    FileLabel label;
    FileLabelInit(&label, fileName);
    uint32_t error = 0;
    MdlFileImage image;
    image.file = MdlFileOpenStream(fileName, MDL_STREAM_EXPANDED, true, &error);
    if (!image.file) {
        LogMsg(2, "Model: file '%S' could not be opened (%u)", label.text, error);
        return;
    }
    if (!image.Open()) {
        LogMsg(2, "Model: invalid model file '%S'", label.text);
    } else {
        if (newSkel && ModelSkeletonLoad(newSkel, image.riff)) {
            // An expanded stream from an older expansion: expand once more
            // and read the skeleton from the new stream.
            LogMsg(1, "Model: rebloating '%S'", label.text);
            // Drops whatever the first attempt read, since the image it came from is about to be
            // closed.
            newSkel->Clear();
            image.Close();
            // Only an archive file can be expanded again. A disk file keeps its open handle and is
            // simply read a second time.
            if (fileId) {
                HandleClose(image.file);
                MdlFileExpand(fileId);
                // Opened without the expand option, since the expansion has just been done; the
                // result of the second skeleton load is not tested, so this cannot loop.
                image.file = MdlFileOpenStream(fileName, MDL_STREAM_EXPANDED, false, nullptr);
            }
            if (image.file && image.Open())
                ModelSkeletonLoad(newSkel, image.riff);
        }
        // The container is null here if reopening failed after the second expansion; the geometry
        // then stays empty.
        if (newGeom && image.riff) {
            if (uint32_t geomError = ModelGeometryLoad(newGeom, image.riff)) {
                ModelLogLoadFailed(fileName, geomError);
                newGeom->Clear();
            }
        }
        // Set after the load, because Clear on a failed load resets the geometry flags.
        if (newGeom && !fileId)
            newGeom->m_geometryFlags |= MODEL_GEOMETRY_FLAG_DISK;
        // A simple model or a flat one is never drawn as an impostor.
        if (newGeom && newSkel && newGeom->m_geoCount &&
            (newSkel->m_skeletonFlags & MODEL_SKELETON_FLAG_IMPOSTOR)) {
            // The sum is 64 bits wide so that many large geosets cannot wrap it around to a small
            // number.
            uint64_t lowest = 0;
            for (const ModelGeoset& geoset : newGeom->m_geosets)
                lowest += geoset.head.indexCount[2];
            // One part with 299 indices counts as simple; with 300 indices, or with two parts, the
            // model is not simple.
            const bool simple = newGeom->PartCount() < 2 && lowest < 300;
            const ModelCylinder& c = newSkel->m_cylinders[0];
            if (simple || std::fabs(c.top - c.bottom) < 2.0f)
                newSkel->m_skeletonFlags &= ~MODEL_SKELETON_FLAG_IMPOSTOR;
        }
    }
    image.Close();
    // Ownership of the open stream passes to the caller, even when the content was rejected as
    // invalid. Its data has already been unlocked by Close.
    if (streamOut)
        *streamOut = image.file;
    else if (image.file)
        HandleClose(image.file);
}

// Scales the larger of the cylinder's top and its diameter by about 6.79 and clamps the result. A
// top of 600 with radius 100 gives about 4073; a top of 100 with radius 20 gives about 679, which
// becomes 3000.
float ModelDefaultImpostorDistance(const ModelCylinder& cylinder) {
    const float size = cylinder.top > 2 * cylinder.radius ? cylinder.top : 2 * cylinder.radius;
    return ModelClampImpostorDistance(size * 5.208333f / 0.767327f);
}

float ModelClampImpostorDistance(float s) {
    if (s < 3000.0f)
        return 3000.0f;
    if (s > 16000.0f)
        return 16000.0f;
    return s;
}

// ---------------------------------------------------------------- auxiliary

namespace {

// The auxiliary container of an open stream, or null (type other than 2).
struct MdlAuxImage {
    HFile file;
    const void* data = nullptr;
    uint32_t bytes = 0;
    HRiff riff = nullptr;
    // Locks the data for the lifetime of the object. With another container type the riff member
    // stays null, which the readers test before going on.
    explicit MdlAuxImage(HFile f) : file(f) {
        data = FileLock(file, &bytes);
        if (RiffGetType(bytes, data) == MDL_RIFF_TYPE_MODEL)
            riff = RiffOpen(RIFF_OPEN_USE_BUFFER, bytes, data);
    }
    // Closes the container before unlocking the buffer it reads from. The file itself is left open
    // for its owner.
    ~MdlAuxImage() {
        if (riff)
            HandleClose(riff);
        FileUnlock(file, data);
    }
};

}  // namespace

// Reads up to three independent chunks; one that is absent or has another version is skipped
// without affecting the rest. Each output may be null. The class flags are zeroed first, while
// shapes and cylinders are appended to whatever the arrays already hold.
void ModelFileReadCollision(HFile aux, uint32_t* geomClassFlags, uint32_t* skelClassFlags,
                            CArray<ModelCollisionShape>* shapes,
                            CArray<ModelCylinderRecord>* cylinders) {
    ASSERT_TEXT(aux, "file");
    if (geomClassFlags)
        *geomClassFlags = 0;
    if (skelClassFlags)
        *skelClassFlags = 0;
    MdlAuxImage image(aux);
    if (!image.riff)
        return;
    unsigned bytes = 0;
    if (const void* data = RiffChunkRead(image.riff, MDL_CHUNK_CLASS_FLAGS, &bytes)) {
        CByteReader r(data, bytes);
        uint32_t version = r.U32(), geom = r.U32(), skel = r.U32();
        if (!r.Error() && version == 1) {
            if (geomClassFlags)
                *geomClassFlags = geom;
            if (skelClassFlags)
                *skelClassFlags = skel;
        }
        RiffChunkReadEnd(image.riff, MDL_CHUNK_CLASS_FLAGS);
    }
    if (const void* data = RiffChunkRead(image.riff, MDL_CHUNK_COLLISION, &bytes)) {
        CByteReader r(data, bytes);
        uint32_t version = r.U32(), count = r.U32();
        // The product is taken in 64 bits, so a huge count cannot wrap and pass the size test.
        // Once it passes, all the records are known to fit and the loop needs no error checks.
        if (!r.Error() && version == 2 && uint64_t(count) * MDL_COLLISION_SHAPE_BYTES <= r.Remaining() &&
            shapes) {
            for (uint32_t i = 0; i < count; ++i) {
                ModelCollisionShape shape;
                shape.layer = r.U8();
                shape.flags = r.U8();
                shape.link = r.U8();
                shape.linkLayer = r.U8();
                for (float& v : shape.position)
                    v = r.F32();
                shapes->Add(shape);
            }
        }
        RiffChunkReadEnd(image.riff, MDL_CHUNK_COLLISION);
    }
    if (const void* data = RiffChunkRead(image.riff, MDL_CHUNK_CYLINDERS, &bytes)) {
        CByteReader r(data, bytes);
        uint32_t version = r.U32(), count = r.U32();
        if (!r.Error() && version == 1 && count &&
            uint64_t(count) * MDL_CYLINDER_BYTES <= r.Remaining() && cylinders) {
            for (uint32_t i = 0; i < count; ++i) {
                ModelCylinderRecord c;
                c.slot = r.U32();
                c.radius = r.F32();
                c.top = r.F32();
                c.bottom = r.F32();
                cylinders->Add(c);
            }
        }
        RiffChunkReadEnd(image.riff, MDL_CHUNK_CYLINDERS);
    }
}

// Fills flags and planeCounts in step, one entry per set, and puts the planes of all sets one
// after another in a single array. With counts 6 and 4, the second set starts at plane 6, provided
// the arrays were empty on entry.
void ModelFileReadPlanes(HFile aux, CArray<uint32_t>* flags, CArray<uint32_t>* planeCounts,
                         CArray<ModelPlane>* planes) {
    ASSERT_TEXT(aux, "file");
    ASSERT_TEXT(flags, "flags");
    ASSERT_TEXT(planeCounts, "planeCounts");
    ASSERT_TEXT(planes, "planes");
    MdlAuxImage image(aux);
    if (!image.riff)
        return;
    unsigned bytes = 0;
    const void* data = RiffChunkRead(image.riff, MDL_CHUNK_PLANES, &bytes);
    if (!data)
        return;
    CByteReader r(data, bytes);
    uint32_t version = r.U32(), sets = r.U32();
    if (!r.Error() && version == 1 && sets) {
        static const int8_t s_planeTags[] = {12, 13, 14, 4, 8};
        for (uint32_t i = 0; i < sets; ++i) {
            uint32_t tag = r.U32(), n = r.U32();
            // Tested before the tag, so that skipping an unknown set also stays inside the chunk.
            // A cut set ends the reading, but the sets before it are kept.
            if (r.Error() || uint64_t(n) * MDL_PLANE_BYTES > r.Remaining())
                break;
            // The table has one-byte entries, so its size in bytes is also its number of tags:
            // stored tag 3 becomes 4, and 5 is the first unknown one.
            if (tag >= sizeof s_planeTags) {
                // A tag this program has no use for: the set is skipped.
                LogMsg(2, "Model: plane set tag %u unknown", tag);
                // Moves the reader past the planes of this set so that the next read starts at the
                // following set's tag.
                r.Skip(size_t(n) * MDL_PLANE_BYTES);
                continue;
            }
            flags->Add(uint32_t(s_planeTags[tag]));
            planeCounts->Add(n);
            for (uint32_t p = 0; p < n; ++p) {
                ModelPlane plane;
                for (float& v : plane.normal)
                    v = r.F32();
                plane.d = r.F32();
                planes->Add(plane);
            }
        }
    }
    RiffChunkReadEnd(image.riff, MDL_CHUNK_PLANES);
}

// ---------------------------------------------------------------- conversions

void ModelConvertMtlFlags(uint8_t b, uint32_t* flags, uint32_t* extraFlags) {
    // Translates bit by bit, with one extra flag when 0x2 and 0x4 are both set: input 0x6 gives
    // flags 0xE0000 and extra flags 0x2. The extra flags also take input bits 0x10 and 0x20, moved
    // down to 0x4 and 0x8.
    uint32_t f = 0;
    if (b & 0x1)
        f |= 0x80;
    if (b & 0x2)
        f |= 0x20000;
    if (b & 0x4)
        f |= 0x80000;
    if ((b & 0x6) == 0x6)
        f |= 0x40000;
    if (b & 0x8)
        f |= 0x40;
    *flags = f;
    *extraFlags = (uint32_t(b >> 2) & 0xC) | (b & 0x2);
}

// Copies the two low bits, moves the others through the table, then removes combinations that may
// not stand together. The pairs must be cancelled before the last test: 0xD first maps to 0x29,
// loses 0x28, and the remaining 0x1 is then dropped as well, giving 0.
uint32_t ModelConvertLayerFlags(uint32_t w) {
    static const uint32_t s_layerBits[][2] = {
        {0x4, 0x8},        {0x8, 0x20},       {0x10, 0x200000}, {0x20, 0x40000},
        {0x40, 0x800},     {0x80, 0x80},      {0x100, 0x100},   {0x200, 0x200},
        {0x400, 0x400},    {0x800, 0x10},     {0x1000, 0x40},   {0x2000, 0x4000},
        {0x4000, 0x8000},  {0x8000, 0x20000}, {0x10000, 0x80000},
    };
    uint32_t f = w & 0x3;
    for (const auto& bit : s_layerBits)
        if (w & bit[0])
            f |= bit[1];
    if ((f & 0x3) == 0x3)
        f &= ~0x3u;
    if ((f & 0x28) == 0x28)
        f &= ~0x28u;
    if ((f & 0x50) == 0x50)
        f &= ~0x50u;
    // Bits 0x3 and the group 0x78 survive only together. Input 0x5 maps to 0x9 and is kept, while
    // 0x1 alone and 0x4 alone both end as 0.
    if (f & 0x3) {
        if (!(f & 0x78))
            f &= ~0x3u;
    } else {
        f &= ~0x7Bu;
    }
    return f;
}

uint32_t ModelConvertTexOp(uint32_t stored) {
    static const uint8_t s_texOps[] = {0, 3, 4, 5, 7, 8, 13, 14, 1, 2, 9, 10, 6};
    // A stored value past the table gives 0; inside it, 8 becomes 1 and 12 becomes 6.
    return stored < sizeof s_texOps ? s_texOps[stored] : 0;
}

uint32_t ModelConvertSort(uint32_t stored) {
    static const uint8_t s_sorts[] = {0, 1, 2, 3, 4, 5, 5, 5, 11, 11, 15};
    // The top bit is dropped before the lookup, so 0x8A is read as 10 and gives 15. Values 11 and
    // up give 0.
    stored &= 0x7F;
    return stored < sizeof s_sorts ? s_sorts[stored] : 0;
}

// The low five bits select the slot and bit 0x20 is carried over unchanged. Stored 1 to 6 give
// slots 0 to 5, and 0 or anything larger gives 6. Variant 0 returns plain 6, without the 0x20 bit.
uint32_t ModelConvertBlitSlot(uint8_t stored, uint32_t pathIndex, unsigned variant) {
    if (!variant)
        return 6;
    static const uint8_t s_slots[] = {6, 0, 1, 2, 3, 4, 5};
    const uint32_t low = stored & 0x1F;
    uint32_t slot = low < sizeof s_slots ? s_slots[low] : 6;
    // Stored 5 counts only when the path index has bit 0x80. So 0x25 gives 0x24 with that bit and
    // 0x26 without it.
    if (low == 5 && !(pathIndex & 0x80))
        slot = 6;
    return slot | (stored & 0x20);
}

// Queues a record that has no users without counting anything down, unlike ModelFileRelease. A
// record in use or already queued is left alone, so a repeated call neither moves it nor extends
// its wait.
void ModelFileDrop(ModelFileRecord* record) {
    if (record->m_instanceCount || record->m_unusedLink.IsLinked())
        return;
    MdlFileState().unused.InsertTail(record);
    record->m_expiry = MdlFileNow() + MODEL_UNUSED_EXPIRY_MS;
}
