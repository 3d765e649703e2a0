// The character view: the agent view of every character of the world.
//
// A character view owns the character's appearance composite (a player
// composite from the character's composite data or its class record's
// appearance, or an NPC composite of its class) and the model it gives, the
// animation data of that model (shared per model file, avcharanim.h), the
// held items that choose the animations' weapon class, a copy of the
// agent's character data record that it shows (m_dataVisible; the record
// itself always holds the newest report), its fade, its voice with lip sync
// and the sounds that follow it. The queues, markers, attachments, ghosts
// and shadows join the class as they are built.
//
// One extra view with agent id 0 (the world view) lives from AvCharInit to
// AvCharShutdown: it carries what belongs to no agent and is never in the
// view table.
//
// Data from the server is checked before it is used: a glow index past the
// glow table is logged and ignored, held item ids the item client does not
// hold count as no item, and a composite scale outside 0.05..20 is logged
// and taken as 1.
//
// The operations the character client and the windows call on a character
// by agent id are the forwards of avcharfwdgen.h, generated from
// avcharfwd.txt. Game thread only.
#pragma once

#include <cstdint>

#include "qv/agentview/avagent.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avcharrec.h"
#include "qv/agentview/avtrigger.h"
#include "qv/const/constcharfiles.h"

class CAvCharAnim;
using HComposite = HHandle;
using HSound = uint32_t;

// Game UI messages of character views.
enum : uint32_t {
    UI_MSG_CHAR_VIEW_CREATED = 0x10000007,  // the agent id
    UI_MSG_CHAR_VIEW_REMOVED = 0x10000008,  // the agent id
    UI_MSG_CHAR_PROFESSIONS = 0x1000001d,   // AvMsgCharProfessions
    UI_MSG_CHAR_DIED = 0x1000008b,          // the controlled character's agent id
    UI_MSG_CHAR_RESURRECTED = 0x1000008c,   // the controlled character's agent id
    UI_MSG_CHAR_BADGE = 0x1000000a,         // AvMsgCharBadge
    UI_MSG_CHAR_IMPULSE = 0x10000072,       // AvMsgCharImpulse
};
struct AvMsgCharBadge {
    uint32_t agent;
    uint32_t badge;
};
// The camera's shake when the character is struck hard.
struct AvMsgCharImpulse {
    float strength;
    float seconds;
    uint32_t agent;
};
struct AvMsgCharProfessions {
    uint32_t agent;
    uint32_t primary;
    uint32_t secondary;
};

// The allegiance a character without a view reads as.
inline constexpr uint8_t AV_CHAR_ALLEGIANCE_NONE = 7;

