// The stage planner: a stack of texture layers becomes passes of stage
// records that fit the back end's stage limit, one pass per call.
#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"
#include "engine/gr/grmat.h"

namespace {

// Indexed by op, the op to use once the two operands have changed places. 0, 3, 6, 13 and 14 stand
// for themselves, 9 pairs with 10 and 11 with 12, and 15 has no reverse. Results from 17 up lie
// outside the table, so they cannot be reversed again.
const uint8_t s_reverse[16] = {0, 18, 17, 3, 20, 19, 6, 22, 21, 10, 9, 12, 11, 13, 14, GR_TEXOPS};

// A group that opens with one of these ops has its first layer as a base, and the op of the chain
// is then that of its second layer.
bool IsLoadFamily(unsigned op) {
    return op <= 2;
}

// Keeps the lowest set bit: 0b1100 gives 0b0100, and 0 gives 0.
uint32_t Low(uint32_t mask) {
    return mask & (~mask + 1);
}

// The bit must not be zero, for which __builtin_ctz has no defined result; callers test it first.
unsigned Index(uint32_t bit) {
    return unsigned(__builtin_ctz(bit));
}

// What is left to place of the current group, bit i standing for layer m_start + i. A layer with
// both a texture and an argument colour is in texture and argOp, and may need two records.
// nonCommutativeColor marks a textured layer whose argument op differs from the chain's, so the
// two must meet in a pass's first stage.
struct Masks {
    uint32_t texture = 0, identity = 0, argOp = 0, nonCommutativeColor = 0;
    bool Any() const { return texture | identity | argOp | nonCommutativeColor; }
};

// Plans from the first layer on every call and counts stages for the passes before the wanted one
// without storing them. Group picks layers that can be reordered among themselves, and Run places
// them until the pass is full or must end. The counts of earlier passes serve as their limits, so
// they must still hold what the earlier calls wrote.
class Planner {
public:
    Planner(unsigned layerCount, const unsigned* ops, const uint32_t* flags, unsigned pass,
            uint32_t* stageCounts, GrStageRecord* stages, bool strict)
        : m_layers(layerCount), m_ops(ops), m_flags(flags), m_pass(pass), m_counts(stageCounts),
          m_stages(stages), m_strict(strict) {}

    bool Run(int* lastPass);

private:
    // A rule the layers broke: an assertion for the program's own layers,
    // a failed plan for a file's.
    bool Check(bool cond, const char* text) {
        if (!cond) {
            if (m_strict)
                ErrAssert(text, __FILE__, __LINE__);
            // Kept because PlaceLoad and PlaceArg also return false when they merely have nothing
            // to place; Run reads this to tell the two apart.
            m_failed = true;
        }
        return cond;
    }
    unsigned Op(unsigned i) const { return m_ops[m_start + i]; }
    uint32_t Flags(unsigned i) const { return m_flags ? m_flags[m_start + i] : 0; }
    unsigned Limit() const { return m_counts[m_currentPass]; }
    bool Group();
    bool PlaceLoad();
    bool PlaceArg();
    void Write(unsigned colorOp, unsigned alphaOp, uint32_t flags, int32_t texLayer);

    unsigned m_layers;
    const unsigned* m_ops;
    const uint32_t* m_flags;
    unsigned m_pass;
    uint32_t* m_counts;
    GrStageRecord* m_stages;
    bool m_strict;
    bool m_failed = false;

