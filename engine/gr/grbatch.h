// Model draw batches (grbatch.cpp) and the sort they use.
#pragma once

#include <cstddef>
#include <cstdint>

#include <utility>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/handle.h"

struct GrSubmodel;

// Queues, sorts, lights and writes the models of a draw list into the
// device's queue 2. flags: bit 0 keeps the depth tables (new entries 0),
// bit 1 draws only sort order 16.
void IGrDeviceDrawModels(uint32_t deviceId, int debugDrawing, unsigned count,
                         const HHandle* models, unsigned flags);
// Forgets the depth tables, for tests (test support).
void IGrBatchTestReset();

namespace grbatch {

// The nearest depths of the last draw, by id.
struct Depths {
    std::vector<float> setDepth;   // by texture set id
    std::vector<float> dataDepth;  // by material data id
};
Depths& DepthTables();

}  // namespace grbatch
// Sorts count submodels by rule 1, 2 or 3 (others assert) over the depth
// tables of the last draw.
void IGrSortSubmodels(unsigned rule, GrSubmodel** first, size_t count);

// An in-place quicksort: the middle element is swapped to the front as the
// pivot, the range is partitioned around it, the smaller part is sorted
// next and the larger one waits on an explicit stack. Not stable.
template <class T, class Less>
void GrSortQuick(T* base, size_t count, Less less) {
    struct Range {
        size_t lo, hi;  // inclusive
    };
    Range stack[32];
    unsigned depth = 0;
    if (count < 2)
        return;
    size_t lo = 0, hi = count - 1;
    for (;;) {
        if (hi - lo < 8) {
            // Short ranges: insertion sort.
            for (size_t i = lo + 1; i <= hi; ++i) {
                T value = base[i];
                size_t j = i;
                for (; j > lo && less(value, base[j - 1]); --j)
                    base[j] = base[j - 1];
                base[j] = value;
            }
        } else {
            std::swap(base[lo], base[lo + (hi - lo) / 2]);
            const T pivot = base[lo];
            size_t i = lo, j = hi + 1;
            for (;;) {
                while (less(base[++i], pivot) && i < hi) {
                }
                while (less(pivot, base[--j])) {
                }
                if (i >= j)
                    break;
                std::swap(base[i], base[j]);
            }
            std::swap(base[lo], base[j]);
            // [lo, j-1] and [j+1, hi]: the smaller first, the larger waits.
            size_t leftCount = j - lo, rightCount = hi - j;
            Range left{lo, j ? j - 1 : 0}, right{j + 1, hi};
            bool hasLeft = leftCount > 1, hasRight = rightCount > 1;
            if (hasLeft && hasRight) {
                ASSERT_TEXT(depth < 32, "stackIndex < STACK_SIZE");
                stack[depth++] = leftCount > rightCount ? left : right;
                Range smaller = leftCount > rightCount ? right : left;
                lo = smaller.lo;
                hi = smaller.hi;
                continue;
            }
            if (hasLeft) {
                lo = left.lo;
                hi = left.hi;
                continue;
            }
            if (hasRight) {
                lo = right.lo;
                hi = right.hi;
                continue;
            }
        }
        if (!depth)
            return;
        --depth;
        lo = stack[depth].lo;
        hi = stack[depth].hi;
    }
}