// m_charFlags
enum : uint32_t {
    AV_CHAR_FLAG_COMBAT = 0x1,         // in combat stance
    AV_CHAR_FLAG_MARKER = 0x2,         // the bang marker shows over it
    AV_CHAR_FLAG_OWN = 0x4,            // the local player's own character
    AV_CHAR_FLAG_DEAD = 0x8,
    AV_CHAR_FLAG_PROFESSION_PROP = 0x40,
    AV_CHAR_FLAG_DANCER = 0x80,
    AV_CHAR_FLAG_IDLE_VARIANTS = 0x200,  // the class record's appearance slot 6 is 1
    AV_CHAR_FLAG_EFFECT_10 = 0x400,    // model effect 10 is on (team colour or glow)
    AV_CHAR_FLAG_GLOW = 0x800,         // the glow keeps effect 10 on
    AV_CHAR_FLAG_TEAM_LIMITED = 0x1000,  // team colour only on maps with team colours
    AV_CHAR_FLAG_HIT_FLASH = 0x2000,
    AV_CHAR_FLAG_IN_WATER = 0x4000,
    AV_CHAR_FLAG_SUBMERGED = 0x8000,   // more than AV_CHAR_SUBMERGED_DEPTH below the surface
    AV_CHAR_FLAG_DEATH_PENDING = 0x10000,
    AV_CHAR_FLAG_PARTY = 0x20000,      // a party member
    AV_CHAR_FLAG_POSE_HELD = 0x40000,  // the view started the status pose itself
    AV_CHAR_FLAG_RESTART_SEQUENCE = 0x100000,  // the model must start the sequence again
    AV_CHAR_FLAG_NEW_SEQUENCE = 0x200000,      // a sequence was started this frame
    AV_CHAR_FLAG_CONTROLLED = 0x400000,
};
// m_animFlags: the animation table's bits while an animation plays, the
// loop bit of the committed sequence, and the bits of pending triggers.
enum : uint32_t {
    AV_CHAR_ANIM_FLAG_CASTING = 0x1,
    AV_CHAR_ANIM_FLAG_INSTRUMENT = 0x2,
    AV_CHAR_ANIM_FLAG_LOOPS = 0x4,  // not restarted when started again at the same index
    AV_CHAR_ANIM_FLAG_LOCOMOTION = 0x8,
    AV_CHAR_ANIM_FLAG_READY = 0x20,  // weapon-ready pose
    AV_CHAR_ANIM_FLAG_BLOCKED = 0x400,  // the action queue waits
};
inline constexpr float AV_CHAR_SUBMERGED_DEPTH = 24.0f;
// The controlled character's water effects: the splash tables (an effect,
// a ripple) by the map's water type, and the ripple's sequences.
inline constexpr unsigned AV_CHAR_SPLASH_TABLES = CONST_CHAR_SPLASH_TABLES;
inline constexpr unsigned AV_CHAR_WATER_TYPES = CONST_CHAR_WATER_TYPES;
inline constexpr uint32_t AV_CHAR_WATER_SEQ_MOVING = 0x58ef8db8;
inline constexpr uint32_t AV_CHAR_WATER_SEQ_STANDING = 0xc45a93e0;
inline constexpr uint32_t AV_CHAR_WATER_MODEL_FLAGS = 10;
// The archive's splash and ripple model files (every water kind).
inline constexpr uint32_t AV_CHAR_SPLASH_FILE = CONST_CHAR_SPLASH_FILE;
inline constexpr uint32_t AV_CHAR_SPLASH_RIPPLE_FILE = CONST_CHAR_SPLASH_RIPPLE_FILE;
// Composite scales the view takes; others are taken as 1 (logged).
inline constexpr float AV_CHAR_SCALE_MIN = 0.05f;
inline constexpr float AV_CHAR_SCALE_MAX = 20.0f;
// A composite's scale is model data: one outside the range above is logged
// and taken as 1.
float AvCharCheckedScale(uint32_t agent, float scale);
// Sounds that follow the character are stopped over this when it goes.
inline constexpr uint32_t AV_CHAR_SOUND_FADE_MS = 250;
// The model sequence the lip sync drives by the voice's level.
inline constexpr uint32_t AV_CHAR_LIP_SYNC_SEQUENCE = 0x339ec012;
// PlayVoice flags.
enum : uint32_t {
    AV_CHAR_VOICE_CLEAR = 0x40,      // taken off the flags the sound plays with
    AV_CHAR_VOICE_PLAYER = 0x2000,   // added for player characters
    AV_CHAR_VOICE_LIP_SYNC = 0x10000,
};
// The model effects of statuses and colours.
enum : unsigned {
    AV_CHAR_EFFECT_STATUS = 3,  // status bit 0x4
    AV_CHAR_EFFECT_COLOUR = 10, // team colour or glow
};
// Item types the held-item table and the composites name.
inline constexpr uint32_t AV_CHAR_ITEM_TYPE_NONE = 46;
inline constexpr uint32_t AV_CHAR_ITEM_TYPE_SHIELD = 24;
// The status bits of the record the view reads at creation.
enum : uint32_t {
    AV_CHAR_STATUS_EFFECT = 0x4,
    AV_CHAR_STATUS_PROP = 0x200,
};
// The shadow of a dying character fades over this many seconds.
inline constexpr float AV_CHAR_DEATH_SHADOW_FADE = 5.0f;
// A model file with this flag casts no shadow.
inline constexpr uint32_t AV_CHAR_FILE_NO_SHADOW = 0x20;
// Preferences the view reads: the shadow setting whose value 4 draws
// shadows farther, and the flag that builds other characters at detail 0.
inline constexpr unsigned AV_CHAR_PREF_FLAG_LOW_DETAIL = 82;
// The marker bar is rebuilt when the health fraction moves this much.
inline constexpr float AV_CHAR_BAR_STEP = 0.005f;
// The marker bar: four quads (left cap, filled part, right cap, empty
// part) of four vertices {x, y, z, s, t, s2, t2}, 27 x 3 units in the
// y-z plane about the origin, two triangles each.
inline constexpr unsigned AV_CHAR_BAR_QUADS = 4;
inline constexpr unsigned AV_CHAR_BAR_VERTICES = AV_CHAR_BAR_QUADS * 4;
inline constexpr unsigned AV_CHAR_BAR_INDICES = AV_CHAR_BAR_QUADS * 6;
struct AvMarkerVertex {
    float x, y, z;
    float s, t;    // the bar's row (filled or empty)
    float s2, t2;  // the frame's row (highlighted or not)
};
void AvCharBuildMarkerBar(float fraction, bool highlighted, AvMarkerVertex* out);
void AvCharMarkerBarIndices(uint16_t* out);
// The marker textures (archive files of ours): the bar's picture, 256 x 128
// in four rows of 32 (frame, highlighted frame, filled, empty), and the
// pointer's arrow.
inline constexpr uint32_t AV_CHAR_MARKER_BAR_TEXTURE = 0x4000170;
inline constexpr uint32_t AV_CHAR_MARKER_POINTER_TEXTURE = 0x4000171;
// A view's marker: the bar's dynamic set and model, the pointer's model
// and what the bar was built for.
struct AvCharMarker {
    HHandle set = nullptr;
    HHandle bar = nullptr;
    HHandle pointer = nullptr;
    float fraction = -1;
    bool highlighted = false;
};
// The bar's material and the pointer's model, shared by every view; made
// with the first marker drawn, gone at the module's end.
// The marker bar's material and the selection pointer's model that every
// character's marker shares: made at module start, released at its end.
void AvCharMarkersInit();
void AvCharMarkersShutdown();
// The selection pointer bobs by this phase: + seconds x 8, modulo 2 pi
// (the manager's render pass).
void AvCharAdvanceMarkerPhase(float seconds);
float AvCharGetMarkerPhase();

// The weapon and attack sound class of a pair of held item types (main
// hand, off hand): the held-item table. mainViewValue is the main-hand
// item's code 598, mainColor its code 587 (ITEM_COLOR_NONE when absent).
struct AvCharHeldClass {
    uint8_t weaponClass;
    uint8_t soundClass;
};
AvCharHeldClass AvCharHeldItemClass(uint32_t mainType, uint32_t offType, uint32_t mainViewValue,
                                    uint32_t mainColor);