    // The current group: its first layer and its number of layers.
    unsigned m_start = 0, m_length = 0;
    unsigned m_currentPass = 0, m_currentStage = 0;
    // m_loadOp ends up in the pass's closing record, as the op that joins the pass to the result
    // so far. m_loadReversedOp is for a load layer that had to give up the first stage.
    unsigned m_loadOp = 0, m_loadReversedOp = 0;
    bool m_reversedLoad = false;
    // Set when a group stopped at a layer that demands a new pass, so the pass ends once the
    // group's textures are placed.
    bool m_moreFollow = false;
    // Once set, this stays set for the later passes of the same plan, while m_seenNewPass is
    // cleared at the end of a pass.
    bool m_seenCarried = false;
    bool m_seenNewPass = false;
    Masks m_bits;
};

// Collects the longest run of layers that can share a chain: an optional load layer, one layer of
// any op, then layers repeating that op if it is chainable. Without a load layer the op must also
// be commutative. Ops 0, 13, 13 make one group; 0, 3, 13 make two, split before the 13; 5, 5 make
// two, since 5 does not chain.
bool Planner::Group() {
    const unsigned n = m_layers - m_start;
    if (!Check(n, "layerCount"))
        return false;
    const unsigned k = IsLoadFamily(Op(0)) ? 1 : 0;
    m_bits = Masks{};
    m_length = 0;
    bool takenNonCommutative = false;
    for (unsigned i = 0; i < n; ++i) {
        const uint32_t flags = Flags(i);
        // The flag on a group's first layer does not stop it, otherwise the group that begins
        // there would stay empty.
        if (i > 0 && (flags & GR_TEXFLAG_NEW_PASS)) {
            m_moreFollow = true;
            break;
        }
        // A group's layers are bits of 32-bit masks.
        if (!Check(i < 32, "groupLength <= 32"))
            return false;
        const unsigned argOp = GrTexFlagsArgOp(flags);
        bool mark = false;
        if (argOp != GR_TEXOPS) {
            // An argument that uses the chain's own op can be split off into a later stage,
            // because the order along the chain does not matter.
            bool chains = k < n && argOp == Op(k) && GrTexOpIsChainable(Op(k));
            if (!chains) {
                // Such a layer needs the first stage, which has room for one of them, and moving
                // it there from behind needs an op that can be reversed.
                if (takenNonCommutative || (i > 0 && GrTexOpReverse(Op(i)) == GR_TEXOPS))
                    break;
                mark = true;
            }
        }
        if (i > k && !(Op(i) == Op(k) && GrTexOpIsChainable(Op(k)) &&
                       (k != 0 || GrTexOpIsCommutative(Op(k)))))
            break;
        const uint32_t bit = 1u << i;
        if (flags & GR_TEXFLAG_TEXTURE_IDENTITY) {
            // With neither a texture nor an argument op, the layer would have nothing to put into
            // a stage.
            if (!Check(argOp != GR_TEXOPS, "colorOp != GR_TEXOPS"))
                return false;
            m_bits.identity |= bit;
        } else {
            m_bits.texture |= bit;
            if (argOp != GR_TEXOPS)
                m_bits.argOp |= bit;
            if (mark) {
                m_bits.nonCommutativeColor |= bit;
                takenNonCommutative = true;
            }
        }
        m_length = i + 1;
    }
    return Check(m_length, "groupLength");
}

// Stores a record for the wanted pass alone, but counts the stage in every pass, so that earlier
// passes break at the same places as when they were planned. The new-pass and carried flags spread
// to the records that follow.
void Planner::Write(unsigned colorOp, unsigned alphaOp, uint32_t flags, int32_t texLayer) {
    m_seenCarried |= (flags & GR_TEXFLAG_CARRIED) != 0;
    m_seenNewPass |= (flags & GR_TEXFLAG_NEW_PASS) != 0;
    if (m_currentPass == m_pass) {
        GrStageRecord& r = m_stages[m_currentStage];
        r = GrStageRecord{0, colorOp, alphaOp, flags, texLayer, 0x7FFFFFFF, -1, {-1, -1}};
        if (m_seenNewPass)
            r.texFlags |= GR_TEXFLAG_NEW_PASS;
        if (m_seenCarried)
            r.texFlags |= GR_TEXFLAG_CARRIED;
    }
    ++m_currentStage;
}

// Fills the first stage with a layer that has both a texture and an argument colour, the one place
// where a single record can combine them. With ops 0, 13 and an argument op of 3 on layer 1, layer
// 1 goes first with op 3, and layer 0 follows with op 13, its own reverse.
bool Planner::PlaceLoad() {
    if (m_currentStage != 0 || !(m_bits.texture & m_bits.argOp))
        return false;
    uint32_t bit = m_bits.nonCommutativeColor;
    if (bit) {
        if (!Check(bit == Low(bit), "bits->nonCommutativeColor == MathLowBitValue(bits->nonCommutativeColor)") ||
            !Check(bit & m_bits.texture, "bits->nonCommutativeColor & bits->texture"))
            return false;
    } else {
        bit = Low(m_bits.texture & m_bits.argOp & ~m_bits.nonCommutativeColor);
        if (!bit)
            return false;
    }
    const unsigned L = Index(bit);
    // Without a load layer the group is a commutative chain, so a later layer can go first with no
    // op reversed.
    const bool moved = L != 0 && IsLoadFamily(Op(0));
    if (moved) {
        m_loadReversedOp = GrTexOpReverse(Op(L));
        if (!Check(m_loadReversedOp != GR_TEXOPS, "loadReversedOp != GR_TEXOPS"))
            return false;
        if (m_loadReversedOp >= GR_TEXOP_FIRST_EFFECT && Limit() < 2)
            return false;
        m_reversedLoad = true;
    }
    const unsigned colorOp = GrTexFlagsArgOp(Flags(L));
    // The colour op is repeated for alpha when the pass's load op or the reversed op calls for it;
    // otherwise alpha is left as it was.
    const bool alpha = (moved && CheckLoadOp(m_loadReversedOp)) || CheckLoadOp(m_loadOp);
    Write(colorOp, alpha ? colorOp : GR_TEXOP_KEEP, Flags(L), int32_t(m_start + L));
    m_bits.texture &= ~bit;
    m_bits.argOp &= ~bit;
    m_bits.nonCommutativeColor &= ~bit;
    return true;
}

// Gives an argument colour a stage of its own, without a texture. It waits until the textures are
// placed, and stays out of stage 1 after a reversed load, since the displaced load layer belongs
// there. With ops 0, 13, 13 and argument op 13 on layers 1 and 2, the stages are layer 1 with its
// argument, layer 0, layer 2, then the argument of layer 2.
bool Planner::PlaceArg() {
    if (m_currentStage + 1 >= Limit() || (m_bits.texture & ~m_bits.nonCommutativeColor) ||
        (m_currentStage == 1 && m_reversedLoad))
        return false;
    const uint32_t bit = Low(m_bits.argOp & ~m_bits.nonCommutativeColor);
    if (!bit)
        return false;
    const unsigned L = Index(bit);
    const unsigned argOp = GrTexFlagsArgOp(Flags(L));
    unsigned colorOp = argOp, alphaOp = GR_TEXOP_KEEP;
    if (m_currentStage == 0) {
        // In the first stage there is nothing to combine with yet, so the colour is loaded and its
        // op moves to the closing record.
        m_loadOp = argOp;
        colorOp = GR_TEXOP_LOAD;
        if (CheckLoadOp(m_loadOp))
            alphaOp = colorOp;
    }
    Write(colorOp, alphaOp, Flags(L), -1);
    m_bits.identity &= ~bit;
    m_bits.argOp &= ~bit;
    m_bits.nonCommutativeColor &= ~bit;
    return true;
}

bool Planner::Run(int* lastPass) {
    *lastPass = 0;
    while (m_start < m_layers) {
        if (!Group())
            return false;
        // A group that joins a pass already begun must not replace that pass's load op.
        if (m_currentStage == 0)
            m_loadOp = Op(0);
        m_loadReversedOp = 0;
        m_reversedLoad = false;
        const bool reachedEnd = m_start + m_length == m_layers;
        while (m_bits.Any()) {
            // A pass needs room for at least one stage and its closing record.
            if (!Check(m_currentStage + 1 <= Limit() && Limit() >= 2,
                       "state.currentStage <= stageCount[state.currentPass]"))
                return false;
            // Tried first because it needs stage 0, which the placements below would take.
            bool placed = PlaceLoad();
            // Marked layers are left out, as they have to wait for the first stage of a pass.
            const uint32_t rest = (m_bits.texture | m_bits.identity) & ~m_bits.nonCommutativeColor;
            // The last slot is kept free for the closing record.
            if (m_currentStage + 1 != Limit() && rest) {
                const uint32_t bit = Low(rest);
                const unsigned L = Index(bit);
                const bool textured = m_bits.texture & bit;
                unsigned colorOp = GR_TEXOP_LOAD, alphaOp = GR_TEXOP_KEEP;
                if (m_currentStage == 0) {
                    if (CheckLoadOp(m_loadOp))
                        alphaOp = GR_TEXOP_LOAD;
                } else {
                    // The load layer moved behind a reversed load takes the
                    // reversed op; any other op after it must load itself.
                    colorOp = Op(L) == GR_TEXOP_LOAD ? m_loadReversedOp : Op(L);
                    if (!Check(Op(L) == GR_TEXOP_LOAD || CheckLoadOp(colorOp) ||
                                   m_currentStage != 1 || m_loadReversedOp == GR_TEXOP_LOAD,
                               "CheckLoadOp(colorOp) || state->currentStage != 1 || "
                               "state->loadReversedOp == GR_TEXOP_LOAD"))
                        return false;
                }
                Write(colorOp, alphaOp, Flags(L), textured ? int32_t(m_start + L) : -1);
                m_bits.texture &= ~bit;
                m_bits.identity &= ~bit;
                placed = true;
            }
            placed |= PlaceArg();
            // Tells a broken rule from a placement that just found nothing to do.
            if (m_failed)
                return false;
            // The pass ends when its slots are used up, when just a marked layer is left, which
            // needs a fresh first stage, when its load op cannot take more layers, when the
            // textures have run out at the end of the stack or before a forced break, or once a
            // new-pass layer was placed.
            const uint32_t textured = m_bits.texture | m_bits.argOp;
            bool end = m_currentStage + 1 >= Limit() ||
                       (m_bits.nonCommutativeColor && !(textured & ~m_bits.nonCommutativeColor)) ||
                       (!IsLoadFamily(m_loadOp) &&
                        (!GrTexOpIsCommutative(m_loadOp) || !textured)) ||
                       (!textured && (reachedEnd || m_moreFollow)) || m_seenNewPass;
            // A pass that placed nothing cannot go on: end it rather than
            // loop (only a broken stack gets here).
            if (!placed) {
                if (!Check(m_currentStage > 0, "placed"))
                    return false;
                end = true;
            }
            // A group placed completely does not end the pass: the next group goes on in the same
            // one, as ops 0, 3, 13 do with a limit of 7.
            if (!end)
                continue;
            const uint32_t carried = (m_seenNewPass ? GR_TEXFLAG_NEW_PASS : 0) |
                                     (m_seenCarried ? GR_TEXFLAG_CARRIED : 0);
            if (m_currentPass == m_pass) {
                // GR_TEXOPS as alpha op marks the closing record, which GrStageFillIn relies on.
                m_stages[m_currentStage] = GrStageRecord{0, m_loadOp, GR_TEXOPS, carried, -1,
                                                         0x7FFFFFFF, -1, {-1, -1}};
                // The limit that came in becomes the number of records used, the closing one
                // included.
                m_counts[m_pass] = m_currentStage + 1;
            } else if (!Check(m_currentStage + 1 == Limit(),
                              "(state.currentPass == state.pass) || (state.currentStage == "
                              "stageCount[state.currentPass])")) {
                return false;
            }
            m_bits.identity &= ~1u;
            m_currentStage = 0;
            m_loadReversedOp = 0;
            m_reversedLoad = false;
            m_moreFollow = false;
            m_seenNewPass = false;
            // The rest of a split group goes on with the chain's op. Ops 0, 13, 13 with a limit of
            // 3 place two layers, and the next pass loads the third and closes with op 13.
            m_loadOp = Op(m_length - 1);
            const bool last = !(m_bits.texture | m_bits.argOp) && reachedEnd;
            if (m_currentPass == m_pass || last) {
                *lastPass = last;
                // False here means that the stack ran out before the wanted pass; *lastPass is
                // then 1 and no rule was broken.
                return m_currentPass == m_pass;
            }
            ++m_currentPass;
        }
        m_start += m_length;
    }
    return Check(false, "pass < passCount");
}

}  // namespace

