// Sound scripts: the stack machine's instructions and operand checks on
// bytecode the tests assemble from the text form with the data set's
// assembler, the sounds a script plays and holds, and a script file
// played through the engine; on the mute device with the test clock.
#include "engine/sound/sndenv.h"
#include "engine/sound/sndscript.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/sound/sndcategory.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"
#include "engine/sound/sndtest.h"

#include "base/rtl/log.h"
#include "base/services/riff.h"
#include "testing/testing.h"

namespace {

// The script file of the text form, by tools/dataset/sndscript.py.
std::string Assemble(const std::string& text) {
    TestTempDir dir;
    TestWriteFile(dir.File("in.txt"), text);
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/dataset/sndscript.py") +
                                " " + dir.File("in.txt") + " " + dir.File("out.scr");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return TestReadFile(dir.File("out.scr"));
}

std::string Repeat(const std::string& line, unsigned n) {
    std::string out;
    for (unsigned i = 0; i < n; ++i)
        out += line;
    return out;
}

class SndScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_log = LogQueueOpen(0);
        SndTestReset();
        CSndCategory* c = SndCategoryGet(SndCategoryGetDefaultId());
        c->m_minSounds = c->m_maxSounds = c->m_quota = 1000;
        m_beep = SndTestPutSound(u"beep.wav", 1, 1000);
        Frame(0);
    }
    void TearDown() override {
        if (m_context)
            HandleClose(m_context);
        if (m_code)
            HandleClose(m_code);
        SndTestReset();
        LogQueueClose(m_log);
    }
    // Frames of at most 100 ms (the engine counts 200 at most a frame).
    void Frame(uint32_t ms) {
        do {
            const uint32_t step = std::min(ms, 100u);
            SndTestAdvance(step);
            const float at[3] = {0, 0, 0}, ahead[3] = {0, 1, 0};
            SndSetListener(at, ahead);  // the mute device's buffers advance at 3-D updates
            SndUpdate();
            ms -= step;
        } while (ms);
    }
    // A context of the script file's bytes, loaded as if from path (the
    // test's folder unless an archive pseudo path is given).
    void Load(const std::string& file, const char16_t* path = nullptr) {
        std::u16string where;
        if (!path) {
            where = SndTestPutData(u"test.scr", file);
            path = where.c_str();
        }
        HRiff riff = RiffOpen(0, unsigned(file.size()), file.data());
        ASSERT_TRUE(riff);
        m_code = SndScriptCodeLoad(path, riff);
        HandleClose(riff);
        const float at[3] = {10, 0, 0};
        m_context = SndScriptContextCreate(m_code, at, 5, 0);
    }
    uint32_t Run() { return SndScriptRun(m_context); }
    // The value the script signalled, or none.
    bool Signal(int32_t* value) {
        *value = SndScriptGetSignal(m_context);
        return SndScriptTakeSignal(m_context) != 0;
    }

    LogQueueNode* m_log = nullptr;
    std::u16string m_beep;
    HSndScriptCode m_code = nullptr;
    HSndScriptContext m_context = nullptr;
};

