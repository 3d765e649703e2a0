// The image library: every texture, interface picture and screenshot passes
// through it. Plain functions over byte buffers; it keeps no shared state
// after start-up and takes no locks.
//
// Formats. An image is in one of 23 pixel formats (GR_FORMAT_*): packed
// pixel words (channels blue, green, red, alpha from bit 0 up), luminance
// words, a float, a palette index, signed bump offsets, and eight 4x4 block
// formats (DXT1 to DXT5 and the program's own DXTA, DXTL and DXTN).
// ImgFmtClassify answers a format's class flags (IMG_FMT_*); the other
// ImgFmt accessors give bit counts, block sizes, masks and display names.
// g_imgPrecTable widens and narrows channels between 4, 5, 6 and 8 bits.
//
// Images. An image is a chain of mip levels: level 0 is largest, each
// further level halves both sides, never below 1. The library keeps an
// image in one memory block (ImgAlloc): a table of level pointers, an
// optional 256-entry palette, then the levels smallest first, so a level
// can be added on top or the top removed by resizing the block where it
// stands. One MemFree of the returned table releases the whole image.
//
// Conversion. Converters are found by key in registries filled once at
// start-up (ImgStartup): a blitter per (destination format, source format,
// blit flags), a mip filter per format. ImgBlt converts whole images,
// ImgBltRect a rectangle of every level; a pair without a direct blitter
// goes through ARGB 8888 in two passes, and the caller is told so.
//
// Sizes. Every size is computed in 64 bits. Dimensions that come from
// files are refused above IMG_MAX_DIM before anything is allocated; a chain
// is at most MAX_LEVEL_COUNT levels, the longest a 16-bit side can have.
//
// Block coding (ImgDxt*), the inverse palette (ImgPal*), mip maps
// (ImgBuildMips) and the KTEX/KTTX texture files (ImgKtex*) are declared
// below with their own notes.
#pragma once

#include <cstddef>
#include <cstdint>

template <class T>
class CArray;

struct Coord2u {
    uint32_t x, y;
};

enum : unsigned {
    GR_FORMAT_ARGB8888,
    GR_FORMAT_XRGB8888,
    GR_FORMAT_ARGB4444,
    GR_FORMAT_ARGB1555,
    GR_FORMAT_RGB888,
    GR_FORMAT_RGB565,
    GR_FORMAT_RGB555,
    GR_FORMAT_R32F,
    GR_FORMAT_AL88,
    GR_FORMAT_AL44,
    GR_FORMAT_AL8,
    GR_FORMAT_L8,
    GR_FORMAT_A8,
    GR_FORMAT_P8,
    GR_FORMAT_VU88,
    GR_FORMAT_DXT1,
    GR_FORMAT_DXT2,
    GR_FORMAT_DXT3,
    GR_FORMAT_DXT4,
    GR_FORMAT_DXT5,
    GR_FORMAT_DXTA,
    GR_FORMAT_DXTL,
    GR_FORMAT_DXTN,
    GR_FORMATS
};

enum : uint32_t {
    IMG_FMT_COMPRESSED = 0x1,
    IMG_FMT_PACKED_COLOR = 0x2,
    IMG_FMT_PACKED_LUMINANCE = 0x4,
    IMG_FMT_PALETTED = 0x8,
    IMG_FMT_COLOR = 0x10,
    IMG_FMT_ALPHA = 0x20,
    IMG_FMT_ALPHA_1BIT = 0x40,
    IMG_FMT_ALPHA_MULTIBIT = 0x80,
    IMG_FMT_LUMINANCE = 0x100,
    IMG_FMT_NORMAL_MAP = 0x200,
    IMG_FMT_BUMP_DUDV = 0x400,
};

enum : uint32_t {
    GR_BLT_BLEND = 0x1,
    GR_BLT_PRESERVE_DEST_ALPHA = 0x2,
    GR_BLT_PRESERVE_DEST_RGB = 0x4,
};

