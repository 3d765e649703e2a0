// The decoder's numeric kernels: the IMDCTs, the synthesis matrixing and
// the windowing (layout in mp3decode.h).
//
// The IMDCTs go through a DCT-IV of half their length, which a complex DFT
// of a quarter of it computes (9 points for long blocks, as 3 x 3; 3 for
// short ones). The matrixing is a DCT-II of 32 points split in halves down
// to single values; its odd half multiplies by 2 cos((2k+1) pi/2N) and
// recovers the outputs from the sums of neighbours, so only products (no
// divisions) by the coefficients 2 cos(k pi/64) occur.
//
// The windowing rounds to nearest and limits to -32768..32767 in both
// forms. The SSE form limits in floating point before converting, so a sum
// beyond the 32-bit range cannot come out as the wrong sign.
#include <emmintrin.h>

#include <cmath>
#include <complex>

#include "engine/sound/mp3/mp3decode.h"

namespace {

using Mp3Complex = std::complex<float>;

// Twiddles of the DCT-IV of n points: before the DFT e^(i pi m/n), after
// it e^(i pi (m + 1/4)/n).
template <int N>
struct Mp3DctIvTwiddles {
    Mp3Complex pre[N / 2], post[N / 2];
    Mp3DctIvTwiddles() {
        const double pi = 3.14159265358979323846;
        for (int m = 0; m < N / 2; ++m) {
            pre[m] = Mp3Complex(float(std::cos(pi * m / N)), float(std::sin(pi * m / N)));
            post[m] = Mp3Complex(float(std::cos(pi * (m + 0.25) / N)), float(std::sin(pi * (m + 0.25) / N)));
        }
    }
};

const float kMp3Sqrt3Half = 0.866025403784438647f;

// Z[n] = sum_m z[m] e^(2 pi i nm/3).
inline void Mp3Dft3(Mp3Complex x0, Mp3Complex x1, Mp3Complex x2, Mp3Complex* y0, Mp3Complex* y1,
                    Mp3Complex* y2) {
    const Mp3Complex t = x1 + x2, s = x1 - x2;
    const Mp3Complex base = x0 - 0.5f * t;
    const Mp3Complex rot(-kMp3Sqrt3Half * s.imag(), kMp3Sqrt3Half * s.real());  // i sqrt(3)/2 s
    *y0 = x0 + t;
    *y1 = base + rot;
    *y2 = base - rot;
}

// The 9-point DFT with the sign of the inverse, as 3 x 3.
void Mp3Dft9(const Mp3Complex* z, Mp3Complex* out) {
    static const struct Twiddles {
        Mp3Complex w[3][3];  // e^(2 pi i cb/9)
        Twiddles() {
            const double pi = 3.14159265358979323846;
            for (int c = 0; c < 3; ++c) {
                for (int b = 0; b < 3; ++b)
                    w[c][b] = Mp3Complex(float(std::cos(2 * pi * c * b / 9)), float(std::sin(2 * pi * c * b / 9)));
            }
        }
    } s_tw;
    Mp3Complex a[3][3];  // [b][c]
    for (int b = 0; b < 3; ++b) {
        Mp3Dft3(z[b], z[3 + b], z[6 + b], &a[b][0], &a[b][1], &a[b][2]);
        for (int c = 1; c < 3; ++c)
            a[b][c] *= s_tw.w[c][b];
    }
    for (int c = 0; c < 3; ++c)
        Mp3Dft3(a[0][c], a[1][c], a[2][c], &out[c], &out[c + 3], &out[c + 6]);
}

// y[n] = sum_k x[k] cos(pi/N (n + 1/2)(k + 1/2)) for N = 18 or 6.
template <int N>
void Mp3DctIv(const float* x, float* y) {
    static const Mp3DctIvTwiddles<N> s_tw;
    Mp3Complex z[N / 2], Z[N / 2];
    for (int m = 0; m < N / 2; ++m)
        z[m] = Mp3Complex(x[2 * m], -x[N - 1 - 2 * m]) * s_tw.pre[m];
    if constexpr (N == 18) {
        Mp3Dft9(z, Z);
    } else {
        static_assert(N == 6);
        Mp3Dft3(z[0], z[1], z[2], &Z[0], &Z[1], &Z[2]);
    }
    for (int n = 0; n < N / 2; ++n) {
        const Mp3Complex w = Z[n] * s_tw.post[n];
        y[2 * n] = w.real();
        y[N - 1 - 2 * n] = w.imag();
    }
}

// The standard's short window sin(pi/12 (i + 1/2)).
struct Mp3ShortWindow {
    float w[12];
    Mp3ShortWindow() {
        for (int i = 0; i < 12; ++i)
            w[i] = float(std::sin(3.14159265358979323846 / 12 * (i + 0.5)));
    }
};

// X[m] = sum_k x[k] cos(pi m (2k+1)/(2N)), coefficients at stride 32/N.
template <int N>
void Mp3DctII(const float* x, float* X, const float* coef) {
    if constexpr (N == 1) {
        X[0] = x[0];
    } else {
        float sum[N / 2], diff[N / 2], even[N / 2], odd[N / 2];
        for (int k = 0; k < N / 2; ++k) {
            sum[k] = x[k] + x[N - 1 - k];
            diff[k] = (x[k] - x[N - 1 - k]) * coef[(2 * k + 1) * (32 / N)];
        }
        Mp3DctII<N / 2>(sum, even, coef);
        Mp3DctII<N / 2>(diff, odd, coef);
        // X[2m+1] + X[2m-1] = odd[m], and X[-1] = X[1].
        X[0] = even[0];
        X[1] = 0.5f * odd[0];
        for (int m = 1; m < N / 2; ++m) {
            X[2 * m] = even[m];
            X[2 * m + 1] = odd[m] - X[2 * m - 1];
        }
    }
}

inline int16_t Mp3Clamp(float v) {
    if (v > 32767.0f)
        return 32767;
    if (v < -32768.0f)
        return -32768;
    return int16_t(std::lrint(v));
}

inline int16_t* Mp3At(int16_t* out, int stride, int i) {
    return reinterpret_cast<int16_t*>(reinterpret_cast<char*>(out) + i * stride);
}

}  // namespace

