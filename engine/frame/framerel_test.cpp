/*
 * Drives the frame relations mostly through the public id calls and compares the results with
 * fixed orders or, in the last test, with a model of the tree. The fixture's Make creates a frame
 * from a name, a parent, styles and a child code; g_frmLog records the messages under that name.
 * Popups and Children turn the list calls into vectors, so a whole order is compared at once.
 * Tests that check messages empty the log right before the call they look at, so earlier messages
 * do not show.
 */
#include <random>

#include "engine/frame/frametest.h"

namespace {

using Ids = std::vector<uint32_t>;

// FrameGetPopups returns the full count, which may exceed the 16 slots, hence the clamp.
Ids Popups() {
    uint32_t ids[16];
    unsigned count = FrameGetPopups(ids, 16);
    return Ids(ids, ids + std::min(count, 16u));
}

// Feeds each id back as the next starting point until a step returns 0. Both kinds have to name
// the same order and direction.
Ids Children(uint32_t parent, uint32_t first, uint32_t next) {
    Ids ids;
    for (uint32_t id = FrameGetRelative(parent, first, 0); id;
         id = FrameGetRelative(parent, next, id))
        ids.push_back(id);
    return ids;
}

TEST_F(FrmFixture, FrmLookupsByCodeFindTheOldestLiveChild) {
    uint32_t p = Make("P");
    uint32_t a = Make("A", p, 0, 5);
    // Same parent and code as A, so both share one key and the older A is found until it is
    // destroyed.
    uint32_t b = Make("B", p, 0, 5);
    uint32_t top = Make("T", 0, 0, 5);
    EXPECT_EQ(FrameGetChild(p, 5), a);
    EXPECT_EQ(FrameGetChild(0, 5), top);  // 0 is the root
    EXPECT_EQ(FrameGetChild(p, 6), 0u);
    FrameDestroy(a);
    EXPECT_EQ(FrameGetChild(p, 5), b);
    FrameDestroy(b);
    EXPECT_EQ(FrameGetChild(p, 5), 0u);
}

TEST_F(FrmFixture, FrmLookupsByNameFindOnlyTheFirstFrameOfAName) {
    uint32_t p = Make("P");
    uint32_t a = FrameCreate(p, 0, 1, FrmBaseProc, nullptr, u"ListItems");
    // Differs from the first name only in case, so the hash is the same and the key is already
    // taken by a.
    uint32_t b = FrameCreate(p, 0, 2, FrmBaseProc, nullptr, u"listitems");
    uint32_t other = FrameCreate(0, 0, 3, FrmBaseProc, nullptr, u"ListItems");
    EXPECT_EQ(FrameGetChildByName(p, u"LISTITEMS"), a);
    EXPECT_EQ(FrameGetChildByName(0, u"ListItems"), other);
    FrameDestroy(a);
    // The second frame of the name never entered the table.
    EXPECT_EQ(FrameGetChildByName(p, u"ListItems"), 0u);
    EXPECT_TRUE(FrameIsValid(b));
    // Destroying a freed the key, so the next frame created with the name takes it, although b is
    // older.
    uint32_t c = FrameCreate(p, 0, 4, FrmBaseProc, nullptr, u"ListItems");
    EXPECT_EQ(FrameGetChildByName(p, u"ListItems"), c);
}

TEST_F(FrmFixture, FrmDepthAndCreationOrdersAndTheirWalks) {
    uint32_t p = Make("P");
    uint32_t a = Make("A", p), b = Make("B", p), c = Make("C", p);
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), (Ids{a, b, c}));
    // All three start with equal depths, so a at 1 goes behind b and c.
    FrameSetDepth(a, 1);
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_DEPTH, FRAME_REL_NEXT_DEPTH), (Ids{b, c, a}));
    FrameSetDepth(b, 1);  // equal keys: the later one after
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_DEPTH, FRAME_REL_NEXT_DEPTH), (Ids{c, a, b}));
    FrameSetDepth(b, 1);  // unchanged: nothing moves
    EXPECT_EQ(Children(p, FRAME_REL_LAST_DEPTH, FRAME_REL_PREV_DEPTH), (Ids{b, a, c}));
    // Depth does not change the creation order.
    EXPECT_EQ(Children(p, FRAME_REL_LAST_CHILD, FRAME_REL_PREV_CHILD), (Ids{c, b, a}));

    FrameSetSiblingOrder(a, 1, 0);  // last
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), (Ids{b, c, a}));
    FrameSetSiblingOrder(a, 0, 0);  // first
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), (Ids{a, b, c}));
    FrameSetSiblingOrder(c, 1, b);  // right before b
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), (Ids{a, c, b}));
    FrameSetSiblingOrder(a, 0, b);  // right after b
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), (Ids{c, b, a}));
    FrameSetSiblingOrder(a, 2, 0);  // other values do nothing
    EXPECT_EQ(Children(p, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), (Ids{c, b, a}));

    // 8 is not below FRAME_RELS, so CheckKind asserts.
    EXPECT_ASSERT(FrameGetRelative(p, 8, 0), "No valid case for switch variable 'relation'");
    // X is not created under P, so it cannot be an anchor for a child of P.
    EXPECT_ASSERT(FrameSetSiblingOrder(a, 0, Make("X")), "!sibling || sibling->relation.parent == parent");
}

