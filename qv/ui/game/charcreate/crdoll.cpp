// The Doll page and its download indicator (crdoll.h).
#include "qv/ui/game/charcreate/crdoll.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlimg.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/model/model.h"
#include "engine/text/text.h"
#include "qv/composite/compdata.h"
#include "qv/composite/composite.h"
#include "qv/download/download.h"
#include "qv/item/itemcli.h"
#include "qv/item/itemmsg.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/charcreate/crcontext.h"
#include "qv/ui/pregame/pregame.h"

namespace crdoll {

// Dresses the character on the pregame stage from the creation record and shows icons for pieces
// whose files are still missing. Record messages reach CrDollProc, and the page answers by reading
// the record and sending looks and items to the scene. Refresh either puts a piece on or marks it
// as waiting, and OnRender tries the waiting ones again. Readiness comes from CrFileReady and its
// shared table of requested files, while CrDownload lays out icons from the add and remove
// messages the page sends. Counts of live pages and indicators decide when the table and the image
// list are released.
constexpr uint32_t UI_MSG_ACCEPTED_QUERY = 0x10000168;
constexpr uint32_t DOWNLOAD_FLAGS = DOWNLOAD_FLAG_HIGH_PRIORITY;
constexpr uint32_t EQUIP_SLOT_HELM = 4;
constexpr uint32_t START_SEX = 2, START_PROFESSION = 3, START_CAMPAIGN_INDEX = 0;
// Indexed by equip slot: 0 and 1 have no icon, 2 to 6 use the image of their own number, 7 and 8
// share image 2. CR_DOWNLOAD_NO_ICON is one past the last image, so it must be ruled out before an
// image is asked for.
constexpr uint32_t ICONS[ITEM_EQUIP_SLOTS] = {CR_DOWNLOAD_NO_ICON, CR_DOWNLOAD_NO_ICON, 2, 3, 4, 5, 6, 2, 2};
constexpr uint32_t LABEL_STYLES = 0x22000;
constexpr unsigned IMAGE_COUNT = 8;
// 128 / 32 = 4 columns by 64 / 32 = 2 rows must agree with IMAGE_COUNT.
constexpr FrameImageDims IMAGE_DIMS{32, 32}, ART_DIMS{128, 64};

// Whether the wizard says the login server has the new character.
bool Accepted() {
    // Starts at 0 because the answer is written through the pointer; if no frame answers, the
    // result is false.
    uint32_t accepted = 0;
    FrameBroadcastMsg(UI_MSG_ACCEPTED_QUERY, &accepted, nullptr);
    return accepted == 1;
}

// ---- the file table, shared by the Doll pages

struct DollFile {
    HFile file = nullptr;
    // Stays true after the handle is closed, so a null file with ready set means done, and without
    // it not opened yet.
    bool ready = false;
};
std::unordered_map<uint32_t, DollFile>* s_dollFiles;
uint32_t s_dollPages;  // live Doll pages: the table goes with the last

void FreeFiles() {
    if (!s_dollFiles)
        return;
    for (auto& [id, entry] : *s_dollFiles)
        if (entry.file)
            HandleClose(entry.file);
    delete s_dollFiles;
    s_dollFiles = nullptr;
}

// ---- the indicator

struct Entry {
    uint32_t equipSlot;
    // progress gains the elapsed seconds up to 1, so a slide lasts one second: from 92 to 64 at
    // 0.5, X() is 92 + 0.5 * (64 - 92) = 78.
    float start, target, progress;
    float X() const { return start + progress * (target - start); }
};

HFrameImageList s_imageList;
uint32_t s_indicators;  // live indicators: the image list goes with the last

class CrDownload : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        // Tested before it is raised, so the first live indicator loads the images and later ones
        // share them.
        if (!s_indicators++) {
            ASSERT_TEXT(!s_imageList, "!s_imageList");
            char16_t path[4];
            FileMakeArchivePath(CR_DOWNLOAD_ART_FILE_ID, 0, path);
            s_imageList = FrameImageListCreate(0, 7, 0, IMAGE_DIMS, ART_DIMS, path, IMAGE_COUNT);
        }
        const uint32_t label = FrameCreate(m_frameId, LABEL_STYLES, CR_DOWNLOAD_CHILD_LABEL, CtlTextProc,
                                           const_cast<char16_t*>(TextBuildCodedId(CR_DOWNLOAD_TEXT)), u"Label");
        FrameSetOpacity(label, 0);
        FrameRegisterMsg(m_frameId, FRAME_MSG_RENDER);
    }
    void OnDestroy() override {
        ASSERT_TEXT(s_indicators, "s_indicators");
        if (!--s_indicators && s_imageList) {
            HandleClose(s_imageList);
            s_imageList = nullptr;
        }
    }
    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        // Stored first, since the label is measured against this height and the icons' places
        // follow from its width.
        m_height = msg->clientHeight;
        if (const uint32_t label = FrameGetChild(m_frameId, CR_DOWNLOAD_CHILD_LABEL))
            FrameSetPosition(label, {0, 0}, {LabelWidth(), m_height});
        Retarget();
    }
    void OnRender(const FrameMsgRender* msg) override {
        for (Entry& e : m_entries) {
            e.progress = std::min(1.0f, e.progress + msg->renderElapsed);
            Place(e);
        }
    }
    void Add(uint32_t equipSlot);
    void Remove(uint32_t equipSlot);

