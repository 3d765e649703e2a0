// The markup text control: a coded text resolved into the current language
// and laid out by the markup language, with links as text-button children
// and images as image children. It has no base class: every message it
// does not handle ends with it.
#include <algorithm>
#include <string>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlheldtext.h"
#include "engine/controls/ctltextml.h"

namespace {

constexpr unsigned TEXTMLCTL_TEXT_LAYER = 6;
// Child codes by which the control tells its children apart when they notify it or when link texts
// are collected. An image outside a link gets 0 and so belongs to neither group.
constexpr uint32_t CODE_IMAGE = 1;
constexpr uint32_t CODE_LINK = 2;

// What a link child stands for. The text is the link's parameter, not the words shown, which are
// read from the child itself.
struct AnchorParam {
    uint32_t linkId;
    char16_t text[CtlTextMl::TEXT_CHARS];
};

struct MarkupText;

// Tells Piece what to do with each run. All four passes go through the same Markup call, so their
// layouts agree as long as Piece moves the pen the same way in each.
enum class Pass { Draw, Measure, Children, Collect };

// Reaches the static callbacks through Markup's param pointer. It lives on the stack of Lay and
// must not be kept beyond that call.
struct PassContext {
    MarkupText* self;
    uint32_t frameId;
    uint32_t styles;
    Pass pass;
};

// Setting a text starts a resolution; the accepted answer requests a new layout and notifies the
// parent. Drawing paints the plain runs, while a change of the rectangle destroys and rebuilds the
// link and image children.
struct MarkupText : CCtlInstance {
    CCtlHeldText text;
    // When nonzero, the parent may edit each decoded text before it is laid out.
    uint32_t filter = 0;
    // The state every layout starts from; tags change it only for the text they enclose.
    CtlTextMl::Style style{};
    std::vector<std::pair<uint32_t, std::u16string>> linkList;  // with CTLTEXTML_STYLE_LINK_LIST
    // Points into the strings of linkList, so it is valid only until that list changes.
    std::vector<CtlTextMlLink> linkItems;
    std::vector<AnchorParam> anchors;  // one per link child, by its user value
    // One reference is held for each material, and the position in this array is the number an
    // image tag uses.
    std::vector<HGrMaterial> images;

    MarkupText() {
        style.anchorId = -1;
        style.anchorColor = 0xff64beeb;
        style.anchorEffects = 256;
        style.anchorHoverColor = 0xff78d2ff;
        style.font = -1;
    }

    bool Resolved() const { return text.IsShown(); }

    void ReleaseImages() {
        for (HGrMaterial material : images)
            HandleCloseSafe(material);
        images.clear();
    }
    // Only the Children pass supplies an image callback, so images are created once per layout and
    // not again while drawing or measuring.
    void Lay(uint32_t frameId, uint32_t styles, Pass pass, FrameRectF rect, FrameRectF* bounds) {
        PassContext context{this, frameId, styles, pass};
        CtlTextMl::ImageCallback imageCallback = pass == Pass::Children ? PlaceImage : nullptr;
        CtlTextMl::Markup(&style, FrameGetFontHeight(frameId), &rect, bounds, text.Shown(),
                          images.data(), unsigned(images.size()), imageCallback, Piece, &context);
    }
    void Relayout(uint32_t frameId) {
        FrameRequestLayout(frameId);
        FrameInvalidateSize(frameId);
        FrameInvalidate(frameId);
    }
    // An unchanged value returns early, which spares a layout and the rebuilding of the children.
    void SetWord(uint32_t frameId, uint32_t* field, uint32_t value) {
        if (*field == value)
            return;
        *field = value;
        Relayout(frameId);
    }
    // The link list to the parent, after each resolution.
    void NotifyLinks(uint32_t frameId, uint32_t styles) {
        linkList.clear();
        // The rectangle is made huge so that the frame's own size does not limit which links are
        // found.
        Lay(frameId, styles, Pass::Collect, {0, 0, 1e9f, 1e9f}, nullptr);
        linkItems.clear();
        // Pointers are taken only after linkList is complete. Taking them during the pass would be
        // wrong, since a growing vector moves its strings and would leave the pointers dangling.
        for (const auto& link : linkList)
            linkItems.push_back({link.first, link.second.c_str()});
        // With no links the pointer is null and the count 0, and the parent is still told, so it
        // can drop an earlier list.
        CtlTextMlLinks links{linkItems.empty() ? nullptr : linkItems.data(),
                             uint32_t(linkItems.size())};
        FrameNotifyParent(frameId, CTLTEXTML_NOTIFY_LINKS, &links, nullptr);
    }

