/*
 * Turns error codes and records into coded texts and shows them in small dialogs. UiShowError
 * takes a record through UiErrorGetText, which yields the message and the code to display, and
 * UiCreateErrorDialog then chooses the login form, the confirming dialog or the plain one by that
 * code. Each dialog frame wraps one child, UI_DIALOG_CHILD_MESSAGE, translates its notifications
 * for the parent and then closes itself. In the login and confirming dialogs the positive answer
 * is UI_DIALOG_NOTIFY_CONFIRM, and UI_DIALOG_NOTIFY_OK means the other way out. The source of the
 * reconnect address is the only changeable state kept here.
 */
#include "qv/ui/uidialog.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uistart.h"

namespace {

constexpr uint32_t TEXT_OK = 23, TEXT_CANCEL = 24;
constexpr uint32_t TEXT_LINE = 8;            // a line of its own (argument 7)
constexpr uint32_t TEXT_REGION_NOTE = 17;
constexpr uint32_t TEXT_GENERIC = 1272;
constexpr uint32_t TEXT_WITH_CODE = 1240;    // message (10), code (8)
constexpr uint32_t TEXT_ONE_LINE = 1241;     // message (10), line (11)
constexpr uint32_t TEXT_TWO_LINES = 38864;   // message (10), lines (11, 12)
// Codes that change the handling and not just the wording: the login form, the confirming dialog,
// the wide layout and the extra reconnect address.
constexpr int32_t CODE_LOGIN = 14, CODE_CONFIRM = 104, CODE_WIDE = 227, CODE_RECONNECT = 7;
constexpr size_t ADDRESS_CHARS = 32;
constexpr size_t RECORD_TEXT_CHARS = 256;    // the longest text a record lends a message

// Never null: the setter puts the mission client's function back when it is given null.
void (*s_reconnectAddress)(SocketAddr*) = MissionCliGetReconnectAddress;

// An address whose bytes are all zero counts as no address. Every byte of the struct is looked at,
// so whoever fills one in must set it completely.
bool IsZero(const SocketAddr& addr) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&addr);
    return std::all_of(bytes, bytes + sizeof addr, [](unsigned char b) { return b == 0; });
}

// The record's text as a terminated copy: outside data, read within its
// stated length.
struct RecordText {
    char16_t chars[RECORD_TEXT_CHARS];
    explicit RecordText(const UiErrorRecord* record) {
        // A null text leaves n at 0 and gives an empty string.
        size_t n = 0;
        if (record->text) {
            // One place is kept for the terminator: a stated length of 300 is cut to 255 and the
            // terminator goes to chars[255]. A terminator inside the text ends the copy earlier.
            const size_t limit = std::min(record->textChars, RECORD_TEXT_CHARS - 1);
            while (n < limit && record->text[n])
                ++n;
            std::memcpy(chars, record->text, n * sizeof(char16_t));
        }
        chars[n] = 0;
    }
};

const char16_t* WithRecordText(uint32_t textId, const UiErrorRecord* record) {
    RecordText text(record);
    return TextBuildCoded(textId, {{TEXT_PARAM_STR1, text.chars}});
}

// Code texts by code; every other code gives the generic text.
struct CodeText {
    int32_t code;
    uint32_t textId;
};
// No code appears twice, so the order of rows does not matter; the last group shares text 1262.
// Codes 128 and 167 are absent because their texts take another text inside them, which
// UiErrorGetCodeText builds before it searches here.
constexpr CodeText CODE_TEXTS[] = {
    {5, 1258},    {6, 1255},    {7, 1257},    {9, 1283},    {11, 1265},   {12, 1256},
    {17, 1279},   {26, 1264},   {34, 1302},   {35, 1282},   {41, 1266},   {43, 1267},
    {44, 1268},   {45, 1271},   {47, 1281},   {49, 1263},   {58, 1253},   {93, 1284},
    {94, 1299},   {95, 1300},   {102, 1244},  {103, 1243},  {104, 1246},  {105, 1247},
    {107, 1254},  {116, 1288},  {119, 1250},  {120, 1248},  {121, 1249},  {122, 1251},
    {125, 1297},  {126, 1298},  {133, 1245},  {140, 1306},  {141, 1305},  {164, 1259},
    {165, 1260},  {180, 61773}, {181, 41983}, {186, 47358}, {207, 59815}, {223, 81475},
    {247, 99707},
    {3, 1262},    {4, 1262},    {10, 1262},   {13, 1262},   {15, 1262},   {16, 1262},
    {19, 1262},   {20, 1262},   {24, 1262},   {40, 1262},   {42, 1262},   {46, 1262},
    {48, 1262},   {50, 1262},   {56, 1262},   {57, 1262},   {72, 1262},   {109, 1262},
    {127, 1262},  {241, 1262},
};

