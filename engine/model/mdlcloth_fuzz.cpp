// Cloth records come inside downloaded model files. Whatever the bytes, the
// decoder reads only inside them, and what it writes reads back whole: every
// section inside the output, every index below the vertex count it goes
// with. The first byte picks how many records the rest claims to hold.
#include <cstdint>
#include <cstdlib>

#include "base/rtl/bytes.h"
#include "engine/model/mdlcloth.h"
#include "engine/model/mdlformat.h"

namespace {

void MdlClothFuzzCheck(bool ok) {
    if (!ok)
        std::abort();
}

void MdlClothFuzzIndices(CByteReader& r, uint64_t count, unsigned below) {
    for (uint64_t k = 0; k < count; ++k)
        MdlClothFuzzCheck(r.U16() < below && !r.Error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size)
        return 0;
    const unsigned count = 1 + data[0] % 3;
    CArray<uint8_t> out;
    if (!ModelClothExpand(count, data + 1, size - 1, &out))
        return 0;
    CByteReader r(out.Ptr(), out.Count());
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* head = r.Take(MDL_CLOTH_HEAD_BYTES);
        MdlClothFuzzCheck(head != nullptr);
        CByteReader hr(head, MDL_CLOTH_HEAD_BYTES);
        MdlClothHead h;
        MdlRead(hr, &h);
        const unsigned n = h.vertexCount, l = h.lockCount;
        const bool coarse = !(h.flags & MDL_CLOTH_FLAG_NO_COARSE);
        const unsigned c = coarse ? h.coarseVertexCount : 0;
        MdlClothFuzzCheck(l <= n && c <= n && (coarse || (!h.edgeCount[1] && !h.coarseIndexCount)));
        MdlClothFuzzCheck(!h.softLockCount || h.softLockCount == n - l);
        r.Skip(4 * (uint64_t(h.groupCount) + h.transCount + ((h.flags & 0x40) ? n : l)));
        r.Skip(uint64_t(n) * (12 + 8 * h.texCoordSets));
        MdlClothFuzzIndices(r, h.indexCount, n);
        for (unsigned s = 0; s < h.springCount; ++s) {
            MdlClothFuzzCheck(r.U32() < n && r.U32() < n);
            r.Skip(MDL_CLOTH_SPRING_BYTES - 8);
        }
        r.Skip(4 * uint64_t(h.softLockCount));
        MdlClothFuzzIndices(r, 2 * uint64_t(h.edgeCount[0]), n);
        r.Skip(4 * uint64_t(h.edgeCount[0]));
        MdlClothFuzzIndices(r, 2 * uint64_t(h.edgeCount[1]), c);
        r.Skip(4 * uint64_t(h.edgeCount[1]));
        MdlClothFuzzIndices(r, h.coarseIndexCount, c);
        r.Skip(12 * uint64_t(coarse ? n - c : 0));
        MdlClothFuzzIndices(r, 3 * uint64_t(coarse ? n - c : 0), c);
        MdlClothFuzzCheck(!r.Error());
    }
    MdlClothFuzzCheck(r.AtEnd());
    return 0;
}
