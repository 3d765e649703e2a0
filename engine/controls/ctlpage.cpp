// The page control. Pages and their tabs are the control's children: a
// page under its own code, its tab under the complement, so one child code
// tells which of the two a frame is and finds its partner.
#include "engine/controls/ctlpage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// Added to the styles each page brings. Tabs take no styles from the caller and have just
// TAB_STYLES.
constexpr uint32_t PAGE_STYLES = FRAME_STYLE_PARENT_SIZE;
constexpr uint32_t TAB_STYLES = uint32_t(CTLBTN_STYLE_FIRE_ON_PRESS) | FRAME_STYLE_PARENT_LAYOUT;
constexpr CtlPageMetrics DEFAULT_METRICS = {nullptr, nullptr, 0, 1.0f, 0, 20.0f, 0};

// Page codes are 0 or more and a tab has the complement, which is always negative: page 3 has tab
// -4, and ~-4 is 3 again. The same operator therefore leads from either one to its partner, and
// page 0 still has a distinct tab, -1.
bool IsBtnCode(int32_t code) { return code < 0; }

uint32_t Child(uint32_t frameId, int32_t code) { return FrameGetChild(frameId, uint32_t(code)); }

CtlPageMetrics PageMetrics(uint32_t frameId, bool tabRowHidden) {
    // Filled in before the message goes out, so a field that no class sets still has its default
    // value.
    CtlPageMetrics metrics = DEFAULT_METRICS;
    FrameSendMsg(frameId, CTL_PAGE_MSG_METRICS, reinterpret_cast<void*>(uintptr_t(tabRowHidden)),
                 &metrics);
    return metrics;
}

// Calls f with each child's id and signed code. The next child is looked up before f runs, so f
// may remove the child it is given, but not the one after it.
template <class F>
void ForEachChild(uint32_t frameId, F&& f) {
    for (uint32_t child = FrameGetRelative(frameId, FRAME_REL_FIRST_CHILD, 0); child;) {
        uint32_t next = FrameGetRelative(frameId, FRAME_REL_NEXT_CHILD, child);
        f(child, int32_t(FrameGetCode(child)));
        child = next;
    }
}

// The state of one control: the selected page and the extent of the tab rows. Which pages and tabs
// exist is read from the children each time. Layout writes the row fields and Measure reads them,
// so a wrapped control's size depends on the layout before it.
struct PageControl : CCtlInstance {
    static constexpr FrameProc BaseProc = CtlDefProc;

    // The code of the selected page, or -1 before the first one; no page can have a negative code.
    int32_t current = -1;
    // The rows the last layout made: the lowest and highest tab bottoms.
    int lowestTabY = 999999;
    int highestTabY = 0;
    // The divisor with which Measure turns the distance between rows into a number of rows; 0
    // until a tab has been placed, and Measure then skips the division.
    int tallestTab = 0;

    // Goes by how many tabs exist and not by which are shown, because a lone tab is itself hidden
    // under this style. None or one hides the row, two bring it back.
    bool TabRowHidden(uint32_t styles) const {
        if (!(styles & CTL_PAGE_STYLE_HIDE_SINGLE_TAB))
            return false;
        unsigned tabs = 0;
        ForEachChild(m_frameId, [&](uint32_t, int32_t code) { tabs += IsBtnCode(code); });
        return tabs <= 1;
    }

    // Swaps the shown page and the checked tab. Selecting the current page does nothing, so
    // clicking its tab sends no second notification. The new code must belong to a page that has
    // been added together with its tab.
    void Select(uint32_t styles, int32_t code, bool notify) {
        uint32_t id = m_frameId;
        if (code == current)
            return;
        if (current >= 0) {
            FrameShow(Child(id, current), 0);
            uint32_t tab = Child(id, ~current);
            FrameSendMsg(tab, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(0)),
                         nullptr);
            FrameSetDepth(tab, -1);
        }
        uint32_t page = Child(id, code);
        uint32_t tab = Child(id, ~code);
        ASSERT_TEXT(page && tab, "itemFrame");
        FrameShow(page, 1);
        FrameSendMsg(tab, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
        FrameSetDepth(tab, 1);
        FrameInvalidate(id);
        FrameRequestLayout(id);
        // With these styles Measure takes the current page's size, so a new selection can change
        // the control's own. Otherwise the largest page decides and the size stays.
        if (styles & (CTL_PAGE_STYLE_FIT_PAGE_HEIGHT | CTL_PAGE_STYLE_FIT_PAGE_WIDTH))
            FrameInvalidateSize(id);
        // Set before the page is activated and the parent told, so a handler that asks for the
        // current page in either step gets the new one.
        current = code;
        FrameActivate(page);
        if (notify)
            FrameNotifyParent(id, CTL_PAGE_NOTIFY_SELECT, reinterpret_cast<void*>(intptr_t(code)),
                              nullptr);
    }