// One run of each script: its result and what it signalled last (the top
// of the stack at the end of most), or that it did not signal. Operand
// checks take a substitute and go on; bad code ends the script quietly.
TEST_F(SndScriptTest, InstructionsAndOperandChecks) {
    struct Case {
        const char* name;
        std::string text;
        uint32_t wait;     // the run's result
        bool signalled;
        int32_t value;
    };
    const Case cases[] = {
        {"sub", "push 5\npush 3\nsub\nsignal\n", 0, true, 2},
        {"lt", "push 5\npush 3\nlt\nsignal\n", 0, true, 0},
        {"sub wraps", "push 3\npush 5\nsub\nsignal\n", 0, true, -2},
        {"add wraps", "push 0x7fffffff\npush 1\nadd\nsignal\n", 0, true, INT32_MIN},
        {"eq ne", "push 4\npush 4\neq\npush 4\nne\nsignal\n", 0, true, 1},
        {"variables", "push 9\nstore 3\npop\nload 3\nsignal\n", 0, true, 9},
        {"variable 40 is variable 0", "push 6\nstore 40\npop\nload 0\nsignal\n", 0, true, 6},
        {"empty stack reads its bottom slot", "push 8\npop\nadd\nsignal\n", 0, true, 16},
        {"full stack drops the push", Repeat("push 1\n", 32) + "push 99\nsignal\n", 0, true, 1},
        {"jz jnz jmp", "push 0\njz a\npush 1\nsignal\na:\npush 1\njnz b\nend\nb:\npush 7\njmp c\n"
                       "push 8\nc:\nsignal\n", 0, true, 7},
        {"wait returns its ms", "push 250\nwait\npush 1\nsignal\n", 250, false, -1},
        {"wait out of range waits 1 ms", "push 0\nwait\n", 1, false, -1},
        {"opcode 48 ends the script", "push 4\nop 48\nsignal\n", 0, false, -1},
        {"jump past the end ends it", "jmp far\n" + Repeat("pop\n", 3) + "far:\n"
                                      "bytes 9 0xff 0x7f\n", 0, false, -1},
        {"a cut-off instruction ends it", "push 9\nsignal\nbytes 2 1\n", 0, true, 9},
        {"a loop without a wait ends", "loop:\njmp loop\n", 0, false, -1},
        {"the 499th instruction runs",
         Repeat("push 0\npop\n", 248) + "jmp x\nx:\npush 42\nsignal\n", 0, true, 42},
        {"the 500th does not", Repeat("push 0\npop\n", 249) + "push 42\nsignal\n", 0, false, -1},
        {"random over the whole range",
         "push -2147483648\npush 2147483647\nrandom\npush 0\nlt\npush 2\nsignal\n", 0, true, 2},
        {"values", "push 5\npush 77\nsetvalue\npush 77\ngetvalue\npush 78\ngetvalue\nadd\n"
                   "signal\n", 0, true, 5},
        {"params", "push 12\npush 0x1234\nsetparam\npush 0x1234\ngetparam\nsignal\n", 0, true, 12},
        {"type scale of type 7 is ignored", "push 100\npush 50\npush 7\ntypescale\npush 1\n"
                                            "signal\n", 0, true, 1},
        {"type scale 150 is held to 1", "push 0\npush 150\npush 1\ntypescale\npush 1\nsignal\n",
         0, true, 1},
        {"environment level 250 is held to 1", "push 0\npush 250\nenvlevel\npush 1\nsignal\n", 0,
         true, 1},
        {"distance of a huge value", "push 0x7fffffff\ndistance\npush 1\nsignal\n", 0, true, 1},
    };
    SndSetTypeScale(1, 0.5f, 0);
    SndEnvironmentSetLevel(0.25f, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(Assemble(c.text));
        uint32_t wait = 1234;
        EXPECT_NO_THROW(wait = Run());
        EXPECT_EQ(wait, c.wait);
        int32_t value = 0;
        EXPECT_EQ(Signal(&value), c.signalled);
        if (c.signalled) {
            EXPECT_EQ(value, c.value);
        }
        HandleClose(m_context);
        HandleClose(m_code);
        m_context = m_code = nullptr;
    }
    // The scale and level went to 1, not past it.
    EXPECT_EQ(g_snd.levels[1].targetScale, 1.0f);
    EXPECT_EQ(g_snd.environmentLevel.targetScale, 1.0f);
    EXPECT_EQ(SndGetParam(0x1234), 12);
}

// A wait whose operand failed its check ends the script once the wait is
// over; a good one goes on.
TEST_F(SndScriptTest, FailedWaitEndsAfterTheWait) {
    Load(Assemble("push -5\nwait\npush 3\nsignal\n"));
    EXPECT_EQ(Run(), 1u);
    EXPECT_EQ(Run(), 0u);
    int32_t value;
    EXPECT_FALSE(Signal(&value));
}

// Instruction 39 with 1, 3 and 2 never draws 2, and draws both others.
TEST_F(SndScriptTest, RandomExceptNeverDrawsTheException) {
    std::set<int32_t> drawn;
    const std::string file = Assemble("push 2\npush 3\npush 1\nrandomexcept\nsignal\n");
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        g_snd.random.Init(seed);
        Load(file);
        Run();
        int32_t value;
        ASSERT_TRUE(Signal(&value));
        drawn.insert(value);
        HandleClose(m_context);
        HandleClose(m_code);
        m_context = m_code = nullptr;
    }
    EXPECT_EQ(drawn, (std::set<int32_t>{1, 3}));
}

