// The model-effects tables: what each model effect adds to a model's
// materials.
//
// A model effects file ("KMET") holds, for every effect key, the texture
// layers a layered material receives, and for every binary material (one
// made from a material file) the material file, textures and constants
// that replace it under the effect. Table 1 serves models of the data
// archive and is read from archive file 206255 at start; table 2 serves
// models loaded from disk paths and is read only when a path is given.
//
// The file is kept whole and used in place: its references are offsets from
// the field that holds them. Every offset, count, index and name of a file
// is checked when it is read, so a table that holds a file can be read
// without further checks; a file that breaks any of them leaves its table
// empty, with one line naming it.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "engine/gr/gr.h"

inline constexpr unsigned MODEL_EFFECTS_ARCHIVE_TABLE = 1;
inline constexpr unsigned MODEL_EFFECTS_DISK_TABLE = 2;
inline constexpr uint32_t MODEL_EFFECTS_MAGIC = 0x54454D4B;  // "KMET"
inline constexpr uint32_t MODEL_EFFECTS_HEADER_BYTES = 0x4C;
inline constexpr uint32_t MODEL_EFFECTS_FLAG_FILE_IDS = 0x1;
inline constexpr uint32_t MODEL_EFFECT_BINARY_BYTES = 32;

// Header offsets.
enum : uint32_t {
    MDL_KMET_TYPE = 0x04,
    MDL_KMET_SIZE_CHECK = 0x08,
    MDL_KMET_FLAGS = 0x0C,
    MDL_KMET_EFFECT_COUNT = 0x10,
    MDL_KMET_KEYS = 0x14,
    MDL_KMET_EFFECTS = 0x1C,
    MDL_KMET_BINARY_COUNT = 0x20,
    MDL_KMET_BINARY_NAMES = 0x24,
    MDL_KMET_BINARY_TABLES = 0x28,
    MDL_KMET_CONSTANT_NAMES = 0x30,
    MDL_KMET_TEX_COUNT = 0x34,
    MDL_KMET_TEXTURES = 0x38,
    MDL_KMET_COLOR_COUNT = 0x3C,
    MDL_KMET_COLORS = 0x40,
    MDL_KMET_CONSTANT_VALUES = 0x48,
};

// Layer texture sources of an effect entry, and texture sources and
// parameter kinds of a binary effect record.
enum : uint32_t {
    MODEL_EFFECT_TEX_COLOR = 0,
    MODEL_EFFECT_TEX_TEXTURE = 1,
    MODEL_EFFECT_TEX_NONE = 2,
    MODEL_EFFECT_SOURCE_EFFECT = 1,
    MODEL_EFFECT_SOURCE_MODEL = 2,
    MODEL_EFFECT_PARAM_VALUE = 3,
    MODEL_EFFECT_PARAM_ANIMATED = 4,
};

struct ModelEffectsTable {
    CArray<uint8_t> data;
    const uint8_t* header = nullptr;  // the file's first byte; null while empty
    CArray<HGrTexture> textures;       // one per texture entry
    CArray<HGrTexture> colorTextures;  // one solid colour per colour entry
};

// One layer of an effect entry, its operation and flags converted to the
// graphics core's values as they are read.
struct ModelEffectLayer {
    uint32_t texOp;
    uint32_t texType;   // MODEL_EFFECT_TEX_*
    uint32_t texIndex;  // into the colours or the textures
    uint32_t texFlags;
    int32_t texArray;   // -1, -2, -3 name the special arrays
};

// The effect entry of a key (what layered materials receive).
struct ModelEffect {
    const uint8_t* entry = nullptr;
    uint32_t flags = 0;  // bit 0: the instance's colour; bit 1: projected
    uint32_t layerCount = 0;
    ModelEffectLayer Layer(unsigned i) const;
};

// A binary material's record under an effect.
struct ModelEffectBinary {
    const uint8_t* record = nullptr;
    uint32_t materialFileId = 0;                // with file ids
    const uint8_t* materialPath = nullptr;      // else the UTF-16 path (see ModelEffectsReadName)
    uint32_t texCount = 0;
    uint32_t paramCount = 0;
    const uint8_t* constNames = nullptr;   // the file's constant tables
    const uint8_t* constValues = nullptr;
    // The record names no material for the effect (an empty path or id 0;
    // an id past the archive's paths is read as 0, logged).
    bool IsEmpty() const;
    // Texture i: its source (MODEL_EFFECT_SOURCE_*) and index.
    void Texture(unsigned i, uint32_t* source, uint32_t* index) const;
    // Parameter i: the constant's name, its kind (MODEL_EFFECT_PARAM_*)
    // and, for a value, its four floats; for an animated constant *index
    // is its place in the material's constant range.
    void Param(unsigned i, const char** name, uint32_t* kind, float value[4], uint32_t* index) const;
};

ModelEffectsTable* ModelEffectsGetTable(unsigned table);

// Reads a file into data and checks it whole; true with *header at its
// first byte.
bool ModelEffectsReadFile(const char16_t* fileName, CArray<uint8_t>* data, const uint8_t** header);
// The header test and every reference of a file's bytes.
bool ModelEffectsCheck(const uint8_t* data, uint32_t size);
// Loads one table from a file (an archive pseudo path or a disk path).
void ModelEffectsInitialize(unsigned table, const char16_t* fileName);
// The path of effect texture index of a checked file (header): an archive
// pseudo path, or a name resolved under the art root; empty (and logged)
// when the entry names no file that can be opened. path holds MAX_PATH
// characters.
void ModelEffectsTexturePath(const uint8_t* header, uint32_t index, char16_t* path);
// Closes the table's textures and empties it.
void ModelEffectsClear(unsigned table);
// ModelEffectsLoad (model.h) empties both tables and loads them.

// The effect entry of key; false when the table has none.
bool ModelEffectsFind(const ModelEffectsTable* table, uint32_t key, ModelEffect* out);
// The record of a binary material under effect key: by the material
// file's id in a table of file ids, else by its path relative to the art
// root (compared without case).
bool ModelEffectsFindBinaryById(const ModelEffectsTable* table, uint32_t key, uint32_t materialFileId,
                                ModelEffectBinary* out);
bool ModelEffectsFindBinaryByPath(const ModelEffectsTable* table, uint32_t key, const char16_t* relPath,
                                  ModelEffectBinary* out);
// The path of a material file relative to the art root, lower case, as the
// binary names are stored; false when the path lies outside the art root.
bool ModelEffectsRelativePath(const char16_t* fullPath, char16_t* out, unsigned outChars);

// A UTF-16 name of a checked file (its bytes, zero-terminated) copied into out.
void ModelEffectsReadName(const uint8_t* name, char16_t* out, unsigned outChars);

// The art root: the environment's "ArtRoot", or "C:\art\" when unset; read
// by ModelEffectsInitialize.
const char16_t* ModelEffectsArtRoot();
