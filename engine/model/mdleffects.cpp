/*
 * Loads up to two model effect tables, one named by an archive file id and one by a disk path, and
 * looks up effects and binary materials in them by key. ModelEffectsLoad clears both tables;
 * ModelEffectsInitialize then copies a file into the table's own buffer, has it checked and
 * creates its textures. The check covers offsets, counts and sort order once, up front, so the
 * lookups and the accessors of their results follow offsets without testing them again. Those
 * results point into the table's buffer and last only until the table is cleared. The art root is
 * shared state that must be read before texture names are resolved or paths made relative.
 */
#include "engine/model/mdleffects.h"

#include <bit>
#include <cstdlib>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/filename.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/model/mdlfile.h"
#include "engine/model/model.h"

namespace mdleffects {

// Seven 32-bit words: the flags, the layer count and five rel fields, one for each per-layer
// array. 7 * 4 = 28 = 0x1C.
constexpr uint32_t EFFECT_ENTRY_BYTES = 0x1C;
constexpr unsigned NAME8_LIMIT = 256;

// Indexed by table number minus one; go through ModelEffectsGetTable, which does the subtraction.
ModelEffectsTable s_tables[2];
// Empty until ReadArtRoot runs. ModelEffectsTexturePath resolves names against it and
// ModelEffectsRelativePath strips it.
char16_t s_artRoot[MAX_PATH];

// The target of the rel field at p (a checked file's).
const uint8_t* Target(const uint8_t* p) {
    // The stored offset is signed and counts from the field itself, not from the file start: a
    // field at 0x40 holding -0x10 leads to 0x30. In a nested Target(Target(x) + 4 * k) the inner
    // call finds an array and the outer one follows element k from that element's own position.
    return p + int32_t(ByteLoadLe32(p));
}

uint32_t Word(const uint8_t* p, unsigned index = 0) {
    return ByteLoadLe32(p + 4 * index);
}

// Bounds of a file being read: every rel field, array and name must lie
// inside it.
struct Checker {
    // Borrowed from the caller, not owned. Offsets passed to the methods count from here.
    const uint8_t* d;
    uint32_t size;

