// Test support: the data set's composite character (tools/dataset) in a
// data archive of the test's own, with a catalogue that dresses one
// profession in it, so that previews build real figures.
#pragma once

#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "engine/model/mdltest.h"
#include "qv/char/chardata.h"
#include "qv/composite/compdata.h"
#include "testing/testing.h"

// The data set's composite files (tools/dataset/layout.py).
inline constexpr uint32_t PREVIEW_ANIMS = 0x4000125, PREVIEW_SKELETON = 0x4000130;
inline constexpr uint32_t PREVIEW_HEAD = 0x4000131, PREVIEW_BODY = 0x4000132, PREVIEW_LEGS = 0x4000133,
                   PREVIEW_HAIR = 0x4000134, PREVIEW_HANDS = 0x4000135, PREVIEW_FEET = 0x4000136,
                   PREVIEW_COAT = 0x4000138;
inline constexpr uint32_t PREVIEW_TEXTURE = 0x4100000;  // every part's picture
// The skeleton's own sequence and the animation file's idle, walk and run.
inline constexpr uint32_t PREVIEW_POSE = 0x33e47bf0, PREVIEW_IDLE = 0x3712868a, PREVIEW_WALK = 0x337c96c1;
inline constexpr uint32_t PREVIEW_PROFESSION = 2;
// The starter item of campaign 1, type 0, for the profession, and its
// value (the item table).
inline constexpr uint32_t PREVIEW_STARTER = 149, PREVIEW_STARTER_VALUE = 7;
inline constexpr uint32_t PREVIEW_SEED_W = 0x1234567, PREVIEW_SEED_Z = 0x7654321;

// The profession's appearance word: campaign index 0, sex 0, body scale s.
inline uint32_t PreviewWord(uint32_t bodyScale = 0) {
    return CharCliAppearanceSetSlot(3, PREVIEW_PROFESSION) | CharCliAppearanceSetSlot(5, bodyScale);
}

inline std::vector<std::string> PreviewDataSetModels(const std::vector<std::string>& requests) {
    std::string input;
    for (const std::string& r : requests)
        input += r + "\n";
    const std::string all = TestRunReference("tools/dataset/models.py", input);
    std::vector<std::string> out;
    for (size_t at = 0; at + 4 <= all.size() && out.size() < requests.size();) {
        const uint32_t bytes = ByteLoadLe32(all.data() + at);
        if (bytes > all.size() - at - 4)
            break;
        out.push_back(all.substr(at + 4, bytes));
        at += 4 + bytes;
    }
    EXPECT_EQ(out.size(), requests.size());
    out.resize(requests.size());
    return out;
}

// A catalogue item of the profession: a part of that type with its
// geometry file, and the parts' picture when it has one.
inline std::string PreviewCataloguePart(uint32_t type, uint32_t geometry, bool picture) {
    std::string files = "\"0\": " + std::to_string(geometry) + ", \"5\": " + std::to_string(geometry);
    if (picture)
        files += ", \"1\": " + std::to_string(PREVIEW_TEXTURE) + ", \"6\": " + std::to_string(PREVIEW_TEXTURE);
    return "{\"type\": " + std::to_string(type) + ", \"profession\": " + std::to_string(PREVIEW_PROFESSION) +
           ", \"files\": {" + files + "}}";
}

// The catalogue: the two skeletons, face, hair and the four base parts of the
// profession in race set 0, and the starter item as a coat.
inline std::string PreviewCatalogue() {
    const auto part = PreviewCataloguePart;
    std::vector<std::string> items(PREVIEW_STARTER + 1, "{}");
    const struct {
        uint32_t type, geometry;
    } parts[] = {{1, PREVIEW_SKELETON}, {2, PREVIEW_SKELETON}, {3, PREVIEW_BODY}, {4, PREVIEW_LEGS}, {5, PREVIEW_HANDS},
                 {6, PREVIEW_FEET},     {11, PREVIEW_HEAD}, {13, PREVIEW_HAIR}};
    std::string lists;
    for (unsigned i = 0; i < std::size(parts); ++i) {
        items[i + 1] = part(parts[i].type, parts[i].geometry, parts[i].type > 2);
        lists += std::string(lists.empty() ? "" : ", ") + "[0, " + std::to_string(PREVIEW_PROFESSION) + ", " +
                 std::to_string(parts[i].type) + ", [" + std::to_string(i + 1) + "]]";
    }
    items[PREVIEW_STARTER] = part(15, PREVIEW_COAT, true);
    std::string all;
    for (const std::string& item : items)
        all += (all.empty() ? "" : ", ") + item;
    return TestRunReference("tools/dataset/compdatagen.py",
                            "{\"sets\": 1, \"lists\": [" + lists + "], \"items\": [" + all + "]}");
}

// The archive with the files and the catalogue loaded; Close empties both.
class UiCharPreviewFiles {
public:
    // With the catalogue given (compdatagen.py's output), else PreviewCatalogue.
    bool Open(const std::string& catalogueGiven = {}) {
        if (!m_archive.Open())
            return false;
        const std::vector<std::string> files = PreviewDataSetModels(
            {"walker_anims stored", "composite_skeleton stored", "part_head expanded", "part_body expanded",
             "part_legs expanded", "part_hair expanded", "part_hands expanded", "part_feet expanded",
             "part_coat expanded"});
        const uint32_t ids[] = {PREVIEW_ANIMS, PREVIEW_SKELETON, PREVIEW_HEAD,  PREVIEW_BODY, PREVIEW_LEGS,
                                PREVIEW_HAIR,  PREVIEW_HANDS,    PREVIEW_FEET, PREVIEW_COAT};
        for (unsigned i = 0; i < std::size(ids); ++i)
            MdlTestPutArchive(ids[i], files[i], i < 2 ? MDL_STREAM_STORED : MDL_STREAM_EXPANDED);
        const std::string dds = TestReadFile(TestDataPath("engine/model/testdata/dxt1_64.dds"));
        for (uint32_t texture = 0x4000140; texture <= 0x400014C; ++texture)
            MdlTestPutArchive(texture, dds, 0);
        MdlTestPutArchive(PREVIEW_TEXTURE, dds, 0);
        const std::string catalogue = catalogueGiven.empty() ? PreviewCatalogue() : catalogueGiven;
        return CompositeDataLoadBytes(catalogue.data(), catalogue.size());
    }
    void Close() {
        CompositeDataClear();
        m_archive.Close();
    }

private:
    MdlTestArchive m_archive;
};
