// The edit with auto-complete. The candidates live here, the list is made
// from them whenever it opens; a list row is named by its candidate's code,
// so rows and candidates find each other without a second table.
#include "engine/controls/ctleditac.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctltextsel.h"
#include "engine/controls/ctlview.h"

namespace {

constexpr uint32_t EDITAC_KEY_DOWN = 28, EDITAC_KEY_UP = 31;
constexpr uint32_t LIST_STYLES = uint32_t(CTL_VIEW_STYLE_SCROLL_ON_RIGHT) |
                                 FRAME_STYLE_PARENT_LAYOUT | FRAME_STYLE_POPUP |
                                 FRAME_STYLE_EPHEMERAL;
// Activated on release, lines broken anywhere, selected by dragging over;
// hidden until the filter shows it.
constexpr uint32_t ITEM_STYLES = uint32_t(CTLTEXTSEL_STYLE_ACTIVATE_ON_RELEASE) |
                                 CTLTEXTSEL_STYLE_BREAK_ANYWHERE |
                                 CTLTEXTSEL_STYLE_SELECT_ON_DRAG | FRAME_STYLE_HIDDEN;
constexpr uint32_t LIST_MSG_REMOVE = 72, LIST_MSG_PLACE_SORTED = 81;

// One string the edit can suggest. Each is held by its own unique_ptr, so its address stays fixed
// while the vector grows or shrinks, which byHash relies on.
struct Candidate {
    std::u16string text;
    // Equals the owner's generation flag between calls of SetCandidates; during a call it tells
    // the entries seen in the new list from the stale ones.
    bool generation = false;
    // Taken from the owner's counter, not from the position, so removing other candidates does not
    // change which row it names.
    uint32_t code = 0;
};

// Ignores case. The length test comes first: "he" cannot begin with "hello", while "Hello" does
// begin with "he".
bool StartsWith(const char16_t* text, const std::u16string& prefix) {
    return StrLen(text) >= prefix.size() && !StrCmpI(text, prefix.c_str(), prefix.size());
}

// Adds a popup list of candidates to the edit. A change by the user arrives as a notification and
// runs Refilter, which opens, filters or closes the list and may complete the text in place. Arrow
// keys go to MoveSelection and row events to OnItem. The list frame can come and go at any of
// these steps, so it is looked up by List() when needed and its id is not stored; the candidates
// outlive it.
struct AutoComplete : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlEditProc;

    // The text as of the last change by the user, without the tail that Refilter completes.
    // MoveSelection puts it back when the selection runs off the list.
    std::u16string lastText;
    uint32_t counter = 0;
    std::vector<std::unique_ptr<Candidate>> candidates;  // in insertion order
    // Finds candidates by a hash that ignores case. It does not own them, and different texts may
    // share a hash, so a hit must still be compared.
    std::unordered_multimap<uint32_t, Candidate*> byHash;
    bool generation = false;
    FrameRectF lastRect{};  // the edit's frame rectangle at the last layout

    uint32_t List() const { return FrameGetChild(m_frameId, CTL_EDITAC_CHILD_LIST); }

    // Fills in defaults, then sends them to the edit's own frame so that a handler there can
    // overwrite them. They are asked for anew at each use, not cached.
    CtlAutoCompleteMetrics Metrics() const {
        CtlAutoCompleteMetrics metrics{CtlTextSelectableProc, CtlViewProc, 0, 0, 0, 0, 100};
        FrameSendMsg(m_frameId, CTL_EDITAC_MSG_METRICS, nullptr, &metrics);
        return metrics;
    }

    std::u16string EditText() const {
        uint32_t length = uint32_t(CtlGetValue72(m_frameId));
        // The extra character is room for the terminator; the resize below drops it again.
        std::u16string text(length + 1, u'\0');
        CtlEditGetText(m_frameId, length + 1, text.data());
        text.resize(StrLen(text.c_str()));
        return text;
    }

    // Ignores case like the hash, so "Foo" and "foo" count as one candidate and the spelling that
    // came first is kept.
    Candidate* Find(const char16_t* text) {
        auto [first, last] = byHash.equal_range(StrHashI(text));
        for (auto it = first; it != last; ++it)
            if (!StrCmpI(it->second->text.c_str(), text))
                return it->second;
        return nullptr;
    }
    Candidate* ByCode(uint32_t code) {
        for (auto& candidate : candidates)
            if (candidate->code == code)
                return candidate.get();
        return nullptr;
    }

