// qv-dlart: draws the download screens' pictures (our own art, made from
// shapes and the plain windows' bitmap font), codes them as DXT1 blocks,
// compresses them in the program's stream format and writes them as the
// source file qv/download/dlart.inc.
//
//   qv-dlart OUT.inc [DDS_FOLDER]
//
// With DDS_FOLDER it also writes each picture's blocks as a DDS file there,
// for looking at them in any image viewer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/plainfont.h"
#include "engine/gr/img/img.h"
#include "tools/dlart/dlart.h"

namespace {

struct Canvas {
    int w, h;
    std::vector<uint32_t> px;  // ARGB
    Canvas(int w_, int h_, uint32_t fill) : w(w_), h(h_), px(size_t(w_) * size_t(h_), fill) {}
    void Set(int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < w && y < h)
            px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
};

uint32_t Rgb(int r, int g, int b) {
    auto c = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
    return 0xFF000000 | c(r) << 16 | c(g) << 8 | c(b);
}

// Text in the bitmap font at height h, centred on (cx, top), one colour,
// with a darker shadow one step down and right.
void DrawWord(Canvas* canvas, const char* text, int height, int cx, int top, uint32_t colour,
              uint32_t shadow) {
    OsFontMetrics font = OsFontMake(height, true, false);
    int width = int(std::strlen(text)) * font.advance;
    std::vector<uint8_t> rgb(size_t(canvas->w) * size_t(canvas->h) * 3, 0);
    int clip[4] = {0, 0, canvas->w, canvas->h};
    for (int pass = 0; pass < 2; ++pass) {
        std::fill(rgb.begin(), rgb.end(), 0);
        int off = pass == 0 ? height / 24 + 1 : 0;
        for (size_t i = 0; text[i]; ++i)
            OsFontDrawChar(font, text + i, rgb.data(), canvas->w * 3, cx - width / 2 + int(i) * font.advance + off,
                           top + off, clip, 255, 255, 255);
        for (int y = 0; y < canvas->h; ++y)
            for (int x = 0; x < canvas->w; ++x)
                if (rgb[(size_t(y) * size_t(canvas->w) + size_t(x)) * 3])
                    canvas->Set(x, y, pass == 0 ? shadow : colour);
    }
}

// A plate with rounded ends, shaded from top to bottom.
void DrawPlate(Canvas* c, int left, int top, int right, int bottom) {
    int radius = (bottom - top) / 2;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            int dx = x < left + radius ? left + radius - x : x >= right - radius ? x - (right - radius - 1) : 0;
            int dy = y - (top + radius);
            if (dx * dx + dy * dy > radius * radius)
                continue;
            int shade = 40 + 50 * (y - top) / (bottom - top);
            c->Set(x, y, Rgb(shade, shade + 12, shade + 30));
        }
    }
    for (int x = left + radius; x < right - radius; ++x) {
        c->Set(x, top, Rgb(150, 170, 200));
        c->Set(x, bottom - 1, Rgb(10, 14, 24));
    }
}

Canvas Logo() {
    Canvas c(460, 136, 0);  // transparent around the plate
    DrawPlate(&c, 8, 20, 452, 116);
    DrawWord(&c, "QUORVANE", 64, 230, 36, Rgb(236, 214, 140), Rgb(20, 16, 8));
    return c;
}

Canvas LogoFull() {
    Canvas c(512, 360, 0);
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 512; ++x)
            c.Set(x, y, Rgb(30 + y / 8, 36 + y / 7, 60 + y / 5));
    DrawPlate(&c, 30, 40, 482, 150);
    DrawWord(&c, "QUORVANE", 72, 256, 58, Rgb(236, 214, 140), Rgb(20, 16, 8));
    return c;
}

Canvas Banner() {
    // Multiplied over the screen: white keeps, darker shades.
    Canvas c(512, 84, 0);
    for (int y = 0; y < 84; ++y)
        for (int x = 0; x < 512; ++x) {
            int v = 255 - (83 - y) * 120 / 83 - (x % 64 < 2 ? 20 : 0);
            c.Set(x, y, Rgb(v, v, v));
        }
    return c;
}

Canvas Icon() {
    Canvas c(16, 16, 0);
    for (int y = 4; y < 14; ++y)
        for (int x = 1; x < 15; ++x)
            c.Set(x, y, y == 4 || x == 1 || x == 14 || y == 13 ? Rgb(150, 110, 20) : Rgb(240, 200, 80));
    for (int x = 2; x < 7; ++x)
        c.Set(x, 3, Rgb(150, 110, 20));
    return c;
}

Canvas Throbber() {
    // Greys inside the glint's range (0x40 to 0x6A), so the glint lights
    // every pixel of it: rings around the centre.
    Canvas c(80, 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 80; ++x) {
            double r = std::hypot(x - 39.5, y - 31.5);
            if (r > 30)
                continue;
            int v = 0x44 + int(18 + 16 * std::cos(r / 3.0));
            c.Set(x, y, Rgb(v, v, v));
        }
    return c;
}

std::vector<uint8_t> EncodeDxt1(const Canvas& c) {
    std::vector<uint8_t> out;
    for (int by = 0; by < c.h / 4; ++by)
        for (int bx = 0; bx < c.w / 4; ++bx) {
            uint32_t pixels[16];
            for (int i = 0; i < 16; ++i)
                pixels[i] = c.px[size_t(by * 4 + i / 4) * size_t(c.w) + size_t(bx * 4 + i % 4)];
            uint32_t half[2];
            ImgDxtEncodeColor(half, pixels, 128);
            for (uint32_t word : half)
                for (int k = 0; k < 4; ++k)
                    out.push_back(uint8_t(word >> (8 * k)));
        }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qv-dlart OUT.inc [DDS_FOLDER]\n");
        return 2;
    }
    struct Pic {
        const char* name;
        Canvas canvas;
    } pics[] = {
        {"Logo", Logo()}, {"LogoFull", LogoFull()}, {"Banner", Banner()},
        {"Icon", Icon()}, {"Throbber", Throbber()},
    };
    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f, "// Generated by qv-dlart (tools/dlart): the download screens' pictures,\n"
                    "// DXT1 blocks in the program's compressed stream format.\n\n");
    for (Pic& p : pics) {
        std::vector<uint8_t> blocks = EncodeDxt1(p.canvas);
        std::vector<uint8_t> packed(blocks.size());
        uint32_t packedBytes = 0;
        CmpCompress(packed.data(), &packedBytes, blocks.data(), uint32_t(blocks.size()), nullptr, 0, 0);
        std::fprintf(f, "static const uint8_t s_art%s[] = {", p.name);
        for (uint32_t i = 0; i < packedBytes; ++i)
            std::fprintf(f, "%s%u,", i % 24 ? "" : "\n   ", packed[i]);
        std::fprintf(f, "\n};\nconst DownloadImage g_download%s = {%d, %d, %u, s_art%s, %zu};\n\n",
                     p.name, p.canvas.w, p.canvas.h, packedBytes, p.name, blocks.size());
        if (argc > 2) {
            std::string dds = std::string(argv[2]) + "/" + p.name + ".dds";
            std::vector<uint8_t> file = DlartDds(uint32_t(p.canvas.w), uint32_t(p.canvas.h), blocks);
            if (FILE* d = std::fopen(dds.c_str(), "wb")) {
                std::fwrite(file.data(), 1, file.size(), d);
                std::fclose(d);
            }
        }
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