inline constexpr unsigned DXT_BLOCK_CX = 4;
inline constexpr unsigned DXT_BLOCK_CY = 4;
// The longest chain a side of up to 65535 pixels can have.
inline constexpr unsigned MAX_LEVEL_COUNT = 17;
// Dimensions that outside data may ask for.
inline constexpr unsigned IMG_MAX_DIM = 16384;
// The sides a texture file may ask for. The graphics device's own limit is
// not reachable from the image library, so this is the limit every device
// of the program accepts.
inline constexpr unsigned IMG_TEXTURE_MAX_DIM = 4096;
// What a file may make the loader allocate whatever its size: a small
// sparse image (runs, skips and line ends) costs little either way.
inline constexpr uint64_t IMG_DECODE_FLOOR_BYTES = uint64_t(1) << 20;
inline constexpr unsigned IMG_PALETTE_BYTES = 1024;
inline constexpr unsigned IMG_INVERSE_PALETTE_BYTES = 65537;

struct ImgMasks {  // blue, green, red, alpha
    uint32_t b, g, r, a;
};

struct ImgRect {  // x1 and y1 exclusive
    uint32_t x0, y0, x1, y1;
};

// Registers every converter; runs once, from the engine's start-up list.
void ImgStartup();

// ---------------------------------------------------------------- formats

uint32_t ImgFmtClassify(unsigned format);
unsigned ImgFmtGetBitCount(unsigned format);
unsigned ImgFmtGetAlphaBits(unsigned format);
void ImgFmtGetBlockDims(Coord2u* dims, unsigned format);
const char16_t* ImgFmtGetName(unsigned format);
void ImgFmtGetMasks(ImgMasks* masks, unsigned format);
// GR_FORMATS when no packed format has exactly these masks.
unsigned ImgFmtFromMasks(const ImgMasks& masks, bool luminance);
// One pixel value between two packed (colour or luminance) formats.
uint32_t ImgConvertPacked(unsigned destFormat, unsigned sourceFormat, uint32_t value);

// Sections of g_imgPrecTable: EQ_UP widens by bit replication, EQ_DN
// narrows with rounding.
enum : unsigned {
    IMG_PREC_UP_4_5 = 0,
    IMG_PREC_UP_4_6 = 16,
    IMG_PREC_UP_4_8 = 32,
    IMG_PREC_DN_5_4 = 48,
    IMG_PREC_UP_5_6 = 80,
    IMG_PREC_UP_5_8 = 112,
    IMG_PREC_DN_6_4 = 144,
    IMG_PREC_DN_6_5 = 208,
    IMG_PREC_UP_6_8 = 272,
    IMG_PREC_DN_8_4 = 336,
    IMG_PREC_DN_8_5 = 592,
    IMG_PREC_DN_8_6 = 848,
    IMG_PREC_ENTRIES = 1104,
};
extern const uint32_t g_imgPrecTable[IMG_PREC_ENTRIES];
extern const uint32_t g_alphaBlendTable[16][256];
extern const uint32_t g_alphaExpandTable[16];
// The start-up checks of the three tables (assert on a mismatch).
void ImgFmtCheckTables();

// ---------------------------------------------------------------- level arithmetic and memory

unsigned ImgCalcLevelCount(Coord2u dims);
uint64_t ImgCalcLevelSize(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned level);
uint64_t ImgCalcFormatLevelSize(unsigned format, Coord2u dims, unsigned level);
void ImgCalcPitches(unsigned format, uint32_t width, unsigned levels, uint32_t* pitches);

// Level tables: slot n points at level n's bits; spare slots are null.
uint8_t** ImgAlloc(unsigned format, Coord2u dims, unsigned levels, uint32_t** palette);
// Whether a file of `coded` bytes of image data may be decoded into
// `decoded` bytes, where the format's best coding needs at least `least`
// bytes for the image: small images always, others only when the data can
// fill them. A refusal is logged (severity 2) with the file kind.
bool ImgCodedCanFill(const char* kind, Coord2u dims, uint64_t decoded, uint64_t coded,
                     uint64_t least);
uint8_t** ImgAllocBits(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned levels,
                       uint32_t** palette);
uint8_t*** ImgAllocCube(unsigned format, Coord2u dims, unsigned levels);
uint8_t*** ImgAllocCubeBits(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned levels);
uint8_t** ImgReallocLevels(uint8_t** block, unsigned format, Coord2u dims, unsigned levels);
uint8_t** ImgReallocLevelsBits(uint8_t** block, unsigned bitCount, Coord2u blockDims,
                               Coord2u dims, unsigned levels);