    bool Load(uint64_t at, uint32_t* v) const {
        // The offset is 64-bit, so adding 4 to a position near the 32-bit limit cannot wrap round
        // and pass the test.
        if (at + 4 > size)
            return false;
        *v = ByteLoadLe32(d + at);
        return true;
    }
    // The target of the rel field at `at`.
    bool Rel(uint64_t at, uint32_t* target) const {
        uint32_t v;
        if (!Load(at, &v))
            return false;
        // Worked out in signed 64-bit, so that a backward offset that leaves the file shows up as
        // a negative number instead of a large valid-looking one.
        const int64_t t = int64_t(at) + int32_t(v);
        // A target equal to size is accepted, as one just past the last byte. Rel therefore does
        // not promise a readable byte; the caller must still check the extent, as Array and the
        // name tests do.
        if (t < 0 || t > int64_t(size))
            return false;
        *target = uint32_t(t);
        return true;
    }
    // A rel array of count elements of elem bytes; an empty one is not read.
    bool Array(uint64_t at, uint64_t count, uint32_t elem, uint32_t* target) const {
        if (!count) {
            *target = 0;
            // Only the field itself must lie in the file. The target comes back as 0 and must not
            // be followed, so users test the count first.
            return at + 4 <= size;
        }
        // The product is 64-bit because count is, so a huge count from the file fails the test
        // instead of wrapping to a small size.
        return Rel(at, target) && *target + count * elem <= size;
    }
    // A zero-terminated UTF-16 name of fewer than MAX_PATH characters.
    bool Name16(uint32_t at) const {
        for (uint64_t i = 0; i < MAX_PATH; ++i) {
            const uint64_t p = at + 2 * i;
            // Both bytes of the character must be inside the file before it is loaded.
            if (p + 2 > size)
                return false;
            if (!ByteLoadLe16(d + p))
                return true;
        }
        // No terminator among the first MAX_PATH characters. Refusing here is what lets
        // ModelEffectsReadName fill a MAX_PATH buffer without cutting a checked name short.
        return false;
    }
    bool Name8(uint32_t at) const {
        // The terminator must be among the first 256 bytes, so the longest accepted name has 255
        // characters.
        for (uint64_t i = 0; i < NAME8_LIMIT; ++i) {
            if (at + i >= size)
                return false;
            if (!d[at + i])
                return true;
        }
        return false;
    }
    // The name behind the rel field at `at`.
    bool RelName16(uint64_t at) const {
        uint32_t t;
        return Rel(at, &t) && Name16(t);
    }
};

// Compares a checked file's UTF-16 name with text, with or without case.
int CompareName(const uint8_t* name, const char16_t* text, bool ignoreCase) {
    // The name is copied out first because the file keeps it as little-endian bytes at any
    // alignment, which cannot be compared in place as char16_t.
    char16_t buffer[MAX_PATH];
    ModelEffectsReadName(name, buffer, MAX_PATH);
    return ignoreCase ? StrCmpI(buffer, text) : StrCmp(buffer, text);
}

// Checks one effect entry and its layers. The reads in ModelEffect::Layer rely on it, so a new
// per-layer field needs a test here as well.
bool CheckEffect(const Checker& c, uint32_t entry, uint32_t texCount, uint32_t colorCount) {
    // Widened before adding, since entry can be any offset up to size. Once this holds, the fixed
    // fields below can be read directly.
    if (uint64_t(entry) + EFFECT_ENTRY_BYTES > c.size)
        return false;
    const uint32_t layers = ByteLoadLe32(c.d + entry + 4);
    // In the order of the entry's fields from +0x08: operation, type, index, flags, texture array.
    // Each holds one word per layer.
    uint32_t arrays[5];
    for (unsigned k = 0; k < 5; ++k)
        if (!c.Array(entry + 8 + 4 * k, layers, 4, &arrays[k]))
            return false;
    for (uint32_t i = 0; i < layers; ++i) {
        const uint32_t type = ByteLoadLe32(c.d + arrays[1] + 4 * i);
        const uint32_t index = ByteLoadLe32(c.d + arrays[2] + 4 * i);
        const int32_t texArray = int32_t(ByteLoadLe32(c.d + arrays[4] + 4 * i));
        if (type > MODEL_EFFECT_TEX_NONE || texArray < -3)
            return false;
        // The type decides which table the index refers to, so only the matching count applies.
        // For other accepted types the index is not limited.
        if ((type == MODEL_EFFECT_TEX_COLOR && index >= colorCount) ||
            (type == MODEL_EFFECT_TEX_TEXTURE && index >= texCount))
            return false;
    }
    return true;
}

// Checks one record of a binary table. The caller has already shown that the record itself lies in
// the file, so its words are read directly.
bool CheckBinaryRecord(const Checker& c, uint32_t record, bool fileIds, uint32_t texCount, uint32_t constNames,
                       uint32_t constValues) {
    // The first word is either a file id or a rel field to a name, depending on the file's flag.
    // Only the second form has something to follow.
    if (!fileIds && !c.RelName16(record))
        return false;
    const uint32_t textures = ByteLoadLe32(c.d + record + 4);
    uint32_t source, index;
    if (!c.Array(record + 8, textures, 4, &source) || !c.Array(record + 12, textures, 4, &index))
        return false;
    for (uint32_t i = 0; i < textures; ++i) {
        const uint32_t s = ByteLoadLe32(c.d + source + 4 * i);
        if (s != MODEL_EFFECT_SOURCE_EFFECT && s != MODEL_EFFECT_SOURCE_MODEL)
            return false;
        // An effect source indexes this file's textures, so texCount limits it. A model source
        // refers to textures outside this file, and its index is passed on as stored.
        if (s == MODEL_EFFECT_SOURCE_EFFECT && ByteLoadLe32(c.d + index + 4 * i) >= texCount)
            return false;
    }
    const uint32_t params = ByteLoadLe32(c.d + record + 16);
    uint32_t names, kinds, values;
    if (!c.Array(record + 20, params, 4, &names) || !c.Array(record + 24, params, 4, &kinds) ||
        !c.Array(record + 28, params, 4, &values))
        return false;
    for (uint32_t i = 0; i < params; ++i) {
        // The constant tables carry no counts: each entry named must lie
        // inside the file.
        const uint64_t nameField = uint64_t(constNames) + 4ull * ByteLoadLe32(c.d + names + 4 * i);
        uint32_t name;
        // A start of 0 means the table was not found, which is acceptable as long as no parameter
        // needs it.
        if (!constNames || !c.Rel(nameField, &name) || !c.Name8(name))
            return false;
        const uint32_t kind = ByteLoadLe32(c.d + kinds + 4 * i);
        if (kind == MODEL_EFFECT_PARAM_VALUE) {
            // A value is four floats, 16 bytes. Index 2 covers bytes 32 to 47 of the table, so
            // constValues + 48 must not exceed size.
            if (!constValues || uint64_t(constValues) + 16ull * ByteLoadLe32(c.d + values + 4 * i) + 16 > c.size)
                return false;
        } else if (kind != MODEL_EFFECT_PARAM_ANIMATED) {
            return false;
        }
    }
    return true;
}

// Every reference of an accepted header.
bool CheckFile(const uint8_t* d, uint32_t size) {
    const Checker c{d, size};
    if (size < MODEL_EFFECTS_HEADER_BYTES)
        return false;
    const bool fileIds = Word(d + MDL_KMET_FLAGS) & MODEL_EFFECTS_FLAG_FILE_IDS;
    const uint32_t effectCount = Word(d + MDL_KMET_EFFECT_COUNT);
    const uint32_t binaryCount = Word(d + MDL_KMET_BINARY_COUNT);
    const uint32_t texCount = Word(d + MDL_KMET_TEX_COUNT);
    const uint32_t colorCount = Word(d + MDL_KMET_COLOR_COUNT);
    uint32_t keys, effects, binaryNames, binaryTables, textures, colors, constNames = 0, constValues = 0;
    if (!c.Array(MDL_KMET_KEYS, effectCount, 4, &keys) || !c.Array(MDL_KMET_EFFECTS, effectCount, 4, &effects) ||
        !c.Array(MDL_KMET_BINARY_NAMES, binaryCount, 4, &binaryNames) ||
        !c.Array(MDL_KMET_BINARY_TABLES, binaryCount ? effectCount : 0, 4, &binaryTables) ||
        !c.Array(MDL_KMET_TEXTURES, texCount, 4, &textures) || !c.Array(MDL_KMET_COLORS, colorCount, 4, &colors))
        return false;
    // The constant tables hold no counts; read their starts when in the file.
    if (!c.Rel(MDL_KMET_CONSTANT_NAMES, &constNames))
        constNames = 0;
    // Failure is not fatal here: CheckBinaryRecord refuses the file only if a parameter really
    // uses the absent table.
    if (!c.Rel(MDL_KMET_CONSTANT_VALUES, &constValues))
        constValues = 0;
    // Keys and binary names are searched by halves: they must ascend.
    for (uint32_t i = 1; i < effectCount; ++i)
        if (Word(d + keys, i) <= Word(d + keys, i - 1))
            return false;
    for (uint32_t i = 0; i < effectCount; ++i) {
        uint32_t entry;
        // One bad entry refuses the whole file, since lookups have no later point at which to
        // reject it.
        if (!c.Rel(uint64_t(effects) + 4 * i, &entry) || !CheckEffect(c, entry, texCount, colorCount))
            return false;
    }
    for (uint32_t i = 0; i < binaryCount; ++i) {
        if (fileIds) {
            // Ids must rise strictly, so a duplicate is refused and FindWord has at most one
            // match.
            if (i && Word(d + binaryNames, i) <= Word(d + binaryNames, i - 1))
                return false;
            continue;
        }
        if (!c.RelName16(uint64_t(binaryNames) + 4 * i))
            return false;
        // The previous name passed RelName16 on the last turn of the loop, so it can be read here.
        if (i) {
            char16_t previous[MAX_PATH];
            ModelEffectsReadName(Target(d + binaryNames + 4 * (i - 1)), previous, MAX_PATH);
            // Names equal without case are allowed to stand side by side;
            // ModelEffectsFindBinaryByPath walks such a run. The order must be tested with the
            // same comparison that the search uses, or the search could miss names.
            if (CompareName(Target(d + binaryNames + 4 * i), previous, true) < 0)
                return false;
        }
    }
    // Without binary materials binaryTables is 0 and must not be followed, hence the count in the
    // loop condition.
    for (uint32_t k = 0; binaryCount && k < effectCount; ++k) {
        uint32_t table;
        // Each effect's table holds one record per binary name, in the order of the names. That
        // lets a name's index serve as its record index.
        if (!c.Array(uint64_t(binaryTables) + 4 * k, binaryCount, MODEL_EFFECT_BINARY_BYTES, &table))
            return false;
        for (uint32_t i = 0; i < binaryCount; ++i)
            if (!CheckBinaryRecord(c, table + MODEL_EFFECT_BINARY_BYTES * i, fileIds, texCount, constNames,
                                   constValues))
                return false;
    }
    // Texture ids need no test here, because ModelEffectsTexturePath handles an id that names no
    // file.
    for (uint32_t i = 0; !fileIds && i < texCount; ++i)
        if (!c.RelName16(uint64_t(textures) + 4 * i))
            return false;
    return true;
}

// The index of key among the ascending keys, or -1.
// The index of value among count ascending words, or -1.
int FindWord(const uint8_t* words, uint32_t count, uint32_t value) {
    // The value, if present, is always in [lo, hi). With 10, 20, 30, 40 and value 20: mid 2 holds
    // 30, so hi becomes 2; mid 1 holds 20 and 1 is returned. For 25, lo then moves to 2, meets hi,
    // and the result is -1.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t w = Word(words, mid);
        if (w == value)
            return int(mid);
        if (w < value)
            lo = mid + 1;
        else
            hi = mid;
    }
    return -1;
}

