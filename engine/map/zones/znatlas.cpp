// The ground-cover atlas's layout: every ground-cover texture of the map
// gets a place in one texture. Textures come in classes of power-of-two
// blocks (class k: 8 x 2^ceil(k/2) by 8 x 2^floor(k/2) texels); two blocks
// of a class make one of the next, so the layout is a binary tree whose
// leaves are the textures, laid out deterministically.
#include <algorithm>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/map/zones/zones.h"

namespace znatlas {

constexpr unsigned CLASSES = ZONE_ATLAS_CLASSES;  // 0 (8 x 8) .. 16 (2048 x 2048)

unsigned ClassOf(uint32_t w, uint32_t h) {
    if (w < 8 || w > 512 || h < 8 || h > 512 || w < h || w > 2 * h)
        return 0;
    // w x h / 64 is a power of two for the sizes the size codes give; others
    // round down to one.
    uint32_t area = w * h / 64, k = 0;
    while (area > 1) {
        area >>= 1;
        ++k;
    }
    return k;
}

struct Node {
    unsigned cls;
    int child[2];  // node indices, -1: none
    int texture;   // a leaf's texture, -1: none
};

}  // namespace znatlas

void ZnAtlasClassDims(unsigned cls, uint32_t* width, uint32_t* height) {
    *width = 8u << ((cls + 1) / 2);
    *height = 8u << (cls / 2);
}

void ZnAtlasPack(unsigned count, const uint32_t* sizes, uint32_t* positions, uint32_t* width, uint32_t* height) {
    using namespace znatlas;
    std::vector<unsigned> classes(count);
    unsigned counts[CLASSES + 1] = {};
    for (unsigned i = 0; i < count; ++i) {
        classes[i] = ClassOf(sizes[2 * i], sizes[2 * i + 1]);
        ++counts[classes[i]];
    }
    for (unsigned j = 0; j < CLASSES; ++j)
        counts[j + 1] += (counts[j] + 1) >> 1;
    if (counts[CLASSES] > 1) {
        LogMsg(2, "Maximum groundcover texture budget exceeded");
        std::fill(positions, positions + 2 * count, 0u);
        ZnAtlasClassDims(CLASSES, width, height);
        return;
    }
    unsigned top = CLASSES;
    for (unsigned m = CLASSES - 1; m >= 1 && counts[m] == 1; --m)
        --top;

    std::vector<unsigned> order(count);
    for (unsigned i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        return (classes[a] << 16 | a) > (classes[b] << 16 | b);
    });

    // Nodes class by class from the top; first[m] is the first of class m.
    std::vector<Node> nodes;
    std::vector<unsigned> first(top + 2);
    for (unsigned m = top + 1; m-- > 0;) {
        first[m] = unsigned(nodes.size());
        for (unsigned n = 0; n < counts[m]; ++n)
            nodes.push_back({m, {-1, -1}, -1});
    }
    unsigned nextTexture = 0;
    for (unsigned m = top + 1; m-- > 0;) {
        unsigned nextChild = m ? first[m - 1] : 0;
        const unsigned childEnd = m ? first[m - 1] + counts[m - 1] : 0;
        for (unsigned n = 0; n < counts[m]; ++n) {
            Node& node = nodes[first[m] + n];
            for (unsigned k = 0; k < 2 && nextChild < childEnd; ++k)
                node.child[k] = int(nextChild++);
            if (node.child[0] < 0 && nextTexture < count)
                node.texture = int(order[nextTexture++]);
        }
    }
    ASSERT_TEXT(nextTexture == count, "every texture placed");

    // Positions from the root down.
    std::vector<uint32_t> at(2 * nodes.size(), 0);
    for (unsigned i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        uint32_t w, h;
        ZnAtlasClassDims(node.cls, &w, &h);
        if (node.texture >= 0) {
            positions[2 * node.texture] = at[2 * i];
            positions[2 * node.texture + 1] = at[2 * i + 1];
        }
        for (unsigned k = 0; k < 2; ++k) {
            if (node.child[k] < 0)
                continue;
            const unsigned c = unsigned(node.child[k]);
            at[2 * c] = at[2 * i] + (k && (node.cls & 1) ? w / 2 : 0);
            at[2 * c + 1] = at[2 * i + 1] + (k && !(node.cls & 1) ? h / 2 : 0);
        }
    }
    ZnAtlasClassDims(top, width, height);
}
