// Fonts: creation, glyph ranges and their lazy loading, the two-range
// cache, measuring, building text models, the page flush and the per-frame
// upkeep (see font.h for the object and the kinds of a range).
//
// State: the list of live fonts (the page flush walks it), the serial
// counter, and the upkeep's watch on callers that rebuild text models
// every frame. Only the interactive thread touches any of it.
#include "engine/gr/fnt/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "engine/gr/fnt/fntramp.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grmodel.h"

GrFontBuildCounts g_grFontBuilds;

namespace {

using FontList = CListDecl<CIGrFont, &CIGrFont::m_link>;

FontList& Fonts() {
    static FontList s_fonts;  // every live font
    return s_fonts;
}

unsigned s_serial;          // the serial of the next font
uint32_t s_useTime;         // ms at the start of the current measure or build
uint32_t s_textSerial = 1;  // counts measures and builds: a waiting range is tried once in each

constexpr unsigned BUILDS_PER_FRAME = 50;  // builds a frame that are never reported
constexpr unsigned BUILD_WARN_SUM = 800;
constexpr uint32_t UPKEEP_GAP_MS = 100;

CIGrFont* Resolve(HGrFont font) {
    auto* ptr = static_cast<CIGrFont*>(HandleGetObject(font, GR_KEY_FONT));
    ASSERT_TEXT(ptr, "fontPtr");
    return ptr;
}

void ReleaseData(CIGrFontRange* range) {
    FontGlyphTableFree(&range->table);
    std::vector<uint8_t>().swap(range->data);
    range->bytes = nullptr;
    range->size = 0;
}

void FailRange(CIGrFontRange* range) {
    LogMsg(2, "Failed to load font range 0x%x - 0x%x", range->first, range->term);
    ReleaseData(range);
    range->kind = FONT_RANGE_FAILED;
}

// Parses bytes into the range's glyph table; false when not one glyph came
// of data that held something.
bool ParseRange(CIGrFont* font, CIGrFontRange* range, uint32_t index) {
    unsigned glyphs = FontGlyphTableLoad(&range->table, range->bytes, range->size, range->first,
                                         range->term, index);
    font->m_dirty = true;
    return glyphs || !range->size;
}

void LoadRange(CIGrFont* font, uint32_t index) {
    CIGrFontRange* range = font->m_ranges[index].get();
    // Every glyph looked up refreshes its range: the time is read once for
    // the whole text.
    const uint32_t now = s_useTime;
    if (range->kind == FONT_RANGE_LOADED || range->kind == FONT_RANGE_FAILED ||
        range->kind == FONT_RANGE_BUILTIN) {
        range->lastUse = now;
        return;
    }
    // A file that is not there is looked for once a text, not once a glyph.
    if (range->lastTry == s_textSerial)
        return;
    range->lastTry = s_textSerial;
    HFile file = GrImageOpenForRead(range->fileName.c_str());
    if (!file) {
        // An archive file that has not arrived is tried again at the next
        // use; a disk file that is not there is gone for good.
        if (!ExtractArchiveFileId(range->fileName.c_str(), nullptr)) {
            range->lastUse = now;
            FailRange(range);
        }
        return;
    }
    // A file that opened is there: its read is waited for, archive or disk.
    // (A text laid out without its glyphs would stay blank: nothing lays it
    // out again when they come.)
    uint32_t size = 0;
    const void* content = FileLock(file, &size);
    IGrFontLoadRangeData(font, index, content, size);
    FileUnlock(file, content);
    HandleClose(file);
}

}  // namespace

void IGrFontLoadRangeData(CIGrFont* font, uint32_t index, const void* content, uint32_t size) {
    ASSERT(index < font->m_ranges.size());
    CIGrFontRange* range = font->m_ranges[index].get();
    range->lastUse = IGrFontNow();
    if (size > FONT_RANGE_MAX_BYTES || (size && !content)) {
        LogMsg(2, "Font range 0x%x - 0x%x: its file of %u bytes is too large", range->first,
               range->term, size);
        FailRange(range);
        return;
    }
    FontGlyphTableFree(&range->table);
    range->data.assign(static_cast<const uint8_t*>(content),
                       static_cast<const uint8_t*>(content) + size);
    range->bytes = range->data.data();
    range->size = size;
    if (!ParseRange(font, range, index)) {
        FailRange(range);
        return;
    }
    range->kind = FONT_RANGE_LOADED;
}