bool GrTexOpIsCommutative(unsigned op) {
    return op == 3 || op == 13;
}

bool GrTexOpIsChainable(unsigned op) {
    return op == 3 || op == 4 || op == 6 || op == 13;
}

unsigned GrTexOpReverse(unsigned op) {
    return op < 16 ? s_reverse[op] : GR_TEXOPS;
}

// Tells the planner to write the alpha op as well. Op 5 qualifies through its reverse, 19; op 13
// is its own reverse and does not.
bool CheckLoadOp(unsigned op) {
    return op >= GR_TEXOP_FIRST_EFFECT || GrTexOpReverse(op) >= GR_TEXOP_FIRST_EFFECT || op == 11 ||
           op == 12;
}

// The first match wins, so the order of the tests decides when several bits are set. GR_TEXOPS
// means no argument.
unsigned GrTexFlagsArgOp(uint32_t flags) {
    if (flags & 0x1)
        return 3;
    if (flags & GR_TEXFLAG_DXTL)
        return 7;
    if (flags & 0x2)
        return 13;
    if (flags & 0x4)
        return 14;
    return GR_TEXOPS;
}

// Returns the text of the first broken rule, or null. The rules for single layers run before the
// one for the whole stack. Unlike the planner, this needs a flags array whenever there are layers.
const char* GrStageLayerFlagsFault(unsigned layerCount, const uint32_t* flags) {
    bool anyDxtl = false, anyConstant = false;
    for (unsigned i = 0; i < layerCount; ++i) {
        const uint32_t f = flags[i];
        if ((f & GR_TEXFLAG_TEXTURE_IDENTITY) && !(f & GR_TEXFLAG_OP_ARG_MASK))
            return "!(flags & GR_TEXFLAG_TEXTURE_IDENTITY) || (flags & GR_TEXFLAG_OP_ARG_MASK)";
        if ((f & GR_TEXFLAG_OP_ARG_MASK) && !(f & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)))
            return "!(flags & GR_TEXFLAG_OP_ARG_MASK) || (flags & GR_TEXFLAG_ARG_COLOR_MASK) || "
                   "(flags & GR_TEXFLAG_ARG_ALPHA_MASK)";
        if ((f & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) && !(f & GR_TEXFLAG_OP_ARG_MASK))
            return "!(flags & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) || "
                   "(flags & GR_TEXFLAG_OP_ARG_MASK)";
        const uint32_t color = f & GR_TEXFLAG_ARG_COLOR_MASK, alpha = f & GR_TEXFLAG_ARG_ALPHA_MASK;
        // More than one source bit fails, since 0x28 has 0x08 as its low bit; no bit at all
        // passes.
        if (color != Low(color))
            return "!(flags & GR_TEXFLAG_ARG_COLOR_MASK) || ((flags & GR_TEXFLAG_ARG_COLOR_MASK) "
                   "== MathLowBitValue(flags & GR_TEXFLAG_ARG_COLOR_MASK))";
        if (alpha != Low(alpha))
            return "!(flags & GR_TEXFLAG_ARG_ALPHA_MASK) || ((flags & GR_TEXFLAG_ARG_ALPHA_MASK) "
                   "== MathLowBitValue(flags & GR_TEXFLAG_ARG_ALPHA_MASK))";
        if ((f & GR_TEXFLAG_DXTL) && (f & GR_TEXFLAG_OP_ARG_MASK))
            return "!(flags & GR_TEXFLAG_DXTL) || !(flags & GR_TEXFLAG_OP_ARG_MASK)";
        anyDxtl |= (f & GR_TEXFLAG_DXTL) != 0;
        anyConstant |= (f & 0x18) != 0;
    }
    if (anyDxtl && anyConstant)
        return "!anyDxtl || !anyConstant";
    return nullptr;
}