// Runs of portal sub-codes onto consecutive text ids (0: no text).
struct PortalRun {
    // Both ends are inclusive, and textId belongs to first; the following sub-codes count up from
    // it.
    uint32_t first, last, textId;
};
// The runs ascend and join without gaps from 1001 to 1346. A run with textId 0 marks sub-codes
// without a text, so a new text there means splitting the run.
constexpr PortalRun PORTAL_RUNS[] = {
    {1001, 1008, 39379}, {1009, 1021, 39388}, {1022, 1022, 38529}, {1023, 1032, 39401},
    {1033, 1035, 0},     {1036, 1049, 39411}, {1050, 1050, 0},     {1051, 1071, 39425},
    {1072, 1072, 40463}, {1073, 1078, 39446}, {1079, 1080, 38534}, {1081, 1082, 39452},
    {1083, 1087, 39372}, {1088, 1089, 39454}, {1090, 1090, 39377}, {1091, 1092, 39456},
    {1093, 1093, 39378}, {1094, 1110, 39458}, {1111, 1111, 39387}, {1112, 1125, 39475},
    {1126, 1126, 40833}, {1127, 1128, 0},     {1129, 1129, 78168}, {1130, 1130, 0},
    {1131, 1131, 38529}, {1132, 1132, 77601}, {1133, 1133, 77643}, {1134, 1174, 0},
    {1175, 1175, 58887}, {1176, 1186, 0},     {1187, 1187, 68153}, {1188, 1188, 77602},
    {1189, 1189, 81086}, {1190, 1203, 81326}, {1204, 1204, 81088}, {1205, 1238, 81340},
    {1239, 1240, 81089}, {1241, 1252, 81374}, {1253, 1253, 81091}, {1254, 1255, 81386},
    {1256, 1257, 81092}, {1258, 1288, 81388}, {1289, 1289, 81094}, {1290, 1296, 81419},
    {1297, 1297, 81095}, {1298, 1322, 81426}, {1323, 1323, 81096}, {1324, 1338, 81451},
    {1339, 1339, 81087}, {1340, 1346, 81466},
};

// Suspension texts by reason: below a year with the hours, from a year on
// without them.
struct ReasonText {
    uint32_t reason, textId;
};
// These texts take the hours as a number. Reason 25 is handled apart in UiErrorGetSuspensionText,
// and reasons not listed get 1323.
constexpr ReasonText SUSPENSION_HOURS[] = {
    {1, 1319},  {2, 1321},  {4, 1322},  {5, 1318},  {6, 1317},  {7, 1316},  {10, 1320},
    {12, 1324}, {13, 1325}, {14, 1326}, {15, 1327}, {16, 1328}, {17, 1329}, {18, 1330},
    {19, 1331}, {21, 1333}, {22, 1334}, {28, 85985}, {29, 88053}, {30, 88053},
};
// These texts take no number. Reasons 20, 26 and 27 are listed only here, so a shorter suspension
// for them falls back to the general text with hours.
constexpr ReasonText SUSPENSION_PERMANENT[] = {
    {4, 1315},  {5, 1309},  {6, 1308},  {7, 1307},  {16, 1311},  {17, 1312}, {18, 1313},
    {19, 1314}, {20, 81870}, {26, 81875}, {27, 81874}, {29, 88053}, {30, 88053},
};
// 365 days of 24 hours.
constexpr uint32_t HOURS_PER_YEAR = 8760;

// Taking the table by reference to an array carries its length along, so both suspension tables
// can share the search.
template <class T, size_t N>
uint32_t FindReason(const T (&table)[N], uint32_t reason, uint32_t fallback) {
    for (const T& row : table)
        if (row.reason == reason)
            return row.textId;
    return fallback;
}