    static void Piece(const CtlTextMl::Style* style, const FrameRectF* rect, FramePoint* offset,
                      FrameRectF* bounds, uint32_t* charCount, const char16_t* text,
                      void* param);
    static void PlaceImage(const CtlTextMl::Style* style, HGrMaterial material,
                           FramePoint position, FrameSize size, FramePoint artSize,
                           FramePoint viewPos, FramePoint viewSize, void* param);
    void MakeLinkChildren(const PassContext& context, const CtlTextMl::Style* style,
                          const CArray<FrameTextLine>& lines);
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out);
};

// Handles one run of text of a single style. It must report the characters taken, the pen and the
// bounds, because Markup continues from them.
void MarkupText::Piece(const CtlTextMl::Style* style, const FrameRectF* rect, FramePoint* offset,
                       FrameRectF* bounds, uint32_t* charCount, const char16_t* text,
                       void* param) {
    auto* context = static_cast<PassContext*>(param);
    ASSERT_TEXT(offset->y <= 0, "offset->y <= 0");
    bool link = style->inAnchor;
    // The count is left as it came, so the whole link counts as taken, and the pen stays where it
    // was, so the following text closes up. Bounds with x0 1 above x1 0 mean empty.
    if (link && (context->styles & CTLTEXTML_STYLE_LINK_LIST)) {
        // Listed, never shown.
        if (context->pass == Pass::Collect)
            context->self->linkList.push_back(
                {uint32_t(style->anchorId), std::u16string(text, *charCount)});
        *bounds = {1, 1, 0, 0};
        return;
    }
    uint32_t flags =
        (context->styles & CTLTEXTML_STYLE_BREAK_ANYWHERE) ? uint32_t(FRAME_TEXT_SINGLE_LINE) : 0u;
    uint32_t taken = 0;
    CArray<FrameTextLine> lines;
    // The single lines matter only here, since each line of a link becomes a child of its own.
    bool children = link && context->pass == Pass::Children;
    // The mask names the outputs wanted; the line array is asked for only when children are made.
    FrameTextParams params{FrameTextParams::PEN | FrameTextParams::CHARS |
                               FrameTextParams::BOUNDS |
                               (children ? FrameTextParams::LINES : 0u),
                           bounds, &taken, &lines, offset};
    // A link is only measured in the Draw pass, because its child button paints it. The measuring
    // still moves the pen, so the text after the link lands in the right place.
    if (context->pass == Pass::Draw && !link)
        FrameSetText(context->frameId, text, *charCount, rect, flags, style->font, style->effects,
                     style->textColor, &params, nullptr, TEXTMLCTL_TEXT_LAYER);
    else
        FrameLayoutText(context->frameId, text, *charCount, rect, flags, style->font,
                        style->effects, style->textColor, &params, nullptr);
    *charCount = std::min(taken, *charCount);
    if (context->pass == Pass::Collect && link)
        context->self->linkList.push_back(
            {uint32_t(style->anchorId), std::u16string(text, *charCount)});
    if (children)
        context->self->MakeLinkChildren(*context, style, lines);
}