// The slots in use must run from 0 without a gap, though stages may share one. Slots 0 and 2 give
// bits 0b101 where 0b111 is expected, so they fail. Negative entries are skipped, and a null array
// puts every stage in slot 0.
const char* GrStageArraysFault(unsigned stageCount, const int* texArray) {
    uint64_t slots = 0;
    int largest = -1;
    for (unsigned i = 0; i < stageCount; ++i) {
        const int a = texArray ? texArray[i] : 0;
        if (a < 0)
            continue;
        if (a >= 32)
            return "texArray < 32";
        slots |= uint64_t(1) << a;
        largest = std::max(largest, a);
    }
    // 64 bits are needed because slot 31 shifts by 32. With no slot used, largest is -1 and both
    // sides are 0.
    if (slots != (uint64_t(1) << (largest + 1)) - 1)
        return "(1u << m_texArrayRange) - 1 == texArrayBits";
    return nullptr;
}

void GrStageCheckLayerFlags(unsigned layerCount, const uint32_t* flags) {
    const char* fault = GrStageLayerFlagsFault(layerCount, flags);
    ASSERT_TEXT(!fault, fault);
}

// stageCounts[pass] goes in as the limit and comes out as the number of records used. Plan the
// passes in order from 0 and keep the earlier counts. stages needs room for as many records as the
// limit.
bool GrStagePlan(unsigned layerCount, const unsigned* ops, const uint32_t* flags, unsigned pass,
                 uint32_t* stageCounts, GrStageRecord* stages, int* lastPass, bool strict) {
    ASSERT(ops && stageCounts && stages && lastPass);
    Planner planner(layerCount, ops, flags, pass, stageCounts, stages, strict);
    return planner.Run(lastPass);
}

