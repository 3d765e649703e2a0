// The graphics device's level converter: a texture level in one of the
// device's formats decoded by the image library into ARGB 8888, as Direct3D
// 9 reads the format. The engine's start-up list installs it; the device
// (platform/d3d9, which may not use the image library itself) calls it when
// a level it samples has changed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

// The image library's format of a device format (the back end's format
// table read backwards); GR_FORMATS when it has none. V8U8 and R32F have
// one, but their ARGB 8888 form would lose sign and range: the device
// reads those two itself, and the converter refuses them.
unsigned Dx9LevelGrFormat(win::D3DFORMAT format);
// Decodes width x height texels (rows `pitch` bytes apart) into packed
// 0xAARRGGBB words. A8 reads (0, 0, 0, A), as Direct3D 9 gives it; the
// other formats as the library decodes them (missing channels 1).
bool Dx9LevelConvert(win::D3DFORMAT format, win::UINT width, win::UINT height, size_t pitch,
                     const uint8_t* bytes, uint32_t* out);
// Installs the converter into the device.
void Dx9LevelConverterInstall();
