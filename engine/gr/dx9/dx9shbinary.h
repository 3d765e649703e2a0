// Precompiled shader objects from the DX9S chunk of material files: the
// check of a chunk, the technique choice and the sampler states of a pass,
// on their own for tests and the fuzz target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/gr/dx9/dx9shader.h"

inline constexpr uint32_t DX9S_CHUNK_ID = 0x53395844;              // "DX9S"
inline constexpr uint32_t KMAT_DATA_CHUNK_TECHNIQUE = 0x48434554;  // "TECH"
inline constexpr uint32_t KMAT_DATA_CHUNK_PASS = 0x53534150;       // "PASS"

// Whether every record, table, block, token array and name of the chunk
// (its 8-byte header first; `bytes` readable from data) lies inside it and
// its counts and indices fit: at most 7 samplers and coordinate sets a
// pass, sampler indices below the record count, block word counts that
// match their masks and name only states with a default, a pixel shader
// where the pass names one and a vertex shader where it names one, and the
// TECH and PASS ids.
bool Dx9ShaderBinaryValidateData(const void* data, size_t bytes);
// The technique for a quality (0-3) and the adapter's shader versions (low
// words of the version tokens), or 0xFFFFFFFF; data must have passed the
// check.
uint32_t Dx9ShaderBinaryChooseTechnique(const void* data, uint32_t quality, uint32_t psVersion,
                                        uint32_t vsVersion, uint32_t shaderId);
// The sampler-state words of a pass from its samplers' blocks: the count,
// the start of each block, then the blocks, switched to anisotropic
// filtering at `level` (0: not) where the block allows it.
std::vector<uint32_t> Dx9ShaderBinaryBuildSamplers(const std::vector<std::vector<uint32_t>>& blocks,
                                                   uint32_t level);
IDx9::DxShader* Dx9ShaderBinaryCreate(Dx9Context* context, uint32_t shaderId);