// A link object: one or two models hung on the character's model at the
// keys of its type (avcharlink.cpp).
struct AvCharLink {
    uint32_t type = 0;
    uint32_t key = 0;  // the owner's key: an aura id, a marker index, else 0
    bool removing = false;  // waits for its particles, then trigger 21
    bool emoteProp = false;  // a profession's emote prop: goes with its emote
    HModel models[2] = {};
    uint32_t attachKeys[2] = {};  // where each model hangs
    CListLink link;
};
// Link types the views name.
enum : uint32_t {
    AV_CHAR_LINK_TRAIL = 0,
    AV_CHAR_LINK_AURA = 1,
    AV_CHAR_LINK_MISSION_PROP = 2,
    AV_CHAR_LINK_MARKER = 3,
    AV_CHAR_LINK_PROFESSION_PROP = 5,
    AV_CHAR_LINK_STATUS_PROP = 6,
    AV_CHAR_LINK_KEEP_NONE = 0xffffffff,  // RemoveLinks: no link has it
};
// AttachModel flags.
enum : uint32_t {
    AV_CHAR_ATTACH_ONCE = 0x1,      // nothing when a link of the type and key stays
    AV_CHAR_ATTACH_UNLOADED = 0x2,  // made even while the file is still on its way
    // The emote prop, which shares its type and key 0 with the auras (an
    // aura of id 0 among them): its mark lets the emote's end take it alone.
    AV_CHAR_ATTACH_EMOTE_PROP = 0x4,
};
// The key a model of a link type hangs on (which: the first or second
// model); 0 where the type takes the model's own link key.
uint32_t AvCharLinkTypeKey(uint32_t type, unsigned which, uint32_t modelLinkKey);
// The sound flags of an equipment slot's flag word (0x8 when none applies).
uint32_t AvCharSoundFlagsRemap(uint32_t word);
// The model files the views attach or spawn of their own (the data's
// table): the weapon models of forms (M1..M7) and of shown weapons (by the
// row of the shown-weapon table: item types 2, 5, 15, 22, 26, 27, 32, 35,
// 36), the attack trail, the mission prop, the level ghost, the status prop
// and the ghost of a stopped skill or cast.
inline constexpr unsigned AV_CHAR_SHOWN_WEAPONS = CONST_CHAR_SHOWN_WEAPONS;
using AvCharWeaponFiles = ConstCharWeaponFiles;
const AvCharWeaponFiles& AvCharFiles();
// Preloads a skill's effect models (its four effect files and its
// activation effect's); an id outside the skill table is logged.
void AvCharPreloadSkill(uint32_t skillId);
unsigned AvCharLinksInUse();
// Bang markers the tables hold.
inline constexpr uint32_t AV_CHAR_MARKERS = 8;
// The status word's forms: bits 16..23 the form, 24..30 the off-hand form.
inline constexpr uint32_t AV_CHAR_STATUS_FORMS = 0x7fff0000;
inline constexpr uint32_t AV_CHAR_STATUS_SHOWN_WEAPON = 0x8000;

// Character trigger types (CAvChar::AddTrigger).
enum : uint32_t {
    AV_CHAR_TRIGGER_COMBAT_END = 1,
    AV_CHAR_TRIGGER_ANIMATION_END = 3,
    AV_CHAR_TRIGGER_FIDGET = 9,
    AV_CHAR_TRIGGER_FOOTSTEP = 10,
    AV_CHAR_TRIGGER_POSE_END = 19,
    AV_CHAR_TRIGGER_LINK_GONE = 21,  // a link object's particles have run out
    AV_CHAR_TRIGGER_TYPES = 22,
};
struct CharTriggerType {
    uint8_t key;     // the sequence key that times it; 22: none
    uint16_t bits;   // m_animFlags bits while one is pending
    uint8_t flush;   // 1: fires when the queues are flushed; 0: cancelled
};
extern const CharTriggerType g_charTriggerTypes[AV_CHAR_TRIGGER_TYPES];
// The status bits of m_dataVisible the animation choice reads.
enum : uint32_t {
    AV_CHAR_STATUS_LOCOMOTION_ROW = 0x8,
    AV_CHAR_STATUS_POSE = 0x1000,
    AV_CHAR_STATUS_IDLE_1 = 0x2000,
    AV_CHAR_STATUS_IDLE_0 = 0x4000,
};
// Class record flags the animation choice reads.
enum : uint32_t {
    AV_CHAR_CLASS_IDLE_VARIANTS = 0x200,
    AV_CHAR_CLASS_COMBAT_IDLES = 0x8000,
};
// Squared speeds of the locomotion rows.
inline constexpr float AV_CHAR_LOCO_PLAYER_RUN_SQ = 99225.0f;
inline constexpr float AV_CHAR_LOCO_RUN_SQ = 22500.0f;
// Cosines that split the directions: 22.5 and 67.5 degrees.
inline constexpr float AV_CHAR_LOCO_COS_AHEAD = 0.92388f;
inline constexpr float AV_CHAR_LOCO_COS_SIDE = 0.382683f;
inline constexpr float AV_CHAR_ANIM_SCALE_LIMIT = 50.0f;
// Animations the choice names.
enum : unsigned {
    AV_CHAR_ANIM_IDLE = 2,
    AV_CHAR_ANIM_READY = 3,
    AV_CHAR_ANIM_FIDGET = 6,
    AV_CHAR_ANIM_READY_FIDGET = 7,
    AV_CHAR_ANIM_IDLE_VARIANT = 12,
    AV_CHAR_ANIM_POSE_ON = 14,
    AV_CHAR_ANIM_POSE = 16,
    AV_CHAR_ANIM_TURN_LEFT = 31,
    AV_CHAR_ANIM_TURN_RIGHT = 32,
    AV_CHAR_ANIM_SCRIPT_ONCE = 59,
    AV_CHAR_ANIM_SCRIPT_LOOP = 60,
    AV_CHAR_ANIM_DEAD = 61,
    AV_CHAR_ANIM_DYING = 62,
};

