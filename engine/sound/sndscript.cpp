// The sound script interpreter (sndscript.h).
//
// A context keeps the play record for the next sound the script plays
// (position and distance from its own sound; flags from its sound's
// raised-priority, timed, amplitude and no-handle bits, type 1), the
// sounds and the music track it started and still holds, its stack,
// variables and keyed values, and its signal. After each play the flags
// return to the creation flags and the envelopes are emptied; pan,
// pitch, volume, distance and duration stay.
#include "engine/sound/sndenv.h"
#include "engine/sound/sndscript.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sound/sndcategory.h"
#include "engine/sound/snddevice.h"
#include "engine/sound/sndmusic.h"
#include "engine/sound/sndobject.h"
#include "engine/sound/sndpriv.h"

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/services/riff.h"

namespace sndscript {

constexpr uint32_t kCodeKey = HANDLE_KEY('s', 'c', 'o', 'd');
constexpr uint32_t kContextKey = HANDLE_KEY('s', 'c', 't', 'x');
constexpr uint8_t kOpEnd = 10;
constexpr uint32_t kKeptFlags = 0x8001A000;
constexpr unsigned kNameChars = 260;
constexpr uint32_t kMaxWaitMs = 300000;

// Instruction lengths, opcode byte included.
constexpr uint8_t kLength[SND_SCRIPT_OPCODES] = {
    2, 2, 5, 1, 1, 1, 1, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

class CCode final : public CHandleObject {
public:
    std::vector<uint8_t> code;
    // Two names "x" and "beep.wav" are kept here as x, zero, beep.wav, zero, and starts holds 0
    // and 2.
    std::u16string chars;          // every name with its zero
    std::vector<uint32_t> starts;  // where each name starts in chars
    std::u16string dir;            // empty for a script of the archive
    // Kept on the code object, so all contexts of one script share a single log line however often
    // they play a refused name.
    bool refusedLogged = false;

    // The path of file index; false when there is none.
    bool Name(uint32_t index, char16_t* out) {
        // The index comes from the script's stack as an unsigned number, so -1 arrives as
        // 0xFFFFFFFF and fails here too.
        if (index >= starts.size())
            return false;
        const char16_t* name = chars.c_str() + starts[index];
        if (!dir.empty()) {
            PathCombine(out, dir.c_str(), name, kNameChars);
            return true;
        }
        // An empty dir marks a script of the archive, and its names must be archive pseudo paths.
        // The test is made at each play and not at load, so a refused name keeps its index and the
        // names after it do not shift.
        if (!ExtractArchiveFileId(name, nullptr)) {
            if (!refusedLogged) {
                refusedLogged = true;
                LogMsg(2, "Sound script: file %u is not an archive file; it plays nothing",
                       unsigned(index));
            }
            return false;
        }
        // Copies at most 259 characters, which leaves room in out for the closing zero.
        unsigned i = 0;
        for (; i + 1 < kNameChars && name[i]; ++i)
            out[i] = name[i];
        out[i] = 0;
        return true;
    }
};

class CContext final : public CHandleObject {
public:
    // m_code is a plain pointer that relies on m_codeHandle, so the code handle is closed last.
    ~CContext() override {
        ReleaseHeld();
        SndInfoFreeEnvelopes(&m_info);
        HandleCloseSafe(m_codeHandle);
    }

    uint32_t Run();
    // With m_pc at -1 and nothing held, a later Run executes nothing and returns 0 until Reset
    // rewinds the script. Each sound is stopped before its handle is closed, because the stop
    // needs the handle.
    void Stop(uint32_t fadeMs) {
        m_pc = -1;
        for (HSound sound : m_sounds) {
            SndStop(sound, fadeMs);
            SndHandleClose(sound);
        }
        m_sounds.clear();
        HandleCloseSafe(m_music);
        m_music = nullptr;
    }
    // Rewinds the program with an empty stack and zeroed variables, also after Stop. The keyed
    // values, the play record, m_mode3d and the signal are left as they are, so a value stored
    // before the reset can be read by the next pass.
    void Reset() {
        ReleaseHeld();
        m_pc = 0;
        m_count = 0;
        std::memset(m_stack, 0, sizeof m_stack);
        std::memset(m_vars, 0, sizeof m_vars);
    }
    // Moves the sounds already held and also the play record, so that later plays start at the new
    // place.
    void SetPosition(const float position[3]) {
        std::memcpy(m_info.position, position, sizeof m_info.position);
        for (HSound sound : m_sounds)
            SndSetPosition(sound, position);
    }
    // Reaches the sounds and the track held at this moment; the play record is not touched.
    void SetVolume(float volume) {
        for (HSound sound : m_sounds)
            SndSetVolume(sound, volume);
        if (m_music)
            SndMusicSetVolume(m_music, volume);
    }
    float GetAmplitude() const {
        for (HSound sound : m_sounds)
            if (const float a = SndGetAmplitude(sound); a != 0.0f)
                return a;
        return 0.0f;
    }

    // The context's own duplicate of the code handle, closed by the destructor.
    HSndScriptCode m_codeHandle = nullptr;
    CCode* m_code = nullptr;
    SndInfo m_info{};
    // Nonzero handles in the order they were played. A handle leaves the list at the moment it is
    // closed, in Run, Stop or ReleaseHeld.
    std::vector<HSound> m_sounds;
    // At most one track; PlayMusic lets the old one go before it starts another.
    HMusic m_music = nullptr;
    int32_t m_signalled = 0;
    // Stays readable after the signal is taken; -1 until the script first signals.
    int32_t m_signalValue = -1;
    uint32_t m_initialFlags = 0;
    // 0 to 2 is a chosen mode. 3 means none is chosen yet, and PlayFile then asks the sound
    // category.
    int32_t m_mode3d = 3;
    // Byte offset of the next instruction in the code; a negative value means the script has
    // ended.
    int32_t m_pc = 0;
    // Slots in use, which is also the index of the next free slot; it stays within 0 to
    // SND_SCRIPT_STACK.
    uint32_t m_count = 0;
    int32_t m_stack[SND_SCRIPT_STACK] = {};
    int32_t m_vars[SND_SCRIPT_VARIABLES] = {};
    std::unordered_map<uint32_t, int32_t> m_values;
    bool m_valuesLogged = false;

private:
    // Closes the handles without the explicit stop and fade that Stop makes. The destructor and
    // Reset share it.
    void ReleaseHeld() {
        for (HSound sound : m_sounds)
            SndHandleClose(sound);
        m_sounds.clear();
        HandleCloseSafe(m_music);
        m_music = nullptr;
    }
    // Operand checks mark a failure; the wait ends the script on one.
    void Fail() { m_failed = true; }
    // An empty stack yields slot 0 and m_count stays 0, so it cannot wrap below zero. Popped slots
    // are not cleared: after push 8 and pop, an add reads 8 for both operands, writes 16 to slot
    // 0, and a following signal sends 16.
    int32_t Pop() {
        if (!m_count) {
            Fail();
            return m_stack[0];
        }
        return m_stack[--m_count];
    }
    // Gives a reference so that binary instructions can replace their left operand in place. On an
    // empty stack the result lands in slot 0 while m_count stays 0.
    int32_t& Top() {
        if (!m_count) {
            Fail();
            return m_stack[0];
        }
        return m_stack[m_count - 1];
    }
    void Push(int32_t v) {
        if (m_count >= SND_SCRIPT_STACK) {
            Fail();
            return;
        }
        m_stack[m_count++] = v;
    }
    // A value outside the range becomes lo, not the nearer bound: a wait of 400000 becomes 1 ms,
    // not 300000.
    int32_t PopRanged(int32_t lo, int32_t hi) {
        const int32_t v = Pop();
        if (v < lo || v > hi) {
            Fail();
            return lo;
        }
        return v;
    }
    // Operands are hundredths, so 50 means 0.5. As in PopRanged, a bad value becomes lo: volume
    // 150 gives 0, not 1.
    float PopScaled(float lo, float hi) {
        const float v = float(Pop()) / 100.0f;
        if (!(v >= lo && v <= hi)) {
            Fail();
            return lo;
        }
        return v;
    }
    // Used for both loads and stores, so a store to variable 40 overwrites variable 0.
    int32_t& Var(uint8_t index) {
        if (index >= SND_SCRIPT_VARIABLES) {
            Fail();
            return m_vars[0];
        }
        return m_vars[index];
    }
    // A draw from lo..hi inclusive, in 64 bits.
    int64_t Random(int64_t lo, int64_t hi) {
        // Needs lo <= hi. The full 32-bit range has a span of 2^32, which only fits in 64 bits;
        // for 1..3 the span is 3 and draw % span adds 0, 1 or 2 to lo.
        const uint64_t span = uint64_t(hi - lo) + 1;
        // Two draws are joined because the span can be as large as 2^32.
        const uint64_t draw = (uint64_t(g_snd.random.Next()) << 31) | g_snd.random.Next();
        return lo + int64_t(draw % span);
    }
    void AddFlags(uint32_t flags) { m_info.flags |= flags; }
    // Volume keys store the integer member of the value, pan and pitch keys the float member;
    // isFloat must match the envelope being filled.
    void AddKey(SndEnvelope* env, int32_t i, float f, bool isFloat, int32_t t) {
        SndEnvelopeKey key{};
        if (isFloat)
            key.value.f = f;
        else
            key.value.i = i;
        key.time = uint32_t(t);
        SndEnvelopeAddKey(env, key);
    }
    void PlayFile(uint32_t index);
    void PlayMusic(uint32_t index, int32_t b, int32_t c, int32_t d);
    // False when the instruction ends the run (*wait is its result).
    bool Execute(uint8_t op, const uint8_t* at, uint32_t* wait);

    bool m_failed = false;
};

CContext* ContextOf(HSndScriptContext handle) {
    // The kind is checked before the cast, so a handle of another kind ends in the assertion and
    // not in a CContext call on a foreign object.
    ASSERT_TEXT(handle && handle->accessKey == kContextKey, "context");
    return static_cast<CContext*>(HandleGetObject(handle, kContextKey));
}

void CContext::PlayFile(uint32_t index) {
    // A record of type 3, for example after instruction 24 chose a category of that type, is
    // played as the script's music track and not added to m_sounds.
    if ((m_info.flags & SND_FLAG_TYPE_MASK) == 3) {
        m_info.flags |= SND_FLAG_MUSIC_FILE;
        PlayMusic(index, 0, 0, 0);
        return;
    }
    // While the script has not chosen a 3-D mode, the category decides: the record's own if it has
    // one, else the default. The flags match those of instruction 17, 0x1400 for mode 1 and 0x1C00
    // for mode 2; a mode outside 0 to 2 adds none.
    if (m_mode3d == 3) {
        const uint32_t category = (m_info.flags & SND_FLAG_CATEGORY) ? m_info.category
                                                                     : SndCategoryGetDefaultId();
        m_mode3d = SndCategoryFind(category)->Get3dMode();
        static constexpr uint32_t kModeFlags[3] = {0, 0x1400, 0x1C00};
        if (m_mode3d >= 0 && m_mode3d < 3)
            AddFlags(kModeFlags[m_mode3d]);
    }
    char16_t name[kNameChars];
    if (!m_code->Name(index, name))
        return;
    const HSound sound = SndPlayInfo(name, &m_info);
    // A play that gave no handle is not listed, so instruction 27 does not wait for it.
    if (sound)
        m_sounds.push_back(sound);
}

void CContext::PlayMusic(uint32_t index, int32_t b, int32_t c, int32_t d) {
    // Makes the low four bits 3 whatever they were: 6 (0110) loses bit 2 and becomes 2, then gains
    // bit 0.
    m_info.flags = (m_info.flags & ~uint32_t(0xC)) | 3;
    SndMusicSetValues(d, c, b);
    // The old track is let go before the name is looked up, so a bad index leaves the script
    // holding no track.
    HandleCloseSafe(m_music);
    m_music = nullptr;
    char16_t name[kNameChars];
    if (!m_code->Name(index, name))
        return;
    m_music = SndMusicPlay(name, &m_info);
}

// Run has already checked that op is below 48 and that the whole instruction lies inside the code,
// so the operand bytes after at can be read freely. Cases that set m_pc themselves return; those
// that break share the advance at the end.
bool CContext::Execute(uint8_t op, const uint8_t* at, uint32_t* wait) {
    switch (op) {
        case 0:
            Push(Var(at[1]));
            break;
        case 1:
            // Reads the top without popping it; a script that is done with the value pops it with
            // instruction 3.
            Var(at[1]) = Top();
            break;
        case 2:
            Push(int32_t(ByteLoadLe32(at + 1)));
            break;
        case 3:
            Pop();
            break;
        case 4: {
            // Added as unsigned because signed overflow is undefined in C++: 0x7fffffff plus 1
            // wraps to INT32_MIN.
            const uint32_t x = uint32_t(Pop());
            int32_t& top = Top();
            top = int32_t(uint32_t(top) + x);
            break;
        }
        case 5: {
            // The value pushed last is the right operand: push 5, push 3 leaves 2.
            const uint32_t x = uint32_t(Pop());
            int32_t& top = Top();
            top = int32_t(uint32_t(top) - x);
            break;
        }
        case 6: {
            const int32_t x = Pop();
            int32_t& top = Top();
            // Same operand order as the subtraction: push 5, push 3 asks 5 < 3 and leaves 0.
            top = top < x;
            break;
        }
        case 7:
        case 8:
        case 9: {
            // 7 jumps on zero, 8 on nonzero, and 9 jumps without popping. For 8 with x = 4 both
            // sides of the comparison are false, thus equal, and the jump is taken.
            const int32_t x = op == 9 ? 0 : Pop();
            if (op == 9 || (op == 7) == (x == 0)) {
                // The target is a little-endian 16-bit offset from the start of the code, not
                // relative to this instruction. Run checks it before it reads the next opcode.
                m_pc = int32_t(at[1] | at[2] << 8);
                return true;
            }
            break;
        }
        case 10:
            m_pc = -1;
            return true;
        case 11: {
            // Returning false skips the shared advance, so the step past the wait is made here;
            // otherwise the next run would wait again.
            m_pc += kLength[op];
            const int32_t x = PopRanged(1, int32_t(kMaxWaitMs));
            // The wait is still handed out: push -5, wait returns 1 ms from this run, and the next
            // run finds the script ended.
            if (m_failed)
                m_pc = -1;
            *wait = uint32_t(x);
            return false;
        }
        case 12: {
            // The bounds may come in either order.
            const int64_t x = Pop(), y = Pop();
            Push(int32_t(Random(std::min(x, y), std::max(x, y))));
            break;
        }
        case 13:
            PlayFile(uint32_t(Pop()));
            // Done even when PlayFile refused the name, so a failed play uses up the script's
            // flags and envelope keys just as a good one does.
            m_info.flags = m_initialFlags;
            SndInfoFreeEnvelopes(&m_info);
            break;
        case 14:
            m_info.pan = PopScaled(-1.0f, 1.0f);
            AddFlags(SND_FLAG_PAN);
            break;
        case 15:
            // Instruction 23 writes the same field directly in device units, so the later of the
            // two wins.
            m_info.envelopeVolume = SndVolumeToDevice(PopScaled(0.0f, 1.0f));
            AddFlags(SND_FLAG_VOLUME);
            break;
        case 16:
            m_info.pitch = PopScaled(0.2f, 2.0f);
            AddFlags(SND_FLAG_PITCH);
            break;
        case 17: {
            // The script chooses the 3-D mode of its plays; a panned play
            // stays 2-D.
            const uint32_t x = uint32_t(Pop());
            // Negative values turn into large unsigned ones and are ignored like 3 and above. Mode
            // 0 adds no flags but still counts as a choice, which keeps PlayFile from asking the
            // category.
            if (x <= 2) {
                m_mode3d = int32_t(x);
                // The pan flag is read now, so a pan holds back the 3-D flags only if it ran
                // before this instruction.
                if (x && !(m_info.flags & SND_FLAG_PAN))
                    AddFlags(x == 1 ? 0x1400u : 0x1C00u);
            }
            break;
        }
        case 18:
            PopRanged(0, 4);
            break;
        case 19: {
            const int32_t x = Pop();
            m_info.duration = uint32_t(x);
            // Duration 0 asks for a looping sound, except when the top creation flag is set; then
            // no flag is added.
            if (x)
                AddFlags(SND_FLAG_TIMED);
            else if (!(m_initialFlags & 0x80000000u))
                AddFlags(SND_FLAG_LOOPING);
            break;
        }
        case 20: {
            AddFlags(SND_FLAG_ENV_VOLUME | SND_FLAG_VOLUME);
            // The value lies above its time on the stack: push 100, push -500 makes a key of -500
            // at time 100. It is popped in its own statement because C++ leaves the order of
            // evaluating call arguments open.
            const int32_t v = PopRanged(SND_VOLUME_SILENT, 0);
            AddKey(&m_info.volumeEnvelope, v, 0, false, Pop());
            break;
        }
        case 21: {
            AddFlags(SND_FLAG_ENV_PAN | SND_FLAG_PAN);
            const float v = PopScaled(-1.0f, 1.0f);
            AddKey(&m_info.panEnvelope, 0, v, true, Pop());
            break;
        }
        case 22: {
            AddFlags(SND_FLAG_ENV_PITCH | SND_FLAG_PITCH);
            const float v = PopScaled(0.2f, 2.0f);
            AddKey(&m_info.pitchEnvelope, 0, v, true, Pop());
            break;
        }
        case 23:
            m_info.envelopeVolume = PopRanged(SND_VOLUME_SILENT, 0);
            AddFlags(SND_FLAG_VOLUME);
            break;
        case 24: {
            // The type bits are cleared first, so a category whose type is out of range leaves
            // type 0 and not the earlier one.
            m_info.flags = (m_info.flags & ~SND_FLAG_TYPE_MASK) | SND_FLAG_CATEGORY;
            m_info.category = uint32_t(Pop());
            const int32_t type = SndCategoryFind(m_info.category)->GetSoundType();
            if (type >= 0 && type < int32_t(SND_NUM_TYPES))
                m_info.flags |= uint32_t(type);
            break;
        }
        case 25:
            Push(int32_t(SndGetMusicMode()));
            break;
        case 26: {
            // Initializers run left to right, so the script pushes b, c, d and then the file
            // index.
            const int32_t i = Pop(), d = Pop(), c = Pop(), b = Pop();
            PlayMusic(uint32_t(i), b, c, d);
            break;
        }
        case 27:
            // Returns without moving m_pc, so this same instruction runs again every 500 ms. It is
            // passed once the cleanup at the start of Run has emptied m_sounds and m_music.
            if (!m_sounds.empty() || m_music) {
                *wait = SND_SCRIPT_HOLD_WAIT_MS;
                return false;
            }
            break;
        case 28: {
            const int32_t x = Pop();
            int32_t& top = Top();
            top = top == x;
            break;
        }
        case 29:
            // One signal is kept: a second one before the owner takes the first replaces its
            // value.
            m_signalValue = Pop();
            m_signalled = 1;
            break;
        case 30:
            Push(m_music && SndMusicIsAlive(m_music) ? 1 : 0);
            break;
        case 31:
            SndMusicStopAll();
            break;
        case 32:
            SndSetMusicState(uint32_t(Pop()), 0);
            break;
        case 33:
            // Pushes the flag bit itself, so a set flag is nonzero but need not be 1; scripts
            // should test it against zero.
            Push(int32_t(m_info.flags & SND_FLAG_RAISED));
            break;
        case 34:
            Push(SndGetParam(SND_PARAM_MUSIC_ID));
            break;
        case 35: {
            const uint32_t x = uint32_t(Pop());
            // The count is masked because a shift by 32 or more is undefined; 33 tests bit 1. The
            // result is the bit in place: a set bit 3 pushes 8.
            Push(int32_t((1u << (x & 31)) & uint32_t(SndGetParam(SND_PARAM_MUSIC_ID))));
            break;
        }
        case 36:
            AddFlags(SND_FLAG_AMPLITUDE);
            break;
        case 37:
            SndCallCallback(uint32_t(Pop()));
            break;
        case 38:
            SndMusicStopFade(uint32_t(Pop()));
            break;
        case 39: {
            // The script pushes the exception first, then the two bounds in either order.
            const int64_t x = Pop(), y = Pop(), e = Pop();
            const int64_t lo = std::min(x, y), hi = std::max(x, y);
            int64_t r = Random(lo, hi);
            // A draw that hits the exception moves on by at least one and wraps past hi. In 1..3
            // without 2, a 2 becomes 2 + 1 = 3; without 3, a 3 becomes 4 and wraps to 4 + 1 - 3 -
            // 1 = 1. A range that is just the exception still returns it: 5..5 gives 6, which
            // wraps to 5.
            if (r == e) {
                r = e + Random(1, std::max<int64_t>(hi - lo - 1, 1));
                if (r > hi)
                    r = r + lo - hi - 1;
            }
            Push(int32_t(r));
            break;
        }
        case 40: {
            const int32_t x = Pop();
            int32_t& top = Top();
            top = top != x;
            break;
        }
        case 41: {
            const uint32_t type = uint32_t(Pop());
            // Clamped to the nearer bound, unlike PopScaled: 150 gives 1.0 here. All three
            // operands are popped before the type is tested, so an ignored type leaves the stack
            // at the same depth.
            const float s = float(Pop()) / 100.0f;
            const uint32_t ms = uint32_t(Pop());
            if (type < SND_NUM_TYPES)
                SndSetTypeScale(type, std::clamp(s, 0.0f, 1.0f), ms);
            break;
        }
        case 42: {
            const float l = float(Pop()) / 100.0f;
            const uint32_t ms = uint32_t(Pop());
            SndEnvironmentSetLevel(std::clamp(l, 0.0f, 1.0f), ms);
            break;
        }
        case 43:
            // Converted to float before multiplying, since 0x7fffffff times 12 does not fit in 32
            // bits.
            m_info.distance = float(Pop()) * 12.0f;
            break;
        case 44: {
            const uint32_t k = uint32_t(Pop());
            const int32_t v = Pop();
            const auto it = m_values.find(k);
            // A key that exists is updated even when the table is full; the limit stops new keys.
            // Keys stored through SndScriptSetValue count towards the size as well.
            if (it != m_values.end()) {
                it->second = v;
            } else if (m_values.size() < SND_SCRIPT_MAX_VALUES) {
                m_values.emplace(k, v);
            } else if (!m_valuesLogged) {
                m_valuesLogged = true;
                LogMsg(2, "Sound script: value %#x refused, %u values held", k,
                       unsigned(m_values.size()));
            }
            break;
        }
        case 45: {
            const auto it = m_values.find(uint32_t(Pop()));
            // A missing key reads as 0 and is not created, so reads do not use up the limit.
            Push(it == m_values.end() ? 0 : it->second);
            break;
        }
        case 46: {
            const uint32_t k = uint32_t(Pop());
            SndSetParamFromScript(k, Pop());
            break;
        }
        case 47:
            Push(SndGetParam(uint32_t(Pop())));
            break;
        default:
            m_pc = -1;
            return true;
    }
    // Reached by instructions that neither jumped, waited nor ended the script.
    m_pc += kLength[op];
    return true;
}

// One scheduled step: lets go of what has finished, then executes until an instruction waits or
// the script ends. The cleanup comes first because instruction 27 and the final result both go by
// what is still held.
uint32_t CContext::Run() {
    // Sounds that ended and a track that is gone are let go.
    std::erase_if(m_sounds, [](HSound sound) {
        if (SndIsPlaying(sound))
            return false;
        SndHandleClose(sound);
        return true;
    });
    if (m_music && !SndMusicIsAlive(m_music)) {
        HandleClose(m_music);
        m_music = nullptr;
    }
    const std::vector<uint8_t>& code = m_code->code;
    const uint32_t size = uint32_t(code.size());
    for (unsigned n = 1; m_pc >= 0; ++n) {
        // n starts at 1, so 499 instructions execute and reaching for a 500th ends the script for
        // good; it does not resume at the next run.
        if (n > SND_SCRIPT_RUN_INSTRUCTIONS) {
            m_pc = -1;
            break;
        }
        const uint32_t pc = uint32_t(m_pc);
        // The order matters: pc is checked before code[pc] is read, and the opcode before it
        // indexes kLength. Since pc < size, size - pc cannot wrap. With one byte left, a push,
        // which takes five, ends the script.
        if (pc >= size || code[pc] >= SND_SCRIPT_OPCODES || kLength[code[pc]] > size - pc) {
            m_pc = -1;
            break;
        }
        // Cleared for each instruction, so a substituted operand earlier in the run does not make
        // a later good wait end the script.
        m_failed = false;
        uint32_t wait = 0;
        if (!Execute(code[pc], code.data() + pc, &wait))
            return wait;
    }
    // 0 tells the owner that nothing is left. While a sound or track is held, an ended script is
    // run again every 100 ms just for the cleanup above.
    return !m_sounds.empty() || m_music ? SND_SCRIPT_ENDED_WAIT_MS : 0;
}

// A sound object's context: the handle, closed with it.
class CWrap final : public CSndScriptContext {
public:
    // Takes over the handle; the caller must not close it afterwards.
    explicit CWrap(HSndScriptContext handle) : m_handle(handle) {}
    ~CWrap() override { HandleClose(m_handle); }
    uint32_t Run() override { return SndScriptRun(m_handle); }
    bool TakeSignal() override { return SndScriptTakeSignal(m_handle) != 0; }
    int32_t GetSignal() override { return SndScriptGetSignal(m_handle); }
    void Stop(uint32_t fadeMs) override { SndScriptStop(m_handle, fadeMs); }
    void Reset() override { SndScriptReset(m_handle); }
    void SetPosition(const float position[3]) override { SndScriptSetPosition(m_handle, position); }
    void SetVolume(float volume) override { SndScriptSetVolume(m_handle, volume); }
    void SetValue(uint32_t key, float value) override {
        // The callers' values are whole numbers; anything else saturates.
        int32_t v = 0;
        // 2147483520 is the largest float below 2^31. From there up the value becomes INT32_MAX,
        // because converting a float outside the int32 range is undefined. A NaN fails every test,
        // including value == value, and stores 0.
        if (value >= 2147483520.0f)
            v = INT32_MAX;
        else if (value <= -2147483648.0f)
            v = INT32_MIN;
        else if (value == value)
            v = int32_t(value);
        SndScriptSetValue(m_handle, key, v);
    }
    float GetAmplitude() override { return SndScriptGetAmplitude(m_handle); }

private:
    HSndScriptContext m_handle;
};

}  // namespace sndscript

// Copies both chunks, so the container can be closed once this returns. Either chunk may be
// missing: without names each play finds no file, and without code the script ends at once. The
// caller owns the returned handle.
HSndScriptCode SndScriptCodeLoad(const char16_t* path, HRiff riff) {
    ASSERT(path);
    ASSERT(riff);
    auto* code = new sndscript::CCode;
    unsigned bytes = 0;
    if (const void* p = RiffChunkRead(riff, SND_SCRIPT_CHUNK_CODE, &bytes)) {
        const auto* b = static_cast<const uint8_t*>(p);
        code->code.assign(b, b + bytes);
        RiffChunkReadEnd(riff, SND_SCRIPT_CHUNK_CODE);
    }
    // An end instruction after the last byte, so code that runs off its end stops normally and the
    // code is not empty. A trailing 2, 1 becomes 2, 1, 10: three bytes where a push takes five,
    // which Run rejects.
    code->code.push_back(sndscript::kOpEnd);
    if (const void* p = RiffChunkRead(riff, SND_SCRIPT_CHUNK_NAMES, &bytes)) {
        const auto* b = static_cast<const uint8_t*>(p);
        bool atStart = true;
        // Characters are little-endian byte pairs; an odd last byte is dropped.
        for (unsigned i = 0; i + 1 < bytes; i += 2) {
            const char16_t c = char16_t(b[i] | b[i + 1] << 8);
            // A zero right after another zero also records a start, so empty names keep their
            // index and those after them are not renumbered.
            if (atStart)
                code->starts.push_back(uint32_t(code->chars.size()));
            code->chars += c;
            atStart = c == 0;
        }
        if (!atStart)
            code->chars += char16_t(0);
        RiffChunkReadEnd(riff, SND_SCRIPT_CHUNK_NAMES);
    }
    // For an archive path dir stays empty, which is how Name knows to accept archive names alone.
    if (!ExtractArchiveFileId(path, nullptr)) {
        char16_t dir[sndscript::kNameChars];
        PathGetDir(dir, path, sndscript::kNameChars);
        code->dir = dir;
    }
    return HandleCreate(code, "HSndScriptCode", sndscript::kCodeKey);
}

HSndScriptContext SndScriptContextCreate(HSndScriptCode code, const float position[3],
                                         float distance, uint32_t flags) {
    auto* c = static_cast<sndscript::CCode*>(HandleGetObject(code, sndscript::kCodeKey));
    ASSERT(c);
    auto* context = new sndscript::CContext;
    // The context closes this duplicate itself, apart from the caller's own handle.
    context->m_codeHandle = HandleDuplicate(code);
    context->m_code = c;
    SndInfoFreeEnvelopes(&context->m_info);
    // Type 1 is put in before the flags are saved, so that it also returns after each play:
    // 0x8001A000 becomes 0x8001A001.
    context->m_info.flags = (flags & sndscript::kKeptFlags) | 1;
    context->m_initialFlags = context->m_info.flags;
    std::memcpy(context->m_info.position, position, sizeof context->m_info.position);
    context->m_info.distance = distance;
    // The zeroed record would otherwise have pitch 0.
    context->m_info.pitch = 1.0f;
    return HandleCreate(context, "HSndScriptContext", sndscript::kContextKey);
}

uint32_t SndScriptRun(HSndScriptContext context) {
    return sndscript::ContextOf(context)->Run();
}
void SndScriptStop(HSndScriptContext context, uint32_t fadeMs) {
    sndscript::ContextOf(context)->Stop(fadeMs);
}
void SndScriptReset(HSndScriptContext context) {
    sndscript::ContextOf(context)->Reset();
}
void SndScriptSetPosition(HSndScriptContext context, const float position[3]) {
    sndscript::ContextOf(context)->SetPosition(position);
}
void SndScriptSetVolume(HSndScriptContext context, float volume) {
    sndscript::ContextOf(context)->SetVolume(volume);
}
void SndScriptSetValue(HSndScriptContext context, uint32_t key, int32_t value) {
    sndscript::ContextOf(context)->m_values[key] = value;
}
int32_t SndScriptTakeSignal(HSndScriptContext context) {
    sndscript::CContext* c = sndscript::ContextOf(context);
    // Reads and clears the mark in one step, so each signal is reported once; its value stays for
    // SndScriptGetSignal.
    return std::exchange(c->m_signalled, 0);
}
int32_t SndScriptGetSignal(HSndScriptContext context) {
    return sndscript::ContextOf(context)->m_signalValue;
}
float SndScriptGetAmplitude(HSndScriptContext context) {
    return sndscript::ContextOf(context)->GetAmplitude();
}

CSndScriptContext* SndScriptContextWrap(HSndScriptContext context) {
    // Called just for its check, so a handle of another kind asserts here and not at the wrapper's
    // first use.
    sndscript::ContextOf(context);
    return new sndscript::CWrap(context);
}