    // Creates the page and its tab, lays the skins over both and selects the page if it is the
    // first. Returns the page's id, or 0 if the page could not be made.
    uint32_t AddPage(uint32_t styles, const CtlPageItem* item) {
        uint32_t id = m_frameId;
        ASSERT_TEXT(!IsBtnCode(item->pageCode), "!IsBtnCode(item.code)");
        uint32_t firstBefore = FrameGetRelative(id, FRAME_REL_FIRST_CHILD, 0);
        uint32_t page = FrameCreate(id, item->pageStyles | PAGE_STYLES, uint32_t(item->pageCode),
                                    item->pageProc, item->pageParam);
        if (!page)
            return 0;
        // Hidden until Select shows it, so that two pages never show at once in the same place.
        FrameShow(page, 0);
        uint32_t tab = FrameCreate(id, TAB_STYLES, uint32_t(~item->pageCode), CtlBtnProc,
                                   const_cast<char16_t*>(item->tabText));
        if (!tab)
            return page;
        FrameSetDepth(tab, -1);

        // Asked only now that the new tab exists, because TabRowHidden counts it: with the single
        // tab style the first page gets the look for a hidden row, the second the look for a
        // visible one.
        CtlPageMetrics metrics = PageMetrics(id, TabRowHidden(styles));
        // What FrameSubclass returns is kept as the frame's user data; the loop below needs it to
        // exchange the skin later. The user data of pages and tabs is thus taken by the control.
        FrameSetUserData(tab, FrameSubclass(tab, metrics.tabSkin, 0));
        FrameSetUserData(page, FrameSubclass(page, metrics.pageSkin, 0));

        // The first page is selected without telling the parent, who is still in the middle of
        // adding it.
        if (!firstBefore) {
            Select(styles, item->pageCode, false);
            if (styles & CTL_PAGE_STYLE_HIDE_SINGLE_TAB)
                FrameShow(tab, 0);
        } else if (styles & CTL_PAGE_STYLE_HIDE_SINGLE_TAB) {
            // The skin answered for several pages now; a lone page may have
            // had another look.
            for (uint32_t child = firstBefore; child && child != page;
                 child = FrameGetRelative(id, FRAME_REL_NEXT_CHILD, child)) {
                // The walk ends at the new page, since that page and its tab have just been given
                // these same skins. It runs for every page after the first, not only for the
                // second.
                bool isTab = IsBtnCode(int32_t(FrameGetCode(child)));
                FrameSetSubclass(child, FrameGetUserData(child),
                                 isTab ? metrics.tabSkin : metrics.pageSkin, 0);
                if (isTab)
                    FrameShow(child, 1);
            }
        }
        FrameInvalidate(id);
        FrameRequestLayout(id);
        return page;
    }