class CAvChar : public CAvAgent {
public:
    CAvChar(uint32_t agent, uint32_t type, uint32_t classId, uint8_t allegiance, uint32_t playerId);
    ~CAvChar() override;
    // The base update, the focus point of the controlled character, water,
    // following sounds, the locomotion choice, lip sync, fade, the stats
    // shown and the marker bar's fraction.
    void Update(float elapsed) override;
    // The distance fade, the pending sequence, and the model advanced by
    // elapsed x speed (drawn unless culled).
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override;
    // Which masks the character answers (avcharmark.cpp), and the pick
    // along its body: the middle 0.2 .. 0.8 of its height alive, the lowest
    // 0.2 dead.
    bool Filter(uint32_t mask, float* penalty) override;
    // The ring's colour (the marker colour, alpha 192 selected, else 96)
    // and art (0, dashed, for hostiles on maps with team colours, else 1).
    void GetMarkStyle(bool selected, AvMarkStyle* out) override;
    // The marker colour (ARGB): by life and allegiance, the player colours
    // on an outpost, a team colour on a game map that has them; the light
    // team colours for nameplates.
    uint32_t MarkerColor(bool nameplate) const;
    // Whether the marker bar shows at the camera distance: not on
    // outposts, not dead, not the own character, 100..3000 units away,
    // hovered, selected, secondary or hurt, while the views are visible.
    bool WantsMarker(float cameraDistance) const;
    // The bar (and the pointer over a selected character) into the draw
    // list when wanted; FreeMarker lets the marker's graphics go.
    void DrawMarker(CArray<HGrModel>* list);
    void FreeMarker();
    // The bar's dynamic set and model over the shared material, and a copy
    // of the shared pointer model.
    void BuildMarker();
    // The name the nameplate shows: dead characters without player in
    // text 2027 around their name.
    const char16_t* DisplayName() const;
    // Logs the formatted line with the character's name before it (decoded
    // as the name's text arrives); with the agent id while it has none.
    void LogWithName(int severity, const char16_t* format, ...) const;
    // The display name in the nameplate marker colour, ambient at alpha 192.
    void GetNameplate(AvNameplate* out, AvHighlight* highlight) override;
    // Once drawn: the team colour, or the guild's emblem with it, on a
    // player's composite; model effect 10 in the team colour on others
    // (off again unless the glow keeps it).
    void RefreshColours();
    bool PickTest(const CVector3& origin, const CVector3& direction, float* distance) override;
    void OnTrigger(const IAgentView::CTrigger* trigger) override;
    // Plays every queued effect, then flushes the actions (the manager's
    // congestion and removal).
    void Reset() override;

    // The manager tells the view when it gains or loses control.
    void SetControlled(bool on);
    // Flag 1 lets the team colour show on every map, 0 limits it.
    void SetNearNameMask(bool on);
    // Fades the opacity limit to target (0..1) over milliseconds (0: at once).
    void SetFade(float target, uint32_t milliseconds);
    // Model effect 10 in the colour of the glow table's entry; an index
    // past the table (from the server) is logged and ignored.
    void SetGlow(uint32_t index);
    // A voice still playing is kept and the new one dropped. Flag
    // AV_CHAR_VOICE_LIP_SYNC also drives the lip sync by it.
    void PlayVoice(const char16_t* fileName, uint32_t flags);
    void StartLipSync(HSound sound);
    void StopLipSync();

    // ---- model and held items (avcharmodel.cpp)
    // (Re)builds the composite, the model and the animation data.
    void BuildModel();
    // Rebuilds keeping the composite's equipment slots, and plays the
    // fidget (the look changed).
    void RebuildModel();
    // Item ids (0 none) from the character client; the weapon class of the
    // animations and the attack sound class follow them.
    void SetHeldItems(uint32_t mainId, uint32_t offId);

