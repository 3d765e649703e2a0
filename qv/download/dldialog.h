// The download dialog: the one kind of window behind the download, install,
// repair and error screens.
//
// It is an alert dialog (qv/alert/alert.h) of 512 x 360 pixels titled with
// the product name, whose screens replace all their controls at each step
// (DownloadDialogClear, then AddControls) and update single controls by id
// (DownloadDialogSetData, DownloadDialogSetText). Besides the alert's
// controls it draws pictures kept in the program as compressed DXT1 blocks,
// repeated colour patterns, frames, progress bars (a value 0..4096), a
// percent bar with its number, and a glint: a highlight that sweeps along a
// bar. A device arriving or going (a disc put in) reaches OnDeviceChange;
// activating a control reaches OnCommand with its id.
//
// The pictures are decoded block by block as the screen is drawn: each
// 4 x 4 block holds two RGB 5:6:5 colours and 2-bit indices; with the first
// colour above the second, two more colours lie between them, otherwise one
// does and index 3 is transparent (the background shows through).
#pragma once

#include <cstdint>

#include "qv/alert/alert.h"

// A picture of the program: DXT1 blocks (rows of blocks left to right, top
// to bottom) in the program's compressed stream format.
struct DownloadImage {
    uint32_t width;
    uint32_t height;
    uint32_t compressedBytes;
    const uint8_t* compressed;
    uint32_t uncompressedBytes;  // width x height / 2
};

// The program's pictures.
extern const DownloadImage g_downloadLogo;       // 460 x 136, top of every screen
extern const DownloadImage g_downloadLogoFull;   // 512 x 360, the whole window
extern const DownloadImage g_downloadBanner;     // 512 x 84, shading strip
extern const DownloadImage g_downloadIcon;       // 16 x 16, beside a folder
extern const DownloadImage g_downloadThrobber;   // 80 x 64, bottom right while working

inline constexpr int DOWNLOAD_DIALOG_WIDTH = 512;
inline constexpr int DOWNLOAD_DIALOG_HEIGHT = 360;
// The striped grey background: colours along every row, two pixels each.
inline constexpr uint32_t DOWNLOAD_BACKGROUND[4] = {0xFF737373, 0xFF737373, 0xFF7D7D7D, 0xFF7D7D7D};

class DownloadDialog : public AlertDialog {
public:
    explicit DownloadDialog(uint32_t flags);
};

void DownloadDialogClear(DownloadDialog* dialog);
// Replaces the data (the text) of the first control with that id.
void DownloadDialogSetData(DownloadDialog* dialog, uint32_t id, const void* data, uint32_t bytes);
void DownloadDialogSetText(DownloadDialog* dialog, uint32_t id, const char* text);
// The picture centred on the area, pushed back inside the window and
// clipped at 0.
AlertRect DownloadDialogCenter(const AlertRect& area, int pictureWidth, int pictureHeight,
                               int windowWidth, int windowHeight);
const DownloadImage* DownloadDialogGetLogo();

// Decodes one DXT1 block into 16 pixels 0xAARRGGBB (alpha 0: transparent),
// rows top to bottom.
void DownloadDecodeBlock(const uint8_t block[8], uint32_t pixels[16]);

// Control kinds of the download screens.
class DownloadLink : public AlertControl {
public:
    DownloadLink(uint32_t id, const AlertRect& rect, uint32_t extraState, uint32_t normal,
                 uint32_t focused, uint32_t style, const char* text);
    void Paint(AlertDialog* dialog) override;
    uint32_t normal, focused, style;
};

class DownloadPicture : public AlertControl {
public:
    // shaded: multiplies what lies under it by the picture.
    DownloadPicture(const AlertRect& rect, const DownloadImage* image, bool shaded);
    void Paint(AlertDialog* dialog) override;
    uint32_t imageWidth, imageHeight;
    bool shaded;
};

class DownloadPattern : public AlertControl {
public:
    DownloadPattern(const AlertRect& rect, const uint32_t* colours, unsigned count);
    void Paint(AlertDialog* dialog) override;
};

class DownloadFrame : public AlertControl {
public:
    DownloadFrame(const AlertRect& rect, uint32_t colour);
    void Paint(AlertDialog* dialog) override;
    uint32_t colour;
};

// Data: the value 0..4096 (u32).
class DownloadProgressBar : public AlertControl {
public:
    DownloadProgressBar(uint32_t id, const AlertRect& rect, uint32_t colour);
    void Paint(AlertDialog* dialog) override;
    uint32_t colour;
};

// Data: the percent (u32).
class DownloadPercentBar : public AlertControl {
public:
    DownloadPercentBar(uint32_t id, const AlertRect& rect, uint32_t colour, uint32_t textColour);
    void Paint(AlertDialog* dialog) override;
    uint32_t colour, textColour;
};

// Data: the position along the bar's diagonal (u32; 0 draws nothing).
// Only pixels whose every channel lies between low and high are lit, so
// text over the bar keeps its colour.
class DownloadGlint : public AlertControl {
public:
    DownloadGlint(uint32_t id, const AlertRect& rect, uint32_t top, uint32_t low, uint32_t high);
    void Paint(AlertDialog* dialog) override;
    uint32_t top, low, high;
};

// The connecting screen's bar (0..4096) elapsedMs after it appeared: fast
// at first, ever slower after.
uint32_t DownloadConnectingValue(uint32_t elapsedMs);

// The error box of the error window and the install dialog, under the
// logo: its frame, the text's room (nine lines of the bold font) and the
// button below it.
inline constexpr AlertRect DOWNLOAD_ERROR_BOX{32, 172, 480, 352};
inline constexpr AlertRect DOWNLOAD_ERROR_TEXT{36, 176, 476, 318};
inline constexpr AlertRect DOWNLOAD_ERROR_BUTTON{388, 322, 468, 346};

// The error window: the text and OK over the logo, modal. Returns when OK
// was used or the window closed.
void DownloadShowError(const char* text);
// Tests see the error text instead of a window (null: the window again).
using DownloadShowErrorProc = void (*)(const char* text);
void DownloadSetShowErrorProc(DownloadShowErrorProc proc);
// The procedure set, or null. Where one is set (a headless start sets one
// that writes to standard error), the updater's failure boxes go through
// it too and end the updater, and the install dialog takes the proposed
// folder, since nobody could press a button.
DownloadShowErrorProc DownloadGetShowErrorProc();