// Prints the address with its port and wraps it as a line that can be put inside another coded
// text.
const char16_t* AddressLine(const SocketAddr& addr) {
    char16_t printed[ADDRESS_CHARS];
    SocketAddrFormat(&addr, printed, ADDRESS_CHARS, SOCKET_ADDR_FORMAT_PORT);
    return TextBuildCoded(TEXT_LINE, {{TEXT_PARAM_STR1, printed}});
}

// The region's name and note; with an address the address goes inside it.
const char16_t* RegionText(int32_t region, const SocketAddr* address, bool* addressShown) {
    // Text 1295 has places for name and note, 1296 for name, address and note, filled from
    // TEXT_PARAM_CODED1 upward. *addressShown is set only when the address went in and is
    // otherwise left alone, so the caller must start it at false.
    const char16_t* name = TextBuildCodedId(UiGetRegionTextId(region));
    const char16_t* note = TextBuildCodedId(TEXT_REGION_NOTE);
    if (!address || IsZero(*address))
        return TextBuildCoded(1295, {{TEXT_PARAM_CODED1, name}, {TEXT_PARAM_CODED1 + 1, note}});
    *addressShown = true;
    return TextBuildCoded(1296, {{TEXT_PARAM_CODED1, name},
                                 {TEXT_PARAM_CODED1 + 1, AddressLine(*address)},
                                 {TEXT_PARAM_CODED1 + 2, note}});
}

// Puts up to two address lines under the message: the given address, and for CODE_RECONNECT the
// saved one as well. Without any, the message comes back unchanged.
const char16_t* AppendAddress(int32_t errorCode, const SocketAddr* address, const char16_t* message) {
    const char16_t* lines[2] = {};
    unsigned count = 0;
    if (address && !IsZero(*address))
        lines[count++] = AddressLine(*address);
    if (errorCode == CODE_RECONNECT) {
        SocketAddr saved;
        // The source has to fill the whole struct, because the zero test reads all of it.
        s_reconnectAddress(&saved);
        // The saved address is added only if it tells something new: equal addresses give one
        // line, different ones two, and a saved one alone becomes the first line. The null and
        // zero tests stand before the comparison, so SocketAddrCompare never gets a null address.
        if (!IsZero(saved) && (!address || IsZero(*address) || SocketAddrCompare(&saved, address) != 0))
            lines[count++] = AddressLine(saved);
    }
    if (count == 2)
        return TextBuildCoded(TEXT_TWO_LINES, {{TEXT_PARAM_CODED1, message},
                                               {TEXT_PARAM_CODED1 + 1, lines[0]},
                                               {TEXT_PARAM_CODED1 + 2, lines[1]}});
    if (count == 1)
        return TextBuildCoded(TEXT_ONE_LINE, {{TEXT_PARAM_CODED1, message}, {TEXT_PARAM_CODED1 + 1, lines[0]}});
    return message;
}

// Text for the portal kinds. Codes 175 and 179 carry a sub-code, which selects the text and is
// also folded into the code shown to the user.
const char16_t* PortalText(const UiErrorRecord* record, int32_t* errorCode) {
    const int32_t code = record->code;
    if (code == 173)
        return TextBuildCodedId(40825);
    if (code == 174)
        return TextBuildCodedId(41252);
    // The sub-code takes the last four digits: 175 with 1010 becomes 1751010. The cap at 9999
    // keeps a large sub-code from running into the digits of the code, so 175 with 12000 becomes
    // 1759999. The text lookup uses the sub-code without the cap, and if it has no text the plain
    // code text serves while the combined number stays.
    if (code == 175 || code == 179) {
        *errorCode = code * 10000 + int32_t(std::min<uint32_t>(record->subCode, 9999));
        if (const uint32_t id = UiErrorPortalTextId(record->subCode))
            return TextBuildCodedId(id);
    }
    return UiErrorGetCodeText(code);
}

