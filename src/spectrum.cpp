/*
 * Turns one frame of samples into a level for each of n frequency bands. `bands` weights the frame
 * with `window`, transforms it with `fft` and averages the clipped log magnitudes of the lower
 * half of the bins, which `band_of_bin` sorts into bands. The window table is the only data kept
 * between calls.
 */
#include "spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Spectrum {

const std::array<double, size>& window() {
  // Built on the first call; a static local is initialised once even if several threads arrive
  // together.
  static const std::array<double, size> values = [] {
    std::array<double, size> w{};
    for (std::size_t i = 0; i < size; ++i)
      w[i] = sqr(std::sin(3.14159265358979323846 * static_cast<double>(i) / size));
    return w;
  }();
  return values;
}

complex_t complex(double x) noexcept { return {x, 0.0}; }

double sqr(double x) noexcept { return x * x; }

// Both spans must hold the same values on entry. Each level swaps their roles, and at step >= n
// the element wanted is already in `out`.
void fft_step(std::span<complex_t> out, std::span<complex_t> buf, std::size_t start,
              std::size_t step) {
  const std::size_t n = out.size();
  if (step >= n) return;
  fft_step(buf, out, start, 2 * step);
  fft_step(buf, out, start + step, 2 * step);
  for (std::size_t j = 0; j < n; j += 2 * step) {
    complex_t t = std::exp(twiddle * (static_cast<double>(j) / static_cast<double>(n))) *
                  buf[start + j + step];
    out[start + j / 2] = buf[start + j] + t;
    out[start + (j + n) / 2] = buf[start + j] - t;
  }
}

std::vector<complex_t> fft(std::span<const double> samples) {
  const std::size_t n = samples.size();
  if (n == 0 || (n & (n - 1)) != 0)
    throw std::invalid_argument("Spectrum.fft: length is not a power of two");
  std::vector<complex_t> a(n);
  for (std::size_t i = 0; i < n; ++i) a[i] = complex(samples[i]);
  std::vector<complex_t> b = a;
  fft_step(a, b, 0, 1);
  return a;
}

int band_of_bin(std::size_t bin, int n) noexcept {
  if (bin == 0 || n < 1) return 0;
  const double b = static_cast<double>(n) / 8.0 *
                   (4.0 + std::log2(static_cast<double>(bin) * bin_width / 440.0));
  // With n = 8, bin 20 (430.7 Hz) gives 3.97, so band 3, and bin 21 (452.2 Hz) gives 4.04, so band
  // 4. Bin 1 gives -0.35 and ends in band 0.
  return static_cast<int>(std::clamp(std::trunc(b), 0.0, static_cast<double>(n - 1)));
}

std::vector<float> bands(std::span<const float> samples, int n) {
  if (n < 1) return {};
  std::vector<float> result(static_cast<std::size_t>(n), 0.0f);
  if (samples.size() < size) return result;

  std::vector<double> frame(size);
  const auto& w = window();
  for (std::size_t i = 0; i < size; ++i) frame[i] = w[i] * static_cast<double>(samples[i]);
  const std::vector<complex_t> spectrum = fft(frame);

  std::vector<double> sums(result.size(), 0.0);
  std::vector<int> counts(result.size(), 0);
  for (std::size_t i = 0; i < size / 2; ++i) {
    // Non-finite samples give a NaN magnitude; it counts as nothing rather than poisoning a band.
    double v = std::log(std::abs(spectrum[i]));
    // This also turns the minus infinity of log(0), and the negative logs of magnitudes below 1,
    // into 0.
    if (!(v > 0.0)) v = 0.0;
    const int band = band_of_bin(i, n);
    sums[static_cast<std::size_t>(band)] += v;
    ++counts[static_cast<std::size_t>(band)];
  }
  for (std::size_t b = 0; b < result.size(); ++b)
    if (counts[b] > 0) result[b] = static_cast<float>(sums[b] / counts[b]);
  return result;
}

}  // namespace Spectrum
