/*
 * Checks the stage planner by turning small layer stacks into passes and comparing the records
 * with tables worked out by hand. PlanAll drives the planner as a caller has to, pass after pass
 * with the same array of counts, and fills each pass in before copying its records to Rec. The
 * second test covers the rules on layer flags and the two ways a broken stack is reported, as an
 * assertion or as a failed plan. Ops and flags are written as plain numbers, so the tables also
 * pin their values.
 */
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmat.h"

namespace {

// The part of a record that the tables compare. Slots and programs are checked in PlanAll instead,
// as they follow from the layer.
struct Rec {
    uint32_t args, colorOp, alphaOp, flags;
    int32_t texLayer;
    bool operator==(const Rec& o) const {
        return args == o.args && colorOp == o.colorOp && alphaOp == o.alphaOp &&
               flags == o.flags && texLayer == o.texLayer;
    }
};

// Lets a failed comparison print records in the form of the tables; dec is restored so that the
// ops do not come out in hex.
std::ostream& operator<<(std::ostream& out, const Rec& r) {
    return out << "{0x" << std::hex << r.args << std::dec << ", " << r.colorOp << ", "
               << r.alphaOp << ", 0x" << std::hex << r.flags << std::dec << ", " << r.texLayer
               << "}";
}

constexpr uint32_t T = 24;  // the terminator's alpha op

// Plans every pass with the same limit, filling each in as layered data
// does (layer i in slot i, no transforms); the passes' records.
std::vector<std::vector<Rec>> PlanAll(const std::vector<unsigned>& ops,
                                      const std::vector<uint32_t>& flags, uint32_t limit) {
    std::vector<GrStageLayerTexture> layers;
    for (unsigned i = 0; i < ops.size(); ++i)
        layers.push_back({int32_t(i), -1, int32_t(i)});
    std::vector<std::vector<Rec>> passes;
    // Lives outside the loop because the planner replays the earlier passes and needs the counts
    // it wrote for them.
    uint32_t counts[8] = {};
    // Eight passes are more than the stacks here need, and the bound keeps a plan that never
    // reports its last pass from looping forever.
    for (unsigned pass = 0; pass < 8; ++pass) {
        counts[pass] = limit;
        GrStageRecord stages[8];
        int last = 0;
        EXPECT_TRUE(GrStagePlan(unsigned(ops.size()), ops.data(), flags.data(), pass, counts,
                                stages, &last));
        EXPECT_LE(counts[pass], limit);
        // Uses the count written by the plan, since the limit may be larger than the number of
        // records filled.
        GrStageFillIn(stages, counts[pass], unsigned(ops.size()), layers.data(), false);
        std::vector<Rec> recs;
        for (unsigned i = 0; i < counts[pass]; ++i) {
            const GrStageRecord& s = stages[i];
            recs.push_back({s.args, s.colorOp, s.alphaOp, s.texFlags, s.texLayer});
            // Slot i holds layer i, so slot and layer must agree, and a record without a texture
            // has neither.
            if (s.texLayer < 0)
                EXPECT_EQ(s.texArray, 0x7FFFFFFF);
            else
                EXPECT_EQ(s.texArray, s.texLayer);
            EXPECT_EQ(s.program[0], -1);
        }
        passes.push_back(recs);
        if (last)
            break;
    }
    return passes;
}

}  // namespace

// Layer stacks to the passes of records the back end receives, with room
// for seven stages and for three records.
TEST(GrStage, GrLayerStacksBecomePassesOfStages) {
    // The flag that forces a new pass; it shows up in the records of that pass, the closing one
    // included.
    const uint32_t X = 0x400000;
    const struct Case {
        const char* what;
        std::vector<unsigned> ops;
        std::vector<uint32_t> flags;
        std::vector<uint32_t> limits;  // each gives these passes
        // Each inner list is one pass, closed by a record with alpha op T whose colour op joins
        // the pass to the earlier result. The first stage loads with op 0 unless it combines a
        // texture with an argument colour. In a pass with op 5, alpha is loaded too, so args is
        // 0x3 and the alpha op 0 instead of 16.
        std::vector<std::vector<Rec>> passes;
    } cases[] = {
        {"one load", {0}, {0}, {7, 3}, {{{0x1, 0, 16, 0, 0}, {0, 0, T, 0, -1}}}},
        {"a modulate chain", {0, 13, 13}, {0, 0, 0}, {7},
         {{{0x1, 0, 16, 0, 0}, {0x1, 13, 16, 0, 1}, {0x1, 13, 16, 0, 2}, {0, 0, T, 0, -1}}}},
        {"a chain over two passes", {0, 13, 13}, {0, 0, 0}, {3},
         {{{0x1, 0, 16, 0, 0}, {0x1, 13, 16, 0, 1}, {0, 0, T, 0, -1}},
          {{0x1, 0, 16, 0, 2}, {0, 13, T, 0, -1}}}},
        {"two groups in one pass", {0, 3, 13}, {0, 0, 0}, {7},
         {{{0x1, 0, 16, 0, 0}, {0x1, 3, 16, 0, 1}, {0x1, 13, 16, 0, 2}, {0, 0, T, 0, -1}}}},
        // The second group starts a pass of its own with its first op.
        {"two groups in two passes", {0, 3, 13}, {0, 0, 0}, {3},
         {{{0x1, 0, 16, 0, 0}, {0x1, 3, 16, 0, 1}, {0, 0, T, 0, -1}},
          {{0x1, 0, 16, 0, 2}, {0, 13, T, 0, -1}}}},
        {"a forced pass break", {0, 13, 13}, {0, 0, X}, {7, 3},
         {{{0x1, 0, 16, 0, 0}, {0x1, 13, 16, 0, 1}, {0, 0, T, 0, -1}},
          {{0x1, 0, 16, X, 2}, {0, 13, T, X, -1}}}},
        {"a non-commutative first op", {5, 5}, {0, 0}, {7, 3},
         {{{0x3, 0, 0, 0, 0}, {0, 5, T, 0, -1}}, {{0x3, 0, 0, 0, 1}, {0, 5, T, 0, -1}}}},
        {"a layer with the constant colour goes first", {0, 13}, {0, 0x1 | 0x08}, {7, 3},
         {{{0x101, 3, 16, 0x9, 1}, {0x1, 13, 16, 0, 0}, {0, 0, T, 0, -1}}}},
        {"an identity layer", {0}, {0x200000 | 0x1 | 0x08}, {7, 3},
         {{{0x4, 0, 16, 0x200009, -1}, {0, 0, T, 0, -1}}}},
        {"a constant-colour layer with room for one stage", {0, 13}, {0, 0x1 | 0x08}, {2},
         {{{0x101, 3, 16, 0x9, 1}, {0, 0, T, 0, -1}}, {{0x1, 0, 16, 0, 0}, {0, 13, T, 0, -1}}}},
    };
    for (const Case& c : cases) {
        for (uint32_t limit : c.limits) {
            SCOPED_TRACE(testing::Message() << c.what << ", limit " << limit);
            EXPECT_EQ(PlanAll(c.ops, c.flags, limit), c.passes);
        }
    }
}