bool ImgIsAllocation(const void* block, unsigned format, Coord2u dims, unsigned levels,
                     const void* palette);
bool ImgIsCubeAllocation(const void* block, unsigned format, Coord2u dims, unsigned levels);
bool ImgIsCubeAllocationBits(const void* block, unsigned bitCount, Coord2u blockDims,
                             Coord2u dims, unsigned levels);

// ---------------------------------------------------------------- DXT block coder

enum : unsigned {
    IMG_DXT_ALPHA_NONE,
    IMG_DXT_ALPHA_1BIT,
    IMG_DXT_ALPHA_EXPLICIT,
    IMG_DXT_ALPHA_INTERP,
};
enum : unsigned {
    IMG_DXT_COLOR_PLAIN,
    IMG_DXT_COLOR_PREMULTIPLIED,
    IMG_DXT_COLOR_SCALED,
    IMG_DXT_COLOR_NONE,
};

// Writes 2 or 4 words (alpha half first); pixels are scratch and change.
void ImgDxtEncodeBlock(uint32_t* block, unsigned* count, uint32_t pixels[16], unsigned alphaEnc,
                       unsigned colorMode);
void ImgDxtDecodeBlock(uint32_t pixels[16], const uint32_t* block, unsigned alphaEnc,
                       unsigned colorMode);
void ImgDxtEncodeColor(uint32_t half[2], const uint32_t pixels[16], unsigned threshold);
void ImgDxtEncodeAlpha8(uint32_t half[2], const uint32_t pixels[16]);
void ImgDxtDecodeAlpha8(uint32_t pixels[16], const uint32_t half[2]);  // keeps colour
void ImgDxtEncodeAlpha4(uint32_t half[2], const uint32_t pixels[16]);
void ImgDxtDecodeAlpha4(uint32_t pixels[16], const uint32_t half[2]);
void ImgDxtEncodeSolidColor(uint32_t half[2], uint32_t color, bool dxt1);
void ImgDxtEncodeSolidAlpha(uint32_t half[2], unsigned alpha);
// The colour half's four entries as ARGB 8888; entry 3 of a three-colour
// half has alpha 0 when dxt1 is set, else every entry is opaque.
void ImgDxtBuildColorTable(uint32_t table[4], uint32_t word0, bool dxt1);
void ImgDxtBuildAlphaTable(uint32_t table[8], unsigned a0, unsigned a1);
// 0xFF000000 | RGB of a colour half whose every index is the same opaque
// entry; 0 when it is not such a half.
uint32_t ImgDxtGetSolidColor(const uint32_t half[2]);

// ---------------------------------------------------------------- inverse palette

// 65537 bytes: the nearest opaque entry for each RGB 565 colour, then the
// entry for transparent pixels. Free with ImgPalFreeInverse.
uint8_t* ImgPalBuildInverse(const uint32_t* palette);
void ImgPalFreeInverse(uint8_t* inverse);
int ImgPalHasAlpha(const uint32_t* palette);

// ---------------------------------------------------------------- mip maps

// Builds levels levelsProvided .. levelsRequested - 1 from the level above
// each; pitches may be null (packed rows).
void ImgBuildMips(uint8_t* const* bits, unsigned format, const Coord2u* dims,
                  const uint32_t* pitches, unsigned levelsProvided, unsigned levelsRequested);
