// UI fonts: the registry of font definitions by language, UI scale level
// and font id, the cache of built fonts, and the UI font scale factor.
//
// Fallbacks: a language without definitions uses language 0; a scale level
// is clamped into the registered ones; a font id above the registered ones
// uses the highest, and an empty id the nearest lower registered one,
// sharing its font. With nothing registered text uses the graphics core's
// default font at height 14. The cache is emptied whenever the language or
// the scale level changes, and at shutdown.
#include <algorithm>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/frame/framepriv.h"
#include "engine/gr/gr.h"

namespace {

struct FontData {
    uint32_t value = 0;
    uint32_t width = 0;
    uint32_t height = 0;     // 0 = never registered
    uint32_t fileCount = 0;  // 0 = the default font of this height
    uint32_t firstName = 0;  // offset into the name pool
    uint32_t firstRange = 0;
};
using FontArray = std::vector<FontData>;

struct FontCacheEntry {
    HGrFont font = nullptr;
    uint32_t value = 0;
    float height = 0;  // pixels
};

constexpr float DEFAULT_FONT_HEIGHT = 14;

std::vector<std::vector<FontArray>> s_registry;  // [language][scale level][font id]
std::u16string s_namePool;                       // file names, each with its terminator
std::vector<std::pair<uint32_t, uint32_t>> s_ranges;  // {first, terminator} per file name
std::vector<FontCacheEntry> s_cache;                  // built fonts by font id
unsigned s_language;                                  // the font language
int s_curScale;                                       // the UI scale level

const FontArray* FindArray(unsigned language, int level) {
    if (language >= s_registry.size() || s_registry[language].empty())
        language = 0;
    if (language >= s_registry.size() || s_registry[language].empty())
        return nullptr;
    const std::vector<FontArray>& levels = s_registry[language];
    size_t index = size_t(std::clamp(level, 0, int(levels.size()) - 1));
    return levels[index].empty() ? nullptr : &levels[index];
}

FontCacheEntry& CacheAt(unsigned fontId) {
    if (fontId >= s_cache.size())
        s_cache.resize(fontId + 1);
    return s_cache[fontId];
}

HGrFont BuildFont(const FontData& data) {
    if (!data.fileCount)
        return GrFontCreateDefault();
    HGrFont font = GrFontCreate(0, data.width, data.height);
    const char16_t* name = s_namePool.c_str() + data.firstName;
    for (uint32_t i = 0; i < data.fileCount; ++i) {
        size_t length = std::char_traits<char16_t>::length(name);
        if (length) {
            const auto& range = s_ranges[data.firstRange + i];
            GrFontAddRange(font, range.first, range.second, name);
        }
        name += length + 1;
    }
    return font;
}

}  // namespace

void FrameRegisterFont(unsigned language, unsigned scaleLevel, unsigned fontId, uint32_t value,
                       const uint32_t extents[2], unsigned fileCount,
                       const char16_t* const* fileNames, const uint32_t (*charRanges)[2]) {
    ASSERT(extents);
    ASSERT_TEXT(extents[1], "extents.y");
    ASSERT_TEXT(!fileCount || fileNames, "!fileCount || filenames");
    ASSERT_TEXT(!fileCount || charRanges, "!fileCount || charRange");
    if (language >= s_registry.size())
        s_registry.resize(language + 1);
    if (scaleLevel >= s_registry[language].size())
        s_registry[language].resize(scaleLevel + 1);
    FontArray& fonts = s_registry[language][scaleLevel];
    if (fontId >= fonts.size())
        fonts.resize(fontId + 1);
    FontData* data = &fonts[fontId];
    ASSERT(data->fileCount == 0);
    data->value = value;
    data->width = extents[0];
    data->height = extents[1];
    data->fileCount = fileCount;
    data->firstName = uint32_t(s_namePool.size());
    data->firstRange = uint32_t(s_ranges.size());
    for (unsigned i = 0; i < fileCount; ++i) {
        if (fileNames[i])
            s_namePool += fileNames[i];
        s_namePool += u'\0';
        s_ranges.emplace_back(charRanges[i][0], charRanges[i][1]);
    }
}

void FontGet(unsigned fontId, HHandle* outFont, float* outHeight, uint32_t* outValue) {
    if (fontId >= s_cache.size() || !s_cache[fontId].font) {
        const FontArray* fonts = FindArray(s_language, s_curScale);
        if (!fonts) {
            FontCacheEntry& entry = CacheAt(fontId);
            entry.font = GrFontCreateDefault();
            entry.height = DEFAULT_FONT_HEIGHT;
            entry.value = 0;
        } else {
            unsigned index = std::min<unsigned>(fontId, unsigned(fonts->size()) - 1);
            while (index > 0 && (*fonts)[index].height == 0)
                --index;
            const FontData& data = (*fonts)[index];
            ASSERT_TEXT(data.height != 0, "(*fontDataArray)[fontDataIndex].height != 0");
            FontCacheEntry& built = CacheAt(index);
            if (!built.font) {
                built.font = BuildFont(data);
                unsigned cellHeight = 0;
                GrFontGetCellSize(built.font, nullptr, &cellHeight);
                built.height = data.fileCount ? float(cellHeight) : float(data.height);
                built.value = data.value;
            }
            if (index != fontId) {
                FontCacheEntry shared = s_cache[index];
                FontCacheEntry& entry = CacheAt(fontId);
                entry = shared;
                entry.font = HandleDuplicate(shared.font);
            }
        }
    }
    const FontCacheEntry& entry = s_cache[fontId];
    if (outFont)
        *outFont = HandleDuplicate(entry.font);
    if (outHeight)
        *outHeight = entry.height * FrameGetUiScale();
    if (outValue)
        *outValue = entry.value;
}

float FrameGetUiFontScale() {
    if (s_curScale < 0)
        return 1 + 0.1f * float(s_curScale);
    const FontArray* base = FindArray(0, 0);
    const FontArray* current = FindArray(s_language, s_curScale);
    if (!base || !current || base == current || (*base)[0].height == 0 ||
        (*current)[0].height == 0)
        return 1;
    return float((*current)[0].height) / float((*base)[0].height);
}

void FrameFontSetScale(int level) {
    ASSERT_TEXT(level > -10, "s_curScale > -10");
    s_curScale = level;
    FrameFontEmptyCache();
}

int FrameFontGetScale() {
    return s_curScale;
}

void FrameFontSetLanguage(unsigned language) {
    s_language = language;
    FrameFontEmptyCache();
}

void FrameFontEmptyCache() {
    for (FontCacheEntry& entry : s_cache)
        HandleCloseSafe(entry.font);
    s_cache.clear();
}

void FrameFontResetRegistry() {
    FrameFontEmptyCache();
    s_registry.clear();
    s_namePool.clear();
    s_ranges.clear();
    s_language = 0;
    s_curScale = 0;
}