int FindKey(const uint8_t* header, uint32_t key) {
    return FindWord(Target(header + MDL_KMET_KEYS), Word(header + MDL_KMET_EFFECT_COUNT), key);
}

// The key's index and the binary names of a table whose names are file ids
// (byIds) or paths; false when the table is of the other kind, has no such
// key or no binary materials.
bool BinaryNames(const ModelEffectsTable* table, bool byIds, uint32_t key, int* keyIndex, uint32_t* count,
                 const uint8_t** names) {
    const uint8_t* h = table->header;
    if (!h || ((Word(h + MDL_KMET_FLAGS) & MODEL_EFFECTS_FLAG_FILE_IDS) != 0) != byIds)
        return false;
    *keyIndex = FindKey(h, key);
    *count = Word(h + MDL_KMET_BINARY_COUNT);
    // An empty name array was never checked beyond its field, so stop before its target is taken.
    if (*keyIndex < 0 || !*count)
        return false;
    *names = Target(h + MDL_KMET_BINARY_NAMES);
    return true;
}

// Picks a record by effect (the table) and by name (the record in it). Neither index is tested, so
// both must come from searches of this same header.
bool MakeBinary(const uint8_t* header, int keyIndex, uint32_t nameIndex, ModelEffectBinary* out) {
    const uint8_t* table = Target(Target(header + MDL_KMET_BINARY_TABLES) + 4 * keyIndex);
    const uint8_t* record = table + MODEL_EFFECT_BINARY_BYTES * nameIndex;
    const bool fileIds = Word(header + MDL_KMET_FLAGS) & MODEL_EFFECTS_FLAG_FILE_IDS;
    *out = ModelEffectBinary{};
    out->record = record;
    // Just one of the two material members is filled in. IsEmpty uses materialPath to tell which
    // kind it has.
    if (fileIds)
        out->materialFileId = Word(record);
    else
        out->materialPath = Target(record);
    out->texCount = Word(record, 1);
    out->paramCount = Word(record, 4);
    out->constNames = Target(header + MDL_KMET_CONSTANT_NAMES);
    out->constValues = Target(header + MDL_KMET_CONSTANT_VALUES);
    return true;
}