uint32_t ImgMipAverage2(uint32_t a, uint32_t b);
uint32_t ImgMipAverage4(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
uint32_t ImgMipUnpremultiply(uint32_t pixel);

// ---------------------------------------------------------------- scaling

// Resamples ARGB 8888 (packed rows) with the bicubic filter of the given
// sharpness; the image wraps at its edges.
void ImgScale(uint8_t* dest, const Coord2u* destDims, const uint8_t* source,
              const Coord2u* sourceDims, float sharpness);
void ImgScaleHalf(uint8_t* dest, const uint8_t* source, const Coord2u* sourceDims, float sharpness);
void ImgScaleBicubic(uint8_t* dest, const Coord2u* destDims, const uint8_t* source,
                     const Coord2u* sourceDims, float sharpness);

// ---------------------------------------------------------------- conversion

class CImgBlitter;

const CImgBlitter* ImgBltFind(unsigned destFormat, unsigned sourceFormat, uint32_t flags);
// Whether ImgBlt can convert between the two formats with these flags, in
// one pass or two (ImgBltFindPasses asserts that it can).
bool ImgBltCanConvert(unsigned destFormat, unsigned sourceFormat, uint32_t flags, bool palettesEqual);
void ImgBltFindPasses(unsigned destFormat, unsigned sourceFormat, uint32_t flags,
                      bool palettesEqual, const CImgBlitter** passOne,
                      const CImgBlitter** passTwo);
// passes (optional) receives 1 for a direct blitter, 2 for two passes.
void ImgBlt(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
            const uint32_t* destPitches, const uint8_t* const* sourceBits,
            const uint32_t* sourcePalette, unsigned sourceFormat, const uint32_t* sourcePitches,
            Coord2u dims, unsigned levels, uint32_t bltFlags, unsigned* passes);
void ImgBltRect(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                Coord2u destPos, Coord2u destDims, const uint32_t* destPitches,
                const uint8_t* const* sourceBits, const uint32_t* sourcePalette,
                unsigned sourceFormat, ImgRect sourceRect, Coord2u sourceDims,
                const uint32_t* sourcePitches, unsigned levels, uint32_t bltFlags,
                unsigned* passes);
void ImgBltRebuildRect(uint8_t* const* destBits, unsigned destFormat, Coord2u destDims,
                       const uint32_t* destPitches, Coord2u blockDims, unsigned blockBytes,
                       ImgRect rect, unsigned level);
// How many blitters are registered (for the start-up check and tests).
unsigned ImgBltRegisteredCount();

// ---------------------------------------------------------------- KTEX and KTTX files

inline constexpr uint32_t KTEX_MAGIC = 0x5845544B;  // "KTEX"
inline constexpr uint32_t KTTX_MAGIC = 0x5854544B;  // "KTTX"

// Whether data is a KTEX or KTTX file this program can read; refuses sides
// of 0 or above IMG_TEXTURE_MAX_DIM and any record that does not fit.
bool ImgKtexIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                     unsigned* levels);
// Fills levels 0 .. levels - 1 (buffers from ImgAlloc for format and dims).
// Returns 1, or 0 when the file is inconsistent (the buffers then hold
// partial data).
int ImgKtexRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
                uint8_t* const* bits, const uint32_t* palette);
// Replaces out's content with the file; 0 (out unchanged) for a format
// other than the block formats, a side of 65536 or more, or no levels.
int ImgKtexWrite(const uint8_t* const* bits, unsigned format, Coord2u dims, unsigned levels,
                 uint32_t magic, CArray<uint8_t>* out);
int ImgKtexSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
                unsigned levels, CArray<uint8_t>* out);
int ImgKttxSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
                unsigned levels, CArray<uint8_t>* out);
// Expands a downloaded texture that carries only its first level into a
// KTEX file with the whole chain, written to out: the levels are made by
// scaling in ARGB 8888 and encoded back. Without a state pointer all at
// once; with one, each call does one step (load, convert, one level built,
// one level converted back, write) and returns non-zero while a state
// remains; the last step frees the state and returns the write's result.
// 0 (state freed) when the data does not load or has more than one level.
int ImgKtexBloat(size_t bytes, const void* data, CArray<uint8_t>* out, void** state);

// ---------------------------------------------------------------- flipping

// Mirrors every level in place: flipX left to right, flipY top to bottom.
// Block formats move whole blocks and their index bits while a level is
// whole blocks; levels inside one block flip there; what remains goes
// through ARGB 8888 and is re-encoded.
void ImgFlip(uint8_t* const* bits, unsigned format, Coord2u dims, unsigned levels, bool flipX,
             bool flipY);
class CImgFlipper;
// The registered whole-level flipper for a kind (bit count of a pixel
// format, or 0..3 for the block layouts DXT1, DXT3, DXT5, DXTA); null for
// (0, 0) or an unknown kind.
const CImgFlipper* ImgFlipperFind(uint32_t kind, uint32_t flipX, uint32_t flipY);
unsigned ImgFlipperCount();
// Flips the w x h corner (dims) of a block of a level smaller than a block.
void ImgFlipBlockDxt3(uint8_t* block, const Coord2u* dims, bool flipX, bool flipY);
void ImgFlipBlockDxt5(uint8_t* block, const Coord2u* dims, bool flipX, bool flipY);
void ImgFlipBlockDxtA(uint8_t* block, const Coord2u* dims, bool flipX, bool flipY);

