#include "engine/model/mdleffects.h"

#include <cstdlib>
#include <string>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

constexpr uint32_t kKmetFileId = 206255;

// Three effects, two binary materials by path, a texture and two colours.
const char* const kKmetPaths = R"({"effects": [
      {"key": 3, "layers": [{"texOp": 12, "texType": 0, "texIndex": 1, "texFlags": 2052, "texArray": -1}]},
      {"key": 7, "flags": 1, "layers": [{"texOp": 13, "texType": 1, "texIndex": 0, "texFlags": 2053, "texArray": 2},
                                          {"texOp": 1, "texType": 2, "texFlags": 3}]},
      {"key": 9, "flags": 2}],
    "binaryNames": ["mtl/Glow.kmat", "mtl/glow.kmat", "mtl/rock.kmat"],
    "binary": [[{}, {}, {}],
               [{"material": "fx/a.kmat"}, {"material": "fx/b.kmat", "textures": [[1, 0], [2, 3]],
                                            "params": [[1, 3, 1], [0, 4, 5]]}, {}],
               [{}, {}, {"material": "fx/c.kmat"}]],
    "constantNames": ["Tint", "Glow"], "constantValues": [[1.0, 2.0, 3.0, 4.0], [0.5, 0.25, 0.125, 1.0]],
    "textures": ["fx/glow.dds"], "colors": [4278190335, 4294901760]})";

class MdlEffects : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        ModelEffectsLoad(0, nullptr);
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    // Puts a KMET of the description (the inside of "kmet") under the
    // start-up file id and loads table 1 from it.
    static std::string Desc(const std::string& kmet) { return R"({"form": "kmet", "kmet": )" + kmet + "}"; }
    // Loads a generated effects file.
    const ModelEffectsTable* LoadFile(const std::string& file) {
        MdlTestPutArchive(kKmetFileId, file, 0);
        ModelEffectsLoad(kKmetFileId, nullptr);
        return ModelEffectsGetTable(MODEL_EFFECTS_ARCHIVE_TABLE);
    }
    const ModelEffectsTable* Load(const std::string& kmet) { return LoadFile(MdlTestGenerate(Desc(kmet))); }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

// The header test the file must pass, and every reference inside it: a
// file that fails leaves the table empty with one line naming it.
TEST_F(MdlEffects, FilesThatBreakTheirBoundsLeaveTheTableEmpty) {
    struct Case {
        const char* why;
        std::string kmet;
        bool accepted;
    };
    const std::string one = R"("effects": [{"key": 5, "layers": [{"texType": 0, "texIndex": 0}]}], "colors": [1])";
    const size_t size = MdlTestGenerate(R"({"form": "kmet", "kmet": {)" + one + "}}").size();
    const Case cases[] = {
        {"a good file", "{" + one + "}", true},
        {"the word at 8 one less than the size", "{" + one + R"(, "sizeCheck": )" + std::to_string(size - 1) + "}",
         true},
        {"the word at 8 equal to the size", "{" + one + R"(, "sizeCheck": )" + std::to_string(size) + "}", false},
        {"twelve bytes", R"({"truncate": 64})", false},
        {"half a header", R"({"truncate": 20})", false},
        {"a wrong type", "{" + one + R"(, "patch": [{"offset": 4, "u32": 2}]})", false},
        {"a wrong magic", "{" + one + R"(, "patch": [{"offset": 0, "u32": 1413828940}]})", false},
        {"keys past the end", "{" + one + R"(, "patch": [{"offset": 20, "u32": 4000}]})", false},
        {"keys before the start", "{" + one + R"(, "patch": [{"offset": 20, "u32": 4294967200}]})", false},
        {"a colour index past the colours", R"({"effects": [{"key": 5, "layers": [{"texIndex": 1}]}], "colors": [1]})",
         false},
        {"a texture index past the textures", R"({"effects": [{"key": 5, "layers": [{"texType": 1}]}]})", false},
        {"an unknown texture array", R"({"effects": [{"key": 5, "layers": [{"texType": 2, "texArray": -4}]}]})",
         false},
        {"keys out of order", R"({"effects": [{"key": 5}, {"key": 4}]})", false},
        {"a count beyond the file", "{" + one + R"(, "patch": [{"offset": 16, "u32": 1000000000}]})", false},
        {"a constant name past the file",
         R"({"effects": [{"key": 5}], "binaryNames": ["a"], "binary": [[{"params": [[100000, 4, 0]]}]],
             "constantNames": ["x"]})",
         false},
        {"a texture path that does not end",
         R"({"textures": ["t.dds"], "truncate": 2, "sizeCheck": 0})", false},
    };
    std::vector<std::string> descs;
    for (const Case& c : cases)
        descs.push_back(Desc(c.kmet));
    const std::vector<std::string> files = MdlTestGenerateMany(descs);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.why);
        TestLogRead(m_log);
        const ModelEffectsTable* table = LoadFile(files[i]);
        EXPECT_EQ(table->header != nullptr, c.accepted);
        const auto lines = TestLogRead(m_log);
        EXPECT_EQ(TestLogHas(lines, 2, u"ModelEffectsInitialize() failed on file '0x0325af'"), !c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(table->data.Count(), 0u);
        }
    }
    // No file at all: the same.
    ModelEffectsLoad(kKmetFileId + 1, nullptr);
    EXPECT_EQ(ModelEffectsGetTable(MODEL_EFFECTS_ARCHIVE_TABLE)->header, nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"ModelEffectsInitialize() failed on file '0x0325b0'"));
}