private:
    float LabelWidth() const {
        const uint32_t label = FrameGetChild(m_frameId, CR_DOWNLOAD_CHILD_LABEL);
        return label ? FrameCalcSize(label, {1e6f, m_height}).w : 0;
    }
    void Place(const Entry& e) const {
        if (const uint32_t icon = FrameGetChild(m_frameId, e.equipSlot + 1))
            FrameSetPosition(icon, {e.X(), 0}, {CR_DOWNLOAD_ICON_SIZE, CR_DOWNLOAD_ICON_SIZE});
    }
    // Every entry slides from where it is to its place behind the label.
    void Retarget() {
        // With a label 60 wide the places are 64, 92, 120 and so on, in the order of m_entries.
        float target = LabelWidth() + CR_DOWNLOAD_LABEL_GAP;
        for (Entry& e : m_entries) {
            // X() has to be read while progress and target still describe the old slide; otherwise
            // an icon caught halfway would jump.
            e.start = e.X();
            e.progress = 0;
            e.target = target;
            target += CR_DOWNLOAD_ICON_STEP;
            Place(e);
        }
    }
    void FadeLabel(float from, float to) const {
        if (const uint32_t label = FrameGetChild(m_frameId, CR_DOWNLOAD_CHILD_LABEL))
            FrameFadeOpacity(label, from, to, CR_DOWNLOAD_FADE_SECONDS, FRAME_FADE_FROM_SOURCE);
    }

    float m_height = 0;
    std::vector<Entry> m_entries;
};

void CrDownload::Add(uint32_t equipSlot) {
    if (CrDownloadIcon(equipSlot) == CR_DOWNLOAD_NO_ICON)
        return;
    // Refresh sends the add message again when a piece is still waiting, so a slot already listed
    // keeps its icon and place.
    for (const Entry& e : m_entries)
        if (e.equipSlot == equipSlot)
            return;
    if (m_entries.empty())
        FadeLabel(0, 1);
    m_entries.push_back({equipSlot, 0, 0, 0});
    // Remove leaves the old icon alive under this child id while it fades out; a slot that waits
    // again within that time must clear it before the new icon takes the id.
    if (const uint32_t old = FrameGetChild(m_frameId, equipSlot + 1))
        FrameDestroy(old);
    FramePoint texDims{}, texPos{};
    HGrMaterial material = s_imageList ? FrameImageListGetImage(s_imageList, CrDownloadIcon(equipSlot), &texDims, &texPos)
                                       : nullptr;
    CtlPicture picture{material, texDims.x, texDims.y, texPos.x, texPos.y, CR_DOWNLOAD_ICON_SIZE,
                       CR_DOWNLOAD_ICON_SIZE};
    const uint32_t icon = FrameCreate(m_frameId, 0, equipSlot + 1, CtlImgProc, &picture);
    if (material)
        HandleClose(material);
    FrameFadeOpacity(icon, 0, 1, CR_DOWNLOAD_FADE_SECONDS, FRAME_FADE_FROM_SOURCE);
    Retarget();
    // Retarget has just set the new entry to slide from 0, the left edge. Making start equal
    // target fixes X() at the final place whatever progress is: as third entry behind a label 60
    // wide, 120 + 0 * (120 - 120) = 120.
    Entry& added = m_entries.back();
    added.start = added.target;
    Place(added);
}