// The art root: the environment's "ArtRoot", else "C:\\art\\".
void ReadArtRoot() {
    const char* root = std::getenv("ArtRoot");
    if (root && *root)
        StrFromUtf8(s_artRoot, root, MAX_PATH);
    else
        StrCopy(s_artRoot, u"C:\\art\\", MAX_PATH);
}

void LogFailed(const char16_t* fileName) {
    FileLabel label;
    FileLabelInit(&label, fileName);
    LogMsg(2, "ModelEffectsInitialize() failed on file '%S'", label.text);
}

}  // namespace mdleffects

ModelEffectLayer ModelEffect::Layer(unsigned i) const {
    using mdleffects::Target;
    // The index is tested only by this assertion; callers must stay below layerCount.
    ASSERT(i < layerCount);
    ModelEffectLayer layer;
    // The stored values are converted as they are read: the file stays as
    // it was checked (an entry's fields may share bytes with another's
    // layers, which a conversion in place would change under it).
    layer.texOp = ModelConvertTexOp(ByteLoadLe32(Target(entry + 0x08) + 4 * i));
    layer.texType = ByteLoadLe32(Target(entry + 0x0C) + 4 * i);
    layer.texIndex = ByteLoadLe32(Target(entry + 0x10) + 4 * i);
    layer.texFlags = ModelConvertLayerFlags(ByteLoadLe32(Target(entry + 0x14) + 4 * i));
    // Signed, as the check accepts values down to -3: a stored 0xFFFFFFFD must come out as -3.
    layer.texArray = int32_t(ByteLoadLe32(Target(entry + 0x18) + 4 * i));
    return layer;
}