namespace {

bool InRange(const CIGrFont* font, int index, unsigned ch) {
    if (index < 0)
        return false;
    const CIGrFontRange& range = *font->m_ranges[size_t(index)];
    return ch >= range.first && ch < range.term;
}

// The end of a text of at most chars characters: its first 0 ends it
// earlier (callers pass ~0 for "up to the 0").
const char16_t* TextEnd(const char16_t* text, unsigned chars) {
    unsigned n = 0;
    while (n < chars && text[n])
        ++n;
    return text + n;
}

HGrFont MakeFont(unsigned levelFlags, unsigned cellWidth, unsigned cellHeight) {
    ASSERT(PropIsInteractive());
    ASSERT(cellWidth && cellHeight);
    ASSERT(cellHeight <= FONT_MAX_CELL && cellWidth <= FONT_MAX_CELL);
    auto* font = new CIGrFont;
    font->m_levelFlags = levelFlags;
    font->m_cellWidth = cellWidth;
    font->m_cellHeight = cellHeight;
    return HandleCreate(font, "HGrFont", GR_KEY_FONT);
}

}  // namespace

CIGrFont::CIGrFont() : m_serial(s_serial++) {
    Fonts().InsertTail(this);
    IGrFontPagePoolAddRef();
}

CIGrFont::~CIGrFont() {
    for (auto& range : m_ranges)
        ReleaseData(range.get());
    // The ramps were built from this font's levels; a font that comes again
    // with other glyphs must not find them.
    FontRampAge(1);
    IGrFontPagePoolRelease();
}

CIGrFont* IGrFontLookup(HGrFont font) {
    return Resolve(font);
}

uint32_t IGrFontNow() {
    return uint32_t(GrClockGetTicks() / 10000);
}

const CFontGlyph* IGrFontFindGlyph(CIGrFont* font, unsigned ch, const uint8_t** data,
                                   uint32_t* bytes) {
    if (ch == u' ')
        return nullptr;
    int index = -1;
    if (InRange(font, font->m_cache[0], ch)) {
        index = font->m_cache[0];
    } else if (InRange(font, font->m_cache[1], ch)) {
        std::swap(font->m_cache[0], font->m_cache[1]);
        index = font->m_cache[0];
    } else {
        for (size_t i = 0; i < font->m_ranges.size(); ++i) {
            if (InRange(font, int(i), ch)) {
                index = int(i);
                break;
            }
        }
        if (index < 0)
            return nullptr;
        font->m_cache[1] = font->m_cache[0];
        font->m_cache[0] = index;
    }
    LoadRange(font, uint32_t(index));
    CIGrFontRange* range = font->m_ranges[size_t(index)].get();
    if (range->kind != FONT_RANGE_LOADED && range->kind != FONT_RANGE_BUILTIN)
        return nullptr;
    const CFontGlyph* glyph = FontGlyphTableFind(&range->table, ch);
    if (glyph) {
        *data = range->bytes;
        *bytes = range->size;
    }
    return glyph;
}

HGrFont GrFontCreate(unsigned flag, unsigned cellWidth, unsigned cellHeight) {
    return MakeFont(flag ? 0xFFFFFFFF : 0x30, cellWidth, cellHeight);
}

HGrFont GrFontCreateDefault() {
    const FontBuiltinData& builtin = FontGetBuiltinData();
    HGrFont handle = MakeFont(0x30, builtin.cellWidth, builtin.cellHeight);
    CIGrFont* font = Resolve(handle);
    auto range = std::make_unique<CIGrFontRange>();
    range->kind = FONT_RANGE_BUILTIN;
    range->first = builtin.first;
    range->term = builtin.term;
    range->bytes = builtin.data;
    range->size = builtin.bytes;
    range->lastUse = IGrFontNow();
    font->m_ranges.push_back(std::move(range));
    bool parsed = ParseRange(font, font->m_ranges.back().get(), 0);
    ASSERT_TEXT(parsed, "index <= sourceBytes");
    return handle;
}