// A link that wraps over three lines yields three buttons. They share the link id and parameter,
// so a click on any of them reports the same link.
void MarkupText::MakeLinkChildren(const PassContext& context, const CtlTextMl::Style* style,
                                  const CArray<FrameTextLine>& lines) {
    for (const FrameTextLine& line : lines) {
        // A line without drawn characters would give a button with nothing to show.
        if (!line.drawn)
            continue;
        uint32_t child = FrameCreate(
            context.frameId,
            (context.styles & CTLTEXTML_STYLE_LINKS_ON_PRESS) ? uint32_t(CTLTEXTBTN_STYLE_FIRE_ON_PRESS)
                                                              : 0u,
            CODE_LINK, CtlTextBtnProc, nullptr);
        if (!child)
            continue;
        // The record is added only after the child exists, so a failed creation leaves no entry
        // without a child.
        AnchorParam anchor{uint32_t(style->anchorId), {}};
        StrCopy(anchor.text, style->anchorText, CtlTextMl::TEXT_CHARS);
        anchors.push_back(anchor);
        // The user value is an index into anchors: the first child gets 0, the second 1. It holds
        // only while the vector is not cleared or reordered.
        FrameSetUserData(child, uint32_t(anchors.size() - 1));
        // The drawn count limits the copy to this line's part of the link.
        CtlTextBtnSetText(child, line.start, line.drawn);
        // The two colours go by address, the effects word by value.
        CtlSendValue75(child, reinterpret_cast<uintptr_t>(&style->anchorColor));
        CtlSendValue77(child, reinterpret_cast<uintptr_t>(&style->anchorHoverColor));
        CtlSendArgs76(child, style->anchorEffects);
        // A line box with x0 10, y0 80, x1 60 and y1 100 puts the button at (10, 80) with a size
        // of 50 by 20.
        FrameSetPosition(child, {line.x0, line.y0}, {line.x1 - line.x0, line.y1 - line.y0});
    }
}

void MarkupText::PlaceImage(const CtlTextMl::Style* style, HGrMaterial material,
                            FramePoint position, FrameSize size, FramePoint artSize,
                            FramePoint viewPos, FramePoint viewSize, void* param) {
    auto* context = static_cast<PassContext*>(param);
    bool link = style->inAnchor;
    uint32_t child = FrameCreate(context->frameId, 0, link ? CODE_IMAGE : 0, CtlImgProc, nullptr);
    if (!child)
        return;
    // An image inside a link is pressed like the link; others let the
    // mouse through to the text.
    if (link) {
        FrameSetMouseFlags(child, FRAME_MOUSE_BUTTON0 | FRAME_MOUSE_MOTION, 0);
        // Images store the link id itself and not an index into anchors, so CHILD_NOTIFY has to
        // treat the two kinds of children differently.
        FrameSetUserData(child, uint32_t(style->anchorId));
    }
    // A missing or negative art size becomes 1, which avoids a division by zero.
    float aw = artSize.x > 0 ? artSize.x : 1, ah = artSize.y > 0 ? artSize.y : 1;
    // The texture extent and origin are the view over the art, in texture
    // coordinates.
    CtlPicture picture{material, viewSize.x / aw, viewSize.y / ah, viewPos.x / aw,
                       viewPos.y / ah, size.w, size.h};
    FrameSendMsg(child, CTL_MSG_IMAGE, &picture, nullptr);
    FrameSetPosition(child, position, size);
}

// Copies into a buffer, bounded and terminated; returns the characters copied.
uint32_t CopyBounded(char16_t* buffer, uint32_t length, const char16_t* text) {
    // Zero leaves no room even for the terminator, and length - 1 below would wrap to a huge
    // count.
    if (!length)
        return 0;
    // For "Hello" and a length of 4 this copies 3 characters, then the terminator.
    size_t n = std::min<size_t>(std::char_traits<char16_t>::length(text), length - 1);
    std::copy_n(text, n, buffer);
    buffer[n] = 0;
    return uint32_t(n);
}