    // ---- attachments, equipment and the bang marker (avcharlink.cpp)
    // Nothing while dead or without the file at hand (unless
    // AV_CHAR_ATTACH_UNLOADED); the character file's scale replaces scale
    // when it is not 1.
    void AttachModel(uint32_t type, uint32_t key, uint32_t fileId, float scale, uint32_t flags);
    // Gracefully: a link whose particles still live goes when they end.
    void RemoveLink(uint32_t type, uint32_t key);
    void RemoveLinksOfType(uint32_t type);
    void RemoveEmoteProp();
    // Every link but those of keepType.
    void RemoveLinks(bool immediate, uint32_t keepType);
    // A player character on a mission of type 3 or 19 carries the mission
    // prop.
    void AttachMissionProp();
    // Links of the type and key that are not being removed.
    unsigned CountLinks(uint32_t type, uint32_t key) const;
    void OnLinkGone(uint32_t type, uint32_t key);
    // The bang marker (index below AV_CHAR_MARKERS; others logged).
    void ShowMarker(uint32_t index);
    void HideMarker();
    // The sound flags of what the equipment slot wears.
    uint32_t SoundFlags(unsigned slot) const;
    // Item ids from the server: unknown ones are logged and ignored.
    void Equip(unsigned slot, uint32_t item);
    void Unequip(unsigned slot);
    // Slots 0 and 1 also on the transformation's composite.
    void SetCompositeSlot(unsigned slot, uint32_t item);
    // A hand's item shows by the forms, as the shown weapon, or in its
    // composite slot.
    void ShowHand(unsigned slot, uint32_t item);
    // The separate weapon models of the status word's forms and of the
    // shown weapon (status bit 15).
    void ApplyWeaponForms();
    void ApplyShownWeapons();
    // A transformation into the class's NPC composite and back.
    void StartTransform(uint32_t classId);
    void EndTransform();
    // A composite of the character's look at the origin for the windows'
    // previews (new handles the caller closes), playing the preview
    // sequence; 1 when made.
    uint32_t MakePreview(HHandle* composite, HHandle* model);
    void HitFlashOff();
    CListDecl<AvCharLink, &AvCharLink::link> m_linkList;

    // ---- writes of the reports that show at once
    // The first form refreshes the colours only when the guild changed.
    void SetGuild(uint16_t guild);
    void SetGuildRefresh(uint16_t guild);
    void SetTeamColour(uint8_t index);
    void SetStatValue(unsigned stat, float value);

    // ---- animation (avcharplay.cpp)
    // The animation data in use: a transformation's, else the composite's.
    CAvCharAnim* GetAnimData() const { return m_animDataOverride ? m_animDataOverride : m_animData; }
    // Takes over the caller's reference (null: none); the old one is released.
    void SetAnimData(CAvCharAnim* anim);
    void PlayAnimation(unsigned animation, uint32_t seqId, int seqIndex, float duration);
    void PlayAnimationByNumber(unsigned animation);
    void PlayAnimationTimed(unsigned animation, float duration);
    // duration +infinity: the sequence's natural length.
    void StartSequence(uint32_t seqId, int seqIndex, float duration);
    // Hands a started sequence to the model and times its triggers (before
    // each animation advance).
    void CommitSequence();
    // CHAR_ANIMATION_NONE when standing without turning.
    unsigned ChooseLocomotion() const;
    unsigned ChooseIdle() const;
    unsigned ChooseIdleOrMove() const;
    // The per-frame choice: a locomotion animation of at least the current
    // priority replaces it; standing ends a locomotion animation.
    void UpdateLocomotion();
    void OnAnimationEnd(unsigned animation);
    void ScheduleFidget();
    void OnFidget();
    // A foot touches the ground (the footstep trigger): its sounds and its
    // print.
    void OnFootstep(unsigned foot);
    // The sound flags of a slot a blow may strike, chosen at random.
    uint32_t HitSoundFlags() const;
    // The delay its blows' impact sounds are played with.
    float ImpactSoundDelay() const;
    // The swing sound of the weapon in the main hand.
    void PlaySwingSound();
    void StartPose();
    void OnPoseStatus(bool on);
    // Animation 60 (looping) or 59 with the model's sequence of the id: its
    // index, -1 when the model lacks it or a higher animation plays.
    int PlayScriptSequence(uint32_t seqId, bool loop, unsigned variant);
    void StopScriptSequence();
    void PlayModelSequence(uint32_t seqId, bool once);
    // Ends what the cinematics started on the model under the sequence id:
    // its deformers come off.
    void StopModelSequence(uint32_t seqId);
    void SetModelSequenceIndex(int index, float time);
    bool InCombatStance() const { return m_charFlags & AV_CHAR_FLAG_COMBAT; }
    bool IsDead() const { return m_charFlags & AV_CHAR_FLAG_DEAD; }

    // ---- triggers
    IAgentView::CTrigger* AddTrigger(float delay, uint32_t type, uintptr_t a, uintptr_t b);
    // The first unfired trigger of the type without attached actions.
    void CancelTrigger(uint32_t type);
    // Every one of them.
    void CancelTriggers(uint32_t type);
    unsigned CountTriggers(uint32_t type) const;