// A script holds the one-shot it played: instruction 27 waits 500 ms at a
// time until the sound has ended; an ended script is run every 100 ms
// until its last sound ended.
TEST_F(SndScriptTest, HoldsItsSoundsUntilTheyEnd) {
    Load(Assemble("file beep.wav\npush 0\nplay\nwaitsounds\npush 5\nsignal\npush 0\nplay\nend\n"));
    EXPECT_EQ(Run(), SND_SCRIPT_HOLD_WAIT_MS);
    ASSERT_TRUE(SndTestGetSounds().back().live) << "the beep plays";
    Frame(600);
    EXPECT_EQ(Run(), SND_SCRIPT_HOLD_WAIT_MS) << "the beep lasts a second";
    Frame(500);
    EXPECT_EQ(Run(), SND_SCRIPT_ENDED_WAIT_MS) << "ended while its second beep plays";
    int32_t value;
    ASSERT_TRUE(Signal(&value));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(SndTestGetSounds().size(), 2u);
    Frame(600);
    EXPECT_EQ(Run(), SND_SCRIPT_ENDED_WAIT_MS);
    Frame(500);
    EXPECT_EQ(Run(), 0u) << "its last sound ended";
}

// The play record: 3-D mode flags unless the script panned the sound; the
// envelopes and mode flags go after each play.
TEST_F(SndScriptTest, PlayFlags) {
    struct Case {
        const char* text;
        uint32_t has, lacks;
    };
    const Case cases[] = {
        {"push 1\nmode3d\npush 0\nplay\n", 0x1400, 0x800},
        {"push 2\nmode3d\npush 0\nplay\n", 0x1C00, 0},
        {"push 50\npan\npush 1\nmode3d\npush 0\nplay\n", SND_FLAG_PAN, 0x1C00},
        {"push 0\nmode3d\npush 0\nplay\n", 1, 0x1C00},
        {"push 100\npush -500\nenvvolume\npush 0\nplay\npush 0\nplay\n", 0, SND_FLAG_ENV_VOLUME},
        {"push 0\nduration\npush 0\nplay\n", SND_FLAG_LOOPING, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Load(Assemble(std::string("file beep.wav\n") + c.text));
        Run();
        const uint32_t flags = SndTestGetSounds().back().flags;
        EXPECT_EQ(flags & c.has, c.has);
        EXPECT_EQ(flags & c.lacks, 0u);
        HandleClose(m_context);
        HandleClose(m_code);
        m_context = m_code = nullptr;
    }
}

// File indexes beyond the list and names a script of the archive may not
// open play nothing; a last name without its zero ends at the chunk's end.
TEST_F(SndScriptTest, FileNames) {
    const size_t before = SndTestGetSounds().size();
    Load(Assemble("file beep.wav\npush 1\nplay\npush -1\nplay\n"));
    Run();
    EXPECT_EQ(SndTestGetSounds().size(), before);
    HandleClose(m_context);
    HandleClose(m_code);

    const char16_t archivePath[] = {0x100, 0x101, 0};
    Load(Assemble("file beep.wav\npush 0\nplay\n"), archivePath);
    Run();
    EXPECT_EQ(SndTestGetSounds().size(), before);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"not an archive file"));
    HandleClose(m_context);
    HandleClose(m_code);

    // Names "x" and "beep.wav" without its zero; code: push 1, play.
    std::string file = std::string("fftk") + char(8);
    const std::u16string names = std::u16string(u"x") + char16_t(0) + u"beep.wav";
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file += char(v >> (8 * i) & 0xFF);
    };
    word(1);
    word(uint32_t(names.size() * 2));
    for (const char16_t c : names)
        file += std::string{char(c & 0xFF), char(c >> 8)};
    const std::string code = {2, 1, 0, 0, 0, 13};
    word(2);
    word(uint32_t(code.size()));
    file += code;
    Load(file);
    Run();
    ASSERT_EQ(SndTestGetSounds().size(), before + 1);
    EXPECT_TRUE(SndTestGetSounds().back().live) << "beep.wav beside the script plays";
}

