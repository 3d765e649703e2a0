// Dialogs drawn for real in the data set's art: the frame system, the
// graphics core, the Direct3D 9 back end and the software device, presented
// into the game window of a private X server. The picture stays beside the
// build (artifacts/dialogs.png) for people to look at.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/file.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "base/os/win32/exe/input.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctllist.h"
#include "engine/controls/ctlpage.h"
#include "engine/controls/ctlslider.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/framepriv.h"
#include "engine/controls/ctledit.h"
#include "engine/text/textpriv.h"
#include "qv/const/consttext.h"
#include "platform/winsys/inject.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictldistrict.h"
#include "qv/ui/controls/uictldropmenu.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlstat.h"
#include "qv/item/itemclitest.h"
#include "qv/ui/game/controls/gmctlcolorpick.h"
#include "qv/ui/game/controls/gmctlitemimage.h"
#include "qv/ui/uitest.h"
#include "qv/ui/uilang.h"
#include "qv/ui/uinamecreator.h"
#include "qv/param/param.h"
#include "qv/ui/account/uilogin.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/uiscreentest.h"

namespace dx9test {
namespace {

constexpr unsigned W = 480, H = 360;
constexpr uint32_t CLEAR = 0xFF000000;
// The middles of the data set's pictures.
constexpr uint32_t STRIP = 0xFF2E4A7A, BODY_SIZE_XY = 0xFF304238, BORDER = 0xFF423C30;
constexpr uint32_t CLOSE_BOX = 0xFF7A2A26;

bool Near(uint32_t pixel, uint32_t color) {
    return UiScreenNear(pixel, color, 6);
}

class UiDialogScreen : public UiScreenFixture {
protected:
    UiDialogScreen() : UiScreenFixture(W, H) {}
    void SetUp() override {
        uint32_t fileError = 0;
        m_archive = ArchiveOpen(TestWide(m_dir.File("a.dat")).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE,
                                &fileError, nullptr, nullptr);
        ASSERT_NE(m_archive, nullptr);
        FileSetDefaultArchive(m_archive);
        UiScreenFixture::SetUp();
        DownloadEnable(false);  // no file client: the pictures are in the archive
        MissionCliSetServerAddress(nullptr);
        StoreDataSetArt();
        // Coded texts resolve as in the client: its string files, found in
        // the archive (the English ones stored with the art).
        TextSetupFiles();
        TextSetLanguage(0);
    }
    void TearDown() override {
        UiScreenFixture::TearDown();
        DownloadEnable(true);
        if (m_archive)
            HandleClose(m_archive);
    }
    // The dialogs' pictures and the English string files as the data set's
    // writer makes them, stored in the test's archive.
    static void StoreDataSetArt() {
        // Written once for the process: the writer takes a second to start.
        static const std::string listing = TestDataSetText(
            "\"\".join(\"%d %s\\n\" % (a[0], nine_slice_tga(*a[1:]).hex()) for a in NINE_SLICE_ART) + "
            "\"%d %s\\n\" % (CLOSE_BOX, close_box_tga().hex()) + "
            "\"\".join(\"%d %s\\n\" % (k, close_box_tga(32, v).hex()) for k, v in HINT_CLOSE_BOXES.items()) + "
            "\"%d %s\\n\" % (164483, tga(256, 256, 64, 64).hex()) + "
            "\"%d %s\\n\" % (CHECK_IMAGES, check_images_tga().hex()) + "
            "\"%d %s\\n\" % (IME_INDICATORS, ime_indicators_tga().hex()) + "
            "\"%d %s\\n\" % (IME_CHECK, ime_check_tga().hex()) + "
            "\"%d %s\\n\" % (NAME_RULE_ICONS, name_rule_icons_tga().hex()) + "
            "\"%d %s\\n\" % (COLOR_PICK_SWATCHES, color_pick_swatches_tga().hex()) + "
            "\"\".join(\"%d %s\\n\" % (k, item_slot_tga(k).hex()) for k in ITEM_SLOT_ART) + "
            "\"\".join(\"%d %s\\n\" % (k, sheet_tga(*v).hex()) for k, v in SHEETS.items()) + "
            "\"\".join(\"%d %s\\n\" % (a[0], tga(*a[1:]).hex()) for a in ART if a[0] in (143760, 329728, 164397)) + "
            "\"\".join(\"%d %s\\n\" % (f[0], f[3].hex()) for f in english_string_files())");
        std::istringstream lines(listing);
        unsigned stored = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            uint32_t fileId = 0;
            std::string hex;
            ASSERT_TRUE(words >> fileId >> hex) << line.substr(0, 40);
            std::vector<uint8_t> bytes(hex.size() / 2);
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
            uint32_t error = 0;
            HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_WRITE, &error);
            ASSERT_NE(file, nullptr) << fileId;
            FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
            HandleClose(file);
            ++stored;
        }
        EXPECT_GE(stored, 9u + CONST_TEXT_FILES);
    }
    // Renders frames (the pictures load between them) and reads the last
    // one back.
    std::vector<uint32_t> Frames(unsigned count) {
        std::vector<uint32_t> pixels(W * H, 1);
        for (unsigned k = 0; k < count; ++k) {
            SettleTexts();
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, CLEAR);
            FrameRender(0.05f);
            if (k + 1 == count) {
                EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {W, H}, pixels.data()), 1);
            }
            GrDeviceEndFrame(m_device);
        }
        return pixels;
    }

    // Updates the texts until no string file is being read (the file
    // system reads them on its workers), at most 10 s.
    static void SettleTexts() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do
            TextUpdate(0);
        while (TextContextGet()->cache.loading.Head() && std::chrono::steady_clock::now() < end &&
               (std::this_thread::yield(), true));
        EXPECT_FALSE(TextContextGet()->cache.loading.Head()) << "string files still loading";
    }

    TestTempDir m_dir;
    HArchive m_archive = nullptr;
};