// The rules on a caller's layer flags, and a file's broken stack failing
// the plan instead of ending the program.
TEST(GrStage, GrLayerRulesAssertForCallersAndFailForFiles) {
    // A layer without an argument, one with op bit 0x1 and one colour source, and an identity
    // layer with the op and source it must have.
    const uint32_t good[] = {0, 0x1 | 0x08, 0x200000 | 0x2 | 0x20};
    GrStageCheckLayerFlags(3, good);
    // Each entry is meant to break one rule, and the text shows which check found it.
    const struct {
        uint32_t flags;
        const char* text;
    } bad[] = {
        {0x200000, "!(flags & GR_TEXFLAG_TEXTURE_IDENTITY) || (flags & GR_TEXFLAG_OP_ARG_MASK)"},
        {0x1, "!(flags & GR_TEXFLAG_OP_ARG_MASK) || (flags & GR_TEXFLAG_ARG_COLOR_MASK) || "
              "(flags & GR_TEXFLAG_ARG_ALPHA_MASK)"},
        {0x08, "!(flags & (GR_TEXFLAG_ARG_COLOR_MASK | GR_TEXFLAG_ARG_ALPHA_MASK)) || "
               "(flags & GR_TEXFLAG_OP_ARG_MASK)"},
        {0x1 | 0x28, "!(flags & GR_TEXFLAG_ARG_COLOR_MASK) || ((flags & "
                     "GR_TEXFLAG_ARG_COLOR_MASK) == MathLowBitValue(flags & "
                     "GR_TEXFLAG_ARG_COLOR_MASK))"},
        {0x100000 | 0x1 | 0x20, "!(flags & GR_TEXFLAG_DXTL) || !(flags & GR_TEXFLAG_OP_ARG_MASK)"},
    };
    for (const auto& b : bad)
        EXPECT_ASSERT(GrStageCheckLayerFlags(1, &b.flags), b.text);
    // Either layer passes by itself; the pair fails because the rule covers the whole stack.
    const uint32_t mixed[] = {0x100000, 0x1 | 0x08};
    EXPECT_ASSERT(GrStageCheckLayerFlags(2, mixed), "!anyDxtl || !anyConstant");

    // An identity layer without an argument op: a file's plan fails.
    const unsigned ops[] = {0};
    const uint32_t identity[] = {0x200000};
    uint32_t counts[1] = {7};
    GrStageRecord stages[7];
    int last = 0;
    // With strict off the broken rule makes the plan return false; the call below leaves strict at
    // its default and asserts on the same stack.
    EXPECT_FALSE(GrStagePlan(1, ops, identity, 0, counts, stages, &last, false));
    EXPECT_ASSERT(GrStagePlan(1, ops, identity, 0, counts, stages, &last), "colorOp != GR_TEXOPS");

    // A chain of 33 layers is one group, more than its 32-bit masks hold.
    std::vector<unsigned> chain(33, 13);
    // The leading load and the 32 layers of op 13 behind it form a single chain.
    chain[0] = 0;
    std::vector<uint32_t> none(33, 0);
    counts[0] = 7;
    EXPECT_ASSERT(GrStagePlan(33, chain.data(), none.data(), 0, counts, stages, &last),
                  "groupLength <= 32");
    EXPECT_FALSE(GrStagePlan(33, chain.data(), none.data(), 0, counts, stages, &last, false));
    // The plan writes its count here, so the limit is set again before the next call.
    counts[0] = 7;
    // 32 layers just fit the masks. The first pass takes six of them and its closing record, which
    // uses up the limit of 7.
    EXPECT_TRUE(GrStagePlan(32, chain.data(), none.data(), 0, counts, stages, &last));
}
