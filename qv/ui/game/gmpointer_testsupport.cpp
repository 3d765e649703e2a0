// The pointer input's neighbours as the tests see them (gmpointertest.h).
// Test support: the tests link it, the program does not. Their links wrap
// the character client's selection and action requests, the frame
// system's cursor setters and the start of mouse look (the link options
// come with this library, under the functions' mangled names): while the
// recorder is on, the requests and mouse looks are noted and not passed on
// (a look needs the event context's input), the cursor calls noted and
// passed on. While it is off, every call goes to the real function.
#include <utility>

#include "base/rtl/file.h"
#include "engine/frame/frame.h"
#include "qv/ui/game/gmpointertest.h"

namespace gmpointertest {

struct Doubles {
    bool on = false;
    std::vector<GmPointerTestSend> sends;
    std::vector<uint32_t> cursors;
    std::vector<uint32_t> looks;
};

Doubles& State() {
    static Doubles s_doubles;
    return s_doubles;
}

bool Note(uint32_t msg, uint32_t a, uint32_t b) {
    Doubles& d = State();
    if (d.on)
        d.sends.push_back({msg, a, b});
    return d.on;
}

uint32_t ArtOf(const char16_t* path) {
    return path ? ExtractArchiveFileId(path, nullptr) : 0;
}

}  // namespace gmpointertest

extern "C" void __real__Z16CharCliSendMsg74j(uint32_t);
extern "C" void __wrap__Z16CharCliSendMsg74j(uint32_t);
extern "C" void __real__Z25CharCliSendAgentCommand72j(uint32_t);
extern "C" void __wrap__Z25CharCliSendAgentCommand72j(uint32_t);
extern "C" void __real__Z22CharCliSendAgentActionjj(uint32_t, uint32_t);
extern "C" void __wrap__Z22CharCliSendAgentActionjj(uint32_t, uint32_t);
extern "C" void __real__Z17FrameSetCursorArtjPKDs10FramePoint(uint32_t, const char16_t*, FramePoint);
extern "C" void __wrap__Z17FrameSetCursorArtjPKDs10FramePoint(uint32_t, const char16_t*, FramePoint);
extern "C" void __real__Z16FrameClearCursorj(uint32_t);
extern "C" void __real__Z19FrameBeginMouseLookj(uint32_t);
extern "C" void __wrap__Z19FrameBeginMouseLookj(uint32_t);
extern "C" void __wrap__Z16FrameClearCursorj(uint32_t);

void __wrap__Z16CharCliSendMsg74j(uint32_t player) {
    if (!gmpointertest::Note(74, player, 0))
        __real__Z16CharCliSendMsg74j(player);
}

void __wrap__Z25CharCliSendAgentCommand72j(uint32_t agent) {
    if (!gmpointertest::Note(72, agent, 0))
        __real__Z25CharCliSendAgentCommand72j(agent);
}

void __wrap__Z22CharCliSendAgentActionjj(uint32_t action, uint32_t agent) {
    if (!gmpointertest::Note(40, action, agent))
        __real__Z22CharCliSendAgentActionjj(action, agent);
}

void __wrap__Z17FrameSetCursorArtjPKDs10FramePoint(uint32_t frameId, const char16_t* path, FramePoint hotspot) {
    gmpointertest::Doubles& d = gmpointertest::State();
    if (d.on)
        d.cursors.push_back(gmpointertest::ArtOf(path));
    __real__Z17FrameSetCursorArtjPKDs10FramePoint(frameId, path, hotspot);
}

void __wrap__Z16FrameClearCursorj(uint32_t frameId) {
    gmpointertest::Doubles& d = gmpointertest::State();
    if (d.on)
        d.cursors.push_back(0);
    __real__Z16FrameClearCursorj(frameId);
}

void __wrap__Z19FrameBeginMouseLookj(uint32_t button) {
    gmpointertest::Doubles& d = gmpointertest::State();
    if (d.on)
        d.looks.push_back(button);
    else
        __real__Z19FrameBeginMouseLookj(button);
}

void GmPointerTestSetRecorder(bool on) {
    gmpointertest::State() = gmpointertest::Doubles{};
    gmpointertest::State().on = on;
}

std::vector<GmPointerTestSend> GmPointerTestTakeSends() {
    return std::exchange(gmpointertest::State().sends, {});
}

std::vector<uint32_t> GmPointerTestTakeCursors() {
    return std::exchange(gmpointertest::State().cursors, {});
}

std::vector<uint32_t> GmPointerTestTakeLooks() {
    return std::exchange(gmpointertest::State().looks, {});
}
