// The optional music library: a separate module that composes music from
// the game's musical situation and hands it over as a PCM stream.
//
// The library is found through the registry (subkey "MusicLibrary", value
// "MusicPath": its folder, at most 512 characters) and bound through eight
// exports, in this order: MusicLibInitialize, MusicLibDestroy,
// MusicLibSetLogging, MusicLibStart, MusicLibStop, MusicLibGetFormat,
// MusicLibGetData and MusicLibGetVolume. Without it, or when any step of
// loading fails, music plays from files; only the state tells "not there"
// (0) from "there but not usable" (1); 2 is ready and 3 streaming.
//
// It lives from the decode thread's start to its stop. The game thread
// starts, stops and asks the volume of a stream; the decode thread asks
// its format and data. One stream plays at a time: an instance number
// names it, and a call for any other instance does nothing and gives 0.
#pragma once

#include <cstdint>

struct SndWaveFormat;

inline constexpr unsigned MUSIC_DLL_PATH_CHARS = 512;
inline constexpr const char16_t* MUSIC_DLL_REG_KEY = u"MusicLibrary";
inline constexpr const char16_t* MUSIC_DLL_REG_VALUE = u"MusicPath";
inline constexpr const char16_t* MUSIC_DLL_FILE = u"QvMusicLib.dll";

enum : int32_t {
    MUSIC_DLL_NONE = 0,       // not installed
    MUSIC_DLL_INSTALLED = 1,  // installed but not usable
    MUSIC_DLL_READY = 2,
    MUSIC_DLL_STREAMING = 3,
};

// The exports' signatures.
using MusicLibInitializeFn = int32_t (*)();
using MusicLibDestroyFn = void (*)();
using MusicLibSetLoggingFn = void (*)(int32_t);
using MusicLibStartFn = int32_t (*)(const int32_t* block);  // six words
using MusicLibStopFn = void (*)();
using MusicLibGetFormatFn = int32_t (*)(SndWaveFormat* format);
using MusicLibGetDataFn = uint32_t (*)(void* dest, uint32_t bytes);
using MusicLibGetVolumeFn = int32_t (*)(uint32_t instance);

// 1 when the library is ready.
int MusicDllLoad();
void MusicDllUnload();
// The new instance, or 0 when no stream starts.
uint32_t MusicDllStart(const int32_t* block);
void MusicDllStop(uint32_t instance);
int32_t MusicDllGetFormat(uint32_t instance, SndWaveFormat* format);
// Asks until bytes are there or the library gives none; the bytes given.
uint32_t MusicDllGetData(uint32_t instance, void* dest, uint32_t bytes);
// Hundredths of a decibel.
int32_t MusicDllGetVolume(uint32_t instance);
int32_t MusicDllGetState();