    // ---- the action queue (avcharaction.cpp)
    // A record of the code at the tail of the queue and of the play order.
    IAgentView::ActionChar* QueueAction(uint32_t code);
    void QueueAwaitImpact();
    void QueueAwaitSecondStrike();
    void QueueAttackStop();
    void QueueAttack(uint32_t target, uint32_t value);
    void QueueEmote(uint32_t sequenceId, uint32_t variant, uint32_t style);
    void QueueProfessionEmote(uint32_t value, uint32_t ghost);
    void QueueSequenceGhostA(uint32_t sequenceId, uint32_t amount);
    void QueueSequenceGhostB(uint32_t sequenceId, uint32_t amount);
    void QueueEquip(uint32_t slot, uint32_t item);
    // A bad effect id (from the server) is logged and nothing is queued.
    void QueueLaunch(float x, float y, uint32_t plane, float seconds, uint32_t effect, uint32_t key);
    void QueueAwaitKey(uint32_t key, uint32_t value);
    void QueuePickUp(uint32_t value);
    void QueueCompositeRefresh();
    void QueueAwaitSkillImpact();
    void QueueAwaitSkillSecondStrike();
    void QueueSkillStop();
    // Bad skill ids are logged and nothing is queued.
    void QueueSkill(uint32_t target, uint32_t skill);
    void QueueAwaitRelease();
    void QueueCastStop();
    void QueueCastTime(float seconds);
    void QueueCast(uint32_t target, uint32_t skill);
    void QueueUnequip(uint32_t slot);
    // Each frame: death, congestion, catching up, playing.
    void PumpActions();
    // Plays the queue until it is empty or blocked.
    void PlayActions();
    // Plays everything at once and settles every trigger.
    void FlushActions();
    void RemoveAction(IAgentView::ActionChar* action);
    void ParkAction(IAgentView::ActionChar* action, bool leaveOrder);
    // Plays the bound effects, then removes it.
    void ReleaseAction(IAgentView::ActionChar* action);
    // Frees every record without playing it (the view goes).
    void DropActions();
    // The trigger types of the queue; false for the others.
    bool OnActionTrigger(const IAgentView::CTrigger* trigger);
    // A trail of the class on the main-hand model until the pending end
    // trigger (the delayed swing of trigger type 4).
    void StreakUntilEnd(uint32_t streakClass);
    bool IsBlocked() const { return m_animFlags & AV_CHAR_ANIM_FLAG_BLOCKED; }

    // ---- combat (avcharcombat.cpp)
    // Seconds per attack and its modifier; either not above 0 (from the
    // server) is logged and ignored.
    void SetAttackSpeed(float interval, float modifier);
    // The stance lasts 4 s past the last call; a party member counts
    // towards the manager's alert while in it.
    void EnterCombat();
    void LeaveCombat(bool forced);
    // The party-member bit by the alert rule; the alert count follows it
    // while in the stance.
    void ComputePartyMember();
    // Plays an attack-like animation (sequence index -1: none) so that its
    // hit lands at the interval's hit time, and creates the timing
    // triggers. Out: the duration and the end time.
    void TimeAttack(unsigned animation, uint32_t seqId, int seqIndex, bool second, float interval,
                    uint32_t meleeStreak, uint32_t projectileStreak, IAgentView::ActionChar* action,
                    float* duration, float* endTime);
    // Action codes 3, 21 and 25; each removes its record.
    void PlayAttack(IAgentView::ActionChar* action);
    void PlaySkill(IAgentView::ActionChar* action);
    void PlayCast(IAgentView::ActionChar* action);
    // An end trigger releases a code-11 action: the projectile leaves.
    void Launch(const IAgentView::ActionChar* action);
    // Trigger 8: the hit reaction of the damage bound to the attached
    // actions.
    void OnImpact(IAgentView::CTrigger* trigger);
    // Run on the attacker's view for its victim.
    void HitReaction(uint32_t victim, uint32_t flags, uint32_t value);
    void HitSpark(uint32_t other, unsigned kind);
    // Effects 2, 7 and 11.
    void PlayDamage(const IAgentView::EffectChar* effect);
    void PlayAttackResult(const IAgentView::EffectChar* effect);
    void PlayStatChange(const IAgentView::EffectChar* effect);
    void ShowHealthChange(uint32_t source, float amount, float change, uint32_t skill, bool heal);
    void HitFlashOn();
    // An effect file's ghost on the character, bound to an agent.
    void SpawnEffectFile(uint32_t fileId, uint32_t boundAgent);
    void SpawnEffectName(const char16_t* fileName, uint32_t boundAgent);

    // ---- the effect queue (avchareffect.cpp)
    // A record of the type at the tail of the effect queue, bound to the
    // newest queued action of the last action code and agent when there is
    // one.
    IAgentView::EffectChar* QueueEffect(uint32_t type);
    // Bad aura and effect ids (from the server) are logged and not queued.
    void QueueAura(uint32_t aura, bool on);
    void QueueImpulse();
    void QueueHealthChange(uint32_t source, float amount, uint32_t skill, uint32_t flags);
    void QueueBadge(uint8_t badge);
    void QueueStatGainText(uint32_t amount);
    void QueueStatGainTextColour(uint32_t colour, uint32_t amount);
    void QueueLevel(uint8_t level);
    void QueueAttackResult(uint32_t attacker, uint32_t result);
    void QueueAllegiance(uint8_t allegiance);
    void QueueEffectGhost(uint32_t source, uint32_t effect);
    void QueueStatChange(uint32_t source, unsigned stat, float amount, uint32_t skill, uint32_t flags);
    void QueueStatCap(unsigned stat, float cap, float capRate);
    void QueueFloatingNumber(uint32_t value, int32_t number);
    void QueueStatMaximum(unsigned stat, uint32_t maximum);
    void QueueStatRate(unsigned stat, float rate);
    void QueueEnergyAdd(unsigned stat, float amount);
    void QueueStatusA(uint32_t status);
    void QueueStatusB(uint32_t status);
    void QueueTimedPose(float seconds);
    // Plays one effect and frees it.
    void PlayEffect(IAgentView::EffectChar* effect);
    // Plays from the head while the head is bound to no action; an empty
    // queue snaps the stats shown to the record's.
    void PlayUnboundEffects();
    // The effects bound to a released action, each on its own view, after
    // what that view queued before it.
    static void PlayBoundEffects(IAgentView::ActionChar* action);
    // The last damage queued before `upTo` shows no hit animation when a
    // timed pose or a dead status B comes before `upTo`.
    void MarkNoFlinch(IAgentView::EffectChar* upTo);
    // The status word shown changes (effects 17 and 18).
    void OnStatusChange(uint32_t status);
    // The dead bit changes (avchardeath.cpp): the stats, links, hands and
    // bound items of death, then the visible death on the next pump
    // (RunDeath); or resurrection.
    void OnDeathChange(uint32_t status);
    void RunDeath();

