// The appearance page over a creation record at the appearance step, with
// a catalogue of six faces for sex 0 and three for sex 1: the arrow keys'
// moves, the pickers' sizes and places, the previews built one a tick on
// the test clock with the words they show, what makes them stale, the
// hover that opens one picker and closes the others, and a preview's own
// growth, click and fade.
#include "qv/ui/game/charcreate/crappearance.h"

#include <memory>
#include <string>
#include <vector>

#include "base/rtl/random.h"
#include "engine/frame/frame.h"
#include "engine/frame/framepriv.h"
#include "qv/char/chardata.h"
#include "qv/composite/compdata.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/game/charcreate/crcontexttest.h"
#include "qv/ui/game/gmdoll.h"
#include "qv/ui/uitest.h"
#include "testing/testing.h"

namespace {

// The face counts follow from the lists in AppearanceCatalogue: type 11 has six ids, type 10 has
// three. Changing a list means changing these with it.
constexpr uint32_t APPEARANCE_FACES_SEX0 = 6, APPEARANCE_FACES_SEX1 = 3;
// Equal to CR_APPEARANCE_BUILD_SECONDS, so one FrameTimerUpdate of this length builds one preview.
// As 1/32 is exact in binary, repeated ticks add up without drift.
constexpr float APPEARANCE_TICK = 0.03125f;

// Profession 1 of campaign index 0: six faces and four hair styles for sex
// 0, three faces and four hair styles for sex 1.
std::string AppearanceCatalogue() {
    std::string lists;
    const struct {
        int type;
        const char* ids;
    } rows[] = {{11, "[1, 2, 3, 4, 5, 6]"}, {10, "[1, 2, 3]"}, {13, "[7, 8, 9, 10]"}, {12, "[7, 8, 9, 10]"}};
    // Each row becomes one entry of the form [0, 1, 11, [1, 2, 3, 4, 5, 6]]: campaign index,
    // profession, list type, ids.
    for (const auto& row : rows)
        lists += (lists.empty() ? "" : ", ") + std::string("[0, 1, ") + std::to_string(row.type) + ", " + row.ids + "]";
    // The empty item takes index 0, so that ids 1 to 10 match their positions in the array: 1 to 6
    // are the faces, 7 to 10 the hair styles. It also lets the loop put a comma before each item
    // it adds.
    std::string items = "{}";
    for (int i = 1; i <= 10; ++i)
        items += ", {\"type\": " + std::to_string(i <= 6 ? 10 : 12) + "}";
    return TestRunReference("tools/dataset/compdatagen.py",
                            "{\"sets\": 1, \"lists\": [" + lists + "], \"items\": [" + items + "]}");
}

// Holds the record and the page under test, and helpers that send frame messages directly instead
// of going through real mouse or keyboard input.
class UiCrAppearance : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        m_prefs = std::make_unique<UiTestPrefs>();
        const std::string catalogue = AppearanceCatalogue();
        ASSERT_TRUE(CompositeDataLoadBytes(catalogue.data(), catalogue.size()));
        // A fixed seed makes the random draws the same in every run.
        RandomSeed(0x1234567, 0x89ABCDE);
        CrTestRecordRequests(true);
        m_context = std::make_unique<CrContext>(0);
        CrContextSetSex(m_context.get(), 0);
        // The step is set before a test opens the page, because the pickers act only while the
        // record is at the appearance step.
        CrContextSetState(m_context.get(), CREATE_STATE_APPEARANCE);
    }
    void TearDown() override {
        // The page was created with a raw pointer to the record, so it has to go before m_context
        // is reset. m_page is still 0 when a test never called Open.
        if (m_page && FrameIsValid(m_page))
            FrameDestroy(m_page);
        m_context.reset();
        CrTestRecordRequests(false);
        CompositeDataClear();
        m_prefs.reset();
        UiFixture::TearDown();
    }
    CrContext* Context() { return m_context.get(); }
    void Open() {
        // The corner positions the tests expect are worked out from this width of 1024.
        m_page = MakeChild(CrAppearanceProc, 0, {1024, 612}, Context(), 0);
        ASSERT_TRUE(m_page);
        // Runs the layout, so that positions and sizes can be read straight after opening.
        Redraw();
    }
    uint32_t Picker(uint32_t code) { return FrameGetChild(m_page, code); }
    uint32_t Cell(uint32_t picker, uint32_t i) {
        return FrameGetChild(Picker(picker), CR_PICK_CHILD_FIRST_CELL + i);
    }
    // The faces picker alone open, its build run to its end.
    void OpenFaces() {
        // Hovers a cell and not the picker itself, which also shows that a picker opens when the
        // mouse is on one of its children.
        Hover(Cell(CR_APPEARANCE_PICKER_FACE, 0));
        // Twenty ticks are more than the 16 cells a grid can have, so the build ends whatever the
        // count. They last 0.625 s, which also outlasts the 0.5 s fade.
        for (int i = 0; i < 20; ++i)
            FrameTimerUpdate(APPEARANCE_TICK);
    }
    void Hover(uint32_t frame) {
        FrameMsgHover hover{frame, 0};
        // A broadcast, because one hover concerns all four pickers: the one that holds the frame
        // opens and the others close.
        FrameBroadcastInternal(FRAME_MSG_HOVER, &hover, nullptr);
    }
    // How many of the picker's previews show a figure.
    uint32_t Built(uint32_t picker) {
        uint32_t built = 0;
        // An appearance word of 0 means no figure. A built preview can't be mistaken for that,
        // since its body slot is 15.
        for (uint32_t i = 0; i < CR_PICK_CELLS; ++i)
            built += GmDollGetAppearance(Cell(picker, i)) != 0;
        return built;
    }
    uint32_t Shown(uint32_t picker) {
        uint32_t shown = 0;
        // Counts visible cells whether or not their figure is built yet; compare Built.
        for (uint32_t i = 0; i < CR_PICK_CELLS; ++i)
            shown += FrameIsShown(Cell(picker, i));
        return shown;
    }
    void Key(uint32_t picker, uint32_t key) {
        FrameMsgKey msg{key, 0, 0};
        // Sent to the picker itself and not by way of the keyboard focus, so a test can also press
        // keys on a closed picker.
        FrameSendInternal(FrameFromId(Picker(picker)), FRAME_MSG_KEY_DOWN, &msg, nullptr);
    }
    // Drives a preview's growth. The building of previews and the fades run on FrameTimerUpdate
    // instead, so a test has to advance the clock that fits what it checks.
    void Tick(float seconds) {
        FrameMsgTick tick{seconds, seconds};
        FrameBroadcastInternal(FRAME_MSG_TICK, &tick, nullptr);
    }
    static FramePoint Position(uint32_t frame) {
        FramePoint at{};
        FrameGetMetrics(frame, &at, nullptr, nullptr, nullptr);
        return at;
    }
    static FrameSize Size(uint32_t frame) {
        FrameSize size{};
        FrameGetMetrics(frame, nullptr, &size, nullptr, nullptr);
        return size;
    }
    uint32_t Face() { return CrContextGetAppearance(Context(), CHAR_APPEARANCE_FACE); }

    std::unique_ptr<UiTestPrefs> m_prefs;
    std::unique_ptr<CrContext> m_context;
    uint32_t m_page = 0;
};