    // Places the tabs in rows from the top down and gives the pages the space beneath. The y axis
    // points up, so the first row is at height - tabHeight and each further row has a smaller y.
    void Layout(uint32_t styles, float width, float height) {
        uint32_t id = m_frameId;
        bool hidden = TabRowHidden(styles);
        CtlPageMetrics m = PageMetrics(id, hidden);
        bool wrap = styles & CTL_PAGE_STYLE_WRAP_TABS;
        auto placePages = [&](float pageHeight) {
            ForEachChild(id, [&](uint32_t child, int32_t code) {
                if (IsBtnCode(code))
                    return;
                // All pages get the same rectangle, hidden ones too, so a page already has its
                // size when it is selected.
                FrameSetPosition(child, {0, 0}, {width, pageHeight});
                // The number of rows may just have changed, and Measure counts them into the
                // height.
                if (wrap)
                    FrameInvalidateSize(id);
            });
        };
        if (hidden) {
            placePages(height);
            return;
        }

        auto shownTabs = [&](auto&& f) {
            ForEachChild(id, [&](uint32_t child, int32_t code) {
                if (IsBtnCode(code) && FrameIsShown(child))
                    f(child);
            });
        };
        // Finds the width at which tabs are cut off when the row is too long; short tabs keep
        // their own width. Take 200, 80 and 50 in a space of 300 without gaps. The first round
        // lowers the cap to 200. In the second, the equal share of 100 is above the next width,
        // 80, and becomes the cap, so the tabs end up 100, 80 and 50 wide.
        float cap = std::numeric_limits<float>::infinity();
        if (!wrap) {
            float avail = std::max(0.0f, width - m.tabRowInset);
            for (;;) {
                float sum = 0, largestBelow = 0;
                unsigned count = 0;
                shownTabs([&](uint32_t tab) {
                    float w = std::min(FrameCalcSize(tab, {0, 0}).w, cap);
                    sum += w + m.tabGap;
                    // Only widths strictly under the cap count, which makes this the next lower
                    // step the cap can drop to.
                    if (w < cap)
                        largestBelow = std::max(largestBelow, w);
                    ++count;
                });
                if (sum <= avail || !count)
                    break;
                float share = avail / float(count);
                if (share > largestBelow) {
                    cap = share;
                    break;
                }
                cap = largestBelow;
            }
        }

        float x = m.tabRowInset;
        float y = height - m.tabHeight;
        lowestTabY = 999999;
        highestTabY = 0;
        tallestTab = 0;
        shownTabs([&](uint32_t tab) {
            // The minimum is applied last and beats the cap, so a row of many tabs can still be
            // longer than the control.
            float w = std::max(m.minTabWidth, std::min(FrameCalcSize(tab, {0, 0}).w, cap));
            // With a width of 300 and tabs of 120 without gap or inset, the third would end at 360
            // and so starts a new row.
            if (wrap && x + w + m.tabGap > width) {
                x = m.tabRowInset;
                y -= m.tabHeight;
            }
            FrameSetPosition(tab, {x, y}, {w, m.tabHeight});
            lowestTabY = std::min(lowestTabY, int(y));
            highestTabY = std::max(highestTabY, int(y));
            tallestTab = std::max(tallestTab, int(m.tabHeight));
            x += w + m.tabGap;
        });
        // After the loop y is the bottom of the last row. With a height of 200 and two rows of 20
        // it is 160, and the pages get that less the gap, but never a negative height.
        placePages(std::max(0.0f, y - m.pageGap));
    }