// A titled dialog that resizes both ways (strip, body with its grip, close
// box) and an untitled one with a close box on its border art.
TEST_F(UiDialogScreen, TitledAndUntitledDialogsStandOnTheirArt) {
    const uint32_t titled = FrameCreate(0, 0, 1, FrameBaseProc, nullptr);
    FrameSubclass(titled, UiCtlDlgProc, 0x59);
    FrameSetPosition(titled, {30, 100}, {260, 200});
    FrameSetTitle(titled, u"Options");
    FrameSetHotkey(titled, u"F11");
    const uint32_t untitled = FrameCreate(0, 0, 2, FrameBaseProc, nullptr);
    FrameSubclass(untitled, UiCtlDlgProc, 0x01);
    FrameSetPosition(untitled, {320, 40}, {140, 120});
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("dialogs.png"));
    // Frame units to pixels; rows of the read-back frame run from the top,
    // frame y from the bottom.
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    const FrameRectF t = FrameGetFrameRect(titled), u = FrameGetFrameRect(untitled);
    // The strip's middle, right of the title and left of the close box.
    EXPECT_TRUE(Near(at(t.x1 - 60, t.y1 - 5), STRIP)) << std::hex << at(t.x1 - 60, t.y1 - 5);
    EXPECT_TRUE(Near(at((t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2), BODY_SIZE_XY))
        << std::hex << at((t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2);
    EXPECT_TRUE(Near(at((u.x0 + u.x1) / 2, (u.y0 + u.y1) / 2), BORDER))
        << std::hex << at((u.x0 + u.x1) / 2, (u.y0 + u.y1) / 2);
    // The close box's square beside its cross, shrunk with the screen (its
    // edges blend in).
    EXPECT_TRUE(UiScreenNear(at(t.x1 - 22, t.y1 - 4), CLOSE_BOX, 20)) << std::hex << at(t.x1 - 22, t.y1 - 4);
    // Outside both: the cleared screen.
    EXPECT_TRUE(Near(at(5, 5), CLEAR));
    FrameDestroy(titled);
    FrameDestroy(untitled);
}

// Buttons of both skins up, down, disabled and under the mouse, check boxes
// unchecked and checked, and a coloured tip with its close box.
TEST_F(UiDialogScreen, ButtonsCheckBoxesAndATipStandOnTheirArt) {
    constexpr uint32_t FRAMED = UI_CTL_BTN_STYLE_FRAMED, CHECK = CTLBTN_STYLE_CHECKBOX;
    struct Btn {
        bool compact;
        uint32_t styles;
        bool checked, enabled;
        uint32_t color;  // the art's middle; 0: not looked at
    };
    const Btn btns[] = {
        {false, FRAMED, false, true, 0xFF4A5A78},          // up
        {false, FRAMED | CHECK, true, true, 0xFF2E3A52},   // down
        {false, FRAMED, false, false, 0xFF444444},         // disabled
        {false, FRAMED, false, true, 0},                   // under the mouse
        {true, FRAMED, false, true, 0xFF4A6A5A},
        {true, FRAMED | CHECK, true, true, 0xFF2E483A},
        {true, FRAMED, false, false, 0xFF404040},
        {true, FRAMED, false, true, 0},
        {false, CHECK, false, true, 0},
        {false, CHECK, true, true, 0},
    };
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < std::size(btns); ++i) {
        const Btn& b = btns[i];
        uint32_t id = FrameCreate(0, b.styles, uint32_t(10 + i), UiCtlBtnProc, const_cast<char16_t*>(u"Play"));
        if (b.compact)
            FrameSetSubclassFlags(id, UiCtlBtnProc, UI_CTL_BTN_FLAG_COMPACT, 0);
        FrameSetPosition(id, {40.0f + 180 * float(i / 4), 500 - 50.0f * float(i % 4)}, {140, 32});
        if (b.checked)
            CtlSendValue71(id, 1);
        FrameEnable(id, b.enabled);
        ids.push_back(id);
    }
    const uint32_t tip = FrameCreate(0, 0, 30, FrameBaseProc, nullptr);
    FrameSubclass(tip, UiCtlTipProc, UI_CTL_TIP_FLAG_CLOSE);
    uint32_t tipColor = 0xFF603020;
    FrameSendMsg(tip, UI_CTL_TIP_MSG_SET_COLOR, &tipColor, nullptr);
    FrameSetPosition(tip, {560, 380}, {200, 120});
    FrameLayoutPass();
    FrameGetRoot()->mouse.flags = 0;
    const float scale = float(W) / FrameGetScreenSize().w;
    for (size_t hovered : {3u, 7u}) {
        const FrameRectF r = FrameGetFrameRect(ids[hovered]);
        const FrameSize screen = FrameGetScreenSize();
        EventDataMouse data{5, 0, (r.x0 + 30) / screen.w, (r.y0 + 16) / screen.h, 0, 0};
        uint32_t handled = 0;
        EventHdr hdr{0, 0, sizeof data, &handled, nullptr};
        FrameMouseOnMove(&hdr, &data);
        Frames(1);
    }
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("buttons.png"));
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    for (size_t i = 0; i < std::size(btns); ++i) {
        if (!btns[i].color)
            continue;
        const FrameRectF r = FrameGetFrameRect(ids[i]);
        EXPECT_TRUE(Near(at(r.x0 + 16, r.y0 + 16), btns[i].color)) << i << ": " << std::hex << at(r.x0 + 16, r.y0 + 16);
    }
    // The last button hovered is lit: brighter than the one up beside it.
    const FrameRectF lit = FrameGetFrameRect(ids[7]), up = FrameGetFrameRect(ids[4]);
    EXPECT_GT(at(lit.x0 + 16, lit.y0 + 16) & 0xFF, at(up.x0 + 16, up.y0 + 16) & 0xFF);
    // The tip's colour fills its middle.
    const FrameRectF t = FrameGetFrameRect(tip);
    EXPECT_TRUE(Near(at((t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2), tipColor)) << std::hex << at((t.x0 + t.x1) / 2, (t.y0 + t.y1) / 2);
    for (uint32_t id : ids)
        FrameDestroy(id);
    FrameDestroy(tip);
}

