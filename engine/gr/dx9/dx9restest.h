// Test support for what a draw reads on the device: a live device of a
// chosen adapter and back-buffer size, and the commands that drive targets,
// textures and frames.
#pragma once

#include "engine/gr/dx9/dx9buffer.h"
#include "engine/gr/dx9/dx9tex.h"
#include "engine/gr/dx9/dx9test.h"

namespace dx9test {

class Dx9Res : public Dx9Fixture {
protected:
    // Command 12, then command 17 with every settings bit: a windowed
    // device of w x h on the adapter (its desktop in the given format when
    // one is given; multisampled at level aa when not 0).
    Dx9Context* Live(const char* profile = "sm2", uint32_t w = 800, uint32_t h = 600,
                     win::D3DFORMAT desktop = 0, uint32_t aa = 0) {
        win::D3dProfile p = Profile(profile);
        if (desktop)
            p.desktop.Format = desktop;
        UseProfiles({p});
        EXPECT_EQ(Buffer().Create().Run(), DDI_OK);
        FakeDevice& d = Device(0);
        d.Set(GR_MODE_WINDOWED, GR_METRIC_WINDOW_X, 0);
        d.Set(GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y, 0);
        d.Set(GR_MODE_WINDOWED, GR_METRIC_WIDTH, w);
        d.Set(GR_MODE_WINDOWED, GR_METRIC_HEIGHT, h);
        if (aa)
            d.Set(GR_MODE_WINDOWED, GR_METRIC_MULTISAMPLE, aa);
        EXPECT_EQ(Settings(DDI_DIRTY_ALL), 0u);
        Dx9Context* context = Dx9ContextGet(0);
        EXPECT_TRUE(context && context->device);
        EXPECT_EQ(context->backBufferDesc.Width, w);
        EXPECT_EQ(context->backBufferDesc.Height, h);
        return context;
    }
    static uint32_t Settings(uint32_t dirty) {
        DdiCmdSettings s{};
        s.dirty = dirty;
        return Buffer().Add(DDI_CMD_SETTINGS, s).Run();
    }
    static uint32_t Present() { return Buffer().Add(DDI_CMD_PRESENT, DdiCmdPresent{}).Run(); }
    static uint32_t Clear(uint32_t flags, uint32_t color) {
        DdiCmdClear c{};
        c.flags = flags;
        c.color = color;
        return Buffer().Add(DDI_CMD_CLEAR, c).Run();
    }
    static uint32_t Target(uint32_t textureId, uint32_t useDepth = 1) {
        DdiCmdRenderTarget c{};
        c.textureId = textureId;
        c.useDepthBuffer = useDepth;
        return Buffer().Add(DDI_CMD_RENDER_TARGET, c).Run();
    }
    static uint32_t Viewport(float x0, float y0, float x1, float y1, uint32_t apply = 1) {
        DdiCmdViewport c{};
        c.x0 = x0;
        c.y0 = y0;
        c.x1 = x1;
        c.y1 = y1;
        c.applyNow = apply;
        return Buffer().Add(DDI_CMD_VIEWPORT, c).Run();
    }
    // Command 33 with its words.
    static uint32_t Want(std::vector<uint32_t> words) {
        Buffer b;
        DdiCmdWantedTextures c{};
        c.count = uint32_t(words.size());
        b.Add(DDI_CMD_WANTED_TEXTURES, c);
        auto& bytes = b.Bytes();
        auto* p = reinterpret_cast<const uint8_t*>(words.data());
        bytes.insert(bytes.end(), p, p + 4 * words.size());
        uint32_t size = uint32_t(bytes.size());
        std::memcpy(bytes.data(), &size, 4);
        return b.Run();
    }
    static uint32_t Release(uint32_t kind, uint32_t id) {
        DdiCmdReleaseId c{};
        c.kind = kind;
        c.id = id;
        return Buffer().Add(DDI_CMD_RELEASE_ID, c).Run();
    }
    static DxTexture* Texture(uint32_t id) {
        Dx9Context* context = Dx9ContextGet(0);
        return id < context->texArray.size() ? context->texArray[id] : nullptr;
    }
    static std::vector<win::D3dCall> Calls(const char* method) {
        std::vector<win::D3dCall> out;
        for (win::D3dCall& c : win::D3dTrace())
            if (c.method == method)
                out.push_back(c);
        return out;
    }
};

}  // namespace dx9test