// ---------------------------------------------------------------- TGA files

// Whether data is a TGA file this program reads: colour-mapped (P 8),
// greyscale or alpha (L 8, A 8), RGB 555, ARGB 1555, RGB 888 or ARGB 8888,
// raw or run-length coded, any origin. Refuses sides of 0 or above
// IMG_MAX_DIM and data too short to fill the image.
bool ImgTgaIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels);
// Fills level 0 (and the palette of a P 8 file when one is given); 1, or 0
// when the data do not match what identify answered.
int ImgTgaRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette);
// Writes one level of the seven formats above, bottom-left, run-length
// coded when smaller, with the 2.0 footer; 0 for anything else.
int ImgTgaSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);
size_t ImgTgaEncodeRle(const uint8_t* bits, Coord2u dims, unsigned bpp, uint8_t* out,
                       size_t room);

// ---------------------------------------------------------------- BMP files

// Whether data is a BMP file this program reads: 8 bits (P 8, plain or
// RLE8), 16 (RGB 555), 24 and 32 (RGB 888), or bit fields matching a
// packed format; bottom-up or top-down. Refuses sides of 0 or above
// IMG_MAX_DIM, plain rows that are not all in the data, and an RLE8 image
// above IMG_DECODE_FLOOR_BYTES that its runs cannot fill.
bool ImgBmpIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels);
// Fills level 0 and the palette (when given); 1, or 0 when the data do not
// match what identify answered.
int ImgBmpRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette);
// One level of a packed colour format without alpha or P 8; bit fields for
// formats other than RGB 888 and RGB 555; RLE8 for P 8 when allowed and
// smaller. 0 (refused) for anything else.
int ImgBmpWrite(const uint8_t* const* bits, const uint32_t* palette, unsigned format,
                Coord2u dims, unsigned levels, bool rleAllowed, CArray<uint8_t>* out);
int ImgBmpSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);
int ImgBmpSaveRle(const uint8_t* const* bits, const uint32_t* palette, unsigned format,
                  Coord2u dims, unsigned levels, CArray<uint8_t>* out);
void ImgBmpDecodeRle8(const uint8_t* data, size_t bytes, uint8_t* bits, Coord2u dims,
                      bool topDown);
size_t ImgBmpEncodeRle8(const uint8_t* bits, Coord2u dims, uint8_t* out, size_t room);

// ---------------------------------------------------------------- DDS files

// The summed byte size of levels 0 .. n - 1.
uint64_t ImgCalcChainSize(unsigned bitCount, Coord2u blockDims, Coord2u dims, unsigned n);
// Whether data is a DDS file this program reads: the DXT formats by their
// codes, VU 88, or a packed format matching the masks and the bit count.
// Levels are what the data hold (at most the chain); kind (optional) is 2
// for a cube map, 1 for a volume texture, else 0. Refuses sides of 0 or
// above IMG_MAX_DIM, and a cube map without all six faces.
bool ImgDdsIdentifyKind(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                        unsigned* levels, unsigned* kind);
bool ImgDdsIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels);
// Fills levels 0 .. levels - 1 of the first image; 1, or 0 when the data do
// not match what identify answered. palette must be null.
int ImgDdsRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette);
// The six faces of a cube map (faces from ImgAllocCube); 0 unless the data
// are a cube map with all six faces there.
int ImgDdsReadCube(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
                   uint8_t* const* const* faces);
// Every format but P 8; 0 (out unchanged) for it or for no levels.
int ImgDdsSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);

// ---------------------------------------------------------------- PCX and DCX files