void CrDownload::Remove(uint32_t equipSlot) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry& e) { return e.equipSlot == equipSlot; });
    // Put sends a remove for any nonzero item, waiting or not, so a slot without an entry is
    // ordinary here.
    if (found == m_entries.end())
        return;
    if (const uint32_t icon = FrameGetChild(m_frameId, equipSlot + 1))
        FrameFadeOpacity(icon, 1, 0, CR_DOWNLOAD_FADE_SECONDS, FRAME_FADE_DESTROY);
    // Without its entry the fading icon is no longer placed: it stays where it was while those
    // behind it slide forward.
    m_entries.erase(found);
    Retarget();
    if (m_entries.empty())
        FadeLabel(1, 0);
}

// ---- the Doll page

class CrDoll : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnDestroy() override {
        GrTextureLimitImmediateOps(1);
        ASSERT_TEXT(s_dollPages, "s_dollPages");
        if (!--s_dollPages)
            FreeFiles();
    }
    void OnShow(uintptr_t shown) override { SendScene(UI_PREGAME_MSG_SHOW_CREATION, reinterpret_cast<void*>(shown)); }
    void OnRender(const FrameMsgRender* msg) override;
    void OnLooks();
    void OnFlags();
    void RefreshAll() {
        for (uint32_t slot = 0; slot < EQUIPMENT_SLOTS; ++slot)
            Refresh(slot);
    }
    void Refresh(uint32_t slot);

private:
    void SendScene(uint32_t msgId, void* msg) const {
        if (const uint32_t scene = CrContextGetSceneFrame(m_context))
            FrameSendMsg(scene, msgId, msg, nullptr);
    }
    void SendAppearance() const {
        SendScene(UI_PREGAME_MSG_APPEARANCE, reinterpret_cast<void*>(uintptr_t(CrContextGetWord(m_context))));
    }
    void Indicator(uint32_t msgId, uint32_t equipSlot) const {
        if (const uint32_t indicator = FrameGetChild(m_frameId, CR_DOLL_CHILD_DOWNLOAD))
            FrameSendMsg(indicator, msgId, reinterpret_cast<void*>(uintptr_t(equipSlot)), nullptr);
    }
    void Put(uint32_t itemId, uint32_t equipSlot);
    void StopWaiting(uint32_t equipSlot);

    // Borrowed from the page's creator and not freed here, so it has to outlive the page.
    CrContext* m_context = nullptr;
    // The looks OnLooks last acted on. OnCreate does not fill them from the record, so the first
    // looks message is compared with the START_ values.
    uint32_t m_campaignIndex = START_CAMPAIGN_INDEX, m_profession = START_PROFESSION, m_sex = START_SEX;
    uint32_t m_downloadMask = 0;  // bit per equip slot whose item waits for files
    uint32_t m_showHelm = 0;
};

void CrDoll::OnCreate(const FrameMsgCreate* msg) {
    ASSERT_TEXT(msg && msg->createParam, "msg.createParam");
    m_context = static_cast<CrContext*>(msg->createParam);
    ++s_dollPages;
    GrTextureLimitImmediateOps(0);
    // Has to exist before the refreshes below, because Indicator() drops its message when the
    // child is missing.
    FrameCreate(m_frameId, 0, CR_DOLL_CHILD_DOWNLOAD, CrDownloadProc, nullptr, u"Download");
    for (uint32_t id : {uint32_t(CR_MSG_APPEARANCE), uint32_t(CR_MSG_SEX), uint32_t(CR_MSG_ITEM),
                        uint32_t(CR_MSG_FLAGS), uint32_t(CR_MSG_STATE), uint32_t(FRAME_MSG_RENDER)})
        FrameRegisterMsg(m_frameId, id);
    SendAppearance();
    OnFlags();
    RefreshAll();
    FrameApplyForm(m_frameId, CR_DOLL_FORM);
}

void CrDoll::OnLooks() {
    const uint32_t sex = CrContextGetSex(m_context), profession = CrContextGetProfession(m_context),
                   campaignIndex = CrContextGetRace(m_context);
    if (sex == m_sex && profession == m_profession && campaignIndex == m_campaignIndex) {
        SendAppearance();
        return;
    }
    m_sex = sex;
    m_profession = profession;
    m_campaignIndex = campaignIndex;
    // Runs over equip slots, not creation slots, so 7 and 8, which no creation slot maps to, are
    // emptied too. The order matters: old pieces off, then the new looks, then the pieces back, so
    // the looks change with nothing on.
    for (uint32_t slot = 0; slot < ITEM_EQUIP_SLOTS; ++slot) {
        UiPregameItem none{0, slot};
        SendScene(UI_PREGAME_MSG_SET_ITEM, &none);
    }
    SendAppearance();
    RefreshAll();
}