void Mp3ImdctLong(float* lines, int subband, float* out, float* overlap, const float* window) {
    float y[18];
    Mp3DctIv<18>(lines, y);
    // The 36 IMDCT values x[i] from y: y[i + 9], then -y[26 - i], then -y[i - 27].
    for (int i = 0; i < 9; ++i) {
        out[i] = y[9 + i] * window[i] + overlap[i];
        out[9 + i] = -y[17 - i] * window[9 + i] + overlap[9 + i];
        overlap[i] = -y[8 - i] * window[18 + i];
        overlap[9 + i] = -y[i] * window[27 + i];
    }
    if (subband & 1) {
        for (int i = 1; i < 18; i += 2)
            out[i] = -out[i];
    }
}

void Mp3ImdctShort(float* lines, int subband, float* out, float* overlap) {
    static const Mp3ShortWindow s_win;
    float z[36] = {};
    for (int w = 0; w < 3; ++w) {
        float y[6];
        Mp3DctIv<6>(lines + 6 * w, y);
        float* zw = z + 6 + 6 * w;
        for (int i = 0; i < 3; ++i) {
            zw[i] += y[3 + i] * s_win.w[i];
            zw[3 + i] += -y[5 - i] * s_win.w[3 + i];
            zw[6 + i] += -y[2 - i] * s_win.w[6 + i];
            zw[9 + i] += -y[i] * s_win.w[9 + i];
        }
    }
    for (int i = 0; i < 18; ++i) {
        out[i] = z[i] + overlap[i];
        overlap[i] = z[18 + i];
    }
    if (subband & 1) {
        for (int i = 1; i < 18; i += 2)
            out[i] = -out[i];
    }
}

void Mp3Dct32(const float* samples, const float* coef, int slot, float* half0, float* half1, int ring) {
    float s[32], a[32];
    for (int k = 0; k < 32; ++k)
        s[k] = samples[k * 18 + slot];
    Mp3DctII<32>(s, a, coef);
    float* even = ring & 1 ? half1 : half0;  // a[16 + q]
    float* odd = ring & 1 ? half0 : half1;   // a[16 - q]
    for (int q = 0; q < 16; ++q) {
        even[q * 16 + ring] = 2.0f * a[16 + q];
        odd[q * 16 + ring] = 2.0f * a[16 - q];
    }
    even[16 * 16 + ring] = 0.0f;  // a[32]
    odd[16 * 16 + ring] = 2.0f * a[0];
}