bool ModelEffectBinary::IsEmpty() const {
    // An entry can exist and still name no material: an empty path, or id 0, which
    // ModelEffectsFindBinaryById also sets for an id out of range.
    return materialPath ? !ByteLoadLe16(materialPath) : !materialFileId;
}

void ModelEffectBinary::Texture(unsigned i, uint32_t* source, uint32_t* index) const {
    using mdleffects::Target;
    ASSERT(i < texCount);
    *source = ByteLoadLe32(Target(record + 0x08) + 4 * i);
    *index = ByteLoadLe32(Target(record + 0x0C) + 4 * i);
}

void ModelEffectBinary::Param(unsigned i, const char** name, uint32_t* kind, float value[4], uint32_t* index) const {
    using mdleffects::Target;
    ASSERT(i < paramCount);
    ASSERT(name && kind && value && index);
    const uint32_t nameIndex = ByteLoadLe32(Target(record + 0x14) + 4 * i);
    *kind = ByteLoadLe32(Target(record + 0x18) + 4 * i);
    // Its meaning follows the kind: for a value it selects four floats in the constant table,
    // otherwise it is handed back through index.
    const uint32_t v = ByteLoadLe32(Target(record + 0x1C) + 4 * i);
    *name = reinterpret_cast<const char*>(Target(constNames + 4 * nameIndex));
    *index = 0;
    // Outputs that do not apply to the kind are zeroed, so a caller never sees values left from an
    // earlier parameter.
    for (unsigned k = 0; k < 4; ++k)
        value[k] = 0;
    if (*kind == MODEL_EFFECT_PARAM_VALUE) {
        const uint8_t* values = constValues + 16 * v;
        for (unsigned k = 0; k < 4; ++k)
            value[k] = std::bit_cast<float>(ByteLoadLe32(values + 4 * k));
    } else {
        *index = v;
    }
}

ModelEffectsTable* ModelEffectsGetTable(unsigned table) {
    ASSERT(table == MODEL_EFFECTS_ARCHIVE_TABLE || table == MODEL_EFFECTS_DISK_TABLE);
    // Table numbers start at 1, so number 1 is s_tables[0].
    return &mdleffects::s_tables[table - 1];
}

// Appends the file to data and checks only the appended part. The header points into data, so it
// is valid only while data is neither changed nor freed. If the check fails, the appended bytes
// remain and the caller has to drop them.
bool ModelEffectsReadFile(const char16_t* fileName, CArray<uint8_t>* data, const uint8_t** header) {
    ASSERT_TEXT(fileName, "filename");
    ASSERT_TEXT(data, "dataBuffer");
    ASSERT_TEXT(header, "data");
    *header = nullptr;
    uint32_t error = 0;
    HFile file = FileOpen(fileName, FILE_OPEN_READ | FILE_OPEN_ARCHIVE_8, &error);
    if (!file)
        return false;
    uint32_t bytes = 0;
    const void* content = FileLock(file, &bytes);
    // Remembered as a count, not a pointer, because Append may move the buffer.
    const unsigned start = data->Count();
    if (content && bytes)
        data->Append(static_cast<const uint8_t*>(content), bytes);
    if (content)
        FileUnlock(file, content);
    HandleClose(file);
    const uint8_t* d = data->Ptr() + start;
    // A file that gave no content arrives here with size 0 and is refused by the size test.
    if (!ModelEffectsCheck(d, data->Count() - start))
        return false;
    *header = d;
    return true;
}

bool ModelEffectsCheck(const uint8_t* d, uint32_t size) {
    // The size test must stay first, as the magic is read from d right after it.
    if (size <= 12 || ByteLoadLe32(d) != MODEL_EFFECTS_MAGIC || ByteLoadLe32(d + MDL_KMET_TYPE) != 1 ||
        ByteLoadLe32(d + MDL_KMET_SIZE_CHECK) >= size)
        return false;
    return mdleffects::CheckFile(d, size);
}