void MarkupText::OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
    uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_BACKGROUND: {
        auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        // Nothing is drawn before the text is resolved or when a rebuild does not include the text
        // layer.
        if (Resolved() && (rebuild->layers & (1u << TEXTMLCTL_TEXT_LAYER)))
            Lay(id, hdr->styles, Pass::Draw, {0, 0, rebuild->width, rebuild->height}, nullptr);
        break;
    }
    case FRAME_MSG_RECT_CHANGED: {
        // The records go together with the children, whose user values index them; clearing only
        // one side would tie new children to old links.
        anchors.clear();
        FrameDestroyChildren(id);
        if (!Resolved() || !FrameIsValid(id))
            break;
        FrameRectF client = FrameGetClientRect(id);
        // The rectangle is moved to the origin, since children are placed relative to the client
        // area: a client from (5, 5) to (205, 105) becomes 200 by 100.
        Lay(id, hdr->styles, Pass::Children, {0, 0, client.x1 - client.x0, client.y1 - client.y0},
            nullptr);
        break;
    }
    case FRAME_MSG_MEASURE: {
        auto* measure = static_cast<FrameMsgMeasure*>(msg);
        *measure->size = {0, 0};
        // An unresolved text keeps the zero size set above; the accepted answer asks for a new
        // measurement.
        if (!Resolved())
            break;
        FrameRectF bounds;
        Lay(id, hdr->styles, Pass::Measure, {0, 0, measure->availWidth, measure->availHeight},
            &bounds);
        *measure->size = {bounds.x1 - bounds.x0, bounds.y1 - bounds.y0};
        break;
    }
    case FRAME_MSG_TEXT_STYLE:
        FrameInvalidate(id);
        FrameInvalidateSize(id);
        break;
    case FRAME_MSG_DECODED_TEXT: {
        auto* decoded = static_cast<FrameMsgDecodedText*>(msg);
        // An answer the held text refuses ends here, before the filter or the parent sees it.
        if (!text.Accept(decoded))
            break;
        if (filter) {
            CArray<char16_t> edit;
            // The extra character is the terminator, so the parent edits a complete string.
            edit.Append(text.Shown(), unsigned(text.ShownLength()) + 1);
            FrameNotifyParent(id, CTLTEXTML_NOTIFY_FILTER, nullptr, &edit);
            // The parent may destroy this frame while it handles the notification. The instance is
            // then gone and no member may be touched.
            if (!FrameIsValid(id))
                break;
            text.ReplaceShown(edit.Ptr(), edit.Count());
        }
        // Layout is requested after the filter ran, so it works on the edited text.
        Relayout(id);
        FrameNotifyParent(id, CTLTEXTML_NOTIFY_RESOLVED,
                          reinterpret_cast<void*>(uintptr_t(decoded->tag)), nullptr);
        // The resolved notification can end the frame too, so validity is tested again before the
        // links are collected.
        if (FrameIsValid(id) && (hdr->styles & CTLTEXTML_STYLE_LINK_LIST))
            NotifyLinks(id, hdr->styles);
        break;
    }
    case FRAME_MSG_LANGUAGE:
        text.Resolve(id, CtlLanguageTag(msg));
        break;
    case CTLTEXTML_MSG_REFILTER:
        // The shown text may already have been edited, so the stored one is resolved afresh and
        // passes through the filter again. Tag 0 marks that no language change caused it.
        if (filter && Resolved())
            text.Resolve(id, 0);
        break;
    case CTLTEXTML_MSG_GET_LINK_TEXT:
    case CTLTEXTML_MSG_GET_LINK_PARAM: {
        // Walks the child buttons and not the markup, so it finds only links that have been laid
        // out as children.
        auto* request = static_cast<const CtlTextMlLinkRequest*>(msg);
        auto* buffer = static_cast<char16_t*>(out);
        ASSERT(request && buffer);
        uint32_t used = 0;
        for (uint32_t child = FrameGetRelative(id, FRAME_REL_FIRST_CHILD, 0); child;
             child = FrameGetRelative(id, FRAME_REL_NEXT_CHILD, child)) {
            if (FrameGetCode(child) != CODE_LINK)
                continue;
            uint32_t index = FrameGetUserData(child);
            if (index >= anchors.size() || anchors[index].linkId != request->linkId)
                continue;
            // Each line's child carries the same parameter, so the first match is enough; the
            // shown text has to be put together from all of them.
            if (hdr->msgId == CTLTEXTML_MSG_GET_LINK_PARAM) {
                CopyBounded(buffer, request->length, anchors[index].text);
                break;
            }
            // Goes on only with room for one character and the terminator. For the lines "Open"
            // and "Gate" and a length of 7, the first fills 4, the second gets 3 places and adds
            // "Ga", and then 6 + 1 >= 7 ends the loop.
            if (used + 1 >= request->length)
                break;
            CtlTextBtnGetText(child, buffer + used, request->length - used);
            used += uint32_t(std::char_traits<char16_t>::length(buffer + used));
        }
        break;
    }
    case CTLTEXTML_MSG_GET_TEXT:
    case CTLTEXTML_MSG_GET_CODED: {
        auto* array = static_cast<CArray<char16_t>*>(out);
        ASSERT_TEXT(array, hdr->msgId == CTLTEXTML_MSG_GET_TEXT ? "decodedText" : "codedText");
        // The caller's old content is dropped, and the terminator is appended along with the text
        // so that the array can be read as a string.
        array->Clear();
        if (hdr->msgId == CTLTEXTML_MSG_GET_TEXT) {
            array->Append(text.Shown(), unsigned(text.ShownLength()) + 1);
        } else {
            const char16_t* coded = text.Stored();
            array->Append(coded, unsigned(std::char_traits<char16_t>::length(coded)) + 1);
        }
        break;
    }
    case CTLTEXTML_MSG_SET_LINK_COLOR:
        // Colours arrive by address, while the effects words below arrive in the message pointer
        // itself.
        SetWord(id, &style.anchorColor, *static_cast<const uint32_t*>(msg));
        break;
    case CTLTEXTML_MSG_SET_LINK_EFFECTS:
        SetWord(id, &style.anchorEffects, uint32_t(reinterpret_cast<uintptr_t>(msg)));
        break;
    case CTLTEXTML_MSG_SET_LINK_HOVER_COLOR:
        SetWord(id, &style.anchorHoverColor, *static_cast<const uint32_t*>(msg));
        break;
    case CTLTEXTML_MSG_SET_TEXT_COLOR:
        SetWord(id, &style.textColor, *static_cast<const uint32_t*>(msg));
        break;
    case CTLTEXTML_MSG_SET_FILTER:
        // Only stores the flag. It takes effect with the next decoded text; CTLTEXTML_MSG_REFILTER
        // applies it to the present one.
        filter = uint32_t(reinterpret_cast<uintptr_t>(msg));
        break;
    case CTLTEXTML_MSG_SET_EFFECTS:
        SetWord(id, &style.effects, uint32_t(reinterpret_cast<uintptr_t>(msg)));
        break;
    case CTLTEXTML_MSG_SET_CODED:
        ASSERT_TEXT(msg, "codedText");
        // The materials belonged to the previous text, so a text set this way has no images to
        // refer to.
        ReleaseImages();
        text.SetCoded(id, static_cast<const char16_t*>(msg));
        break;
    case CTLTEXTML_MSG_SET_WITH_IMAGES: {
        auto* record = static_cast<const CtlTextMlImages*>(msg);
        ASSERT_TEXT(record && record->codedText, "msg.codedText");
        // A null list is allowed only when the count is 0.
        ASSERT_TEXT(!(record->imageCount && !record->imageFilenames),
                    "!(msg.imageCount && !msg.imageFilenames)");
        // The old images go first and the new ones are loaded in order before the text is set, so
        // that image number n in the markup is entry n of the list.
        ReleaseImages();
        for (uint32_t i = 0; i < record->imageCount; ++i) {
            ASSERT_TEXT(record->imageFilenames[i], "filename");
            images.push_back(CtlTextMlMaterialFromFile(record->imageFilenames[i]));
        }
        text.SetCoded(id, record->codedText);
        break;
    }
    }
}

}  // namespace