TEST_F(FrmFixture, FrmMarkersKeepAWalksPlaceWhileChildrenGo) {
    uint32_t p = Make("P");
    uint32_t a = Make("A", p), b = Make("B", p), c = Make("C", p);
    FrameRelation marker;
    CFrame* parent = FrameFromId(p);
    Ids visited;
    // The kind stays FIRST_CHILD throughout: once the marker is linked, a step goes on from its
    // place instead of the head.
    while (CFrame* child = FrameRelationStep(&marker, parent, FRAME_REL_FIRST_CHILD)) {
        visited.push_back(child->Id());
        // The list is now a, marker, b, c. Without b the marker stands right before c, so the next
        // step returns c.
        if (child->Id() == a)
            FrameDestroy(b);  // the next one goes during the visit
        // The marker is skipped by ordinary walks.
        EXPECT_NE(FrameGetRelative(p, FRAME_REL_FIRST_CHILD, 0), 0u);
    }
    EXPECT_EQ(visited, (Ids{a, c}));
    // The step that returned null took the marker out of the list.
    EXPECT_FALSE(marker.childLink.IsLinked());
}

TEST_F(FrmFixture, FrmAncestryAndTreeConditions) {
    uint32_t p = Make("P");
    uint32_t c = Make("C", p);
    uint32_t popup = Make("Pop", c, FRAME_STYLE_POPUP);
    uint32_t inner = Make("In", popup);
    EXPECT_TRUE(FrameIsAncestorOf(p, inner));
    EXPECT_TRUE(FrameIsAncestorOf(c, c));
    EXPECT_FALSE(FrameIsAncestorOf(c, p));
    EXPECT_FALSE(FrameIsAncestorOf(c, 0));

    EXPECT_EQ(FrameShow(p, 1), 1);  // unchanged: nothing sent
    g_frmLog.clear();
    FrameShow(p, 0);
    // Only P is told; the frames below it get no message of their own.
    EXPECT_EQ(g_frmLog, (std::vector<std::string>{"P.base:50"}));
    EXPECT_TRUE(FrameIsShown(inner));
    EXPECT_FALSE(FrameIsShownInTree(inner));  // hidden counts through popups too
    FrameShow(p, 1);

    FrameEnable(p, 0);
    EXPECT_FALSE(FrameIsEnabledInTree(c));
    // A disabled window does not disable the popups inside it.
    EXPECT_TRUE(FrameIsEnabledInTree(inner));
    // The popup's own state does count for the frames inside it, so disabling it reaches In.
    FrameEnable(popup, 0);
    EXPECT_FALSE(FrameIsEnabledInTree(inner));
    uint32_t disabled = Make("D", 0, FRAME_STYLE_DISABLED | FRAME_STYLE_HIDDEN);
    EXPECT_FALSE(FrameIsEnabled(disabled));
    EXPECT_FALSE(FrameIsShown(disabled));
}