// Also ends the life of each ModelEffect and ModelEffectBinary found in this table, since they
// point into its data.
void ModelEffectsClear(unsigned index) {
    ModelEffectsTable* table = ModelEffectsGetTable(index);
    // Handles are closed before the arrays that hold them are freed, otherwise they would be lost.
    // Slots may be null, for textures that had no path.
    for (HGrTexture texture : table->textures)
        HandleCloseSafe(texture);
    for (HGrTexture texture : table->colorTextures)
        HandleCloseSafe(texture);
    table->textures.Free();
    table->colorTextures.Free();
    table->header = nullptr;
    table->data.Clear();
}

const char16_t* ModelEffectsArtRoot() {
    return mdleffects::s_artRoot;
}

// The table must be empty on entry: the file is appended to its data, while the code below takes
// the header from the start of the buffer. ModelEffectsLoad clears it first.
void ModelEffectsInitialize(unsigned index, const char16_t* fileName) {
    using namespace mdleffects;
    ModelEffectsTable* table = ModelEffectsGetTable(index);
    if (!ModelEffectsReadFile(fileName, &table->data, &table->header)) {
        LogFailed(fileName);
        // A null header marks the table as absent, and the lookups then report no match.
        table->header = nullptr;
        table->data.Clear();
        return;
    }
    const uint8_t* d = table->data.Ptr();
    table->header = d;

    // Has to come before the loop below, which resolves texture names against the root.
    ReadArtRoot();

    const uint32_t texCount = Word(d + MDL_KMET_TEX_COUNT);
    table->textures.SetCount(texCount);
    for (uint32_t i = 0; i < texCount; ++i) {
        char16_t path[MAX_PATH];
        ModelEffectsTexturePath(d, i, path);
        // A texture without a path still takes its slot as null, so the indices stored in the
        // layers keep matching the array.
        table->textures[i] = path[0] ? GrTextureCreateFromFile(path, 0) : nullptr;
    }
    const uint32_t colorCount = Word(d + MDL_KMET_COLOR_COUNT);
    // An empty colour array has no checked target, so it is not followed.
    const uint8_t* colors = colorCount ? Target(d + MDL_KMET_COLORS) : nullptr;
    table->colorTextures.SetCount(colorCount);
    for (uint32_t i = 0; i < colorCount; ++i)
        table->colorTextures[i] = GrTextureCreateSolidColor(Word(colors, i));
}

// Needs a checked header and room for MAX_PATH characters in path. An empty path on return means
// that there is no file to load.
void ModelEffectsTexturePath(const uint8_t* header, uint32_t index, char16_t* path) {
    using namespace mdleffects;
    ASSERT(header && path);
    ASSERT(index < Word(header + MDL_KMET_TEX_COUNT));
    path[0] = 0;
    const uint8_t* textures = Target(header + MDL_KMET_TEXTURES);
    if (!(Word(header + MDL_KMET_FLAGS) & MODEL_EFFECTS_FLAG_FILE_IDS)) {
        // Names stay under the art root (refused ones are logged).
        char16_t name[MAX_PATH];
        ModelEffectsReadName(Target(textures + 4 * index), name, MAX_PATH);
        FileResolveName(s_artRoot, name, path, MAX_PATH);
        return;
    }
    // Id 0, or one past the archive's paths, names no file: the effect
    // texture is left out.
    const uint32_t fileId = Word(textures, index);
    if (!fileId || fileId > FILE_ID_PATH_MAX) {
        LogMsg(2, "effect texture %u names file 0x%x, no archive file; left out", index, fileId);
        return;
    }
    FileMakeArchivePathId(fileId, path);
}

void ModelEffectsLoad(uint32_t fileId, const char16_t* path) {
    // The root is read here too, so path keys have one without a table.
    mdleffects::ReadArtRoot();
    // Both tables are cleared even if only one is loaded again, so nothing from the previous load
    // stays visible. A zero fileId or a null path leaves its table empty.
    ModelEffectsClear(MODEL_EFFECTS_ARCHIVE_TABLE);
    ModelEffectsClear(MODEL_EFFECTS_DISK_TABLE);
    if (fileId) {
        char16_t name[4];
        FileMakeArchivePathId(fileId, name);
        ModelEffectsInitialize(MODEL_EFFECTS_ARCHIVE_TABLE, name);
    }
    if (path)
        ModelEffectsInitialize(MODEL_EFFECTS_DISK_TABLE, path);
}