int CtlTextMlProc(const CtlMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    // There is no base to name and no class data to set up, so these need no instance.
    case FRAME_MSG_GET_BASE:
    case FRAME_MSG_CLASS_REGISTER:
    case FRAME_MSG_CLASS_UNREGISTER:
        return 0;
    case FRAME_MSG_CREATE: {
        // The slot must be empty, or an existing instance would be lost.
        ASSERT_TEXT(!*hdr->param, "!*hdr.param");
        auto* self = ::new (MEMALLOC(sizeof(MarkupText), 0)) MarkupText;
        // The slot holds a CCtlInstance pointer, so every reader must cast back through that type
        // before going to MarkupText.
        CCtlInstance* base = self;
        *hdr->param = reinterpret_cast<uintptr_t>(base);
        self->m_frameId = hdr->frameId;
        if (auto* coded = static_cast<const char16_t*>(
                static_cast<FrameMsgCreate*>(msg)->createParam))
            self->text.SetCoded(hdr->frameId, coded);
        FrameRegisterMsg(hdr->frameId, FRAME_MSG_LANGUAGE);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        if (*hdr->param) {
            // The slot is cleared before the teardown, so a message that arrives meanwhile finds
            // no instance in the default branch.
            auto* self = static_cast<MarkupText*>(reinterpret_cast<CCtlInstance*>(*hdr->param));
            *hdr->param = 0;
            // Closes the materials before the destructor runs, since the vector would only forget
            // the handles. The explicit destructor and MemFree match the placement new over
            // MEMALLOC.
            self->ReleaseImages();
            self->~MarkupText();
            MemFree(self);
        }
        return 0;
    case FRAME_MSG_CHILD_NOTIFY: {
        auto* notify = static_cast<FrameMsgNotify*>(msg);
        auto* self = static_cast<MarkupText*>(CtlInstanceGet(hdr));
        uint32_t linkId;
        // Clicks on link texts and presses on linked images become one notification with the link
        // id; other child notifications stop here with 0.
        if (notify->childCode == CODE_LINK && notify->notifyId == CTLTEXTBTN_NOTIFY_CLICKED) {
            uint32_t index = FrameGetUserData(notify->childId);
            // An index outside the present records is dropped.
            if (index >= self->anchors.size())
                return 0;
            linkId = self->anchors[index].linkId;
        } else if (notify->childCode == CODE_IMAGE && notify->notifyId == CTLIMG_NOTIFY_PRESSED) {
            linkId = FrameGetUserData(notify->childId);
        } else {
            return 0;
        }
        // The parent's result and output pointer pass straight through, so the child that was
        // clicked receives the parent's answer.
        return FrameNotifyParent(hdr->frameId, CTLTEXTML_NOTIFY_LINK_CLICKED,
                                 reinterpret_cast<void*>(uintptr_t(linkId)), notify->out);
    }
    default:
        // Messages before creation or after destruction find no instance and are ignored.
        if (hdr->param && *hdr->param)
            static_cast<MarkupText*>(reinterpret_cast<CCtlInstance*>(*hdr->param))
                ->OnMsg(hdr, msg, out);
        return 0;
    }
}

