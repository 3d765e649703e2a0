// The movement input: the player's movement commands, mouse buttons,
// pointer and analog input become movement orders for the controlled
// character. It keeps which commands are held, gives a new order only when
// the wanted motion changed enough (the character client moves the
// character at once and tells the game server), and switches the game
// camera into its steering (3), walking (4) and hold-walking (6) modes
// while they apply.
//
// Movement is relative to the character's heading; a key movement that
// starts while the camera is not in free look first turns the heading to
// the camera's horizontal view. Times are the context clock's (TimeGetMs).
// Game thread only; the game view feeds it.
#pragma once

#include <cstdint>

struct CVector2;

// The movement commands among the bindable key commands.
enum : uint32_t {
    GMWALK_KEY_STRAFE_LEFT = 145,
    GMWALK_KEY_STRAFE_RIGHT = 146,
    GMWALK_KEY_TURN_LEFT = 162,  // turn +1
    GMWALK_KEY_TURN_RIGHT = 163, // turn -1
    GMWALK_KEY_BACKWARD = 172,
    GMWALK_KEY_FORWARD = 173,
    GMWALK_KEY_TURN_AROUND = 177,
    GMWALK_KEY_AUTO_RUN = 183,
};

// Mouse buttons as the movement input keeps them.
enum : uint32_t {
    GMWALK_BUTTON_LEFT = 0x1,
    GMWALK_BUTTON_MIDDLE = 0x2,
    GMWALK_BUTTON_RIGHT = 0x4,
};

// A point order: a ground point and its path plane.
struct GmWalkPoint {
    float x, y;
    int32_t plane;
    uint32_t word;
};

// One tick.
void GmWalkUpdate(float elapsed);
// The movement commands; handled says whether the command was one.
void GmWalkKeyDown(uint32_t command, uint32_t* handled);
void GmWalkKeyUp(uint32_t command, uint32_t* handled);
// Registers the frame for the eight movement commands.
void GmWalkRegisterKeys(uint32_t frameId);

// Everything held forgotten (the camera's modes of it turned off), then
// the player whose agent is moved; 0 none.
void GmWalkSetPlayer(uint32_t player);
void GmWalkShutdown();
// Two forward presses within 0.2 s toggle on auto-run, two backward ones
// turn the character about.
void GmWalkSetDoubleTap(uint32_t on);
// The analog stick, relative to the camera; (0, 0) none. Not finite:
// ignored.
void GmWalkSetAnalog(const CVector2& vector);

// Mouse: a left click on the ground (pointer in device units) walks there,
// and holding the button on walks toward the pointer; a left press while
// another button is held; pointer moves; the buttons held (force: input
// from the player, which lifts the suspension); the left button let go.
void GmWalkClickGround(const CVector2& pointer);
void GmWalkPress();
void GmWalkPointerMoved(const CVector2& pointer);
void GmWalkButtons(uint32_t buttons, uint32_t force);
void GmWalkRelease();

// An order from elsewhere is in progress: key steering sends nothing until
// the player moves again.
void GmWalkSuspend();
void GmWalkStopAutoRun();
// Walks to a chosen point (the windows that walk the character there).
void GmWalkMoveTo(const GmWalkPoint& point);
// Debug: a move toward the ground under the pointer, or toward the map's
// debug point of that index.
void GmWalkMoveToScreenPoint(const CVector2& pointer);
void GmWalkMoveToMapPoint(unsigned index);