    void AddItem(uint32_t list, const Candidate& candidate, FrameProc itemProc) {
        CtlFrameListAddItem(list, ITEM_STYLES, candidate.code, itemProc,
                            const_cast<char16_t*>(candidate.text.c_str()));
    }

    // Replaces the candidates by mark and sweep, so that entries in both the old and the new list
    // keep their code and row. The strings lie one after another, each ended by a zero or by the
    // end of the block: the six characters "ab", 0, 0, "cd" give "ab" and "cd", the empty one
    // being skipped. Null strings remove all candidates.
    void SetCandidates(const CtlAutoCompleteList* msg) {
        // Flipping the flag makes every present candidate stale at once, without a pass to reset
        // them.
        bool next = !generation;
        uint32_t list = List();
        FrameProc itemProc = list ? Metrics().itemProc : nullptr;
        const char16_t* end = msg->strings + msg->chars;
        for (const char16_t* text = msg->strings; msg->strings && text < end;) {
            size_t length = 0;
            while (text + length < end && text[length])
                ++length;
            std::u16string one(text, length);
            text += length + 1;
            if (one.empty())
                continue;
            // Already known, or repeated within the new list: marking it is enough, and no second
            // row is made.
            if (Candidate* found = Find(one.c_str())) {
                found->generation = next;
                continue;
            }
            auto candidate = std::make_unique<Candidate>();
            candidate->text = one;
            candidate->generation = next;
            candidate->code = counter++;
            byHash.emplace(StrHashI(one.c_str()), candidate.get());
            // An open list gets the row at once. This has to come before the move below, which
            // empties the local pointer.
            if (list)
                AddItem(list, *candidate, itemProc);
            candidates.push_back(std::move(candidate));
        }
        for (size_t i = 0; i < candidates.size();) {
            Candidate* candidate = candidates[i].get();
            if (candidate->generation == next) {
                ++i;
                continue;
            }
            // The row goes first, while its candidate still exists.
            if (uint32_t current = List())
                FrameSendMsg(current, LIST_MSG_REMOVE,
                             reinterpret_cast<void*>(uintptr_t(candidate->code)), nullptr);
            // Matched by pointer, since others may share the hash. The entry must go before the
            // erase below frees the candidate, or the map would keep a dangling pointer.
            auto [first, last] = byHash.equal_range(StrHashI(candidate->text.c_str()));
            for (auto it = first; it != last; ++it)
                if (it->second == candidate) {
                    byHash.erase(it);
                    break;
                }
            // The next candidate moves into slot i, so i is not advanced.
            candidates.erase(candidates.begin() + ptrdiff_t(i));
        }
        // Restores the rule that all remaining candidates carry the current flag, which the next
        // call's flip depends on.
        generation = next;
    }

    // Must be called only while no list exists. The rows start hidden and are shown by Filter.
    void CreateList() {
        uint32_t id = m_frameId;
        ASSERT_TEXT(!List(), "!FrameGetChild(m_frameId, CHILD_CANDIDATE_LIST)");
        CtlAutoCompleteMetrics metrics = Metrics();
        CtlViewPageSpec page{0, CtlFrameListSelectProc, nullptr};
        uint32_t list = FrameCreate(id, LIST_STYLES, CTL_EDITAC_CHILD_LIST, metrics.listProc, &page);
        if (!list)
            return;
        FrameSetDepth(list, -1);
        for (auto& candidate : candidates)
            AddItem(list, *candidate, metrics.itemProc);
        CtlSendValue84(list, reinterpret_cast<uintptr_t>(&CtlTextSelectableSortCompare));
        // Opening the list does not depend on a change of the edit's rectangle, so the last known
        // one is used.
        Place(lastRect);
    }

    void DestroyList() {
        if (uint32_t list = List())
            FrameDestroy(list);
    }

    // Shows the row when its text begins with the edit's text.
    void Filter(uint32_t list, uint32_t code, const std::u16string& typed) {
        uint32_t item = CtlFrameListGetItemFrameId(list, code);
        if (!item)
            return;
        CArray<char16_t> text;
        CtlTextSelectableGetText(item, &text);
        if (!text.Count() || !text[0])
            return;  // still resolving: filtered once its text is ready
        CtlSendPair85(list, code, StartsWith(text.Ptr(), typed));
    }

