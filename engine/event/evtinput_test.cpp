/*
 * Feeds hand-made OS input records to the translator and checks the events that come out. Feed
 * translates a whole batch into one queue, then reads the queue back as 32-bit words and updates
 * the input state as it goes, so the state queries in the tests see the batch as already handled.
 * Held keys and buttons outlive a Feed call, and later batches in a test build on what earlier
 * ones left down.
 */
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/os/win32/exe/input.h"
#include "base/os/win32/ime/ime.h"
#include "engine/event/evttest.h"

namespace {

struct Ev {
    uint32_t id;
    std::vector<uint32_t> words;
};

class EvtInput : public EvtFixture {
protected:
    void SetUp() override {
        EvtFixture::SetUp();
        EventQueueInit(&m_queue);
    }
    void TearDown() override {
        EventQueueDestroy(&m_queue);
        EvtFixture::TearDown();
    }
    std::vector<Ev> Feed(std::initializer_list<OsInputRecord> records) {
        // The batch is translated before any event is read back, so the modifiers and held buttons
        // within a batch cannot come from the EventInputUpdate calls below.
        for (const OsInputRecord& r : records)
            EventTranslateInput(&m_queue, &r);
        std::vector<Ev> out;
        EventQueueReader reader;
        EventQueueBeginRead(&reader, &m_queue);
        uint32_t id, bytes;
        bool source;
        while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
            Ev e{id, std::vector<uint32_t>(bytes / 4)};
            // Rounded down to whole words: 37 bytes give 9 words and the last byte is dropped.
            std::memcpy(e.words.data(), data, bytes / 4 * 4);
            EventInputUpdate(id, bytes, data);  // as dispatch does
            out.push_back(e);
        }
        EventQueueEndRead(&reader);
        return out;
    }
    // The value comes before the position here but after it in the record; the payload pointer
    // stays null.
    static OsInputRecord R(uint32_t code, uint32_t value = 0, int32_t x = 0, int32_t y = 0,
                           uint32_t flag = 0) {
        return OsInputRecord{code, x, y, value, flag, nullptr};
    }
    static float F(uint32_t word) {
        float f;
        std::memcpy(&f, &word, 4);
        return f;
    }
    EventQueue m_queue;
};

TEST_F(EvtInput, KeysAndModifiers) {
    // Print Screen arrives only as a release: a press is made first.
    auto evs = Feed({R(OS_INPUT_KEY_DOWN, OS_KEY_SHIFT), R(OS_INPUT_KEY_UP, OS_KEY_PRINTSCREEN)});
    // Two records give three events: the Shift press, the press made for Print Screen, and its
    // release.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[1].id, uint32_t(EVENT_KEY_DOWN));
    EXPECT_EQ(evs[1].words, (std::vector<uint32_t>{OS_KEY_PRINTSCREEN, 0, EVENT_MOD_SHIFT}));
    EXPECT_EQ(evs[2].id, uint32_t(EVENT_KEY_UP));
    EXPECT_EQ(evs[2].words[2], uint32_t(EVENT_MOD_SHIFT));
    // A release of a key not held makes nothing.
    EXPECT_TRUE(Feed({R(OS_INPUT_KEY_UP, OS_KEY_A)}).empty());
    // Deactivation releases held keys in ascending order with no modifiers.
    evs = Feed({R(OS_INPUT_KEY_DOWN, OS_KEY_A), R(OS_INPUT_ACTIVATE, 0)});
    EXPECT_TRUE(EventIsKeyDown(OS_KEY_A) == 0);
    // evs[0] is the press of A; Shift is still down from the first batch, so both keys are
    // released.
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[1].words, (std::vector<uint32_t>{OS_KEY_SHIFT, 0, 0}));
    EXPECT_EQ(evs[2].words, (std::vector<uint32_t>{OS_KEY_A, 0, 0}));
    EXPECT_FALSE(EventIsKeyDown(OS_KEY_SHIFT));
    // OS_KEYS is one past the last valid key code, the smallest value that must assert.
    EXPECT_ASSERT(EventIsKeyDown(OS_KEYS), "key < KEYS");
    // Characters carry the modifiers of the moment.
    evs = Feed({R(OS_INPUT_KEY_DOWN, OS_KEY_CTRL), R(OS_INPUT_CHAR, 'x', 0, 0, 1)});
    EXPECT_EQ(evs[1].id, uint32_t(EVENT_CHAR));
    EXPECT_EQ(evs[1].words, (std::vector<uint32_t>{'x', 1, EVENT_MOD_CTRL}));
    EXPECT_TRUE(EventIsKeyDown(OS_KEY_CTRL));
}