    // ---- emotes (avcharemote.cpp); each removes its record
    void PlayEmote(IAgentView::ActionChar* action);
    void PlayProfessionEmote(IAgentView::ActionChar* action);
    void PlaySequenceGhost(IAgentView::ActionChar* action);
    // The dancer ghost of the class's profession (false, logged, when it
    // cannot be made).
    bool SpawnDancer();
    void SpawnEmoteGhost(uint32_t fileId);
    // Releases the agent's dancer ghost, if any.
    static void RemoveDancer(uint32_t agent);
    // Effect 19: animation 56, then 58 at the end of the seconds (both
    // scaled to fit them); trigger 19 (value: 58's length) plays 58.
    void PlayTimedPose(float seconds);
    void OnPoseEnd(uintptr_t value);
    // Frees every queued effect without playing it (the view goes).
    void DropEffects();

    CListDecl<IAgentView::EffectChar, &IAgentView::EffectChar::queueLink> m_effectQueue;

    CListDecl<IAgentView::ActionChar, &IAgentView::ActionChar::queueLink> m_actionQueue;
    CListDecl<IAgentView::ActionChar, &IAgentView::ActionChar::queueLink> m_actionSidelineQueue;

    uint32_t m_classId;
    uint32_t m_playerId;  // 0: no player owns the character
    uint8_t m_allegiance;
    uint8_t m_badge = 0;
    uint8_t m_weaponClass = 0;
    uint8_t m_soundClass = 0;  // the held weapon's attack sounds (m_attackSoundClass)
    unsigned m_animation = 63;  // CHAR_ANIMATION_NONE
    float m_animScale = 1.0f;
    CAvCharAnim* m_animData = nullptr;
    CAvCharAnim* m_animDataOverride = nullptr;
    float m_attackInterval = 0;  // seconds per attack, 0 until set
    float m_attackModifier = 1.0f;
    uint32_t m_transformClassId = 0;
    HComposite m_composite = nullptr;
    HComposite m_transformComposite = nullptr;
    CCharData* m_data = nullptr;  // the agent's record
    uint32_t m_heldItems[2] = {};  // main hand, off hand
    uint32_t m_heldTypes[2] = {AV_CHAR_ITEM_TYPE_NONE, AV_CHAR_ITEM_TYPE_NONE};
    uint32_t m_skillId = 0;
    uint32_t m_streakClass = 0;
    HSound m_voiceSound = 0;
    HSound m_lipSyncSound = 0;
    CArray<HSound> m_soundList;  // sounds that follow the character
    HHandle m_shadow = nullptr;  // avshadow.h; made on the first frame it is wanted
    bool m_hadDrawEntries = false;  // the model drew something last frame
    float m_barFraction = -1;    // the marker bar's health fraction; -1 hidden
    AvCharMarker m_marker;
    CCharData m_dataVisible;
    uint32_t m_animFlags = 0;
    uint32_t m_charFlags = 0;
    float m_seqDuration = 0;
    uint32_t m_seqId = 0;
    int m_seqIndex = -1;
    float m_fadeCurrent = 1;
    float m_fadeRate = 0;
    float m_fadeTarget = 1;
    CListDecl<IAgentView::CTrigger, &IAgentView::CTrigger::ownerLink> m_triggerList;

private:
    void ClearTriggerBits(uint32_t type);
    void ApplyFade();
    void UpdateWater();
    void UpdateSounds();
    void UpdateLipSync();
    bool DrawShadow(float elapsed, float speed);
    void UpdateMarkerBar();
    void ReleaseBoundItems();
    uint32_t LinkKey(uint32_t type, unsigned which, HModel model) const;
    void RemoveLinkRecord(AvCharLink* link, bool immediate);
    // Links, the transformation's animation data and composite go.
    void DropTransformation();
};

// Module start and end of the character views (AvInit, AvDestroyAll).
void AvCharInit();
void AvCharShutdown();
// The view of agent 0 between them (null otherwise).
CAvChar* AvCharGetWorldView();
// A point effect of the world (the world view's effect type 10): shows now
// unless it binds to a pending action. A bad effect id (from the server) is
// logged and nothing is queued; a duration above 255 is taken as 255.
void AvCharPointEffect(float x, float y, uint32_t plane, uint32_t value, uint32_t effect, uint32_t duration,
                       uint32_t extra);
// The cast time the next cast plays for, +infinity when none.
float AvCharGetCastTimeOverride();
void AvCharSetCastTimeOverride(float seconds);

// The lip sync's and the cinematics' deformer weight, and the flinch's
// blend, on a view's model (nothing without a model).
void AvCharModelDeformerWeight(HModel model, uint32_t seqId, float weight);
void AvCharModelBlend(HModel model, unsigned index, float start, float blendTime, float rampIn, float rampOut,
                      float ratio);