void Mp3SynthWindow(const float* half, const float* window, int ring, int16_t* out, int stride) {
    for (int q = 0; q <= 16; ++q) {
        const float* h = half + q * 16;
        const float* w = window + q * 32;
        double sum = 0.0;
        for (int r = 0; r < 16; ++r)
            sum += double(h[r]) * w[16 - ring + r];
        *Mp3At(out, stride, q) = Mp3Clamp(float(sum));
        if (q == 0 || q == 16)
            continue;
        // Output 32 - q: the row backwards, even distances negative.
        double back = 0.0;
        for (int r = 0; r < 16; ++r) {
            const double product = double(h[r]) * w[15 + ring - r];
            back += (r - ring) & 1 ? product : -product;
        }
        *Mp3At(out, stride, 32 - q) = Mp3Clamp(float(back));
    }
}

void Mp3SynthWindowSse(const float* half, const float* window, int ring, int16_t* out, int stride) {
    // Distance parity decides the sign of the backward products: with an
    // even ring, odd r are the odd distances.
    const __m128 backSign = ring & 1 ? _mm_setr_ps(1, -1, 1, -1) : _mm_setr_ps(-1, 1, -1, 1);
    const __m128 high = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f);
    alignas(16) float fwd[20] = {}, back[20] = {};
    for (int q0 = 0; q0 < 16; q0 += 4) {
        __m128 f[4], b[4];
        for (int j = 0; j < 4; ++j) {
            const float* h = half + (q0 + j) * 16;
            const float* w = window + (q0 + j) * 32;
            __m128 fs = _mm_setzero_ps(), bs = _mm_setzero_ps();
            for (int r = 0; r < 16; r += 4) {
                const __m128 hv = _mm_load_ps(h + r);
                fs = _mm_add_ps(fs, _mm_mul_ps(hv, _mm_loadu_ps(w + 16 - ring + r)));
                // w[15 + ring - r - 3 .. 15 + ring - r], reversed.
                const __m128 wb = _mm_shuffle_ps(_mm_loadu_ps(w + 12 + ring - r), _mm_loadu_ps(w + 12 + ring - r),
                                                 _MM_SHUFFLE(0, 1, 2, 3));
                bs = _mm_add_ps(bs, _mm_mul_ps(_mm_mul_ps(hv, wb), backSign));
            }
            f[j] = fs;
            b[j] = bs;
        }
        _MM_TRANSPOSE4_PS(f[0], f[1], f[2], f[3]);
        _MM_TRANSPOSE4_PS(b[0], b[1], b[2], b[3]);
        _mm_store_ps(fwd + q0, _mm_add_ps(_mm_add_ps(f[0], f[1]), _mm_add_ps(f[2], f[3])));
        _mm_store_ps(back + q0, _mm_add_ps(_mm_add_ps(b[0], b[1]), _mm_add_ps(b[2], b[3])));
    }
    {
        const float* h = half + 16 * 16;
        const float* w = window + 16 * 32;
        __m128 fs = _mm_setzero_ps();
        for (int r = 0; r < 16; r += 4)
            fs = _mm_add_ps(fs, _mm_mul_ps(_mm_load_ps(h + r), _mm_loadu_ps(w + 16 - ring + r)));
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, fs);
        fwd[16] = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    }
    // Round to nearest (the SSE default) with the limits applied first.
    alignas(16) int32_t fi[20], bi[20];
    for (int q = 0; q < 20; q += 4) {
        const __m128 fv = _mm_min_ps(_mm_max_ps(_mm_load_ps(fwd + q), low), high);
        _mm_store_si128(reinterpret_cast<__m128i*>(fi + q), _mm_cvtps_epi32(fv));
        if (q < 16) {
            const __m128 bv = _mm_min_ps(_mm_max_ps(_mm_load_ps(back + q), low), high);
            _mm_store_si128(reinterpret_cast<__m128i*>(bi + q), _mm_cvtps_epi32(bv));
        }
    }
    for (int q = 0; q <= 16; ++q)
        *Mp3At(out, stride, q) = int16_t(fi[q]);
    for (int q = 1; q < 16; ++q)
        *Mp3At(out, stride, 32 - q) = int16_t(bi[q]);
}