// Keys are found by halves, layers come converted to the core's values,
// and binary materials are found by path without case, confirmed exactly.
TEST_F(MdlEffects, EffectsAndBinaryMaterialsAreFoundWithConvertedLayers) {
    const ModelEffectsTable* table = Load(kKmetPaths);
    ASSERT_NE(table->header, nullptr);
    EXPECT_EQ(table->textures.Count(), 1u);
    ASSERT_EQ(table->colorTextures.Count(), 2u);
    EXPECT_NE(table->colorTextures[0], nullptr);

    ModelEffect effect;
    for (uint32_t key : {0u, 2u, 4u, 8u, 10u, 0xFFFFFFFFu})
        EXPECT_FALSE(ModelEffectsFind(table, key, &effect)) << key;
    ASSERT_TRUE(ModelEffectsFind(table, 3, &effect));
    ASSERT_EQ(effect.layerCount, 1u);
    ModelEffectLayer layer = effect.Layer(0);
    EXPECT_EQ(layer.texOp, 6u);        // stored 12
    EXPECT_EQ(layer.texFlags, 0u);     // stored 0x804: the group rule clears it
    EXPECT_EQ(layer.texArray, -1);
    EXPECT_EQ(layer.texIndex, 1u);
    ASSERT_TRUE(ModelEffectsFind(table, 7, &effect));
    EXPECT_EQ(effect.flags, 1u);
    ASSERT_EQ(effect.layerCount, 2u);
    layer = effect.Layer(0);
    EXPECT_EQ(layer.texOp, 0u);        // stored 13
    EXPECT_EQ(layer.texFlags, 0x19u);  // stored 0x805
    EXPECT_EQ(layer.texType, uint32_t(MODEL_EFFECT_TEX_TEXTURE));
    EXPECT_EQ(effect.Layer(1).texFlags, 0u);  // stored 0x3: the pair rule
    EXPECT_EQ(effect.Layer(1).texOp, 3u);
    ASSERT_TRUE(ModelEffectsFind(table, 9, &effect));
    EXPECT_EQ(effect.flags, 2u);
    EXPECT_EQ(effect.layerCount, 0u);

    struct Case {
        uint32_t key;
        const char16_t* path;
        bool found;
        const char16_t* material;  // empty: the record names none
    };
    const Case cases[] = {
        {7, u"mtl/glow.kmat", true, u"fx/b.kmat"},  // the exact name of two equal without case
        {7, u"mtl/Glow.kmat", true, u"fx/a.kmat"},
        {7, u"mtl/GLOW.kmat", false, nullptr},      // equal without case only
        {7, u"mtl/rock.kmat", true, u""},
        {9, u"mtl/rock.kmat", true, u"fx/c.kmat"},
        {3, u"mtl/glow.kmat", true, u""},
        {5, u"mtl/glow.kmat", false, nullptr},       // no such effect
        {7, u"mtl/sand.kmat", false, nullptr},
        {7, u"a", false, nullptr},
    };
    for (const Case& c : cases) {
        ModelEffectBinary binary;
        ASSERT_EQ(ModelEffectsFindBinaryByPath(table, c.key, c.path, &binary), c.found) << c.key;
        if (!c.found)
            continue;
        char16_t material[MAX_PATH];
        ModelEffectsReadName(binary.materialPath, material, MAX_PATH);
        EXPECT_EQ(std::u16string(material), std::u16string(c.material));
        EXPECT_EQ(binary.IsEmpty(), !*c.material);
    }
    ModelEffectBinary byId;
    EXPECT_FALSE(ModelEffectsFindBinaryById(table, 7, 1, &byId));  // a table of paths

    // The record's textures and constants.
    ModelEffectBinary binary;
    ASSERT_TRUE(ModelEffectsFindBinaryByPath(table, 7, u"mtl/glow.kmat", &binary));
    ASSERT_EQ(binary.texCount, 2u);
    uint32_t source, index;
    binary.Texture(1, &source, &index);
    EXPECT_EQ(source, uint32_t(MODEL_EFFECT_SOURCE_MODEL));
    EXPECT_EQ(index, 3u);
    ASSERT_EQ(binary.paramCount, 2u);
    const char* name;
    uint32_t kind;
    float value[4];
    binary.Param(0, &name, &kind, value, &index);
    EXPECT_STREQ(name, "Glow");
    EXPECT_EQ(kind, uint32_t(MODEL_EFFECT_PARAM_VALUE));
    EXPECT_EQ(value[1], 0.25f);
    binary.Param(1, &name, &kind, value, &index);
    EXPECT_STREQ(name, "Tint");
    EXPECT_EQ(kind, uint32_t(MODEL_EFFECT_PARAM_ANIMATED));
    EXPECT_EQ(index, 5u);
}