    // Runs after each change by the user. Empty text closes the list unless the style keeps
    // candidates showing; otherwise the list is filtered, or opened if the edit has the focus.
    void Refilter(uint32_t styles) {
        std::u16string typed = EditText();
        if (typed.empty() && !(styles & CTL_EDIT_STYLE_SHOW_CANDIDATES)) {
            DestroyList();
        } else if (FrameHasKeyFocus(m_frameId)) {
            if (uint32_t list = List()) {
                for (auto& candidate : candidates)
                    Filter(list, candidate->code, typed);
            } else {
                CreateList();
            }
            // Looked up again, because CreateList may just have made it or failed to.
            uint32_t list = List();
            // Completes only when the text grew. With "he" typed and "hello" the first shown row,
            // the edit gets "hello" with the cursor at 5 and the selection reaching back to 2.
            // Deleting "llo" leaves "he", no longer than lastText, so the tail is not put back.
            if (list && typed.size() > lastText.size()) {
                uint32_t item = 0, code = 0;
                CtlFrameListGetRelatedShownItem(list, CTL_FRAMELIST_REL_FIRST, 0, &item, &code);
                Candidate* candidate = item ? ByCode(code) : nullptr;
                if (candidate && candidate->text.size() >= typed.size()) {
                    // Setting the text by message sends no change notification, so this does not
                    // run Refilter again.
                    CtlEditSetText(m_frameId, candidate->text.c_str());
                    CtlEditSetSelection(m_frameId, uint32_t(candidate->text.size()),
                                        uint32_t(typed.size()));
                }
            } else if (list) {
                CtlSendMsg86(list);
            }
        }
        // Stores what was typed, not the completed text, so the next character still counts as
        // growth.
        lastText = typed;
    }

    // Puts the candidate of an activated row into the edit with all its text selected, then closes
    // the list. An unknown code does nothing.
    void Take(uint32_t code) {
        Candidate* candidate = ByCode(code);
        if (!candidate)
            return;
        std::u16string text = candidate->text;  // the list goes, and with it nothing of ours
        CtlEditSetText(m_frameId, text.c_str());
        CtlEditSetSelection(m_frameId, uint32_t(text.size()), 0);
        DestroyList();
    }

    // Steps through the shown rows and previews each one's text in the edit. With nothing selected
    // it enters at the first or last row; stepping past an end returns to the user's own text,
    // which lastText still holds because previews do not notify.
    void MoveSelection(bool forward) {
        uint32_t list = List();
        if (!list)
            return;
        uint32_t selected = 0, item = 0, code = 0;
        if (CtlFrameListGetSelection(list, &selected)) {
            CtlFrameListGetRelatedShownItem(list, forward ? CTL_FRAMELIST_REL_AFTER
                                                          : CTL_FRAMELIST_REL_BEFORE,
                                            selected, &item, &code);
            if (!item) {
                CtlSendMsg86(list);
                CtlEditSetText(m_frameId, lastText.c_str());
                return;
            }
        } else {
            CtlFrameListGetRelatedShownItem(list, forward ? CTL_FRAMELIST_REL_FIRST
                                                          : CTL_FRAMELIST_REL_LAST,
                                            0, &item, &code);
            if (!item)
                return;
        }
        CtlSendValue88(list, code);
        if (Candidate* candidate = ByCode(code))
            CtlEditSetText(m_frameId, candidate->text.c_str());
        // Into view: the row's rectangle in the page's own coordinates.
        FrameRectF rect{};
        CtlFrameListGetItemRect(list, code, &rect);
        FrameRectF page = FrameGetClientRect(CtlViewGetPage(list));
        // Subtracting the page's origin makes the rectangle relative to it: a row from y 140 to
        // 160 on a page starting at 100 becomes 40 to 60.
        FrameRectF local{rect.x0 - page.x0, rect.y0 - page.y0, rect.x1 - page.x0, rect.y1 - page.y0};
        FrameSendMsg(list, CTL_VIEW_MSG_SHOW_RECT, &local, nullptr);
    }