// Turns planned records into final ones: picks the argument bits and swaps the layer index for the
// layer's slot, transform and texture layer. Run it once per plan, because texLayer is an index
// before and the layer's own value after.
void GrStageFillIn(GrStageRecord* stages, unsigned count, unsigned layerCount,
                   const GrStageLayerTexture* layers, bool binary) {
    for (unsigned i = 0; i < count; ++i) {
        GrStageRecord& r = stages[i];
        r.args = 0;
        r.program[0] = r.program[1] = -1;
        if (r.alphaOp == GR_TEXOPS) {
            r.texArray = 0x7FFFFFFF;
            r.texTransform = -1;
            continue;
        }
        const uint32_t f = r.texFlags;
        const bool first = i == 0;
        // A record without a texture takes its colour from the vertex (0x10) or the constant
        // (0x4); with no source it changes nothing.
        if (r.texLayer < 0) {
            if (f & GR_TEXFLAG_ARG_COLOR_VERTEX)
                r.args |= 0x10;
            else if (f & GR_TEXFLAG_ARG_COLOR_CONSTANT)
                r.args |= 0x4;
            else
                r.colorOp = GR_TEXOP_KEEP;
        } else {
            r.args |= 0x1;
            // A second argument beside the texture exists in the first stage alone. Later argument
            // colours have records of their own, so their flags are ignored here.
            if (first) {
                if (f & GR_TEXFLAG_ARG_COLOR_VERTEX)
                    r.args |= 0x400;
                else if (f & GR_TEXFLAG_ARG_COLOR_CONSTANT) {
                    r.args |= 0x100;
                    if (binary)
                        r.texFlags |= GR_TEXFLAG_DXTL;
                } else
                    r.colorOp = GR_TEXOP_LOAD;
            }
        }
        // Alpha follows the same choice with its own bits, and gets none while its op is
        // GR_TEXOP_KEEP. That is why a plain texture gives 0x1, and one that also writes alpha
        // 0x3.
        if (r.alphaOp != GR_TEXOP_KEEP) {
            if (r.texLayer < 0) {
                if (f & GR_TEXFLAG_ARG_ALPHA_VERTEX)
                    r.args |= 0x20;
                else if (f & GR_TEXFLAG_ARG_ALPHA_CONSTANT)
                    r.args |= 0x8;
                else
                    r.alphaOp = GR_TEXOP_KEEP;
            } else {
                r.args |= 0x2;
                if (first) {
                    if (f & GR_TEXFLAG_ARG_ALPHA_VERTEX)
                        r.args |= 0x800;
                    else if (f & GR_TEXFLAG_ARG_ALPHA_CONSTANT)
                        r.args |= 0x200;
                    else
                        r.alphaOp = GR_TEXOP_LOAD;
                }
            }
        }
        if (r.texLayer < 0) {
            r.texArray = 0x7FFFFFFF;
            r.texTransform = -1;
            continue;
        }
        const unsigned layer = unsigned(r.texLayer);
        ASSERT_TEXT(layer < layerCount, "layer < data->layerCount");
        r.texArray = layers[layer].texArray;
        r.texTransform = layers[layer].texTransform;
        r.texLayer = layers[layer].texLayer;
    }
}
