// The graphics core's image layer: allocation, checked conversion, rectangle
// blits, mip building and scaling of images, loading an image from file data
// or a file by its content and saving one by the extension of its file name.
// Data of no known kind loads as nothing (0), and a name without an
// extension, or with one no encoder has, saves nothing. Conversions that
// had to go through an intermediate format are reported as slow blits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/handle.h"
#include "engine/gr/img/img.h"

uint8_t** GrImageAlloc(unsigned format, Coord2u dims, unsigned levels, uint32_t** palette);
void GrImageFree(uint8_t** bits);
unsigned GrImageGetLevelCount(Coord2u dims);
// levels 0 (or more than the chain) converts the whole chain.
void GrImageBlt(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                const uint8_t* const* sourceBits, const uint32_t* sourcePalette,
                unsigned sourceFormat, Coord2u dims, unsigned levels, uint32_t bltFlags);
// A rectangle of every level (at most levels when non-zero) to destPos;
// palettes for paletted formats, power-of-two dims and positions and
// rectangles on the destination's blocks are asserted.
void GrImageBltRect(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                    Coord2u destPos, Coord2u destDims, const uint8_t* const* sourceBits,
                    const uint32_t* sourcePalette, unsigned sourceFormat, ImgRect sourceRect,
                    Coord2u sourceDims, unsigned levels, uint32_t bltFlags);
// Fills levels levelsProvided .. levels - 1 (0: the whole chain), each
// scaled from the one above with the filter, through ARGB 8888 work levels
// when the format is another.
void GrImageBuildMips(uint8_t* const* bits, const uint32_t* palette, unsigned format,
                      Coord2u dims, unsigned levelsProvided, unsigned levels, float filter);
// One level, through ARGB 8888 copies when a side is in another format.
void GrImageScale(uint8_t* destBits, const uint32_t* destPalette, unsigned destFormat,
                  Coord2u destDims, const uint8_t* sourceBits, const uint32_t* sourcePalette,
                  unsigned sourceFormat, Coord2u sourceDims, float filter);
// 1 when the data is an image this layer reads (KTEX, DDS, BMP, DCX, PCX,
// PSD and TGA, tried in that order); every out may be null, but a palette
// needs bits. The bits hold the whole chain, of which levels are read; free
// them with GrImageFree. A paletted image loaded without a palette out
// comes as RGB 888, or ARGB 8888 when its palette has translucent entries.
int GrImageLoadMemory(size_t bytes, const void* data, uint8_t*** bits, uint32_t** palette,
                      unsigned* format, Coord2u* dims, unsigned* levels);
// As GrImageLoadMemory over a file's content (waiting for its read); a file
// that cannot be opened loads as nothing.
int GrImageLoadFile(const char16_t* filename, uint8_t*** bits, uint32_t** palette,
                    unsigned* format, Coord2u* dims, unsigned* levels);
// Opens a file for reading: a pseudo path only while a default archive is
// set, a disk path only as a regular file. Null when it cannot be opened.
HHandle GrImageOpenForRead(const char16_t* path);
// 1 for a DDS cube map; with faces, its six faces (one block, MemFree).
int GrImageLoadCubeMemory(size_t bytes, const void* data, uint8_t**** faces, unsigned* format,
                          Coord2u* dims, unsigned* levels);
// The encoder chosen by the extension of path (the text after the last '.'
// of its file-name part), ignoring case: ktex, kttx, bmp, dcx, dds, jpg, pcx, psd,
// raw, rle (BMP with RLE8) and tga; 0 for another extension or an image
// the encoder refuses.
int GrImageSave(CArray<uint8_t>* fileData, const char* path, const uint8_t* const* bits,
                const uint32_t* palette, unsigned format, Coord2u dims, unsigned levels);
// Expands a downloaded one-level KTEX texture to its full chain (see
// ImgKtexBloat); 0 for data that is not a KTEX file.
// Encodes into a fresh buffer and writes it as the whole content of the
// file at path; 1 when the file was written.
int GrImageSaveFile(const char16_t* path, const uint8_t* const* bits, const uint32_t* palette,
                    unsigned format, Coord2u dims, unsigned levels);
int GrImageBloatKtex(size_t bytes, const void* data, CArray<uint8_t>* fileData, void** state);
