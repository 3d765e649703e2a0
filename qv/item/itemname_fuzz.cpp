// Fuzz target of the item-name composer: whatever code words, flags,
// type, quantity and prices the server sends, composing never asserts or
// faults, and every text it makes is a valid coded string.
//
// The input: request (2 bytes), item flags (4), type (1), level (1, taken
// mod 21: the callers' range), quantity (2), unit value (4), price (4), then
// code words of 4 bytes. A word whose bit 31 is clear gets a code id of the
// composer's table (bits 20-29 mod the list), so most words reach a row.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/prop.h"
#include "engine/text/text.h"
#include "qv/item/itemname.h"

namespace {

constexpr uint32_t kItemNameFuzzIds[] = {
    1,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  513, 514, 515,
    516, 517, 518, 519, 520, 521, 522, 523, 524, 525, 526, 527, 528, 529, 530, 531, 532, 533, 534, 535, 536, 537,
    538, 539, 540, 541, 542, 543, 544, 545, 546, 547, 548, 549, 550, 551, 552, 553, 554, 555, 556, 557, 558, 559,
    560, 561, 562, 563, 564, 565, 566, 567, 568, 569, 570, 571, 572, 573, 574, 575, 577, 578, 579, 580, 581, 582,
    583, 584, 585, 587, 589, 593, 594, 595, 596, 600, 601, 602, 603, 606, 607, 608, 609, 610, 611, 613, 615, 619,
    620, 621, 622, 623, 624, 625, 626, 627, 628, 629, 631, 632, 633, 634, 635, 636, 637, 638, 639, 640, 641, 642,
    643, 644, 645, 646, 649};
constexpr uint32_t kItemNameFuzzIdCount = sizeof kItemNameFuzzIds / sizeof kItemNameFuzzIds[0];

void ItemNameFuzzCheck(const CArray<char16_t>& text) {
    if (text.Count() && !TextValidateCoded(text.Ptr()))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t HEADER = 18;
    if (size < HEADER || size > HEADER + 4 * 256)
        return 0;
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    std::vector<uint32_t> code;
    for (size_t at = HEADER; at + 4 <= size; at += 4) {
        uint32_t word = ByteLoadLe32(data + at);
        if (!(word & 0x80000000))
            word = (word & ~(0x3FFu << 20)) | kItemNameFuzzIds[((word >> 20) & 0x3FF) % kItemNameFuzzIdCount] << 20;
        code.push_back(word);
    }
    static ItemNameComposer composer;
    CArray<char16_t> name, single, description;
    const ItemNameInput input = {TextBuildCodedId(1000),
                                 ByteLoadLe16(data + 8),
                                 data[6],
                                 data[7] % 21u,
                                 ByteLoadLe16(data),
                                 ByteLoadLe32(data + 2),
                                 ByteLoadLe32(data + 10),
                                 ByteLoadLe32(data + 14),
                                 code.data(),
                                 uint32_t(code.size())};
    ItemNameCompose(&composer, input, {&name, &single, &description});
    ItemNameFuzzCheck(name);
    ItemNameFuzzCheck(single);
    ItemNameFuzzCheck(description);
    if (!name.Count() || !single.Count())
        __builtin_trap();
    TextReleaseBuffers();
    return 0;
}