TEST_F(UiCrAppearance, ArrowKeysMoveThroughTheGridAndWrap) {
    // Keys 28 and 31 move a row up or down within the column, 29 and 30 one choice back or on.
    // With six choices, 28 from 1 gives 5, and from 5 wraps to 1; from 3 it stays, as column 3 has
    // only one row. 29 from 0 wraps to 5, and 30 from 5 to 0.
    const struct {
        uint32_t key, from, count, to;
    } cases[] = {
        {28, 3, 6, 3}, {28, 1, 6, 5}, {28, 5, 6, 1},  {31, 1, 6, 5},  {31, 3, 6, 3}, {31, 5, 6, 1},
        {31, 0, 8, 4}, {31, 2, 16, 14}, {29, 0, 6, 5}, {29, 4, 6, 3}, {30, 5, 6, 0}, {30, 2, 6, 3},
        {28, 0, 1, 0}, {31, 0, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrAppearanceKeyMove(c.key, c.from, c.count), c.to) << c.key << " from " << c.from << " of " << c.count;
    // An empty grid has no choice to move to, so callers must rule out a count of 0.
    EXPECT_ASSERT(CrAppearanceKeyMove(28, 0, 0), "count");

    // Through the faces picker: nothing while closed, the record's choice
    // moves once it is open.
    Open();
    CrContextSetAppearance(Context(), CHAR_APPEARANCE_FACE, 1);
    // The faces picker is closed here because the page opens with the hair styles picker.
    Key(CR_APPEARANCE_PICKER_FACE, 28);
    EXPECT_EQ(Face(), 1u);
    OpenFaces();
    // Up a row from 1 to 5; then 30 wraps from the last face to 0, and 29 wraps back to 5.
    Key(CR_APPEARANCE_PICKER_FACE, 28);
    EXPECT_EQ(Face(), 5u);
    Key(CR_APPEARANCE_PICKER_FACE, 30);
    EXPECT_EQ(Face(), 0u);
    Key(CR_APPEARANCE_PICKER_FACE, 29);
    EXPECT_EQ(Face(), 5u);
    Key(CR_APPEARANCE_PICKER_FACE, 44);  // not an arrow
    EXPECT_EQ(Face(), 5u);
}

TEST_F(UiCrAppearance, PickersMeasureByTheirChoicesAndStandInTheCorners) {
    // Height is 73 for each started row plus 27: one to four choices give 100, five give 2 x 73 +
    // 27 = 173, sixteen give 4 x 73 + 27 = 319. Without choices only the 27 remain.
    const struct {
        uint32_t count;
        float height;
    } sizes[] = {{0, 27}, {1, 100}, {4, 100}, {5, 173}, {16, 319}};
    for (const auto& s : sizes) {
        EXPECT_EQ(CrAppearancePickerSize(s.count).w, 308) << s.count;
        EXPECT_EQ(CrAppearancePickerSize(s.count).h, s.height) << s.count;
    }
    Open();
    const FrameSize faces = Size(Picker(CR_APPEARANCE_PICKER_FACE));
    EXPECT_EQ(faces.w, 308);
    EXPECT_EQ(faces.h, 173);  // six faces: two rows
    const FramePoint face = Position(Picker(CR_APPEARANCE_PICKER_FACE));
    EXPECT_EQ(face.x, 1024 - 308 - 20);
    EXPECT_EQ(face.y, 36);
    const FramePoint skin = Position(Picker(CR_APPEARANCE_PICKER_SKIN_COLOR));
    EXPECT_EQ(skin.x, 1024 - 308 - 20);
    // The skin picker stands 40 above the top of the faces picker, so its place depends on the
    // number of faces: 36 + 173 + 40 = 249.
    EXPECT_EQ(skin.y, 36 + 173 + 40);
    const FrameSize styles = Size(Picker(CR_APPEARANCE_PICKER_HAIR_STYLE));
    EXPECT_EQ(styles.h, 100);
    EXPECT_EQ(Position(Picker(CR_APPEARANCE_PICKER_HAIR_STYLE)).x, 20);
    EXPECT_EQ(Position(Picker(CR_APPEARANCE_PICKER_HAIR_STYLE)).y, 36);
    EXPECT_EQ(Position(Picker(CR_APPEARANCE_PICKER_HAIR_COLOR)).y, 36 + 100 + 40);
    EXPECT_EQ(FrameGetMouseFlags(m_page), 0u) << "the stage below takes the mouse between the pickers";
    EXPECT_NE(FrameGetMouseFlags(Picker(CR_APPEARANCE_PICKER_FACE)), 0u);

    // The grid from the bottom up: cell 0 in the lowest row, cell 4 above
    // it; 73 apart; the top row 4 below the picker's top edge.
    const FramePoint c0 = CrAppearanceCellPosition(0, 68, 0), c5 = CrAppearanceCellPosition(5, 68, 0);
    EXPECT_EQ(c0.x, 8);
    EXPECT_EQ(c0.y, 28);
    EXPECT_EQ(c5.x, 81);
    EXPECT_EQ(c5.y, 101);
    EXPECT_EQ(173 - (c5.y + 68), 4);
    // Grown, the square keeps its centre.
    const FramePoint g5 = CrAppearanceCellPosition(5, 78.2f, 5.1f);
    // Growing by 10.2 and moving back by 5.1 cancel out: 81 - 5.1 + 39.1 = 115, the same as 81 +
    // 34.
    EXPECT_FLOAT_EQ(g5.x + 78.2f / 2, c5.x + 34);
    EXPECT_FLOAT_EQ(g5.y + 78.2f / 2, c5.y + 34);
    const FrameRectF ring = CrAppearanceSelectionRect(5);
    // The ring spans 72.9 to 158 across, which still encloses the cell when grown (75.9 to 154.1).
    EXPECT_FLOAT_EQ(ring.x0, 81 - 8.1f);
    EXPECT_FLOAT_EQ(ring.y1, 101 + 68 + 7.1f);
    EXPECT_FLOAT_EQ(ring.x1 - ring.x0, 85.1f);
    EXPECT_FLOAT_EQ(ring.y1 - ring.y0, 85.1f);
}

TEST_F(UiCrAppearance, AnOpenPickerBuildsOnePreviewATickUpToItsCount) {
    Open();
    const uint32_t faces = CR_APPEARANCE_PICKER_FACE;
    EXPECT_EQ(Built(faces), 0u) << "nothing is built before a picker opens";
    Hover(Picker(faces));
    // The cells show as soon as the picker opens, before any of them has a figure.
    EXPECT_EQ(Shown(faces), APPEARANCE_FACES_SEX0);
    // The three ticks past the sixth face check that the build stops at the count.
    for (uint32_t tick = 1; tick <= APPEARANCE_FACES_SEX0 + 3; ++tick) {
        FrameTimerUpdate(APPEARANCE_TICK);
        EXPECT_EQ(Built(faces), std::min(tick, APPEARANCE_FACES_SEX0)) << tick;
    }
    // Each preview wears its face over the record's word, at every body
    // scale bit.
    const uint32_t word = CrContextGetWord(Context());
    for (uint32_t i = 0; i < APPEARANCE_FACES_SEX0; ++i) {
        const uint32_t shown = GmDollGetAppearance(Cell(faces, i));
        EXPECT_EQ(CharCliAppearanceGetSlot(CHAR_APPEARANCE_FACE, shown), i);
        EXPECT_EQ(CharCliAppearanceGetSlot(CHAR_APPEARANCE_BODY, shown), 15u);
        for (uint32_t kind : {CHAR_APPEARANCE_HAIR_COLOR, CHAR_APPEARANCE_HAIR_STYLE, CHAR_APPEARANCE_PROFESSION,
                              CHAR_APPEARANCE_SEX, CHAR_APPEARANCE_SKIN_COLOR})
            EXPECT_EQ(CharCliAppearanceGetSlot(kind, shown), CharCliAppearanceGetSlot(kind, word)) << kind;
    }
    EXPECT_FALSE(FrameIsShown(Cell(faces, APPEARANCE_FACES_SEX0)));
    // The previews' own view: the face framing, the part mask.
    const GmDollSettings settings = GmDollGetSettings(Cell(faces, 0));
    EXPECT_EQ(settings.camera, 4u);
    EXPECT_EQ(settings.immediate, 1u);
    EXPECT_EQ(settings.partMask, -16);
    EXPECT_EQ(settings.view[2], 4u);
    // The phase has no fixed value to compare with; only its range, 0 up to but not including 2,
    // is checked.
    EXPECT_GE(settings.phase, 0.0f);
    EXPECT_LT(settings.phase, 2.0f);
}

TEST_F(UiCrAppearance, OnlyOtherKindsOfTheLookMakeThePreviewsStale) {
    Open();
    OpenFaces();
    const uint32_t faces = CR_APPEARANCE_PICKER_FACE;
    const uint32_t cell = Cell(faces, 2);
    const uint32_t before = GmDollGetAppearance(cell);
    // Empties one preview by hand, so that a rebuild shows as its word turning from 0 back to a
    // figure.
    auto clear = [&] { FrameSendMsg(cell, GM_DOLL_MSG_APPEARANCE, nullptr, nullptr); };
    // Body scale and profession pass by; so does the picker's own kind,
    // which only moves the selection.
    for (uint32_t kind : {CHAR_APPEARANCE_BODY, CHAR_APPEARANCE_PROFESSION, CHAR_APPEARANCE_FACE}) {
        clear();
        // Only the message is sent and the record stays as it is, so a rebuild would give the same
        // word as before.
        FrameBroadcastMsg(CR_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(kind)), nullptr);
        for (int i = 0; i < 10; ++i)
            FrameTimerUpdate(APPEARANCE_TICK);
        EXPECT_EQ(GmDollGetAppearance(cell), 0u) << kind;
    }
    // Another kind rebuilds them at once while open.
    FrameBroadcastMsg(CR_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(CHAR_APPEARANCE_HAIR_COLOR)), nullptr);
    for (int i = 0; i < 10; ++i)
        FrameTimerUpdate(APPEARANCE_TICK);
    EXPECT_EQ(GmDollGetAppearance(cell), before);

    // A real change of hair colour: a closed picker waits until it opens,
    // then its previews wear the new colour.
    Hover(Picker(CR_APPEARANCE_PICKER_HAIR_STYLE));
    const uint32_t styleCell = Cell(CR_APPEARANCE_PICKER_HAIR_STYLE, 0);
    for (int i = 0; i < 10; ++i)
        FrameTimerUpdate(APPEARANCE_TICK);
    const uint32_t hair = CrContextGetAppearance(Context(), CHAR_APPEARANCE_HAIR_COLOR);
    // Picks whichever of 0 and 1 differs from the present colour, so that the record really
    // changes.
    CrContextSetAppearance(Context(), CHAR_APPEARANCE_HAIR_COLOR, hair ? 0 : 1);
    for (int i = 0; i < 10; ++i)
        FrameTimerUpdate(APPEARANCE_TICK);
    EXPECT_EQ(CharCliAppearanceGetSlot(CHAR_APPEARANCE_HAIR_COLOR, GmDollGetAppearance(cell)), hair)
        << "a closed picker keeps its previews";
    EXPECT_NE(CharCliAppearanceGetSlot(CHAR_APPEARANCE_HAIR_COLOR, GmDollGetAppearance(styleCell)), hair);
    OpenFaces();
    EXPECT_NE(CharCliAppearanceGetSlot(CHAR_APPEARANCE_HAIR_COLOR, GmDollGetAppearance(cell)), hair);
}