// Popup activation: each row activates a frame and shows the list after
// it, bottom first. "-" marks the frame that was told it lost activation
// and "+" the one told it gained it.
TEST_F(FrmFixture, FrmPopupActivationOrder) {
    uint32_t p1 = Make("P1", 0, FRAME_STYLE_POPUP, 1);
    uint32_t tip = Make("Tip", 0, FRAME_STYLE_POPUP, FRAME_CODE_TOOLTIP);
    // Added as [P1, Tip, P2], then moved behind the last ordinary popup.
    uint32_t p2 = Make("P2", 0, FRAME_STYLE_POPUP, 2);
    // The tool tip stays above popups activated after it.
    EXPECT_EQ(Popups(), (Ids{p1, p2, tip}));
    uint32_t drag = Make("Drag", 0, FRAME_STYLE_POPUP, FRAME_CODE_DRAG);
    uint32_t child = Make("Child", p1);
    uint32_t plain = Make("Plain");
    struct Row {
        uint32_t activate;
        Ids order;
        std::vector<std::string> log;
    };
    // The rows build on each other: each starts from the order the one before it left. A loss and
    // a gain read the same in the log, so position tells them apart: the first entry is the popup
    // on top before the call, the second the one activated.
    const Row rows[] = {
        // The drag frame went in right below the frame that was on top.
        {0, {p1, p2, drag, tip}, {}},
        // An ordinary popup never rises above the tool tip or the drag frame.
        {p1, {p2, p1, drag, tip}, {"Tip.base:2", "P1.base:2"}},
        {tip, {p2, p1, drag, tip}, {"Tip.base:2", "Tip.base:2"}},
        {p2, {p1, p2, drag, tip}, {"Tip.base:2", "P2.base:2"}},
        // A click inside a popup activates the popup.
        {child, {p2, p1, drag, tip}, {"Tip.base:2", "P1.base:2"}},
        // No popup above a plain frame: the active one is told and stays.
        {plain, {p2, p1, drag, tip}, {"Tip.base:2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(FrmName(row.activate));
        g_frmLog.clear();
        // Id 0 marks the row that activates nothing and checks the order the creations left.
        if (row.activate)
            FrameActivate(row.activate);
        EXPECT_EQ(Popups(), row.order);
        EXPECT_EQ(g_frmLog, row.log);
    }
}

TEST_F(FrmFixture, FrmDestroyingTheActivePopupActivatesThePreviousOne) {
    uint32_t a = Make("A", 0, FRAME_STYLE_POPUP);
    uint32_t b = Make("B", 0, FRAME_STYLE_POPUP);
    uint32_t o = Make("O", 0, FRAME_STYLE_OVERLAY);
    uint32_t overlays[4];
    EXPECT_EQ(FrameGetOverlays(overlays, 4), 1u);
    EXPECT_EQ(overlays[0], o);
    g_frmLog.clear();
    FrameActivate(b);  // the active popup hears both
    EXPECT_EQ(g_frmLog, (std::vector<std::string>{"B.base:2", "B.base:2"}));
    g_frmLog.clear();
    // B is on top, so its leaving hands activation to A: the log has B's loss, then A's gain, both
    // before the last message to B.
    FrameDestroy(b);
    EXPECT_EQ(g_frmLog, (std::vector<std::string>{"B.base:47/n3<B", "B.base:2", "A.base:2",
                                                  "B.base:11"}));
    EXPECT_EQ(Popups(), (Ids{a}));
    FrameDestroy(o);
    EXPECT_EQ(FrameGetOverlays(overlays, 4), 0u);
    EXPECT_ASSERT(FrameCreate(0, FRAME_STYLE_POPUP | FRAME_STYLE_OVERLAY, 0, FrmBaseProc, nullptr),
                  "A frame cannot be both a popup and an overlay.");
}

}  // namespace

namespace {

// Random creations, destructions and reorderings against a plain model of
// the tree: parents, both child orders, code and name lookups and id
// validity must agree after every step.
TEST_F(FrmFixture, FrmRandomTreeOperationsKeepRelationsConsistent) {
    // The born stamp keeps the order of creation, which the child lists lose once siblings have
    // been moved.
    struct Node {
        uint32_t parent;
        uint32_t code;
        int name;  // -1 none
        int32_t depth;
        uint64_t born;
    };
    std::map<uint32_t, Node> model;
    std::map<uint32_t, Ids> children, depths;            // by parent (0 = root)
    std::map<std::pair<uint32_t, int>, uint32_t> names;  // first live frame of a name
    std::vector<uint32_t> dead;
    uint64_t clock = 0;
    // The fixed seed gives the same operations on every run, so a failing step can be reached
    // again.
    std::mt19937 random(12345);
    // With allowRoot there is one more choice: an index equal to the model's size stands for the
    // root, returned as 0.
    auto pick = [&](bool allowRoot) -> uint32_t {
        size_t n = model.size() + (allowRoot ? 1 : 0);
        if (!n)
            return 0;
        size_t k = random() % n;
        if (k == model.size())
            return 0;
        return std::next(model.begin(), ptrdiff_t(k))->first;
    };
    // The model's version of InsertByDepth: before the first greater depth, so behind equals. The
    // frame has to be in the model already, as its depth is read from there.
    auto insertDepth = [&](uint32_t parent, uint32_t id) {
        Ids& list = depths[parent];
        auto at = std::find_if(list.begin(), list.end(),
                               [&](uint32_t other) { return model[other].depth > model[id].depth; });
        list.insert(at, id);
    };
    // Mirrors a destroy, which takes the whole subtree along, children first.
    std::function<void(uint32_t)> forget = [&](uint32_t id) {
        // A copy, because each recursive call erases its kid from children[id].
        Ids kids = children[id];
        for (uint32_t kid : kids)
            forget(kid);
        Node node = model[id];
        auto erase = [id](Ids& list) { list.erase(std::find(list.begin(), list.end(), id)); };
        erase(children[node.parent]);
        erase(depths[node.parent]);
        // A frame with name -1 finds nothing, since only names from 0 up are stored. The owner
        // check keeps a later frame of the same name from freeing the first one's entry.
        auto named = names.find({node.parent, node.name});
        if (named != names.end() && named->second == id)
            names.erase(named);
        model.erase(id);
        dead.push_back(id);
    };
    const char16_t* nameText[3] = {u"Gold", u"TxtName", u"ListItems"};

    for (int step = 0; step < 1500; ++step) {
        int op = int(random() % 10);
        // Of the ten values of op, four create, two destroy, two set a depth, one reorders
        // siblings and one releases ids. Below three frames every step creates, so pick(false) has
        // a frame to return in the other branches.
        if (op < 4 || model.size() < 3) {
            uint32_t parent = pick(true);
            // Four codes and three names are few enough to make duplicates under one parent
            // likely.
            uint32_t code = random() % 4;
            int name = int(random() % 4) - 1;
            uint32_t id = FrameCreate(parent, 0, code, FrmBaseProc, nullptr,
                                      name >= 0 ? nameText[name] : nullptr);
            ASSERT_NE(id, 0u);
            model[id] = {parent, code, name, 0, ++clock};
            children[parent].push_back(id);
            insertDepth(parent, id);
            if (name >= 0)
                names.try_emplace({parent, name}, id);
        } else if (op < 6) {
            uint32_t id = pick(false);
            forget(id);
            FrameDestroy(id);
        } else if (op < 8) {
            uint32_t id = pick(false);
            int32_t depth = int32_t(random() % 3);
            // Setting the same depth must not move the frame behind its equals, so the model's
            // list stays as it is.
            if (depth != model[id].depth) {
                model[id].depth = depth;
                Ids& list = depths[model[id].parent];
                list.erase(std::find(list.begin(), list.end(), id));
                insertDepth(model[id].parent, id);
            }
            FrameSetDepth(id, depth);
        } else if (op < 9) {
            uint32_t id = pick(false);
            Ids& list = children[model[id].parent];
            // The list includes the frame itself; if that is drawn, 0 replaces it, meaning no
            // sibling.
            uint32_t sibling = random() % 2 ? list[random() % list.size()] : 0;
            if (sibling == id)
                sibling = 0;
            uint32_t where = random() % 2;
            // The frame comes out before the anchor is looked up, since erasing shifts the
            // positions after it. Moving a behind c in [a, b, c] leaves [b, c], finds c at 1 and
            // inserts at 2, giving [b, c, a].
            list.erase(std::find(list.begin(), list.end(), id));
            auto at = sibling ? std::find(list.begin(), list.end(), sibling) : list.end();
            if (where == 0)
                list.insert(sibling ? at + 1 : list.begin(), id);
            else
                list.insert(at, id);
            FrameSetSiblingOrder(id, where, sibling);
        } else {
            // Until this release a destroyed id has to stay invalid; afterwards it may be given
            // out again, so the test stops watching it.
            FrameTickReleaseIds();
            dead.clear();
        }

        for (uint32_t id : dead)
            ASSERT_FALSE(FrameIsValid(id)) << step;
        for (const auto& [id, node] : model) {
            ASSERT_EQ(FrameGetParent(id), node.parent ? node.parent : 1u) << step;  // 1: the root
            ASSERT_EQ(Children(id, FRAME_REL_FIRST_CHILD, FRAME_REL_NEXT_CHILD), children[id]);
            ASSERT_EQ(Children(id, FRAME_REL_FIRST_DEPTH, FRAME_REL_NEXT_DEPTH), depths[id]);
        }
        uint32_t parent = pick(true);
        for (uint32_t code = 0; code < 4; ++code) {
            // Searched by born, because a sibling move may have put a younger frame ahead in
            // children[parent] without changing what FrameGetChild finds.
            uint32_t oldest = 0;
            for (uint32_t kid : children[parent])
                if (model[kid].code == code && (!oldest || model[kid].born < model[oldest].born))
                    oldest = kid;
            ASSERT_EQ(FrameGetChild(parent, code), oldest) << step;
        }
        for (int name = 0; name < 3; ++name) {
            auto found = names.find({parent, name});
            ASSERT_EQ(FrameGetChildByName(parent, nameText[name]),
                      found == names.end() ? 0u : found->second)
                << step << " parent " << parent << " name " << name;
        }
    }
}

}  // namespace
