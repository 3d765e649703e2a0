// The graphics core's image layer, in the least form the image library's
// texture expansion needs today: allocation, conversion and scaling of
// images, loading an image from file data by its content and saving one by
// a file extension. Data of no known kind loads as nothing (0), and an
// extension without an encoder saves nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/gr/img/img.h"

uint8_t** GrImageAlloc(unsigned format, Coord2u dims, unsigned levels, uint32_t** palette);
void GrImageFree(uint8_t** bits);
unsigned GrImageGetLevelCount(Coord2u dims);
// levels 0 (or more than the chain) converts the whole chain.
void GrImageBlt(uint8_t* const* destBits, const uint32_t* destPalette, unsigned destFormat,
                const uint8_t* const* sourceBits, const uint32_t* sourcePalette,
                unsigned sourceFormat, Coord2u dims, unsigned levels, uint32_t bltFlags);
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
// The encoder chosen by the extension of path (the text after its last '.',
// or all of it), ignoring case: ktex, kttx, bmp, dcx, dds, jpg, pcx, psd,
// raw, rle (BMP with RLE8) and tga; 0 for another extension or an image
// the encoder refuses.
int GrImageSave(CArray<uint8_t>* fileData, const char* path, const uint8_t* const* bits,
                const uint32_t* palette, unsigned format, Coord2u dims, unsigned levels);
// Expands a downloaded one-level KTEX texture to its full chain (see
// ImgKtexBloat); 0 for data that is not a KTEX file.
int GrImageBloatKtex(size_t bytes, const void* data, CArray<uint8_t>* fileData, void** state);