// Instruction 44 adds at most 256 keys (logged once); values set from
// outside always store.
TEST_F(SndScriptTest, ValueKeysAreBounded) {
    Load(Assemble("loop:\nload 0\nload 0\nsetvalue\nload 0\npush 1\nadd\nstore 0\npush 300\nlt\n"
                  "jz done\nwait1:\npush 1\nwait\njmp loop\ndone:\npush 255\ngetvalue\n"
                  "push 299\ngetvalue\nadd\nsignal\n"));
    uint32_t runs = 0;
    while (Run() && ++runs < 400) {
    }
    int32_t value;
    ASSERT_TRUE(Signal(&value));
    EXPECT_EQ(value, 255) << "key 255 holds 255, key 299 was refused";
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"value 0x100 refused"));
    // Set from outside, key 299 exists: the script's next pass updates it.
    SndScriptSetValue(m_context, 299, 4);
    SndScriptReset(m_context);
    for (runs = 0; Run() && runs < 400; ++runs) {
    }
    ASSERT_TRUE(Signal(&value));
    EXPECT_EQ(value, 255 + 299);
}

// A script file played through the engine runs on its sound's schedule and
// plays its files beside it; stopping its sound stops what it played.
TEST_F(SndScriptTest, ScriptFilePlayedByTheEngine) {
    const std::u16string script =
        SndTestPutData(u"engine.scr", Assemble("file beep.wav\nloop:\npush 0\nplay\npush 300\nwait\n"
                                               "jmp loop\n"));
    const size_t before = SndTestGetSounds().size();
    const HSound sound = SndPlay(script.c_str(), 0);
    Frame(0);
    ASSERT_TRUE(SndIsPlaying(sound));
    EXPECT_EQ(SndTestGetSounds().size(), before + 2) << "the script and its first beep";
    Frame(300);
    EXPECT_EQ(SndTestGetSounds().size(), before + 3);
    const HSound beep = HSound(SndTestGetSounds().size());
    EXPECT_TRUE(SndTestGetSounds().back().live);
    SndStop(sound, 0);
    EXPECT_FALSE(SndTestGetSound(beep)->live) << "its sounds stop with it";
}

// A script that plays itself: the script it starts runs from the next
// update on, so an update ends; no more than the cap of script sounds run.
TEST_F(SndScriptTest, ScriptsPlayingScriptsAreBounded) {
    const std::u16string self = SndTestPutData(
        u"self.scr", Assemble("file self.scr\npush 0\nplay\npush 100\nwait\nwaitsounds\n"));
    const HSound sound = SndPlay(self.c_str(), 0);
    Frame(0);
    EXPECT_EQ(SndGetStat(2), 2u) << "its child waits for the next update";
    Frame(100);
    EXPECT_EQ(SndGetStat(2), 3u);
    SndHandleClose(sound);
    Frame(0);

    std::vector<HSound> sounds;
    for (unsigned i = 0; i <= SND_SCRIPT_MAX_SOUNDS; ++i) {
        const std::u16string name = u"s" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                    std::u16string(1, char16_t(u'a' + i / 26 % 26)) +
                                    std::u16string(1, char16_t(u'a' + i / 676)) + u".scr";
        sounds.push_back(SndPlay(SndTestPutScript(name.c_str(), {1000}, 0).c_str(), 0));
    }
    EXPECT_EQ(SndGetStat(2), SND_SCRIPT_MAX_SOUNDS);
    EXPECT_FALSE(SndIsPlaying(sounds.back())) << "one past the cap does not start";
    for (HSound s : sounds)
        SndHandleClose(s);
}

// A restart resets every script: one it held as a sound goes with the
// reset of its holder, and the holder starts over.
TEST_F(SndScriptTest, RestartResetsScriptsThatHoldScripts) {
    const std::u16string child = SndTestPutData(u"child.scr", Assemble("push 60000\nwait\n"));
    const std::u16string parent =
        SndTestPutData(u"parent.scr", Assemble("file child.scr\npush 0\nplay\nwaitsounds\n"));
    const HSound sound = SndPlay(parent.c_str(), 0);
    Frame(0);
    Frame(100);
    ASSERT_EQ(SndGetStat(2), 2u);
    SndRecDevice* rec = SndTestRecDevice();
    SndTestSetKitDevice(&rec->device);
    SndReinitialize();
    ASSERT_FALSE(SndIsNullDevice());
    EXPECT_EQ(SndGetStat(2), 1u) << "the child went with its holder's reset";
    Frame(100);
    EXPECT_EQ(SndGetStat(2), 2u) << "the parent started over and plays it again";
    SndHandleClose(sound);
    SndTestReset();
    SndTestSetKitDevice(nullptr);
}

// A context handle of another kind is refused.
TEST_F(SndScriptTest, ContextOfAnotherKind) {
    Load(Assemble("end\n"));
    EXPECT_THROW(SndScriptRun(m_code), ErrAssertFailure);
}

}  // namespace
