// The page control (CtlPageProc, on CtlDefProc): a set of pages, each a
// child frame of its own procedure, and a row of tab buttons along the top
// edge, one per page; pressing a tab shows its page and hides the others.
//
// Page codes are the pages' child codes (never negative); the tab of page
// c is a button with child code ~c. The look is a skin's: before making or
// laying out tabs the control asks itself for CtlPageMetrics (message 78),
// which a class laid over it answers (without passing the message on); the
// default gives plain tabs 20 high.
#pragma once

#include <cstdint>

#include "engine/controls/ctl.h"

enum : uint32_t {
    CTL_PAGE_STYLE_HIDE_SINGLE_TAB = 0x2000,   // one page fills the control, no tab
    CTL_PAGE_STYLE_FIT_PAGE_HEIGHT = 0x8000,   // measured height: the current page's
    CTL_PAGE_STYLE_FIT_PAGE_WIDTH = 0x10000,   // measured width: the current page's
    CTL_PAGE_STYLE_WRAP_TABS = 0x20000,        // tabs wrap into rows instead of shrinking
};

enum : uint32_t {
    CTL_PAGE_NOTIFY_SELECT = 6,  // the user pressed a tab; data: the new page code
    CTL_PAGE_NOTIFY_PAGE = 7,    // a page notified; data: CtlPageNotify*
};

enum : uint32_t {
    CTL_PAGE_MSG_ADD = 70,          // CtlPageItem; out: uint32_t page frame (optional)
    CTL_PAGE_MSG_DISABLE_TAB = 71,  // page code
    CTL_PAGE_MSG_ENABLE_TAB = 72,   // page code
    CTL_PAGE_MSG_GET_CURRENT = 73,  // out: uintptr_t page code
    CTL_PAGE_MSG_GET_PAGE = 74,     // page code; out: uintptr_t page frame, 0 for none
    CTL_PAGE_MSG_TAB_TO_PAGE = 75,  // tab code; out: uintptr_t page code
    CTL_PAGE_MSG_TAB_ENABLED = 76,  // page code; out: uintptr_t
    CTL_PAGE_MSG_SELECT = 77,       // page code; no notification
    CTL_PAGE_MSG_METRICS = 78,      // tab-row-hidden flag; out: CtlPageMetrics
};

struct CtlPageItem {
    const char16_t* tabText;  // coded; the tab button's creation value
    uint32_t pageStyles;
    int32_t pageCode;
    FrameProc pageProc;
    void* pageParam;
};

struct CtlPageMetrics {
    FrameProc pageSkin;  // class pushed on every page (null: an empty slot)
    FrameProc tabSkin;   // class pushed on every tab
    float tabRowInset;   // x of a row's first tab
    float tabGap;        // after each tab
    float pageGap;       // between the lowest tab row and the pages
    float tabHeight;     // of every tab and every row
    float minTabWidth;
};

struct CtlPageNotify {
    int32_t pageCode;
    uint32_t notifyId;
    void* data;
};

int CtlPageProc(const CtlMsgHdr* hdr, void* msg, void* out);

uint32_t CtlPageAdd(uint32_t frameId, const char16_t* tabText, uint32_t pageStyles,
                    int32_t pageCode, FrameProc pageProc, void* pageParam);
// With the wrappers CtlQueryIndexed74 (page frame), CtlQueryIndexed75 (a
// tab's page code) and CtlQueryIndexed76 (whether a page's tab is enabled).