// The kind's own text for the code; null when the code text serves.
const char16_t* KindText(uint32_t kind, const UiErrorRecord* record, bool* addressShown) {
    const int32_t code = record->code;
    // The same code can mean different things by kind: 21 gives a text for a login and for a
    // character name, while an account error with 21 falls back to the shared code text.
    switch (kind) {
    case UI_ERROR_KIND_ACCOUNT:
        return code == 22 ? WithRecordText(1270, record) : nullptr;
    case UI_ERROR_KIND_LOGIN:
        switch (code) {
        case 8: return RegionText(record->region, &record->address, addressShown);
        case 18: return TextBuildCodedId(1280);
        case 21: return WithRecordText(1277, record);
        case 32: return TextBuildCodedId(1261);
        // A suspension at login is worded from the record's minutes and reason; elsewhere code 45
        // gets the fixed text from CODE_TEXTS.
        case 45: return UiErrorGetSuspensionText(record->suspensionMinutes, record->suspensionReason);
        case 128: return TextBuildCoded(81872, {{TEXT_PARAM_CODED1, TextBuildCodedId(81862)}});
        case 224: return TextBuildCodedId(81871);
        case 225: return TextBuildCoded(81873, {{TEXT_PARAM_CODED1, TextBuildCodedId(81864)}});
        case 226: return TextBuildCodedId(82873);
        case 227: return TextBuildCodedId(89055);
        case 244: return WithRecordText(99708, record);
        case 249: return TextBuildCodedId(1272);
        default: return nullptr;
        }
    case UI_ERROR_KIND_CHAR:
        if (code == 22)
            return WithRecordText(1270, record);
        return code == 70 ? TextBuildCodedId(1252) : nullptr;
    case UI_ERROR_KIND_CHAR_NAME:
        if (code == 21 || code == 67)
            return WithRecordText(code == 21 ? 1277 : 1278, record);
        return code == 68 ? TextBuildCodedId(1269) : nullptr;
    case UI_ERROR_KIND_TRAVEL:
        // For travel, code 19 has two wordings, chosen by the record's altText.
        if (code == 19)
            return TextBuildCodedId(record->altText ? 1290 : 1289);
        return code == 33 ? TextBuildCodedId(1291) : nullptr;
    case UI_ERROR_KIND_REGION:
        // This kind names the home region, where the login kind names the region given in the
        // record.
        return code == 8 ? RegionText(GcGetHomeRegion(), &record->address, addressShown) : nullptr;
    case UI_ERROR_KIND_NET:
    case UI_ERROR_KIND_STORE:
        // The network and store kinds share the first three codes; 232 and 235 have texts of their
        // own for the store only, and for the network they fall back to the code text.
        switch (code) {
        case 25: return WithRecordText(1273, record);
        case 29: return WithRecordText(1274, record);
        case 31: return WithRecordText(1275, record);
        case 232: return kind == UI_ERROR_KIND_STORE ? WithRecordText(88054, record) : nullptr;
        case 235: return kind == UI_ERROR_KIND_STORE ? WithRecordText(87738, record) : nullptr;
        default: return nullptr;
        }
    default:
        return nullptr;
    }
}

// Tells for which kinds UiErrorGetText may append the record's address. For the others the address
// is left out even if the record holds one.
bool KindUsesAddress(uint32_t kind) {
    switch (kind) {
    case UI_ERROR_KIND_ACCOUNT:
    case UI_ERROR_KIND_LOGIN:
    case UI_ERROR_KIND_GAME:
    case UI_ERROR_KIND_TRAVEL:
    case UI_ERROR_KIND_CONNECT:
    case UI_ERROR_KIND_REGION:
        return true;
    default:
        return false;
    }
}

// Closes the dialog after its parent heard of it (with data, where given);
// the parent may have ended it already.
void NotifyAndClose(uint32_t frameId, uint32_t notifyId, void* data = nullptr) {
    FrameNotifyParent(frameId, notifyId, data, nullptr);
    if (FrameIsValid(frameId))
        FrameDestroy(frameId);
}

// The link values of the texts and the pages they open.
constexpr unsigned LINK_URL_IDS[] = {17, 8, 37, 13, 14, 16, 18, 11, 12};

// The dialog's message box (child UI_DIALOG_CHILD_MESSAGE) with the
// interface's look and its OK text.
uint32_t CreateMessageBox(uint32_t dialog, uint32_t styles, void* createParam) {
    const uint32_t box = FrameCreate(dialog, styles, UI_DIALOG_CHILD_MESSAGE, UiDlgMsgProc, createParam);
    FrameSubclass(box, UiCtlDlgProc, 0);
    FrameSendMsg(box, DLG_MSG_MSG_SET_OK_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_OK)), nullptr);
    return box;
}

// An activated dialog passes the activation to its message box.
void ActivateMessageBox(uint32_t dialog, const void* msg) {
    // A null message is not passed on, so the box is activated only when the dialog gains
    // activation.
    if (msg)
        FrameActivate(FrameGetChild(dialog, UI_DIALOG_CHILD_MESSAGE));
}

}  // namespace