// A page control of two tabs holding a list with a selected and a disabled
// row, a slider and a scrolled view, beside an open drop list.
TEST_F(UiDialogScreen, TabsListSliderViewAndDropListStandOnTheirArt) {
    const uint32_t pages = FrameCreate(0, 0, 40, UiCtlPageProc, nullptr);
    FrameSetPosition(pages, {30, 120}, {420, 440});
    const uint32_t page = CtlPageAdd(pages, u"Controls", 0, 0, FrameBaseProc, nullptr);
    CtlPageAdd(pages, u"Other", 0, 1, FrameBaseProc, nullptr);
    const uint32_t list = FrameCreate(page, 0, 1, UiCtlListProc, nullptr);
    FrameSetPosition(list, {10, 220}, {360, 150});
    const char16_t* rows[] = {u"Plains", u"Harbour", u"Old mine", u"Mountains", u"Deep woods",
                              u"Islands", u"Desert", u"Fields", u"Tower"};
    for (size_t i = 0; i < std::size(rows); ++i) {
        CtlListItem item{};
        item.fieldMask = CtlListItem::FIELD_TEXT | CtlListItem::FIELD_STATE;
        item.text = const_cast<char16_t*>(rows[i]);
        item.state = i == 2 ? CTL_LIST_STATE_DISABLED : 0;
        CtlListAddRow(list, &item);
    }
    FrameSendMsg(list, CTL_LIST_MSG_SELECT, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    CtlSliderRange range{0, 10};
    const uint32_t slider = FrameCreate(page, 0, 2, UiCtlSliderProc, &range);
    FrameSetPosition(slider, {10, 170}, {360, 32});
    CtlSliderSetValue(slider, 4);
    std::u16string lines;
    for (const char16_t* line : {u"A long text that the view scrolls.", u"Two", u"Three", u"Four", u"Five",
                                 u"Six", u"Seven", u"Eight", u"Nine", u"Ten"})
        lines += std::u16string(line) + u"\n";
    CtlViewPageSpec spec{0, CtlTextMlProc, lines.data()};
    const uint32_t view = FrameCreate(page, CTL_VIEW_STYLE_SCROLL_ON_RIGHT, 3, UiCtlViewProc, &spec);
    FrameSetPosition(view, {10, 40}, {360, 100});
    const uint32_t drop = FrameCreate(0, 0x1300, 41, UiCtlDropListProc,
                                      const_cast<char16_t*>(u"Low\0Medium\0High\0"));
    FrameSetPosition(drop, {500, 500}, {200, 32});
    FrameLayoutPass();
    Frames(2);
    FrameMsgKey down{OS_KEY_DOWN, 0, 0};
    FrameSendInternal(FrameFromId(drop), FRAME_MSG_KEY_DOWN, &down, nullptr);
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("controls.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    // The page's middle, the open box's middle left of its text, the
    // pop-up's art below it.
    const FrameRectF p = FrameGetFrameRect(page);
    EXPECT_TRUE(Near(at(p.x1 - 20, (p.y0 + p.y1) / 2), 0xFF222832)) << std::hex << at(p.x1 - 20, (p.y0 + p.y1) / 2);
    const FrameRectF d = FrameGetFrameRect(drop);
    const float dx = (d.x0 + d.x1) / 2 + 20, dy = (d.y0 + d.y1) / 2;
    EXPECT_TRUE(Near(at(dx, dy), 0xFF3A4860)) << std::hex << at(dx, dy);
    // The view's bar: its track's middle right of the text.
    const FrameRectF v = FrameGetFrameRect(view);
    EXPECT_TRUE(Near(at(v.x1 - 8, (v.y0 + v.y1) / 2 - 20), 0xFF1A202A) || Near(at(v.x1 - 8, (v.y0 + v.y1) / 2 - 20), 0xFF6A7A98))
        << std::hex << at(v.x1 - 8, (v.y0 + v.y1) / 2 - 20);
    FrameDestroy(drop);
    FrameDestroy(pages);
}

// Two group headers (one open, one fixed), a rule across, a second rule, a
// framed bar, a rule down and the selection ring round a square.
TEST_F(UiDialogScreen, GroupHeadersSeparatorsAndTheSelectionRingStandOnTheirArt) {
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    const UiCtlGroupHeaderParams noName{nullptr};
    const uint32_t open = FrameCreate(0, 0, 10, UiCtlGroupHeaderProc, const_cast<UiCtlGroupHeaderParams*>(&noName));
    FrameSetPosition(open, {40, 540}, {300, 24});
    CtlTextBtnSetText(FrameGetChild(open, UI_CTL_GROUP_CHILD_NAME), u"Weapons", 7);
    FrameSendMsg(open, UI_CTL_GROUP_MSG_SET_OPEN, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    const uint32_t fixed = FrameCreate(0, UI_CTL_GROUP_STYLE_FIXED, 11, UiCtlGroupHeaderProc,
                                       const_cast<UiCtlGroupHeaderParams*>(&noName));
    FrameSetPosition(fixed, {40, 505}, {300, 24});
    CtlTextBtnSetText(FrameGetChild(fixed, UI_CTL_GROUP_CHILD_NAME), u"Armor", 5);
    const uint32_t rule = FrameCreate(0, 0, 12, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(rule, {40, 460}, {400, 8});
    const uint32_t second = FrameCreate(0, UI_CTL_SEPARATOR_STYLE_SECOND, 13, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(second, {40, 430}, {400, 8});
    const uint32_t bar = FrameCreate(0, UI_CTL_SEPARATOR_STYLE_BAR, 14, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(bar, {40, 380}, {400, 24});
    const uint32_t down = FrameCreate(0, UI_CTL_SEPARATOR_STYLE_VERTICAL, 15, UiCtlSeparatorProc, nullptr);
    FrameSetPosition(down, {480, 100}, {12, 400});
    const uint32_t ring = FrameCreate(0, 0, 16, UiCtlAnimSelectionProc, nullptr);
    FrameSetPosition(ring, {560, 200}, {154, 154});
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("groups.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    for (uint32_t id : {open, fixed, rule, second, bar, down, ring}) {
        const FrameRectF f = FrameGetFrameRect(id);
        ASSERT_TRUE(f.x1 * scale < W && f.y1 * scale < H) << id << " on the screen";
    }
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    constexpr uint32_t RULE = 0xFFE8E8E8, BAR = 0xFF3C362A;
    const FrameRectF r = FrameGetClientRect(rule), d = FrameGetClientRect(down), b = FrameGetFrameRect(bar);
    EXPECT_TRUE(Near(at((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2), RULE)) << std::hex << at((r.x0 + r.x1) / 2, r.y0);
    EXPECT_TRUE(Near(at((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2), RULE)) << "the rule runs down";
    EXPECT_TRUE(Near(at(d.x0 - 30, (d.y0 + d.y1) / 2), CLEAR)) << "and not across";
    EXPECT_TRUE(Near(at((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2), BAR)) << std::hex << at((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
    // The ring stands on the square's edge and leaves its middle clear.
    const FrameRectF g = FrameGetClientRect(ring);
    EXPECT_FALSE(Near(at(g.x0 + 6, (g.y0 + g.y1) / 2), CLEAR)) << std::hex << at(g.x0 + 6, (g.y0 + g.y1) / 2);
    EXPECT_TRUE(Near(at((g.x0 + g.x1) / 2, (g.y0 + g.y1) / 2), CLEAR));
    for (uint32_t id : {open, fixed, rule, second, bar, down, ring})
        FrameDestroy(id);
}

// A picker of eight guild colours in two rows, the fourth chosen: each
// swatch tinted in its frame, the chosen one grown to full size in the
// highlighted frame, with the ring running round it. (The dye colours'
// table holds neutral placeholders yet, which would all show white.)
TEST_F(UiDialogScreen, AColourPickerTintsItsSwatchesAndRingsTheChosenOne) {
    const uint32_t guild[8] = {0x18, 0x28, 0x38, 0x48, 0x58, 0x68, 0x78, 0x88};
    GmCtlColorPickParams params{guild, 1, 0, 8, 2, 3};
    const uint32_t picker = FrameCreate(0, 0, 17, GmCtlColorPickProc, &params);
    FrameSetPosition(picker, {60, 200}, {480, 240});
    FrameLayoutPass();
    for (int k = 0; k < 30; ++k) {
        FrameMsgTick tick{1.0f / 30, 1.0f / 30};
        FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
        Frames(1);
    }
    const std::vector<uint32_t> pixels = Frames(4);
    EXPECT_TRUE(SaveShot("colorpick.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    std::vector<uint32_t> middles;
    for (uint32_t i = 0; i < 8; ++i) {
        const FrameRectF c = FrameGetFrameRect(FrameGetChild(picker, i));
        const uint32_t middle = at((c.x0 + c.x1) / 2, (c.y0 + c.y1) / 2);
        EXPECT_FALSE(Near(middle, CLEAR)) << i << std::hex << " " << middle;
        middles.push_back(middle);
        // Small swatches leave the cell's edge clear; the chosen one reaches it.
        const uint32_t edge = at(c.x0 + 2, (c.y0 + c.y1) / 2);
        EXPECT_EQ(Near(edge, CLEAR), i != 3) << i << std::hex << " " << edge;
    }
    // The tints show on the white swatch as shades (the guild colours
    // differ in brightness and lightness).
    std::sort(middles.begin(), middles.end());
    EXPECT_GE(std::unique(middles.begin(), middles.end()) - middles.begin(), 4) << "the colours' own tints";
    FrameDestroy(picker);
}

// A row of item slots: stack counts 1, 9, 10, 250 and 1000, a key
// character, a rarity-coloured frame and a slot whose icon has not arrived
// (the loading picture).
TEST_F(UiDialogScreen, ItemSlotsShowCountsKeysRarityAndTheLoadingPicture) {
    UiTestPrefs prefs;
    PrefSetFlag(GM_CTL_ITEM_PREF_RARITY_COLORS, 1);
    struct Slot {
        uint32_t quantity, flags, fileId, key;
    };
    const Slot slots[] = {
        {1, 0, 197730, '1'}, {9, 0, 197730, 0}, {10, 0, 197730, 0}, {250, 0, 197730, 0},
        {1000, 0, 197730, 0}, {1, 0x400000, 197730, '_'}, {1, 0, 0x4000909, 0},
    };
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < std::size(slots); ++i) {
        const Slot& s = slots[i];
        const uint32_t itemId = uint32_t(i + 1);
        ItemCliTestItem item{};
        item.data.fileId = s.fileId;
        item.data.flags = s.flags;
        ItemCliTestPutItem(itemId, item);
        ItemCliItemDetails(itemId, 0, s.quantity, TextBuildCoded(8, {{TEXT_PARAM_STR1, u"Bolt"}}), nullptr, 0);
        GmCtlItemImageCreate create{GM_CTL_ITEM_STYLE_COUNT | GM_CTL_ITEM_STYLE_REPLACEMENT, 0, itemId, 0};
        const uint32_t id = FrameCreate(0, 0, uint32_t(40 + i), GmCtlItemImageProc, &create);
        FrameSendMsg(id, GM_CTL_ITEM_MSG_SET_KEY, reinterpret_cast<void*>(uintptr_t(s.key)), nullptr);
        FrameSetPosition(id, {30.0f + 108 * float(i), 360}, {80, 96});
        ids.push_back(id);
    }
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(30);
    EXPECT_TRUE(SaveShot("itemslots.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    const float side = 96 * 1.1111112f;  // the icon square
    for (size_t i = 0; i < ids.size(); ++i) {
        const FrameRectF r = FrameGetClientRect(ids[i]);
        // The frame's left edge: white, purple for the rare item (the
        // loading picture covers the last one).
        const uint32_t edge = at(r.x0 + 2, r.y1 - 0.5f * side);
        if (i < 6) {
            EXPECT_TRUE(UiScreenNear(edge, i == 5 ? 0xFFAF78FF : 0xFFFFFFFF, 40)) << i << std::hex << " " << edge;
        }
        // The icon's middle: the replacement icon's red and gold checks, or
        // the loading picture's dark ground over it.
        const uint32_t middle = at(r.x0 + 0.2f * side, r.y1 - 0.5f * side);
        const unsigned red = (middle >> 16) & 0xFF, green = (middle >> 8) & 0xFF, blue = middle & 0xFF;
        if (i == 6) {
            EXPECT_TRUE(red < 0x60 && green < 0x60 && blue < 0x60) << std::hex << middle;
        } else {
            EXPECT_TRUE(red > 0x90 && blue < 0x60 && red > green) << i << std::hex << " " << middle;
        }
    }
    for (uint32_t id : ids)
        FrameDestroy(id);
    ItemCliResetRecords();
}

}  // namespace
}  // namespace dx9test

namespace dx9test {
namespace {

// Hint boxes of the three looks with their close buttons, and map 0's
// picture over the list background with its caption.
TEST_F(UiDialogScreen, HintBoxesAndAMapPictureStandOnTheirArt) {
    struct Hint {
        uint32_t flags;
        uint32_t color;  // the art's middle
    };
    const Hint hints[] = {
        {UI_CTL_HINT_FLAG_CLOSE, 0xFF243040},
        {UI_CTL_HINT_FLAG_WARNING | UI_CTL_HINT_FLAG_THIRD | UI_CTL_HINT_FLAG_CLOSE, 0xFF4A221C},
        {UI_CTL_HINT_FLAG_THIRD, 0xFF243C2A},
    };
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < std::size(hints); ++i) {
        const uint32_t id = FrameCreate(0, 0, uint32_t(10 + i), FrameBaseProc, nullptr);
        FrameSubclass(id, UiCtlHintProc, hints[i].flags);
        FrameSetPosition(id, {40, 440 - 130.0f * float(i)}, {220, 100});
        ids.push_back(id);
    }
    const uint32_t mapZero = 0;
    const uint32_t map = FrameCreate(0, 0, 20, UiMapImageProc, const_cast<uint32_t*>(&mapZero));
    FrameSetPosition(map, {400, 160}, {280, 280});
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("hints.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    for (size_t i = 0; i < std::size(hints); ++i) {
        const FrameRectF r = FrameGetFrameRect(ids[i]);
        EXPECT_TRUE(Near(at(r.x0 + 40, r.y0 + 50), hints[i].color)) << i << ": " << std::hex << at(r.x0 + 40, r.y0 + 50);
    }
    // The picture fills the image: neither the clear colour nor magenta.
    const FrameRectF image = FrameGetFrameRect(FrameGetChild(map, 0));
    const uint32_t middle = at((image.x0 + image.x1) / 2, (image.y0 + image.y1) / 2);
    EXPECT_FALSE(Near(middle, CLEAR)) << std::hex << middle;
    EXPECT_FALSE(Near(middle, 0xFFFF00FF)) << std::hex << middle;
    for (uint32_t id : ids)
        FrameDestroy(id);
    FrameDestroy(map);
}

}  // namespace
}  // namespace dx9test

namespace dx9test {
namespace {

// Edit boxes as the player meets them: one keeping a selection, an
// input-method box with its candidate window open, and the focused
// password box with its caret and, Caps Lock being on, the warning.
TEST_F(UiDialogScreen, EditBoxesCaretSelectionWarningAndCandidatesStandOnTheirArt) {
    const uint32_t named = FrameCreate(0, CTL_EDIT_STYLE_KEEP_SELECTION, 50, UiCtlEditProc, nullptr);
    FrameSetPosition(named, {60, 400}, {420, 34});
    CtlEditSetText(named, u"player@example.test");
    CtlEditSetSelection(named, 7, 14);
    const uint32_t ime = FrameCreate(0, CTL_EDIT_STYLE_ENABLE_IME, 51, UiCtlEditProc, nullptr);
    FrameSetPosition(ime, {60, 300}, {420, 34});
    CtlEditSetText(ime, u"ka");
    const uint32_t password = FrameCreate(0, CTL_EDIT_STYLE_PASSWORD, 52, UiCtlEditProc, nullptr);
    FrameSetPosition(password, {200, 100}, {420, 34});
    CtlEditSetText(password, u"secret");
    FrameLayoutPass();
    Frames(2);
    FrameMsgImeMode mode{1, 4};
    FrameSendInternal(FrameFromId(ime), FRAME_MSG_IME_25, &mode, nullptr);
    const char16_t strings[] = u"kana\0kanji\0kara\0";
    FrameMsgImeCandidates record{{0, 3, 1, 1, 0, 3, 3, uint32_t(sizeof strings)}, strings};
    FrameSendInternal(FrameFromId(ime), FRAME_MSG_IME_24, &record, nullptr);
    win::WinInjectSetKeyToggle(0x14, true);  // VK_CAPITAL
    FrameSetKeyFocus(password);
    CtlEditSetSelection(password, 6, 6);
    FrameLayoutPass();
    // The warning's words (text 42) arrive from the string file.
    const uint32_t warning = FrameGetChild(password, CTL_EDIT_CHILD_CAPS_WARNING);
    ASSERT_TRUE(warning);
    Frames(1);
    FrameLayoutPass();
    // Less than the caret's half second of blinking.
    const std::vector<uint32_t> pixels = Frames(8);
    win::WinInjectSetKeyToggle(0x14, false);
    EXPECT_TRUE(SaveShot("edits.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    // The art's middles past the text: unfocused, focused.
    const FrameRectF n = FrameGetFrameRect(named), p = FrameGetFrameRect(password);
    EXPECT_TRUE(Near(at(n.x1 - 20, (n.y0 + n.y1) / 2), 0xFF12161C)) << std::hex << at(n.x1 - 20, (n.y0 + n.y1) / 2);
    EXPECT_TRUE(Near(at(p.x1 - 20, (p.y0 + p.y1) / 2), 0xFF1A2230)) << std::hex << at(p.x1 - 20, (p.y0 + p.y1) / 2);
    // The candidate window below the input-method box, on its framed art.
    const uint32_t cand = FrameGetChild(ime, CTL_EDIT_CHILD_CANDIDATES);
    ASSERT_TRUE(cand);
    const FrameRectF c = FrameGetFrameRect(cand);
    const FrameRectF i = FrameGetFrameRect(ime);
    EXPECT_LE(c.y1, i.y0 + 3);
    // The share of a rectangle's pixels that were drawn.
    auto covered = [&](const FrameRectF& r) {
        unsigned drawn = 0, all = 0;
        for (float y = r.y0 + 1; y < r.y1 - 1; y += 1)
            for (float x = r.x0 + 1; x < r.x1 - 1; x += 1, ++all)
                drawn += !Near(at(x, y), CLEAR);
        return all ? float(drawn) / float(all) : 0.0f;
    };
    EXPECT_GT(covered(c), 0.9f);
    // The caret: a light column after the password's stars.
    const HGrModel* caret = nullptr;
    EXPECT_EQ(FrameContentGetModels(password, 7, &caret), 1u);
    bool caretSeen = false;
    for (float x = p.x0 + 10; x < p.x0 + 120; x += 0.5f)
        caretSeen = caretSeen || Near(at(x, (p.y0 + p.y1) / 2 - 6), 0xFFF0F0F0);
    EXPECT_TRUE(caretSeen);
    // The warning shows at the box's lower left, on the tip's art, as
    // wide as its words.
    EXPECT_GT(FrameGetOpacity(warning), 0.9f);
    const FrameRectF w = FrameGetFrameRect(warning);
    EXPECT_LT(w.x1, p.x0);
    EXPECT_LE(w.y1, p.y0);
    EXPECT_GT(w.x1 - w.x0, 60);
    EXPECT_GT(covered(w), 0.9f);
    for (uint32_t id : {named, ime, password})
        FrameDestroy(id);
}

}  // namespace
}  // namespace dx9test

namespace dx9test {
namespace {

// The name creator with a name that breaks two rules (one word, a digit):
// the digit marked in the box, the lines of the English mode with their
// passed and failed marks.
TEST_F(UiDialogScreen, ANameCreatorMarksABadNameAndItsRules) {
    GcTestSetHomeRegion(0);
    const uint32_t creator = FrameCreate(0, 0, 60, UiNameCreatorProc,
                                         reinterpret_cast<void*>(uintptr_t(UI_NAME_CREATOR_CHARACTER)));
    FrameSetPosition(creator, {60, 80}, {400, 360});
    const uint32_t edit = FrameGetChild(creator, UI_NAME_CREATOR_CHILD_EDIT);
    FrameSetKeyFocus(edit);
    for (char16_t c : std::u16string(u"Rang3r")) {
        FrameMsgChar typed{c, 0, 0};
        FrameSendInternal(FrameFromId(edit), FRAME_MSG_CHAR, &typed, nullptr);
    }
    uint32_t valid = 9;
    FrameSendMsg(creator, UI_NAME_CREATOR_MSG_IS_VALID, nullptr, &valid);
    EXPECT_EQ(valid, 0u);
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(8);
    EXPECT_TRUE(SaveShot("namecreator.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    // Each shown line's icon holds its mark's colour: green passed, red
    // failed; the lengths pass, two words and no digits fail.
    auto holds = [&](uint32_t line, uint32_t color) {
        const FrameRectF r = FrameGetFrameRect(FrameGetChild(line, 0));
        for (float y = r.y0; y < r.y1; y += 0.5f)
            for (float x = r.x0; x < r.x1; x += 0.5f)
                if (UiScreenNear(at(x, y), color, 40))
                    return true;
        return false;
    };
    const uint32_t green = 0xFF50C850, red = 0xFFE04038;
    for (uint32_t check : {uint32_t(UI_NAME_RULE_MAXIMUM), uint32_t(UI_NAME_RULE_MINIMUM),
                           uint32_t(UI_NAME_RULE_TWO_WORDS), uint32_t(UI_NAME_RULE_FOREIGN)}) {
        const uint32_t line = FrameGetChild(creator, UI_NAME_CREATOR_CHILD_RULES + check);
        ASSERT_TRUE(line) << check;
        const bool fails = check == UI_NAME_RULE_TWO_WORDS || check == UI_NAME_RULE_FOREIGN;
        EXPECT_TRUE(holds(line, fails ? red : green)) << check;
        EXPECT_FALSE(holds(line, fails ? green : red)) << check;
    }
    // The digit's mark in the box: the edit's translucent red run under
    // the "3", redder than anything else in the box.
    const FrameRectF e = FrameGetFrameRect(edit);
    bool marked = false;
    for (float x = e.x0; x < e.x0 + 80; x += 0.5f) {
        const uint32_t p = at(x, (e.y0 + e.y1) / 2);
        marked = marked || int(p >> 16 & 0xFF) > int(p >> 8 & 0xFF) + 50;
    }
    EXPECT_TRUE(marked);
    FrameDestroy(creator);
}

// The login dialog as the login frame shows it, the account named on the
// command line: the account's header over its boxes (the password box
// holding the keys), the button and the links with their bullets; the
// territory choice is hidden. Its boxes lie inside it.
TEST_F(UiDialogScreen, TheLoginDialogStandsOnItsArt) {
    UiTestPrefs prefs;
    UiTestInstall install;
    FrameLoadForms(TestWide(TestDataPath("tools/dataset/forms.ini")).c_str());
    ParamSetString(PARAM_STRING_EMAIL, u"player@example.test");
    const uint32_t dialog = FrameCreate(0, 0, 60, ActDlgLoginProc, nullptr, u"Login");
    ASSERT_TRUE(dialog);
    FrameSubclass(dialog, UiCtlDlgProc, 0);
    FrameSetPosition(dialog, {300, 150}, {420, 480});
    FrameLayoutPass();
    Frames(2);
    FrameLayoutPass();
    Frames(6);
    EXPECT_TRUE(SaveShot("login.png"));
    const uint32_t row = ActCtlLoginGetRow(FrameGetChild(dialog, ACT_DLG_LOGIN_CHILD_LOGIN));
    const uint32_t password = FrameGetChild(row, ACT_LOGIN_CHILD_PASSWORD);
    EXPECT_EQ(FrameGetKeyFocus(), password);
    const FrameRectF outer = FrameGetFrameRect(dialog);
    for (uint32_t code : {ACT_LOGIN_CHILD_ACCOUNT, ACT_LOGIN_CHILD_PASSWORD, ACT_LOGIN_CHILD_SECURITY}) {
        const FrameRectF box = FrameGetFrameRect(FrameGetChild(row, code));
        EXPECT_GT(box.x1 - box.x0, 100) << code;
        EXPECT_GT(box.y1 - box.y0, 10) << code;
        EXPECT_GE(box.x0, outer.x0) << code;
        EXPECT_LE(box.x1, outer.x1) << code;
        EXPECT_GE(box.y0, outer.y0) << code;
        EXPECT_LE(box.y1, outer.y1) << code;
    }
    EXPECT_FALSE(FrameIsShown(FrameGetChild(dialog, ACT_DLG_LOGIN_CHILD_TERRITORY)));
    FrameDestroy(dialog);
    ParamReset();
}

}  // namespace
}  // namespace dx9test

namespace dx9test {
namespace {

// The district chooser in a map's English district (home region 0, no
// counts known) with its list open, and a second one with its selection
// dialog open.
TEST_F(UiDialogScreen, TheDistrictChooserOpenAndItsDialog) {
    GcTestSetHomeRegion(0);
    const uint32_t open = FrameCreate(0, UI_CTL_DISTRICT_STYLE_FULL_WIDTH, 10, UiCtlDistrictProc, nullptr);
    FrameSetPosition(open, {40, 520}, {300, 40});
    UiDistrict current{30, 0, 0, 1};
    FrameSendMsg(open, UI_CTL_DISTRICT_MSG_SET, &current, nullptr);
    const uint32_t chooser = FrameCreate(0, 0, 11, UiCtlDistrictProc, nullptr);
    FrameSetPosition(chooser, {420, 520}, {300, 40});
    FrameSendMsg(chooser, UI_CTL_DISTRICT_MSG_SET, &current, nullptr);
    FrameLayoutPass();
    const uint32_t list = FrameGetChild(open, UI_CTL_DISTRICT_CHILD_LIST);
    CtlSendMsg79(list);
    FrameNotifyParent(list, 8, nullptr, nullptr);  // as the list tells when it opens
    ASSERT_TRUE(CtlDropListHasPopup(list));
    const uint32_t other = FrameGetChild(chooser, UI_CTL_DISTRICT_CHILD_LIST);
    FrameNotifyParent(other, 6, reinterpret_cast<void*>(uintptr_t(CtlGetValueByParam74(other) - 1)), nullptr);
    const uint32_t dialog = FrameGetChild(chooser, UI_CTL_DISTRICT_CHILD_SELECTION_DIALOG);
    ASSERT_NE(dialog, 0u);
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("district.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    // The dialog stands on the screen at a size of its own, not black.
    const FrameRectF d = FrameGetFrameRect(dialog);
    EXPECT_GT(d.x1 - d.x0, 100.0f);
    EXPECT_GT(d.y1 - d.y0, 40.0f);
    EXPECT_FALSE(Near(at((d.x0 + d.x1) / 2, (d.y0 + d.y1) / 2), CLEAR));
    FrameDestroy(open);
    FrameDestroy(chooser);
    GcTestSetHomeRegion(-1);
}

// Fills its drop menu when asked: an entry, a rule, a disabled entry.
int DropMenuOwnerProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == FRAME_MSG_CHILD_NOTIFY) {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        if (n->notifyId == UI_CTL_DROP_MENU_NOTIFY_FILL) {
            UiCtlDropMenuEntry travel{1, nullptr, nullptr, nullptr, TextBuildCodedId(687)};
            UiCtlDropMenuEntry locked{2, nullptr, nullptr, nullptr, TextBuildCodedId(50513)};
            FrameSendMsg(n->childId, UI_CTL_DROP_MENU_MSG_ADD_ENTRY, &travel, nullptr);
            FrameSendMsg(n->childId, UI_CTL_DROP_MENU_MSG_ADD_SEPARATOR, nullptr, nullptr);
            FrameSendMsg(n->childId, UI_CTL_DROP_MENU_MSG_ADD_DISABLED, &locked, nullptr);
            return 1;
        }
    }
    return FrameDefProc(hdr, msg, out);
}

// Stat lines with their value boxes in a titled panel, and an open drop
// menu with a disabled entry.
TEST_F(UiDialogScreen, StatLinesInATitledPanel) {
    const uint32_t panel = FrameCreate(0, 0, 10, FrameBaseProc, nullptr);
    FrameSubclass(panel, UiCtlTitledPanelProc, 0);
    FrameSetTitle(panel, u"Attributes");
    FrameSetPosition(panel, {40, 300}, {320, 200});
    const char16_t* names[] = {u"Strength", u"Endurance", u"Focus"};
    for (unsigned i = 0; i < 3; ++i) {
        const uint32_t line = FrameCreate(panel, 0, i, UiCtlStatProc, nullptr);
        CtlTextSetText(FrameGetChild(line, UI_CTL_STAT_CHILD_NAME), names[i]);
        const int32_t value = i == 2 ? -3 : i ? 16 : 12;
        FrameSendMsg(line, UI_CTL_STAT_MSG_SET_VALUE, reinterpret_cast<void*>(intptr_t(value)), nullptr);
        FrameSetPosition(line, {10, 140 - 40.0f * float(i)}, {280, 28});
    }
    const uint32_t owner = FrameCreate(0, 0, 11, DropMenuOwnerProc, nullptr);
    FrameSetPosition(owner, {480, 300}, {200, 200});
    UiCtlDropMenuParam param{UiCtlDropMenuBtnProc, reinterpret_cast<void*>(uintptr_t(1))};
    const uint32_t menu = FrameCreate(owner, 0, 0, UiCtlDropMenuProc, &param);
    FrameSetPosition(menu, {20, 170}, {24, 24});
    FrameLayoutPass();
    FrameMsgMouse press{0, 0, 5, 5, 1, 1, 0};
    FrameSendInternal(FrameFromId(FrameGetChild(menu, UI_CTL_DROP_MENU_CHILD_BUTTON)), FRAME_MSG_MOUSE_DOWN, &press,
                      nullptr);
    const uint32_t list = FrameGetChild(menu, UI_CTL_DROP_MENU_CHILD_LIST);
    ASSERT_NE(list, 0u);
    FrameLayoutPass();
    const std::vector<uint32_t> pixels = Frames(10);
    EXPECT_TRUE(SaveShot("stats.png"));
    const float scale = float(W) / FrameGetScreenSize().w;
    auto at = [&](float x, float y) {
        return pixels[(H - 1 - unsigned(y * scale)) * W + unsigned(x * scale)];
    };
    // The title bar across the panel's top edge, and a value box.
    const FrameRectF p = FrameGetFrameRect(panel);
    EXPECT_TRUE(Near(at((p.x0 + p.x1) / 2, p.y1 - 4), 0xFF4A3A22)) << std::hex << at((p.x0 + p.x1) / 2, p.y1 - 4);
    const FrameRectF v = FrameGetFrameRect(FrameGetChild(FrameGetChild(panel, 0), UI_CTL_STAT_CHILD_VALUE));
    EXPECT_GE(v.x1 - v.x0, 23.0f);
    EXPECT_FALSE(Near(at(v.x0 + 2, (v.y0 + v.y1) / 2), CLEAR)) << "the box's frame";
    // The open list hangs below the button at its entries' size, drawn
    // there and nowhere else.
    const FrameRectF m = FrameGetFrameRect(menu), l = FrameGetFrameRect(list);
    EXPECT_NEAR(l.y1, m.y0, 1.0f);
    EXPECT_GT(l.y1 - l.y0, 18.0f);
    EXPECT_LT(l.y1 - l.y0, 200.0f);
    EXPECT_FALSE(Near(at((l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2), CLEAR));
    EXPECT_TRUE(Near(at(l.x1 + 20, l.y0 - 20), CLEAR)) << std::hex << at(l.x1 + 20, l.y0 - 20);
    FrameDestroy(owner);
    FrameDestroy(panel);
}

}  // namespace
}  // namespace dx9test