TEST_F(UiCrAppearance, HoverOpensThePickerUnderTheMouseAndClosesTheOthers) {
    Open();
    const uint32_t styles = Picker(CR_APPEARANCE_PICKER_HAIR_STYLE), faces = Picker(CR_APPEARANCE_PICKER_FACE);
    EXPECT_EQ(FrameGetKeyFocus(), styles) << "the hair styles open first";
    Hover(Cell(CR_APPEARANCE_PICKER_FACE, 3));
    EXPECT_EQ(FrameGetKeyFocus(), faces);
    // Forty ticks are 1.25 s, well past the 0.5 s fades, so the opacities have settled.
    for (int i = 0; i < 40; ++i)
        FrameTimerUpdate(APPEARANCE_TICK);
    FrameRender(0.6f);
    for (uint32_t code = 0; code < CR_APPEARANCE_PICKERS; ++code) {
        const bool open = Picker(code) == faces;
        // A closed picker's background stays faintly visible at 0.1, while its ring and previews
        // fade out completely.
        EXPECT_FLOAT_EQ(FrameGetOpacity(FrameGetChild(Picker(code), CR_PICK_CHILD_BACKGROUND)), open ? 1.0f : 0.1f)
            << code;
        EXPECT_FLOAT_EQ(FrameGetOpacity(FrameGetChild(Picker(code), CR_PICK_CHILD_SELECTION)), open ? 1.0f : 0.0f)
            << code;
        if (Shown(code))
            EXPECT_FLOAT_EQ(FrameGetOpacity(Cell(code, 0)), open ? 1.0f : 0.0f) << code;
    }
    EXPECT_EQ(Built(CR_APPEARANCE_PICKER_HAIR_COLOR), 0u) << "never opened";
    // A frame outside every picker changes nothing.
    Hover(m_page);
    EXPECT_EQ(FrameGetKeyFocus(), faces);

    // Away from the appearance step the pickers do nothing; coming back
    // re-applies what they were told.
    CrContextSetState(Context(), CREATE_STATE_BODY);
    // The hover is ignored for now but remembered: returning to the step below moves the focus
    // without a new hover.
    Hover(styles);
    EXPECT_EQ(FrameGetKeyFocus(), faces);
    CrContextSetState(Context(), CREATE_STATE_APPEARANCE);
    EXPECT_EQ(FrameGetKeyFocus(), styles);
}