// With flag bit 0 every texture and binary name is a file id; a second
// load replaces the tables, and a path loads table 2 from the disk.
TEST_F(MdlEffects, TablesOfFileIdsAndTheDiskTable) {
    const ModelEffectsTable* table = Load(R"({"flags": 1, "effects": [{"key": 1}, {"key": 2}],
        "binaryNames": [100, 200, 300], "binary": [[{"material": 7}, {}, {}], [{}, {}, {"material": 9}]],
        "textures": [4097, 4098]})");
    ASSERT_NE(table->header, nullptr);
    EXPECT_EQ(table->textures.Count(), 2u);
    ModelEffectBinary binary;
    ASSERT_TRUE(ModelEffectsFindBinaryById(table, 1, 100, &binary));
    EXPECT_EQ(binary.materialFileId, 7u);
    ASSERT_TRUE(ModelEffectsFindBinaryById(table, 2, 300, &binary));
    EXPECT_EQ(binary.materialFileId, 9u);
    ASSERT_TRUE(ModelEffectsFindBinaryById(table, 2, 200, &binary));
    EXPECT_TRUE(binary.IsEmpty());
    EXPECT_FALSE(ModelEffectsFindBinaryById(table, 1, 150, &binary));
    EXPECT_FALSE(ModelEffectsFindBinaryById(table, 3, 100, &binary));
    EXPECT_FALSE(ModelEffectsFindBinaryByPath(table, 1, u"mtl/a.kmat", &binary));

    // Table 2 from a disk file; its texture names stay under the art root.
    TestTempDir dir;
    TestWriteFile(dir.File("fx.kmet"),
                  MdlTestGenerate(R"({"form": "kmet", "kmet": {"effects": [{"key": 4}],
                      "textures": ["fx/ok.dds", "../outside.dds"]}})"));
    TestLogRead(m_log);
    ModelEffectsLoad(0, TestWide(dir.File("fx.kmet")).c_str());
    EXPECT_EQ(ModelEffectsGetTable(MODEL_EFFECTS_ARCHIVE_TABLE)->header, nullptr);
    const ModelEffectsTable* disk = ModelEffectsGetTable(MODEL_EFFECTS_DISK_TABLE);
    ASSERT_NE(disk->header, nullptr);
    ModelEffect effect;
    EXPECT_TRUE(ModelEffectsFind(disk, 4, &effect));
    ASSERT_EQ(disk->textures.Count(), 2u);
    EXPECT_NE(disk->textures[0], nullptr);
    EXPECT_EQ(disk->textures[1], nullptr);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"refused the name '../outside.dds'"));
}