void CtlTextMlSetCodedText(uint32_t frameId, const char16_t* codedText) {
    ASSERT_TEXT(codedText, "codedText");
    // Here the message is the text pointer itself, whereas the text button expects the address of
    // the pointer.
    FrameSendMsg(frameId, CTLTEXTML_MSG_SET_CODED, const_cast<char16_t*>(codedText), nullptr);
}

void CtlTextMlGetText(uint32_t frameId, CArray<char16_t>* text) {
    ASSERT_TEXT(text, "decodedText");
    FrameSendMsg(frameId, CTLTEXTML_MSG_GET_TEXT, nullptr, text);
}

void CtlTextMlGetCodedText(uint32_t frameId, CArray<char16_t>* text) {
    ASSERT_TEXT(text, "codedText");
    FrameSendMsg(frameId, CTLTEXTML_MSG_GET_CODED, nullptr, text);
}

void CtlTextMlGetAnchorText(uint32_t frameId, uint32_t linkId, char16_t* buffer,
                            uint32_t length) {
    // The length travels in the request and the buffer as the output pointer. It counts the
    // terminator.
    CtlTextMlLinkRequest request{linkId, length};
    FrameSendMsg(frameId, CTLTEXTML_MSG_GET_LINK_TEXT, &request, buffer);
}

void CtlTextMlGetAnchorParam(uint32_t frameId, uint32_t linkId, char16_t* buffer,
                             uint32_t length) {
    CtlTextMlLinkRequest request{linkId, length};
    FrameSendMsg(frameId, CTLTEXTML_MSG_GET_LINK_PARAM, &request, buffer);
}