// Whether data is a PCX file this program reads: 8 bits, run-length coded,
// one plane (P 8 with the 256-colour palette at the end, or L 8) or three
// (RGB 888). Refuses sides above IMG_MAX_DIM, data too short to code the
// image, and an image above IMG_DECODE_FLOOR_BYTES that its runs cannot
// fill.
bool ImgPcxIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels);
// Fills level 0 (and the palette of a P 8 file when one is given); 1, or 0
// when the data do not match what identify answered.
int ImgPcxRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette);
// One level of RGB 888, L 8 or P 8; 0 for anything else.
int ImgPcxSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);
// A DCX file: pages of one format, each half the size of the one before;
// page i is level i, so levels is the page count. Refuses more pages than
// the first page's mip chain has levels.
bool ImgDcxIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels);
// Reads page i into level i; the palette (when given) ends as the last
// page's.
int ImgDcxRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette);
// One page a level, each written as ImgPcxSave does; 0 (out unchanged) when
// a page cannot be written or for no levels.
int ImgDcxSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);

// ---------------------------------------------------------------- PSD and RAW files

// Whether data is a flat 8-bit PSD document this program reads (its
// composite image, raw or PackBits): greyscale (L 8), indexed (P 8), RGB
// with 3 channels (RGB 888) or more (ARGB 8888). Refuses sides of 0 or
// above IMG_MAX_DIM, sections that run past the data, an indexed document
// without its 768-byte colour table, another compression, and image data
// too short for the image.
bool ImgPsdIdentify(const void* data, size_t bytes, unsigned* format, Coord2u* dims,
                    unsigned* levels);
// Fills level 0 (and the palette of an indexed document when one is
// given); 1, or 0 when the data do not match what identify answered or a
// packed row does not decode to exactly its count and the image's width.
int ImgPsdRead(const void* data, size_t bytes, unsigned format, Coord2u dims, unsigned levels,
               uint8_t* const* bits, uint32_t* palette);
// One level of ARGB 8888, RGB 888, L 8 or P 8, uncompressed; 0 otherwise.
int ImgPsdSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);
// The bytes of level 0 alone; 0 for P 8 or more than one level.
int ImgRawSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
               unsigned levels, CArray<uint8_t>* out);

// ---------------------------------------------------------------- JPEG writer

// Codes one level of XRGB 8888 as a JPEG file at quality 95 into out; 0
// (out empty) for another format, a side of 0 or above 65500, more than one
// level, or a failure of the coder.
int ImgJpegSave(const uint8_t* const* bits, const uint32_t* palette, unsigned format, Coord2u dims,
                unsigned levels, CArray<uint8_t>* out);

// ---------------------------------------------------------------- colour adjustment

// Colour matrices: 12 floats, rows blue, green, red, each three factors on
// the input's blue, green and red (0..255) and an added offset. The
// builders append their matrix after the one given (start from identity).
void ImgAdjustMatrixIdentity(float* matrix);
// matrix := first applied after matrix.
void ImgAdjustMatrixConcat(const float* first, float* matrix);
// Contrast scales about 128; brightness 1 adds 256.
void ImgAdjustMatrixBrightnessContrast(float brightness, float contrast, float* matrix);
void ImgAdjustMatrixChannelBrightnessContrast(float brightnessBlue, float brightnessGreen,
                                              float brightnessRed, float contrast, float* matrix);
void ImgAdjustMatrixScale(float scaleBlue, float scaleGreen, float scaleRed, float* matrix);
// Rotates colours by hue (radians) about the grey axis and scales their
// distance from it by saturation and the grey by value.
void ImgAdjustMatrixHueSaturation(float hue, float saturation, float value, float* matrix);
// Applies the matrix to levels 0 .. levels - 1 in place. Formats with
// colour or luminance, not paletted; R 32F has no adjuster (asserts "adj").
void ImgAdjust(uint8_t* const* levelBits, unsigned format, Coord2u dims, unsigned levels,
               const float* matrix);
// How many formats have an adjuster.
unsigned ImgAdjusterCount();

// ---------------------------------------------------------------- alpha sampling and unpacking

// The alpha (0..255) of level 0 of a DXT5 image at (u, v), each in 0..1,
// read from its block without decoding.
unsigned ImgSample(const uint8_t* bits, unsigned format, Coord2u dims, float u, float v);
// Turns one of the two masks an alpha carries into a full mask on every
// level: key 1 the lower (values below 128, doubled; 255 above), key 0 the
// upper (values from 128, less 128 and doubled; 0 below). ARGB 8888 and
// DXT5 only (asserts "unpack" otherwise).
void ImgUnpack(uint8_t* const* levelBits, unsigned format, Coord2u dims, unsigned levels,
               uint32_t key);
