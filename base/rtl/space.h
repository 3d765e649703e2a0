// Scratch buffers: one process-wide pool of temporary buffers, so code that
// needs some kilobytes again and again (building vertex data, decoding map
// tiles) allocates nothing once the common sizes have been seen.
//
// Every buffer of the pool is in its table, keyed by its data pointer; a
// free buffer is also in the free queue, largest first. A request of up to
// SPACE_KEEP_MAX bytes takes the largest free buffer, however much larger it
// is; when even that is too small it is grown (in place when the heap can,
// else replaced without keeping its contents). Buffers never shrink. Larger
// requests always get a block of their own, which is freed on release.
//
// Any thread may allocate and release: one lock guards the queue and the
// table, and zero-filling happens outside it. A pointer that did not come
// from the pool is an assertion ("space"); so is a buffer still in use when
// the pool goes at process exit ("spaceReleased").
#pragma once

#include <cstddef>

inline constexpr size_t SPACE_KEEP_MAX = 65536;  // larger buffers are not kept

// At least `bytes` (nonzero) bytes; the first `bytes` are zero when asked.
void* SpaceAlloc(size_t bytes, bool zeroFill);
void SpaceFree(void* data);

// Frees every buffer not in use.
void SpacePurge();
// Buffers of the pool, all of them and the free ones.
void SpaceGetCounts(unsigned* buffers, unsigned* freeBuffers);