TEST_F(UiCrAppearance, ASexChangeRefreshesEveryPreviewAtOnce) {
    Open();
    OpenFaces();
    const uint32_t faces = CR_APPEARANCE_PICKER_FACE;
    CrContextSetSex(Context(), 1);
    // No tick runs between the sex change and these checks, so the refresh must happen within the
    // change itself and not through the one-a-tick build.
    EXPECT_EQ(Shown(faces), APPEARANCE_FACES_SEX1);
    for (uint32_t i = 0; i < APPEARANCE_FACES_SEX1; ++i)
        EXPECT_EQ(CharCliAppearanceGetSlot(CHAR_APPEARANCE_SEX, GmDollGetAppearance(Cell(faces, i))), 1u) << i;
    // The picker's new height is read only after the layout has run again.
    Redraw();
    EXPECT_EQ(Size(Picker(faces)).h, 100) << "one row now";
    CrContextSetSex(Context(), 0);
    EXPECT_EQ(Shown(faces), APPEARANCE_FACES_SEX0) << "the choices that came back show again";
    EXPECT_EQ(Built(faces), APPEARANCE_FACES_SEX0);
    for (uint32_t i = 0; i < APPEARANCE_FACES_SEX0; ++i)
        EXPECT_EQ(CharCliAppearanceGetSlot(CHAR_APPEARANCE_SEX, GmDollGetAppearance(Cell(faces, i))), 0u) << i;
}