void CrDoll::OnFlags() {
    const uint32_t showHelm = CrContextTestFlags(m_context, CR_FLAG_SHOW_HELM);
    if (showHelm == m_showHelm)
        return;
    m_showHelm = showHelm;
    // Creation slot 0 maps to equip slot 4, the helm, the one piece that depends on this flag.
    Refresh(0);
}

void CrDoll::Refresh(uint32_t slot) {
    const uint32_t equipSlot = CrContextSlotToEquipSlot(slot);
    // A slot whose colour change is still on its way is left as it is. The range check keeps
    // equipSlot within 0 to 8 for the mask bits below.
    if (CrContextIsSlotBusy(m_context, slot) || equipSlot >= ITEM_EQUIP_SLOTS)
        return;
    const uint32_t item = CrContextGetEquippedItem(m_context, slot);
    // Put clears the waiting bit for a nonzero item only, so an emptied slot has to be cleared
    // here.
    if (!item)
        StopWaiting(equipSlot);
    if (item && !CrItemFilesReady(item)) {
        // Takes the former piece off while its replacement waits. Put with 0 leaves the mask
        // alone; the bit is set afterwards.
        Put(0, equipSlot);
        m_downloadMask |= 1u << equipSlot;
        Indicator(CR_DOWNLOAD_MSG_ADD, equipSlot);
        return;
    }
    Put(item, equipSlot);
}

// A piece taken off while it waited waits no more.
void CrDoll::StopWaiting(uint32_t equipSlot) {
    if (!(m_downloadMask & (1u << equipSlot)))
        return;
    m_downloadMask &= ~(1u << equipSlot);
    Indicator(CR_DOWNLOAD_MSG_REMOVE, equipSlot);
}

void CrDoll::Put(uint32_t itemId, uint32_t equipSlot) {
    // A nonzero id gets here once its files are ready, so the wait ends before the step rules can
    // turn the id into 0. A helm arriving in the name step clears bit 0x10 and sends {0, 4}; the
    // refresh on entering the body step puts it on if the flag is set.
    if (itemId) {
        m_downloadMask &= ~(1u << equipSlot);
        Indicator(CR_DOWNLOAD_MSG_REMOVE, equipSlot);
    }
    if (CrContextGetState(m_context) != CREATE_STATE_BODY) {
        if (equipSlot == 0 || equipSlot == 1 || equipSlot == EQUIP_SLOT_HELM)
            itemId = 0;
    } else if (equipSlot == EQUIP_SLOT_HELM && !CrContextTestFlags(m_context, CR_FLAG_SHOW_HELM)) {
        itemId = 0;
    }
    if (itemId && !ItemCliValidate(itemId)) {
        LogMsg(2, "Invalid item id %u set on slot %u", itemId, equipSlot);
        itemId = 0;
    }
    UiPregameItem item{itemId, equipSlot};
    SendScene(UI_PREGAME_MSG_SET_ITEM, &item);
}

void CrDoll::OnRender(const FrameMsgRender* msg) {
    // The mask is tested first, which spares the acceptance broadcast on renders when nothing
    // waits.
    if (m_downloadMask && !Accepted()) {
        for (uint32_t slot = 0; slot < EQUIPMENT_SLOTS; ++slot) {
            const uint32_t equipSlot = CrContextSlotToEquipSlot(slot);
            if (equipSlot >= ITEM_EQUIP_SLOTS || !(m_downloadMask & (1u << equipSlot)))
                continue;
            // Read again on each try, so a piece exchanged while waiting is judged by its present
            // id.
            const uint32_t item = CrContextGetEquippedItem(m_context, slot);
            if (!item)
                StopWaiting(equipSlot);
            if (!item || CrItemFilesReady(item))
                Put(item, equipSlot);
        }
    }
    // Outside the block above, so composites and the model clock go on when nothing waits and
    // after acceptance. An elapsed 0.25 moves the clock by 25000.
    CompositePollPending();
    ModelAdvanceTime(msg->renderElapsed);
}

// The item's archive files: a composite's manifest, else its model file.
void ItemFiles(uint32_t itemId, CArray<uint32_t>* files) {
    const ItemData& data = ItemCliGetData(itemId);
    // fileId has two meanings: an archive file for a plain item, a catalogue entry for a
    // composite. A plain item with 0 leaves the list empty, and CrItemFilesReady then answers
    // true.
    if (!(data.flags & ITEM_FLAG_COMPOSITE)) {
        if (data.fileId)
            files->Add(data.fileId);
        return;
    }
    // A composite the catalogue does not hold has nothing to load.
    if (CompositeDataIsItem(data.fileId))
        CompositeGetManifestFiles(1, &data.fileId, files);
}

}  // namespace crdoll