TEST_F(EvtInput, MousePositionsButtonsAndCapture) {
    // With a client size of 0 x 0 every position is (0, 0).
    auto evs = Feed({R(OS_INPUT_BUTTON_DOWN, 0, 50, 50)});
    EXPECT_EQ(F(evs[0].words[2]), 0.0f);
    EXPECT_EQ(F(evs[0].words[3]), 0.0f);
    evs = Feed({R(OS_INPUT_SIZE, 0, 200, 100), R(OS_INPUT_MOUSE_MOVE, 0, 50, 49),
                R(OS_INPUT_MOUSE_MOVE, 0, 50, 49),  // same place: nothing
                R(OS_INPUT_BUTTON_DOWN, 0, 60, 49),  // already held: nothing
                R(OS_INPUT_BUTTON_DOWN, 2, 60, 49, 1)});
    ASSERT_EQ(evs.size(), 3u);
    EXPECT_EQ(evs[0].id, uint32_t(EVENT_CLIENT_SIZE));
    EXPECT_EQ(evs[1].id, uint32_t(EVENT_MOUSE_MOVE));
    EXPECT_FLOAT_EQ(F(evs[1].words[2]), 0.25f);
    // Row 49 of 100 must give 0.5, not 49 / 100 = 0.49 or its mirror 0.51: it counts as 50 of 100.
    EXPECT_FLOAT_EQ(F(evs[1].words[3]), 0.5f);
    EXPECT_EQ(evs[2].words[0], 2u);
    EXPECT_EQ(evs[2].words[1], 1u);  // double-click
    // One bit per button: 1 << 0, held since the earlier batch, plus 1 << 2 makes 5.
    EXPECT_EQ(evs[2].words[4], 5u);  // left and right held
    EXPECT_TRUE(EventIsButtonDown(2));
    uint32_t w, h;
    EventGetClientSize(&w, &h);
    EXPECT_EQ(w, 200u);
    // Losing the capture releases buttons 0 and 2, each with none held.
    evs = Feed({R(OS_INPUT_CAPTURE_LOST)});
    ASSERT_EQ(evs.size(), 2u);
    EXPECT_EQ(evs[0].words[0], 0u);
    EXPECT_EQ(evs[1].words[0], 2u);
    EXPECT_EQ(evs[1].words[4], 0u);
    EXPECT_FALSE(EventIsButtonDown(0));
    // The capture loss already released button 0, so the real release that follows must not be
    // reported again.
    EXPECT_TRUE(Feed({R(OS_INPUT_BUTTON_UP, 0, 1, 1)}).empty());
}

TEST_F(EvtInput, WindowAndInputMethodRecords) {
    // A candidate header and 5 bytes of text that claims 500: bounded.
    void* payload = MEMALLOC(IME_CAND_HEADER_BYTES + 5, MEM_FLAG_ZERO);
    uint32_t count = 500;
    std::memcpy(static_cast<uint8_t*>(payload) + offsetof(ImeCandidateRecord, textBytes), &count,
                sizeof count);
    OsInputRecord cand = {OS_INPUT_IME_CAND_OPEN, 0, 0, 0, 0, payload};
    auto evs = Feed({R(OS_INPUT_ACTIVATE_APP, 7), R(OS_INPUT_MOVE, 0, -3, 4), cand,
                     R(OS_INPUT_IME_STATUS, 2, 9, 0, 1041), R(OS_INPUT_DEVICE), R(OS_INPUT_TIMER)});
    // Six records make four events: the device and timer records give none.
    ASSERT_EQ(evs.size(), 4u);
    // The non-zero value 7 comes out as 1.
    EXPECT_EQ(evs[0].words, (std::vector<uint32_t>{1}));
    EXPECT_EQ(evs[1].words, (std::vector<uint32_t>{uint32_t(-3), 4}));
    EXPECT_EQ(evs[2].id, uint32_t(EVENT_IME_CAND_OPEN));
    EXPECT_EQ(evs[2].words.size(), (IME_CAND_HEADER_BYTES + 5u) / 4u);
    // The order changes on the way: x 9 first, then the value 2, then the flag 1041. The two
    // getters below return the last two.
    EXPECT_EQ(evs[3].words, (std::vector<uint32_t>{9, 2, 1041}));
    EXPECT_EQ(EventGetImeMode(), 2u);
    EXPECT_EQ(EventGetImeLanguage(), 1041u);
}

}  // namespace