TEST_F(UiCrAppearance, APreviewGrowsUnderTheMouseAndSetsTheChoiceWhenClicked) {
    Open();
    OpenFaces();
    // Choosing face 0 first leaves cell 5 unselected and therefore at its resting size.
    CrContextSetAppearance(Context(), CHAR_APPEARANCE_FACE, 0);
    const uint32_t cell = Cell(CR_APPEARANCE_PICKER_FACE, 5);
    const FramePoint rest = CrAppearanceCellPosition(5, 68, 0);
    EXPECT_EQ(Position(cell).x, rest.x);
    EXPECT_EQ(Size(cell).w, 68);
    FrameSendInternal(FrameFromId(cell), FRAME_MSG_MOUSE_OVER, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    // One second in steps of 1/60 gives the growth time to settle; the size is then compared
    // within 0.05.
    for (int i = 0; i < 60; ++i)
        Tick(1.0f / 60);
    Redraw();
    EXPECT_NEAR(Size(cell).w, 78.2f, 0.05f);
    EXPECT_NEAR(Position(cell).x, rest.x - 5.1f, 0.05f);
    FrameMsgMouse mouse{};
    FrameSendInternal(FrameFromId(cell), FRAME_MSG_MOUSE_DOWN, &mouse, nullptr);
    EXPECT_EQ(Face(), 5u);
    // Left while chosen, it stays grown; another choice shrinks it.
    FrameSendInternal(FrameFromId(cell), FRAME_MSG_MOUSE_OVER, nullptr, nullptr);
    CrContextSetAppearance(Context(), CHAR_APPEARANCE_FACE, 5);
    for (int i = 0; i < 60; ++i)
        Tick(1.0f / 60);
    Redraw();
    EXPECT_NEAR(Size(cell).w, 78.2f, 0.05f);
    CrContextSetAppearance(Context(), CHAR_APPEARANCE_FACE, 1);
    for (int i = 0; i < 60; ++i)
        Tick(1.0f / 60);
    Redraw();
    EXPECT_NEAR(Size(cell).w, 68, 0.05f);
    EXPECT_NEAR(Position(cell).x, rest.x, 0.05f);

    // A fade takes up from the opacity the preview has.
    FrameSetOpacity(cell, 0.5f);
    CrAppearanceFade fade{0, 1, 0.5f};
    FrameSendMsg(cell, CR_CELL_MSG_FADE, &fade, nullptr);
    FrameTimerUpdate(0.125f);
    // The fade asks for 0 to 1 in 0.5 s, a rate of 2 a second. From the present 0.5, 0.125 s adds
    // 0.25 and gives 0.75; starting at 0 would have given 0.25.
    EXPECT_NEAR(FrameGetOpacity(cell), 0.75f, 0.01f);
    // Another 0.6 s runs past the end of the fade, where the opacity must rest at exactly its
    // target.
    for (int i = 0; i < 30; ++i)
        FrameTimerUpdate(0.02f);
    EXPECT_FLOAT_EQ(FrameGetOpacity(cell), 1.0f);
}

}  // namespace