void UiErrorSetReconnectAddressProc(void (*proc)(SocketAddr* out)) {
    s_reconnectAddress = proc ? proc : MissionCliGetReconnectAddress;
}

// Finds the text that depends on the code alone. These texts never contain an address, so
// *addressShown, where asked for, is always false.
const char16_t* UiErrorGetCodeText(int32_t errorCode, bool* addressShown) {
    if (addressShown)
        *addressShown = false;
    // Codes 128 and 167 have a text with a place for a second coded text, which a table row cannot
    // express.
    if (errorCode == 128)
        return TextBuildCoded(81872, {{TEXT_PARAM_CODED1, TextBuildCodedId(81862)}});
    if (errorCode == 167)
        return TextBuildCoded(31413, {{TEXT_PARAM_CODED1, TextBuildCodedId(31412)}});
    for (const CodeText& row : CODE_TEXTS)
        if (row.code == errorCode)
            return TextBuildCodedId(row.textId);
    return TextBuildCodedId(TEXT_GENERIC);
}

// Returns 0 both for a sub-code outside the runs and for one in a run without texts. Sub-code 1010
// lies in the run 1009 to 1021 starting at 39388, so it gives 39389.
uint32_t UiErrorPortalTextId(uint32_t subCode) {
    for (const PortalRun& run : PORTAL_RUNS)
        if (subCode >= run.first && subCode <= run.last)
            return run.textId ? run.textId + (subCode - run.first) : 0;
    return 0;
}

const char16_t* UiErrorGetSuspensionText(uint32_t minutes, uint32_t reason) {
    // No minutes means the length is not stated: the same text that CODE_TEXTS gives for code 45.
    if (minutes == 0)
        return TextBuildCodedId(1271);
    // Rounds up to full hours: 60 minutes give 1, 61 give 2. The sum is done in 64 bits so that a
    // minute count near the 32-bit limit does not wrap to a small number.
    const uint32_t hours = std::max<uint32_t>(1, uint32_t((uint64_t(minutes) + 59) / 60));
    // Because of the rounding, the year is reached at 525541 minutes: that plus 59, divided by 60,
    // is 8760, while 525540 still gives 8759. Reason 25 has no row in this table and gets 1310
    // here.
    if (hours >= HOURS_PER_YEAR)
        return TextBuildCodedId(FindReason(SUSPENSION_PERMANENT, reason, 1310));
    // Below a year this reason needs a nested text besides the hours, so it cannot come from the
    // table.
    if (reason == 25)
        return TextBuildCoded(79423, {{TEXT_PARAM_CODED1, TextBuildCodedId(81877)}, {TEXT_PARAM_NUM1, hours}});
    return TextBuildCoded(FindReason(SUSPENSION_HOURS, reason, 1323), {{TEXT_PARAM_NUM1, hours}});
}

// Builds the message in steps: the kind's own text or else the code text, then the login details,
// then the addresses. *errorCode receives the code to display, which differs from the record's
// only for portal codes 175 and 179.
const char16_t* UiErrorGetText(uint32_t kind, const UiErrorRecord* record, int32_t* errorCode) {
    ASSERT_TEXT(errorCode, "errorCode");
    ASSERT_TEXT(record, "record");
    *errorCode = record->code;
    // Portal errors never show the record's address. AppendAddress gets record->code and not
    // *errorCode, because PortalText may rewrite the latter and the order in which arguments are
    // evaluated is not fixed.
    if (kind == UI_ERROR_KIND_PORTAL_A || kind == UI_ERROR_KIND_PORTAL_B || kind == UI_ERROR_KIND_PORTAL_C)
        return AppendAddress(record->code, nullptr, PortalText(record, errorCode));
    bool addressShown = false;
    const char16_t* message = KindText(kind, record, &addressShown);
    if (!message)
        message = UiErrorGetCodeText(record->code, &addressShown);
    // The details are added before any address line and only if the first is nonzero; 5, 6, 7 and
    // -1 read as [5:6:7:-1].
    if (kind == UI_ERROR_KIND_LOGIN && record->detail0 != 0) {
        char16_t detail[64];
        StrPrintf(detail, 64, u"\n\n[%d:%u:%u:%d]", int(record->detail0), unsigned(record->detail1),
                  unsigned(record->detail2), int(record->detail3));
        message = TextAppendCoded(message, TEXT_LINE, {{TEXT_PARAM_STR1, detail}});
    }
    // The region text already holds the address, so appending it would show it twice.
    if (addressShown)
        return message;
    return AppendAddress(record->code, KindUsesAddress(kind) ? &record->address : nullptr, message);
}