    void OnItem(uint32_t styles, const FrameMsgNotify* item) {
        (void)styles;
        uint32_t list = List();
        if (item->notifyId == CTLTEXTSEL_NOTIFY_ACTIVATE) {
            Take(item->childCode);
        } else if (item->notifyId == CTLTEXTSEL_NOTIFY_RESOLVED && !item->data && list) {
            // A row's text may be ready only after it was added, so its sorted place and its
            // visibility are settled here.
            FrameSendMsg(list, LIST_MSG_PLACE_SORTED,
                         reinterpret_cast<void*>(uintptr_t(item->childCode)), nullptr);
            Filter(list, item->childCode, EditText());
        }
    }

    // Remembers the rectangle even with no list open, since CreateList places a new list by it.
    void Place(const FrameRectF& rect) {
        lastRect = rect;
        uint32_t list = List();
        if (!list)
            return;
        CtlAutoCompleteMetrics m = Metrics();
        float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
        float width = std::max(0.0f, w - m.xOffset + m.widthAddition);
        float ph = FrameCalcSize(list, {width, m.maxHeight}).h;
        // y grows upwards, so the list's height is subtracted to hang it below the edit. With zero
        // offsets, an edit at y 50 and 20 high and a list 80 high give -30; if that is below the
        // screen, the list goes to 50 + 20 = 70.
        FramePoint at{rect.x0 + m.xOffset, rect.y0 + m.yOffsetBelow - ph};
        // Off the bottom of the screen: above the edit instead.
        if (FrameTransformPoint(at, m_frameId, 0).y < 0)
            at = {rect.x0 + m.xOffset, rect.y0 + h + m.yOffsetAbove};
        FrameSetPosition(list, at, {width, ph});
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        switch (hdr->msgId) {
        case FRAME_MSG_KEY_FOCUS:
            if (!static_cast<const FrameMsgKeyFocus*>(msg)->focus)
                DestroyList();
            else if ((hdr->styles & CTL_EDIT_STYLE_SHOW_CANDIDATES) && !List())
                CreateList();
            break;
        case FRAME_MSG_CHILD_NOTIFY: {
            auto* notify = static_cast<const FrameMsgNotify*>(msg);
            // The list wraps a row's notification in its own; the inner one carries the row's
            // code.
            if (notify->childCode == CTL_EDITAC_CHILD_LIST &&
                notify->notifyId == CTL_FRAMELIST_NOTIFY_ITEM && notify->data)
                OnItem(hdr->styles, static_cast<const FrameMsgNotify*>(notify->data));
            break;
        }
        case FRAME_MSG_NOTIFY: {
            auto* notify = static_cast<const FrameMsgNotify*>(msg);
            if (out)
                *static_cast<int*>(out) = 0;  // not consumed: the parent hears it too
            if (notify->childId == m_frameId && notify->notifyId == CTL_EDIT_NOTIFY_CHANGED)
                Refilter(hdr->styles);
            break;
        }
        case FRAME_MSG_RECT_CHANGED:
            Place(static_cast<const FrameMsgRectChanged*>(msg)->frame);
            break;
        default:
            break;
        }
    }
};

}  // namespace

int CtlEditAutoCompleteProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    // Until the instance exists there is nothing to act on, and messages go straight to
    // CtlInstanceProc.
    if (hdr->param && *hdr->param) {
        auto* self = static_cast<AutoComplete*>(reinterpret_cast<CCtlInstance*>(*hdr->param));
        switch (hdr->msgId) {
        case FRAME_MSG_KEY_DOWN: {
            uint32_t key = static_cast<const FrameMsgKey*>(msg)->key;
            if (key == EDITAC_KEY_DOWN || key == EDITAC_KEY_UP) {
                // Returning here keeps both arrow keys from the edit's own handling, even when no
                // list is open.
                self->MoveSelection(key == EDITAC_KEY_DOWN);
                return 0;
            }
            break;
        }
        case CTL_EDITAC_MSG_SET_CANDIDATES:
            self->SetCandidates(static_cast<const CtlAutoCompleteList*>(msg));
            return 0;
        default:
            break;
        }
    }
    return CtlInstanceProc<AutoComplete>(hdr, msg, out);
}

// SetCandidates copies each string it keeps, so the caller's block is needed only during the call.
// The count is in characters, not strings.
void CtlAutoCompleteSetCandidates(uint32_t frameId, const char16_t* strings, uint32_t chars) {
    CtlAutoCompleteList list{strings, 0, chars};
    FrameSendMsg(frameId, CTL_EDITAC_MSG_SET_CANDIDATES, &list, nullptr);
}
