// The spectrum analyser behind the control pane's bars: the magnitudes of octave-spaced frequency
// bands around 440 Hz in one frame of mono samples, taken at 44.1 kHz whatever the file's rate.
// Pure computation: every function is reentrant and may run on any thread.
// C++ name: the recursive step of the transform is `fft_step`.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace Spectrum {

using complex_t = std::complex<double>;

inline constexpr std::size_t size = 2048;            // samples in one analysed frame
inline constexpr double bin_width = 44100.0 / size;  // 21.533203125 Hz between two bins
inline constexpr complex_t twiddle{0.0, -3.14159265358979323846};  // −π·i

// The Hann window over one frame: sin²(π·i / size).
const std::array<double, size>& window();

complex_t complex(double x) noexcept;
double sqr(double x) noexcept;

// One radix-2 step over `out` and `buf` (both of length n), elements start, start + step, ...
void fft_step(std::span<complex_t> out, std::span<complex_t> buf, std::size_t start,
              std::size_t step);
// The discrete Fourier transform X(k) = Σ x(j)·e^(−2π·i·j·k/n); n must be a power of two
// (std::invalid_argument otherwise).
std::vector<complex_t> fft(std::span<const double> samples);

// The band of a bin of the lower half: ⌊n/8 · (4 + log₂(bin · bin_width / 440))⌋ clamped to
// 0 … n − 1, and 0 for bin 0. Band b thus starts at 440 · 2^(8b/n − 4) Hz.
int band_of_bin(std::size_t bin, int n) noexcept;

// The mean of max(0, ln |X(i)|) over the bins i < size / 2 of each of n bands, X the transform
// of the windowed first `size` samples (the rest are ignored); bin i falls in band
// `band_of_bin`(i, n). Bands that receive no bin, and every band when fewer than `size` samples
// are given, are 0. A band count below 1 gives no bands.
std::vector<float> bands(std::span<const float> samples, int n);

}  // namespace Spectrum