// The ids of a table of file ids come from the file: a texture id of 0 or
// one past the archive's paths loads no texture, and a material id past
// them leaves the binary material without an entry; each is logged, and
// the highest id with a path is kept.
TEST_F(MdlEffects, FileIdsNoArchivePathNamesAreLeftOutAndLogged) {
    const std::string past = std::to_string(FILE_ID_PATH_MAX + 1), last = std::to_string(FILE_ID_PATH_MAX);
    TestLogRead(m_log);
    const ModelEffectsTable* table = Load(R"({"flags": 1, "effects": [{"key": 5}], "binaryNames": [100, 200, 300],
        "binary": [[{"material": )" + past + R"(}, {"material": 4294967295}, {"material": )" + last + R"(}]],
        "textures": [0, )" + past + ", 4294967295, " + last + "]}");
    ASSERT_NE(table->header, nullptr);
    ASSERT_EQ(table->textures.Count(), 4u);
    const auto loaded = TestLogRead(m_log);
    struct Texture {
        uint32_t index;
        const char16_t* logged;  // null: loaded
    };
    for (const Texture& c : {Texture{0, u"effect texture 0 names file 0x0,"},
                             Texture{1, u"effect texture 1 names file 0xfe010001,"},
                             Texture{2, u"effect texture 2 names file 0xffffffff,"}, Texture{3, nullptr}}) {
        SCOPED_TRACE(c.index);
        if (c.logged) {
            EXPECT_EQ(table->textures[c.index], nullptr);
            EXPECT_TRUE(TestLogHas(loaded, 2, c.logged));
        } else {
            EXPECT_NE(table->textures[c.index], nullptr);
        }
    }
    EXPECT_FALSE(TestLogHas(loaded, -1, u"effect texture 3"));

    struct Binary {
        uint32_t name;
        uint32_t material;  // 0: no entry
        const char16_t* logged;
    };
    for (const Binary& c : {Binary{100, 0, u"binary material 0x64 names material file 0xfe010001 for 0x5"},
                            Binary{200, 0, u"binary material 0xc8 names material file 0xffffffff for 0x5"},
                            Binary{300, FILE_ID_PATH_MAX, nullptr}}) {
        SCOPED_TRACE(c.name);
        ModelEffectBinary binary;
        ASSERT_TRUE(ModelEffectsFindBinaryById(table, 5, c.name, &binary));
        EXPECT_EQ(binary.materialFileId, c.material);
        EXPECT_EQ(binary.IsEmpty(), c.material == 0);
        const auto lines = TestLogRead(m_log);
        if (c.logged)
            EXPECT_TRUE(TestLogHas(lines, 2, c.logged));
        else
            EXPECT_TRUE(lines.empty());
    }
}

// The art root comes from the environment ("C:\\art\\" without it); paths of
// material files are compared relative to it, in lower case, and a path
// outside it has no key.
TEST(MdlEffectsPaths, MaterialPathsRelativeToTheArtRoot) {
    const char* saved = std::getenv("ArtRoot");
    const std::string restore = saved ? saved : "";
    unsetenv("ArtRoot");
    ModelEffectsLoad(0, nullptr);
    EXPECT_EQ(std::u16string(ModelEffectsArtRoot()), u"C:\\art\\");
    setenv("ArtRoot", "/srv/Art/", 1);
    ModelEffectsLoad(0, nullptr);
    EXPECT_EQ(std::u16string(ModelEffectsArtRoot()), u"/srv/Art/");
    char16_t out[MAX_PATH];
    EXPECT_TRUE(ModelEffectsRelativePath(u"/srv/art/Mtl/Rock.KMAT", out, MAX_PATH));
    EXPECT_EQ(std::u16string(out), u"mtl/rock.kmat");
    EXPECT_FALSE(ModelEffectsRelativePath(u"/elsewhere/rock.kmat", out, MAX_PATH));
    if (saved)
        setenv("ArtRoot", restore.c_str(), 1);
    else
        unsetenv("ArtRoot");
}

}  // namespace