    // Asks every page for its size, hidden ones included, and takes the largest width and height,
    // each on its own. A fit style replaces its dimension with the current page's, which is 0
    // while nothing is selected.
    void Measure(uint32_t styles, const FrameMsgMeasure* msg) {
        uint32_t id = m_frameId;
        bool hidden = TabRowHidden(styles);
        CtlPageMetrics m = PageMetrics(id, hidden);
        FrameSize largest{0, 0}, currentSize{0, 0};
        ForEachChild(id, [&](uint32_t child, int32_t code) {
            if (IsBtnCode(code))
                return;
            FrameSize size = FrameCalcSize(child, {msg->availWidth, msg->availHeight});
            largest.w = std::max(largest.w, size.w);
            largest.h = std::max(largest.h, size.h);
            if (code == current)
                currentSize = size;
        });
        FrameSize size = largest;
        if (styles & CTL_PAGE_STYLE_FIT_PAGE_HEIGHT)
            size.h = currentSize.h;
        if (styles & CTL_PAGE_STYLE_FIT_PAGE_WIDTH)
            size.w = currentSize.w;
        // A layout that never placed a tab leaves lowest above highest.
        if ((styles & CTL_PAGE_STYLE_WRAP_TABS) && tallestTab && highestTabY >= lowestTabY)
            size.h += float(unsigned(highestTabY - lowestTabY) / unsigned(tallestTab)) *
                      m.tabHeight;
        // The first row is added here; the wrap term above adds just the rows beyond it. Bottoms
        // at 180 and 140 with tabs of 20 give 40 / 20 = 2 further rows, three in all.
        if (!hidden)
            size.h += m.tabHeight;
        *msg->size = size;
    }

    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        uint32_t id = hdr->frameId;
        // Decoded for every message, but it means something only where msg carries a code; in the
        // other cases msg is a pointer and this value goes unused.
        auto code = int32_t(reinterpret_cast<intptr_t>(msg));
        switch (hdr->msgId) {
        case FRAME_MSG_CHILD_NOTIFY: {
            // A page's notification goes on to the parent wrapped with the page's code. The record
            // lives on the stack, so the parent must copy what it wants to keep. Of a tab's
            // notifications only the click counts.
            auto* notify = static_cast<const FrameMsgNotify*>(msg);
            auto child = int32_t(notify->childCode);
            if (!IsBtnCode(child)) {
                CtlPageNotify record{child, notify->notifyId, notify->data};
                FrameNotifyParent(id, CTL_PAGE_NOTIFY_PAGE, &record, nullptr);
            } else if (notify->notifyId == CTLBTN_NOTIFY_CLICKED) {
                Select(hdr->styles, ~child, true);
            }
            break;
        }
        case FRAME_MSG_RECT_CHANGED: {
            auto* rect = static_cast<const FrameMsgRectChanged*>(msg);
            Layout(hdr->styles, rect->clientWidth, rect->clientHeight);
            break;
        }
        case FRAME_MSG_MEASURE:
            Measure(hdr->styles, static_cast<const FrameMsgMeasure*>(msg));
            break;
        case CTL_PAGE_MSG_ADD: {
            uint32_t page = AddPage(hdr->styles, static_cast<const CtlPageItem*>(msg));
            if (out)
                *static_cast<uint32_t*>(out) = page;
            break;
        }
        // A code without a tab is ignored here, while CTL_PAGE_MSG_TAB_ENABLED asserts on it. The
        // selection does not change, even when the current page's tab is disabled.
        case CTL_PAGE_MSG_DISABLE_TAB:
        case CTL_PAGE_MSG_ENABLE_TAB:
            ASSERT_TEXT(!IsBtnCode(code), "!IsBtnCode(pageCode)");
            if (uint32_t tab = Child(id, ~code))
                FrameEnable(tab, hdr->msgId == CTL_PAGE_MSG_ENABLE_TAB);
            break;
        // Widened with its sign, so "no page" arrives as -1 when the caller reads the value back
        // as a signed number.
        case CTL_PAGE_MSG_GET_CURRENT:
            ASSERT_TEXT(out, "code");
            *static_cast<uintptr_t*>(out) = uintptr_t(intptr_t(current));
            break;
        case CTL_PAGE_MSG_GET_PAGE:
            ASSERT_TEXT(out, "itemFrame");
            ASSERT_TEXT(!IsBtnCode(code), "!IsBtnCode(pageCode)");
            *static_cast<uintptr_t*>(out) = Child(id, code);
            break;
        // Pure arithmetic on the code; whether such a page exists is not checked.
        case CTL_PAGE_MSG_TAB_TO_PAGE:
            ASSERT_TEXT(out, "pageCode");
            ASSERT_TEXT(IsBtnCode(code), "IsBtnCode(btnCode)");
            *static_cast<uintptr_t*>(out) = uintptr_t(~code);
            break;
        case CTL_PAGE_MSG_TAB_ENABLED: {
            ASSERT_TEXT(out, "isEnabled");
            ASSERT_TEXT(!IsBtnCode(code), "!IsBtnCode(pageCode)");
            uint32_t tab = Child(id, ~code);
            ASSERT_TEXT(tab, "btnFrame");
            *static_cast<uintptr_t*>(out) = FrameIsEnabled(tab);
            break;
        }
        // Selects without notifying, so a parent that sends this does not get its own change
        // reported back.
        case CTL_PAGE_MSG_SELECT:
            ASSERT_TEXT(!IsBtnCode(code), "!IsBtnCode(code)");
            Select(hdr->styles, code, false);
            break;
        default:
            break;
        }
    }
};

}  // namespace

// Answers the metrics query without touching the control's state and leaves everything else to the
// frame's PageControl.
int CtlPageProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == CTL_PAGE_MSG_METRICS) {
        // The default look; a skin laid over the control answers first.
        *static_cast<CtlPageMetrics*>(out) = DEFAULT_METRICS;
        return 0;
    }
    return CtlInstanceProc<PageControl>(hdr, msg, out);
}

// Wraps CTL_PAGE_MSG_ADD in a call. The item lives only as long as the send, and the result stays
// 0 if no page was made.
uint32_t CtlPageAdd(uint32_t frameId, const char16_t* tabText, uint32_t pageStyles,
                    int32_t pageCode, FrameProc pageProc, void* pageParam) {
    CtlPageItem item{tabText, pageStyles, pageCode, pageProc, pageParam};
    uint32_t page = 0;
    FrameSendMsg(frameId, CTL_PAGE_MSG_ADD, &item, &page);
    return page;
}