// Game UI messages of combat.
enum : uint32_t {
    UI_MSG_CHAR_HEALTH_LOSS = 0x1000000b,  // AvMsgCharHealthLoss
    UI_MSG_CHAR_ALLY_HIT = 0x1000001f,     // AvMsgCharAllyHit
    UI_MSG_CHAR_SKILL_TIMING = 0x10000027, // AvMsgCharSkillTiming
};
struct AvMsgCharHealthLoss {
    int32_t points;  // the points lost
    uint32_t skill;
};
struct AvMsgCharAllyHit {
    uint32_t colour;
    uint32_t value;
};
struct AvMsgCharSkillTiming {
    uint32_t agent;
    uint32_t skill;
    float endTime;  // seconds from now until the skill's moment
    float duration;
};
// Character trigger types of combat.
enum : uint32_t {
    AV_CHAR_TRIGGER_ATTACK_TRAIL = 2,
    AV_CHAR_TRIGGER_SWING = 4,
    AV_CHAR_TRIGGER_CAST = 5,
    AV_CHAR_TRIGGER_END = 6,
    AV_CHAR_TRIGGER_SECOND_STRIKE = 7,
    AV_CHAR_TRIGGER_IMPACT = 8,
    AV_CHAR_TRIGGER_HIT_FLASH = 13,
    AV_CHAR_TRIGGER_ARRIVAL = 14,
    AV_CHAR_TRIGGER_SWING_SOUND = 18,
    AV_CHAR_TRIGGER_PICK_UP = 16,  // the pick-up animation's key: the pick-ups end
};
inline constexpr float AV_CHAR_COMBAT_SECONDS = 4.0f;
// The party-member bit of every character view (the party changed).
void AvCharRefreshAllPartyMembers();
// An effect's model file (its alternate under the alternate content); 0
// for none.
uint32_t AvCharEffectFileId(uint32_t effect);

// An item view bound to its character (the agent-view API): released when
// the owner dies or its view goes while dead.
void AvCharBindItem(uint32_t item, uint32_t owner);
unsigned AvCharCountBoundItems(uint32_t owner);

// The priority of a character animation (0 past the table).
unsigned AvCharAnimPriority(unsigned animation);
// The profession emote's sequence by the class's profession (others as 0)
// and body variant; the sequence-ghost table entry of an amount (code 7:
// (amount - 3) / 3 in 0..4; code 8: amount in 1..12).
unsigned AvCharEmoteProfessionSequence(uint32_t profession, bool bodyVariant);
unsigned AvCharSequenceGhostEntry(bool second, uint32_t amount);
// Releases every dancer ghost (the views' end).
void AvCharDancersClear();

// The writes of the forwards on a view: the view's copy and the record.
void AvCharViewPlayVoice(CAvChar* view, const char* path, uint32_t flags);
void AvCharViewSetProfessions(CAvChar* view, uint8_t primary, uint8_t secondary);
void AvCharViewSetLevel(CAvChar* view, uint8_t level);
void AvCharViewSetPose(CAvChar* view, uint8_t pose);
// The forwards' reads and the cinematics' re-equip (av.cpp): the view's
// profession bytes; hands 0 and 1 emptied (hide) or given the character
// client's items of those slots again.
void AvCharViewReadProfessions(const CAvChar* view, uint8_t* primary, uint8_t* secondary);
void AvCharViewRefreshEquipment(CAvChar* view, bool hide);
// The cinematics' deformers of a sequence on the view's model: played once
// (variant 0) or held at their start (variant 1), and taken off.
void AvCharViewApplyDeformers(CAvChar* view, uint32_t sequence, uint32_t variant);
void AvCharViewRemoveDeformers(CAvChar* view, uint32_t sequence);

// The agent's character view, null when it has none.
CAvChar* AvCharFind(uint32_t agent);

// Character views of the character client. Creating a view for an agent
// that has one replaces it (logged). An id at or above AGENT_ID_LIMIT is
// refused with a log line.
void AvCreateChar(uint32_t agent, uint32_t classId);
void AvCreatePlayerChar(uint32_t agent, uint32_t classId, uint32_t playerId);
// Removes the agent's character view if it has one; the interface is told
// (UI_MSG_CHAR_VIEW_REMOVED) in every case.
void AvRemoveChar(uint32_t agent);

// ---- used by the generated forwards
// False, with a log line naming the operation, when agent is at or above
// AGENT_ID_LIMIT.
bool AvFwdAgentOk(const char* operation, uint32_t agent);
// False, logged, when a stat number is not one the records keep.
bool AvFwdStatOk(const char* operation, unsigned stat);
// False, logged, when one of the values is not finite.
bool AvFwdFinite(const char* operation, std::initializer_list<float> values);
// A server-driven call that fails a check on its view (a missing view
// where one must be, or one where none may be): logged.
void AvFwdDrop(const char* operation, uint32_t agent, const char* missing);

struct AvCharStatInfo;
// The windows' stat reads without a view: the record's; out is required.
uint32_t AvCharReadStat(uint32_t agent, unsigned stat, AvCharStatInfo* out);
// The same from the view's copy, as its effects have shown it.
uint32_t AvCharViewReadStat(const CAvChar* view, unsigned stat, AvCharStatInfo* out);
// Stores the professions in the record and tells the interface.
void AvCharStoreProfessions(uint32_t agent, uint8_t primary, uint8_t secondary);
void AvCharReadProfessions(uint32_t agent, uint8_t* primary, uint8_t* secondary);