void GrFontAddRange(HGrFont font, unsigned first, unsigned term, const char16_t* fileName) {
    CIGrFont* ptr = Resolve(font);
    ASSERT(fileName);
    ASSERT(first && first < term && term <= 0x10000);
    auto range = std::make_unique<CIGrFontRange>();
    range->fileName = fileName;
    range->first = first;
    range->term = term;
    ptr->m_ranges.push_back(std::move(range));
}

void GrFontGetCellSize(HGrFont font, unsigned* cellWidth, unsigned* cellHeight) {
    CIGrFont* ptr = Resolve(font);
    if (cellWidth)
        *cellWidth = ptr->m_cellWidth;
    if (cellHeight)
        *cellHeight = ptr->m_cellHeight;
}

void GrFontMeasureText(HGrFont font, const char16_t* text, unsigned chars, float width,
                       float height, unsigned flags, unsigned* outChars, float* outWidth) {
    CIGrFont* ptr = Resolve(font);
    ASSERT_TEXT(text, "text");
    ASSERT_TEXT(height > 0, "height > 0");
    ASSERT_TEXT(outChars || outWidth, "chars || width");
    s_useTime = IGrFontNow();
    ++s_textSerial;
    // The limit in the font's own pixels; a width beyond any text's reach
    // is no limit, and none at all fits nothing.
    double limit = (double(width) * ptr->m_cellHeight + height / 2) / height;
    uint32_t pixels = !(limit > 0) ? 0 : limit >= 4294967295.0 ? 0xFFFFFFFF : uint32_t(limit);
    unsigned fit = 0;
    uint32_t laid =
        IGrFontLayoutText(ptr, text, TextEnd(text, chars), pixels, flags, &fit, nullptr);
    if (outChars)
        *outChars = fit;
    if (outWidth)
        *outWidth = float(laid) * height / float(ptr->m_cellHeight);
}

HGrModel GrFontBuildModel(HGrFont font, const char16_t* text, unsigned chars, float height,
                          const float origin[3], const float clip[4], uint32_t color,
                          unsigned flags) {
    CIGrFont* ptr = Resolve(font);
    ASSERT_TEXT(text, "text");
    ASSERT_TEXT(height > 0, "height > 0");
    ASSERT(origin && clip);
    ++g_grFontBuilds.calls;
    s_useTime = IGrFontNow();
    ++s_textSerial;
    GrModelObject* model =
        IGrFontBuildModel(ptr, text, TextEnd(text, chars), height, origin, clip, color, flags);
    ASSERT(PropIsInteractive());
    return IGrModelHandle(model);
}

void GrFontFlushPages() {
    const uint32_t now = IGrFontNow();
    FontList& fonts = Fonts();
    for (CIGrFont* font = fonts.Head(); font; font = fonts.Next(font)) {
        for (auto& range : font->m_ranges) {
            if (range->kind == FONT_RANGE_LOADED && now - range->lastUse > FONT_RANGE_IDLE_MS) {
                ReleaseData(range.get());
                range->kind = FONT_RANGE_RELEASED;
            }
        }
    }
}

void GrFontEndFrame() {
    const unsigned pages = IGrFontPageCount();
    GrPerfAddCounter(GR_COUNTER_FONT_PAGES, pages);
    const unsigned n = g_grFontBuilds.calls;
    g_grFontBuilds.calls = 0;
    // Frames of up to 50 builds only cool the watch down: the sum counts the
    // builds of frames in a row that each had more.
    if (n <= BUILDS_PER_FRAME) {
        if (g_grFontBuilds.frequentFrames)
            --g_grFontBuilds.frequentFrames;
    } else {
        if (g_grFontBuilds.frequentFrames++)
            g_grFontBuilds.sum += n;
    }
    const uint32_t now = IGrFontNow();
    if (g_grFontBuilds.sum < BUILD_WARN_SUM) {
        if (now - g_grFontBuilds.lastUpkeep > UPKEEP_GAP_MS)
            g_grFontBuilds.sum = 0;
        else if (g_grFontBuilds.sum)
            --g_grFontBuilds.sum;
    } else {
        // The developer trace says nothing in this build; the sum starts over.
        g_grFontBuilds.sum = 0;
    }
    g_grFontBuilds.lastUpkeep = now;
}