bool ModelEffectsFind(const ModelEffectsTable* table, uint32_t key, ModelEffect* out) {
    using namespace mdleffects;
    ASSERT(table && out);
    *out = ModelEffect{};
    if (!table->header)
        return false;
    const int k = FindKey(table->header, key);
    if (k < 0)
        return false;
    // The key's position is also the position of its effect, as the two arrays run in parallel.
    out->entry = Target(Target(table->header + MDL_KMET_EFFECTS) + 4 * k);
    out->flags = Word(out->entry);
    out->layerCount = Word(out->entry, 1);
    return true;
}

bool ModelEffectsFindBinaryById(const ModelEffectsTable* table, uint32_t key, uint32_t materialFileId,
                                ModelEffectBinary* out) {
    using namespace mdleffects;
    ASSERT(table && out);
    *out = ModelEffectBinary{};
    int k;
    uint32_t count;
    const uint8_t* names;
    if (!BinaryNames(table, true, key, &k, &count, &names))
        return false;
    // Searches the ids in the name list; the id inside the record found is a separate one and is
    // what the caller receives.
    const int i = FindWord(names, count, materialFileId);
    if (i < 0 || !MakeBinary(table->header, k, uint32_t(i), out))
        return false;
    // A material id no archive path names gives the material no entry.
    if (out->materialFileId > FILE_ID_PATH_MAX) {
        LogMsg(2, "binary material 0x%x names material file 0x%x for 0x%x, no archive file; no entry",
               materialFileId, out->materialFileId, key);
        // The call still returns true: the caller learns that an entry was found, while IsEmpty
        // reports that it names no material.
        out->materialFileId = 0;
    }
    return true;
}

bool ModelEffectsFindBinaryByPath(const ModelEffectsTable* table, uint32_t key, const char16_t* relPath,
                                  ModelEffectBinary* out) {
    using namespace mdleffects;
    ASSERT(table && relPath && out);
    *out = ModelEffectBinary{};
    int k;
    uint32_t count;
    const uint8_t* names;
    if (!BinaryNames(table, false, key, &k, &count, &names))
        return false;
    const uint8_t* h = table->header;
    // The first name not below relPath without case, then the run of names
    // equal to it without case, confirmed exactly.
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (CompareName(Target(names + 4 * mid), relPath, true) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // With "A.x" and "a.x" stored and "a.x" wanted, the search stops at "A.x", which fails the
    // exact test, and the next name matches. The run ends at the first name that differs by more
    // than case.
    for (uint32_t i = lo; i < count && !CompareName(Target(names + 4 * i), relPath, true); ++i)
        if (!CompareName(Target(names + 4 * i), relPath, false))
            return MakeBinary(h, k, i, out);
    return false;
}

bool ModelEffectsRelativePath(const char16_t* fullPath, char16_t* out, unsigned outChars) {
    ASSERT(fullPath && out && outChars);
    out[0] = 0;
    const char16_t* root = mdleffects::s_artRoot;
    const size_t rootChars = StrLen(root);
    // An empty root is refused, since a prefix of no characters would match any path.
    if (!rootChars || StrCmpI(fullPath, root, rootChars))
        return false;
    const char16_t* rest = fullPath + rootChars;
    // The root may or may not end in a separator; skipping them gives the same result for both.
    while (*rest == u'/' || *rest == u'\\')
        ++rest;
    // Tested before copying, with one character for the terminator, so a path that is too long
    // leaves out empty, not cut short.
    if (StrLen(rest) + 1 > outChars)
        return false;
    unsigned i = 0;
    for (; rest[i]; ++i)
        out[i] = (rest[i] >= u'A' && rest[i] <= u'Z') ? char16_t(rest[i] - u'A' + u'a') : rest[i];
    out[i] = 0;
    return true;
}

void ModelEffectsReadName(const uint8_t* name, char16_t* out, unsigned outChars) {
    ASSERT(name && out && outChars);
    unsigned i = 0;
    // Stops one short of outChars to leave room for the terminator: with 4, at most 3 characters
    // are copied. The source length is not known here, so name must be a checked one.
    for (; i + 1 < outChars; ++i) {
        const char16_t c = char16_t(ByteLoadLe16(name + 2 * i));
        if (!c)
            break;
        out[i] = c;
    }
    out[i] = 0;
}