uint32_t CrDownloadIcon(uint32_t equipSlot) {
    // A slot of 9 or more yields no icon, which is how Add turns away bad slot numbers from a
    // message.
    return equipSlot < ITEM_EQUIP_SLOTS ? crdoll::ICONS[equipSlot] : CR_DOWNLOAD_NO_ICON;
}

bool CrItemFilesReady(uint32_t itemId) {
    if (crdoll::Accepted())
        return false;
    // An id the item client does not hold has nothing to load; putting it
    // on logs it and shows nothing.
    if (!ItemCliValidate(itemId))
        return true;
    CArray<uint32_t> files;
    crdoll::ItemFiles(itemId, &files);
    // Stops at the first missing file, so a later one is requested only once those before it are
    // ready.
    for (uint32_t fileId : files)
        if (!CrFileReady(fileId, true))
            return false;
    return true;
}

bool CrFileReady(uint32_t fileId, bool release) {
    using crdoll::s_dollFiles;
    if (!s_dollFiles)
        s_dollFiles = new std::unordered_map<uint32_t, crdoll::DollFile>;
    // Each call takes a file as far as it will go: request and entry, open, then readiness. A
    // false answer from the later stages leaves the entry in place, and the next call goes on from
    // there without a second request.
    auto found = s_dollFiles->find(fileId);
    if (found == s_dollFiles->end()) {
        // A refused file gets no entry, so it is logged on each ask and the piece naming it keeps
        // waiting.
        if (s_dollFiles->size() >= CR_DOLL_FILES_MAX) {
            LogMsg(2, "CharCreate: file %#x past the %u files the doll waits for; not asked for", fileId,
                   CR_DOLL_FILES_MAX);
            return false;
        }
        DownloadRequestFiles(1, &fileId, crdoll::DOWNLOAD_FLAGS);
        found = s_dollFiles->emplace(fileId, crdoll::DollFile{}).first;
    }
    crdoll::DollFile& entry = found->second;
    if (entry.ready)
        return true;
    if (!entry.file) {
        entry.file = FileOpenById(fileId, FILE_OPEN_READ, nullptr);
        if (!entry.file)
            return false;
    }
    if (!FileIsReady(entry.file))
        return false;
    entry.ready = true;
    // Without release the handle stays in the table until FreeFiles. Once ready is set, later
    // calls return above and their release argument has no effect.
    if (release) {
        HandleClose(entry.file);
        entry.file = nullptr;
    }
    return true;
}

uint32_t CrDollFileCount() {
    return crdoll::s_dollFiles ? uint32_t(crdoll::s_dollFiles->size()) : 0;
}

int CrDollProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The page's own messages need its instance; when param gives none they go on to
    // UiCtlInstanceProc.
    if (hdr->param && *hdr->param) {
        auto* doll = static_cast<crdoll::CrDoll*>(UiCtlInstanceGet(hdr));
        switch (hdr->msgId) {
        case CR_MSG_APPEARANCE:
        case CR_MSG_SEX:
            doll->OnLooks();
            return 0;
        case CR_MSG_ITEM: {
            const auto slot = uint32_t(reinterpret_cast<uintptr_t>(msg));
            if (slot < EQUIPMENT_SLOTS)
                doll->Refresh(slot);
            return 0;
        }
        case CR_MSG_FLAGS:
            doll->OnFlags();
            return 0;
        case CR_MSG_STATE:
            // The step decides whether the weapons and helm are worn, so the slots are refreshed
            // together.
            doll->RefreshAll();
            return 0;
        default:
            break;
        }
    }
    return UiCtlInstanceProc<crdoll::CrDoll>(hdr, msg, out);
}

int CrDownloadProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    if ((hdr->msgId == CR_DOWNLOAD_MSG_ADD || hdr->msgId == CR_DOWNLOAD_MSG_REMOVE) && hdr->param && *hdr->param) {
        auto* indicator = static_cast<crdoll::CrDownload*>(UiCtlInstanceGet(hdr));
        const auto equipSlot = uint32_t(reinterpret_cast<uintptr_t>(msg));
        if (hdr->msgId == CR_DOWNLOAD_MSG_ADD)
            indicator->Add(equipSlot);
        else
            indicator->Remove(equipSlot);
        return 0;
    }
    return UiCtlInstanceProc<crdoll::CrDownload>(hdr, msg, out);
}
