// The loading screen drawn for real: the frame system, the graphics core,
// the Direct3D 9 back end and the software device, presented into the game
// window of a private X server, with the region's picture and the band
// read from the data archive. The picture stays beside the build
// (artifacts/loading-screen.png) for people to look at.
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "qv/download/download.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/loading/loading.h"
#include "qv/ui/uiscreentest.h"

namespace dx9test {
namespace {

constexpr unsigned W = 512, H = 384;
constexpr uint32_t MISSION = 12;      // of region 0
constexpr uint32_t BAND_FILE_ID = 205453;
constexpr uint32_t SKY = 0xFF3070C0, GROUND = 0xFF40A040, BAND = 0xFF101010;
constexpr uint32_t CLEAR = 0xFFFF00FF;

bool Near(uint32_t pixel, uint32_t color, int tolerance = 3) {
    return UiScreenNear(pixel, color, tolerance);
}

// A run-length coded 32-bit TGA, rows from the top, each row one colour,
// as the data set writes its pictures.
std::vector<uint8_t> Tga(unsigned w, unsigned h, uint32_t (*row)(unsigned y, unsigned h)) {
    std::vector<uint8_t> out(18);
    uint8_t* p = out.data();
    p[2] = 10;
    ByteStoreLe16(p + 12, uint16_t(w));
    ByteStoreLe16(p + 14, uint16_t(h));
    p[16] = 32;
    p[17] = 0x28;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned left = w; left;) {
            const unsigned run = left < 128 ? left : 128;
            uint8_t packet[5];
            packet[0] = uint8_t(0x80 | (run - 1));
            ByteStoreLe32(packet + 1, row(y, h));
            out.insert(out.end(), packet, packet + 5);
            left -= run;
        }
    }
    return out;
}

class DlmLoadingScreen : public UiScreenFixture {
protected:
    DlmLoadingScreen() : UiScreenFixture(W, H) {}
    void SetUp() override {
        // The default archive belongs to the default property context, which
        // the screen's own context replaces.
        uint32_t fileError = 0;
        m_archive = ArchiveOpen(TestWide(m_dir.File("a.dat")).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE,
                                &fileError, nullptr, nullptr);
        ASSERT_NE(m_archive, nullptr);
        FileSetDefaultArchive(m_archive);
        UiScreenFixture::SetUp();
        DownloadEnable(false);  // no file client: the pictures are in the archive
        MissionCliSetServerAddress(nullptr);
    }
    void TearDown() override {
        UiScreenFixture::TearDown();
        DownloadEnable(true);
        if (m_archive)
            HandleClose(m_archive);
    }
    static void Store(uint32_t fileId, const std::vector<uint8_t>& bytes) {
        uint32_t error = 0;
        HFile file = FileOpenInArchive(nullptr, fileId, 0, FILE_OPEN_WRITE, &error);
        ASSERT_NE(file, nullptr);
        FileWriteData(file, bytes.data(), uint32_t(bytes.size()));
        HandleClose(file);
    }
    // Renders frames (the texture files load between them) and reads the
    // last one back.
    std::vector<uint32_t> Frames(unsigned count) {
        std::vector<uint32_t> pixels(W * H, 1);
        for (unsigned k = 0; k < count; ++k) {
            GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, CLEAR);
            FrameRender(0.05f);
            if (k + 1 == count) {
                EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {W, H}, pixels.data()), 1);
            }
            GrDeviceEndFrame(m_device);
        }
        return pixels;
    }

    TestTempDir m_dir;
    HArchive m_archive = nullptr;
};

// The region's picture fills the screen (its upper half the sky, its lower
// the ground, the right way up) and the band darkens the bottom edge.
TEST_F(DlmLoadingScreen, TheRegionsPictureFillsTheScreenAndTheBandLiesAlongItsBottom) {
    Store(LoadingRegionPicture(0), Tga(1024, 512, [](unsigned y, unsigned h) { return y < h / 2 ? SKY : GROUND; }));
    Store(BAND_FILE_ID, Tga(8, 32, [](unsigned, unsigned) { return BAND; }));
    LoadingRequest request{MISSION, 0, 0};
    const uint32_t frame = FrameCreate(0, FRAME_STYLE_FILL_PARENT, 0, LoadingFrameProc, &request);
    const std::vector<uint32_t> pixels = Frames(30);
    EXPECT_TRUE(SaveShot("loading-screen.png"));
    // Rows of the read-back frame run from the top.
    auto at = [&](unsigned x, unsigned yFromTop) { return pixels[yFromTop * W + x]; };
    for (unsigned x : {W / 8, W / 2, W - W / 8}) {
        EXPECT_TRUE(Near(at(x, H / 4), SKY)) << x << ": " << std::hex << at(x, H / 4);
        EXPECT_TRUE(Near(at(x, H * 5 / 8), GROUND)) << x << ": " << std::hex << at(x, H * 5 / 8);
        EXPECT_TRUE(Near(at(x, H - 4), BAND, 8)) << x << ": " << std::hex << at(x, H - 4);
    }
    FrameDestroy(frame);
}

}  // namespace
}  // namespace dx9test
