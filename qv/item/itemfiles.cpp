// Three small stores of the item client: the data files items need (asked
// for from the download system once per map, with notices of their
// arrival), the texts of book pages, and the market lists the server fills.
// Game thread only.
#include <utility>

#include "base/os/win32/exe/time.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/composite/compdata.h"
#include "qv/const/constitem.h"
#include "qv/download/download.h"
#include "qv/item/itemclictx.h"

using ItemClient::CFileTable;
using ItemClient::CMarketEntry;
using ItemClient::CMarketList;

namespace {

// Item and character files: high priority, without their dependencies;
// composite files with them.
constexpr uint32_t ITEM_FILE_FLAGS = DOWNLOAD_FLAG_HIGH_PRIORITY | DOWNLOAD_FLAG_NO_DEPENDENCIES;
constexpr uint32_t ITEM_COMPOSITE_FILE_FLAGS = DOWNLOAD_FLAG_HIGH_PRIORITY;

void ItemCliFilesIdle() {
    ItemCliCtx()->fileTable.OnIdle();
}

void ItemCliUi(uint32_t id, uint32_t word) {
    uint32_t payload[] = {word};
    FrameBroadcastMsg(id, payload, nullptr);
}

}  // namespace

// ---------------------------------------------------------------- data files

void CFileTable::Add(uint32_t itemId, uint32_t count, const uint32_t* fileIds) {
    bool added = false;
    CArray<uint32_t> request;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t fileId = fileIds[i];
        if (index.count(fileId)) {
            request.Add(fileId);
            continue;
        }
        // The table is emptied with every map; a server that names more
        // files than that is not followed.
        if (defs.size() >= ITEM_FILES_MAX) {
            LogMsg(2, "Item: file %#x of item %u past the %u files of the map; not asked for", fileId, itemId,
                   ITEM_FILES_MAX);
            continue;
        }
        index.emplace(fileId, uint32_t(defs.size()));
        defs.push_back({fileId, false});
        request.Add(fileId);
        added = true;
    }
    if (!added)
        return;
    DownloadRequestFiles(request.Count(), request.Ptr(), ITEM_FILE_FLAGS);
    if (!notify)
        return;
    // The item waits before the callback is queued: a download system with
    // nothing outstanding runs it at once.
    waiting.push_back(itemId);
    if (callbackQueued)
        return;
    callbackQueued = true;
    DownloadCallWhenIdle(ItemCliFilesIdle, false);
}

void CFileTable::OnIdle() {
    callbackQueued = false;
    for (FileDef& def : defs)
        def.ready = true;
    // A window that hears of an item may ask for more files.
    const std::vector<uint32_t> items = std::move(waiting);
    waiting.clear();
    if (!notify)
        return;
    for (uint32_t itemId : items)
        ItemCliUi(UI_MSG_ITEM_FILES_READY, itemId);
}

void CFileTable::AddComposite(uint32_t itemId, uint32_t compositeId) {
    uint32_t known = 0;
    CompositeDataGetItems(&known);
    if (!known)
        return;  // the catalogue is not loaded: it asks for its parts itself
    if (!compositeId || compositeId >= known) {
        LogMsg(2, "Item: item %u names composite %u past the %u of the catalogue; no files asked for", itemId,
               compositeId, known);
        return;
    }
    CArray<uint32_t> files;
    CompositeGetManifestFiles(1, &compositeId, &files);
    DownloadRequestFiles(files.Count(), files.Ptr(), ITEM_COMPOSITE_FILE_FLAGS);
}

void CFileTable::Clear() {
    if (callbackQueued)
        DownloadCancelCallback(ItemCliFilesIdle);
    callbackQueued = false;
    notify = false;
    defs = {};
    index = {};
    waiting = {};
}

// ---------------------------------------------------------------- book texts

bool ItemCliBookTextSet(uint32_t row, uint32_t column, const char16_t* const texts[4]) {
    if (row >= ITEM_BOOK_ROWS_MAX || column >= ITEM_BOOK_CELLS_MAX) {
        LogMsg(2, "Item: book text %u, %u past the %u rows of %u cells; ignored", row, column, ITEM_BOOK_ROWS_MAX,
               ITEM_BOOK_CELLS_MAX);
        return false;
    }
    auto& rows = ItemCliCtx()->bookTexts;
    if (rows.size() <= row)
        rows.resize(row + 1);
    auto& cells = rows[row];
    if (cells.size() <= column)
        cells.resize(column + 1);
    for (unsigned i = 0; i < 4; ++i)
        cells[column][i] = texts[i] ? texts[i] : u"";
    return true;
}

bool ItemCliGetBookPage(uint32_t itemId, uint32_t page, const char16_t* texts[4]) {
    for (unsigned i = 0; i < 4; ++i)
        texts[i] = u"";
    const uint32_t book = ItemCliGetItemBook(itemId);
    if (book == ITEM_BOOKS)
        return false;
    const auto& rows = ItemCliCtx()->bookTexts;
    if (book >= rows.size() || page >= rows[book].size())
        return false;
    for (unsigned i = 0; i < 4; ++i)
        texts[i] = rows[book][page][i].c_str();
    return true;
}

// ---------------------------------------------------------------- market lists

void ItemCliMarketPending(uint32_t itemId, uint32_t a, uint32_t b, uint32_t age) {
    std::vector<CMarketEntry>& pending = ItemCliCtx()->marketPending;
    if (pending.size() >= ITEM_MARKET_PENDING_MAX) {
        LogMsg(2, "Item: market entry of item %u past the %u staged; ignored", itemId, ITEM_MARKET_PENDING_MAX);
        return;
    }
    pending.push_back({itemId, a, b, uint32_t(TimeGetUnixTime()) - age});
}

void ItemCliMarketCommit(uint32_t list, uint32_t value) {
    if (list >= ITEM_MARKET_LISTS)
        return;
    ItemCliContext* context = ItemCliCtx();
    std::unique_ptr<CMarketList>& slot = context->marketLists[list];
    if (!slot)
        slot = std::make_unique<CMarketList>();
    slot->entries = std::move(context->marketPending);
    context->marketPending.clear();
    slot->value = value;
    ItemCliUi(UI_MSG_ITEM_MARKET_LIST, list);
}

void ItemCliMarketDropItem(uint32_t itemId) {
    ItemCliContext* context = ItemCliCtx();
    for (uint32_t list = 0; list < ITEM_MARKET_LISTS; ++list) {
        CMarketList* entries = context->marketLists[list].get();
        if (!entries)
            continue;
        std::vector<CMarketEntry>& v = entries->entries;
        for (auto it = v.begin(); it != v.end(); ++it)
            if (it->itemId == itemId) {
                v.erase(it);
                ItemCliUi(UI_MSG_ITEM_MARKET_LIST, list);
                break;
            }
    }
}

void ItemCliMarketClear(ItemCliContext* context) {
    for (uint32_t list = 0; list < ITEM_MARKET_LISTS; ++list)
        if (context->marketLists[list]) {
            context->marketLists[list].reset();
            ItemCliUi(UI_MSG_ITEM_MARKET_LIST, list);
        }
    context->marketPending = {};
}