uint32_t UiCreateDialog(uint32_t parentId, uint32_t childCode, const char16_t* codedText, bool noImage,
                        bool wide) {
    // The choices travel as frame styles, which UiDialogProc reads back when it creates the
    // message box.
    uint32_t styles = UI_DIALOG_STYLE;
    if (noImage)
        styles |= UI_DIALOG_STYLE_NO_IMAGE;
    if (wide)
        styles |= UI_DIALOG_STYLE_WIDE;
    return FrameCreate(parentId, styles, childCode, UiDialogProc, const_cast<char16_t*>(codedText));
}

uint32_t UiCreateLoginDialog(uint32_t parentId, uint32_t childCode) {
    return FrameCreate(parentId, UI_DIALOG_STYLE_NET, childCode, UiLoginDialogProc, nullptr);
}

int UiLoginDialogProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        // The form takes the same child code as a message box, so its notifications can be told
        // from those of other children in the same way.
        const uint32_t form = FrameCreate(hdr->frameId, 0x30, UI_DIALOG_CHILD_MESSAGE, ActDlgAuthProc, nullptr);
        FrameSubclass(form, UiCtlDlgProc, 0);
        break;
    }
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->childCode != UI_DIALOG_CHILD_MESSAGE)
            break;
        // The form's 6 (the login completed, the reply as data) and 7 trade
        // places.
        if (notify->notifyId == UI_DIALOG_NOTIFY_OK || notify->notifyId == UI_DIALOG_NOTIFY_CONFIRM) {
            // After the swap a completed login reaches the parent as UI_DIALOG_NOTIFY_CONFIRM,
            // just as an accepted confirming dialog does.
            const uint32_t id =
                notify->notifyId == UI_DIALOG_NOTIFY_OK ? UI_DIALOG_NOTIFY_CONFIRM : UI_DIALOG_NOTIFY_OK;
            NotifyAndClose(hdr->frameId, id, notify->data);
            // Returns without FrameDefProc because the frame has been destroyed by now.
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

uint32_t UiCreateErrorDialog(uint32_t parentId, uint32_t childCode, const char16_t* codedText,
                             int32_t errorCode) {
    // The login form replaces the message, so codedText is not used for this code.
    if (errorCode == CODE_LOGIN)
        return UiCreateLoginDialog(parentId, childCode);
    // The question is shown as it stands, without the code added.
    if (errorCode == CODE_CONFIRM)
        return FrameCreate(parentId, UI_DIALOG_STYLE, childCode, UiConfirmDialogProc,
                           const_cast<char16_t*>(codedText));
    // Pads to three digits, so 7 shows as 007. The largest combined portal code, 1799999, has
    // seven digits and just fits with the terminator.
    char16_t printed[8];
    StrPrintf(printed, 8, u"%03u", unsigned(errorCode));
    const char16_t* text =
        TextBuildCoded(TEXT_WITH_CODE, {{TEXT_PARAM_CODED1, codedText}, {TEXT_PARAM_STR1 + 1, printed}});
    return UiCreateDialog(parentId, childCode, text, false, errorCode == CODE_WIDE);
}

// Parent and child code are passed through; the returned frame is the dialog, whichever sort the
// code selected.
uint32_t UiShowError(uint32_t parentId, uint32_t childCode, uint32_t kind, const UiErrorRecord* record) {
    int32_t code = 0;
    const char16_t* text = UiErrorGetText(kind, record, &code);
    return UiCreateErrorDialog(parentId, childCode, text, code);
}

// Without a record there are no details, no addresses and no wording by kind, only the text of the
// code.
uint32_t UiShowErrorCode(uint32_t parentId, uint32_t childCode, int32_t errorCode) {
    return UiCreateErrorDialog(parentId, childCode, UiErrorGetCodeText(errorCode), errorCode);
}

// Differs from UiCreateErrorDialog in that the code is added to the confirming text too, code 14
// opens no login form, and the frame gets the network style. The value is used only by codes 25,
// 29 and 31, whose texts have a place for it.
uint32_t UiShowNetError(uint32_t parentId, uint32_t childCode, int32_t errorCode, uint32_t value) {
    const char16_t* message;
    if (errorCode == 25 || errorCode == 29 || errorCode == 31) {
        char16_t printed[16];
        StrPrintf(printed, 16, u"%u", unsigned(value));
        message = TextBuildCoded(errorCode == 25 ? 1273 : errorCode == 29 ? 1274 : 1275,
                                 {{TEXT_PARAM_STR1, printed}});
    } else {
        message = UiErrorGetCodeText(errorCode);
    }
    char16_t printed[8];
    StrPrintf(printed, 8, u"%03u", unsigned(errorCode));
    const char16_t* text =
        TextBuildCoded(TEXT_WITH_CODE, {{TEXT_PARAM_CODED1, message}, {TEXT_PARAM_STR1 + 1, printed}});
    return FrameCreate(parentId, UI_DIALOG_STYLE_NET, childCode,
                       errorCode == CODE_CONFIRM ? UiConfirmDialogProc : UiDialogProc,
                       const_cast<char16_t*>(text));
}

int UiDialogProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* create = static_cast<FrameMsgCreate*>(msg);
        // The image is on unless the style turns it off, while the wide layout is off unless asked
        // for.
        const uint32_t own = FrameTestStyles(hdr->frameId, UI_DIALOG_STYLE_NO_IMAGE | UI_DIALOG_STYLE_WIDE);
        uint32_t styles = DLG_MSG_STYLE_NO_DESTROY | DLG_MSG_STYLE_BTN_OK;
        if (!(own & UI_DIALOG_STYLE_NO_IMAGE))
            styles |= DLG_MSG_STYLE_IMAGE_0;
        if (own & UI_DIALOG_STYLE_WIDE)
            styles |= DLG_MSG_STYLE_WIDE;
        CreateMessageBox(hdr->frameId, styles, create->createParam);
        break;
    }
    case FRAME_MSG_ACTIVATE:
        ActivateMessageBox(hdr->frameId, msg);
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->childCode != UI_DIALOG_CHILD_MESSAGE)
            break;
        if (notify->notifyId == DLG_MSG_NOTIFY_OK) {
            // The dialog is gone after this call, so the proc must not go on to FrameDefProc.
            NotifyAndClose(hdr->frameId, UI_DIALOG_NOTIFY_OK);
            return 0;
        }
        if (notify->notifyId == DLG_MSG_NOTIFY_LINK) {
            // The link number comes in the pointer value itself and counts from 1: link 3 opens id
            // 37. Numbers outside the table, 0 included, are ignored, and the dialog stays open
            // after a link.
            const uintptr_t link = reinterpret_cast<uintptr_t>(notify->data);
            if (link >= 1 && link <= std::size(LINK_URL_IDS))
                UiOpenUrlId(LINK_URL_IDS[link - 1]);
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int UiConfirmDialogProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE: {
        const auto* create = static_cast<FrameMsgCreate*>(msg);
        // The box has both buttons; CreateMessageBox sets only the OK text, so the Cancel text is
        // sent separately.
        const uint32_t box =
            CreateMessageBox(hdr->frameId, DLG_MSG_STYLE_IMAGE_1 | DLG_MSG_STYLE_BTN_OK | DLG_MSG_STYLE_BTN_CANCEL,
                             create->createParam);
        FrameSendMsg(box, DLG_MSG_MSG_SET_CANCEL_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_CANCEL)),
                     nullptr);
        break;
    }
    case FRAME_MSG_ACTIVATE:
        ActivateMessageBox(hdr->frameId, msg);
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->childCode != UI_DIALOG_CHILD_MESSAGE)
            break;
        if (notify->notifyId == DLG_MSG_NOTIFY_OK || notify->notifyId == DLG_MSG_NOTIFY_CANCEL) {
            // OK in the box becomes UI_DIALOG_NOTIFY_CONFIRM and Cancel becomes
            // UI_DIALOG_NOTIFY_OK. A parent that treats the latter as mere closing therefore
            // handles a cancelled question and a dismissed plain error alike.
            NotifyAndClose(hdr->frameId, notify->notifyId == DLG_MSG_NOTIFY_OK ? UI_DIALOG_NOTIFY_CONFIRM
                                                                              : UI_DIALOG_NOTIFY_OK);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
