/*
 * Checks the steps from samples to band levels: the transform against a directly computed sum, the
 * window's values, the mapping of bins to bands, and then the levels that bands() makes from them.
 * The level cases feed it synthetic input, a sine or a single impulse, whose result can be worked
 * out by hand. Short, silent, overlong and non-finite inputs follow.
 */
#include "spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

std::vector<float> sine(double hz, std::size_t n, double amplitude = 1.0) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0));
  return s;
}

TEST(Spectrum, FftMatchesTheDirectTransform) {
  // A constant seed repeats the same inputs on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (std::size_t n : {1u, 2u, 8u, 64u}) {
    std::vector<double> x(n);
    for (double& v : x) v = dist(random);
    const auto got = Spectrum::fft(x);
    ASSERT_EQ(got.size(), n);
    for (std::size_t k = 0; k < n; ++k) {
      // The transform by its definition, n terms for each k; for k = 0 the factor is 1 and the
      // result is the plain sum of x.
      std::complex<double> want = 0.0;
      for (std::size_t j = 0; j < n; ++j)
        want += x[j] * std::polar(1.0, -2.0 * std::numbers::pi * double(j * k) / double(n));
      EXPECT_NEAR(got[k].real(), want.real(), 1e-9) << "n " << n << " k " << k;
      EXPECT_NEAR(got[k].imag(), want.imag(), 1e-9) << "n " << n << " k " << k;
    }
  }
  // The length must be a power of two: 12 is refused, and so is 0, while 1 is accepted above.
  EXPECT_THROW(Spectrum::fft(std::vector<double>(12)), std::invalid_argument);
  EXPECT_THROW(Spectrum::fft(std::vector<double>()), std::invalid_argument);
}

TEST(Spectrum, WindowIsHann) {
  const auto& w = Spectrum::window();
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[512], 0.5, 1e-12);
  EXPECT_NEAR(w[1024], 1.0, 1e-12);
  // The window has period 2048, not 2047: its last value equals w[1], about 2.4e-6, and not the 0
  // of w[0]. The tolerance is small enough to tell them apart.
  EXPECT_NEAR(w[2047], w[1], 1e-12);
}

// The first and last bin of every band, for the default 12 bands and for 4.
TEST(Spectrum, BinsGoToOctaveSpacedBands) {
  struct Case {
    int bands;
    int band;
    std::size_t first, last;
  };
  const Case cases[] = {
      {12, 0, 0, 2},   {12, 1, 3, 3},    {12, 2, 4, 5},      {12, 3, 6, 8},
      {12, 4, 9, 12},  {12, 5, 13, 20},  {12, 6, 21, 32},    {12, 7, 33, 51},
      {12, 8, 52, 81}, {12, 9, 82, 129}, {12, 10, 130, 205}, {12, 11, 206, 1023},
      {4, 0, 0, 5},    {4, 1, 6, 20},    {4, 2, 21, 81},     {4, 3, 82, 1023},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Spectrum::band_of_bin(c.first, c.bands), c.band)
        << c.bands << " bands, bin " << c.first;
    EXPECT_EQ(Spectrum::band_of_bin(c.last, c.bands), c.band)
        << c.bands << " bands, bin " << c.last;
    // The bin just before a band must belong to the band below, which pins the edge exactly: with
    // 12 bands, bin 6 is in band 3 and bin 5 in band 2. Bin 0 has no predecessor, and subtracting
    // from it would wrap.
    if (c.first > 0) {
      EXPECT_EQ(Spectrum::band_of_bin(c.first - 1, c.bands), c.band - 1)
          << c.bands << " bands, bin " << c.first - 1;
    }
  }
}

// The 1 kHz band: bin 46.4 of 12 bands, band 2 of 4, band 41 of 64.
TEST(Spectrum, SineLandsInItsBandAndDominates) {
  const auto samples = sine(1000.0, Spectrum::size);
  struct Case {
    int bands;
    int band;
  };
  for (const Case c : {Case{4, 2}, Case{12, 7}, Case{64, 41}}) {
    const auto b = Spectrum::bands(samples, c.bands);
    ASSERT_EQ(b.size(), std::size_t(c.bands));
    EXPECT_EQ(std::max_element(b.begin(), b.end()) - b.begin(), c.band) << c.bands << " bands";
    for (int i = 0; i < c.bands; ++i)
      if (i != c.band) {
        // The comparison is strict, so it also fails when every band is 0.
        EXPECT_LT(b[i] * 2.0f, b[c.band]) << c.bands << " bands, band " << i;
      }
  }
}

// An impulse at the window's peak has |X| = its height in every bin, so each band that receives
// a bin holds ln of the height: the mean, not the sum, and the empty bands stay 0. With 64 bands
// the low ones are narrower than a bin: bins 1 and 2 go to bands 0 and 5, so 1 to 4 stay empty.
TEST(Spectrum, EveryBandIsTheMeanOfItsBinsAndEmptyBandsStayZero) {
  std::vector<float> impulse(Spectrum::size, 0.0f);
  // The window is 1 at sample 1024, so the height arrives unscaled and each level is ln 20, about
  // 3.0. Adding up the magnitudes of bins 0 to 2 in band 0 of 12 would give ln 60, about 4.1.
  impulse[1024] = 20.0f;
  const float want = std::log(20.0f);
  for (int n : {4, 12, 64}) {
    const auto b = Spectrum::bands(impulse, n);
    ASSERT_EQ(b.size(), std::size_t(n));
    std::vector<bool> empty(n, true);
    for (std::size_t bin = 0; bin < Spectrum::size / 2; ++bin)
      empty[Spectrum::band_of_bin(bin, n)] = false;
    if (n == 64) {
      EXPECT_EQ(std::vector<bool>(empty.begin(), empty.begin() + 6),
                (std::vector<bool>{false, true, true, true, true, false}));
    }
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(b[i], empty[i] ? 0.0f : want, 1e-4) << n << " bands, band " << i;
    }
  }
}

TEST(Spectrum, TooFewSamplesAndSilenceGiveZeros) {
  // One sample short of a full frame, which must count as no frame at all.
  const auto long_sine = sine(1000.0, Spectrum::size - 1);
  for (int n : {4, 12, 64}) {
    const std::vector<float> zeros(n, 0.0f);
    EXPECT_EQ(Spectrum::bands({}, n), zeros);
    EXPECT_EQ(Spectrum::bands(long_sine, n), zeros);
    EXPECT_EQ(Spectrum::bands(std::vector<float>(Spectrum::size, 0.0f), n), zeros);
    // Quiet enough that no bin reaches a magnitude of 1.
    EXPECT_EQ(Spectrum::bands(sine(440.0, Spectrum::size, 1e-4), n), zeros);
  }
  // A band count of 0 is accepted and gives an empty vector.
  EXPECT_TRUE(Spectrum::bands(long_sine, 0).empty());
}

TEST(Spectrum, OnlyTheFirstFrameCounts) {
  auto samples = sine(300.0, Spectrum::size);
  const auto want = Spectrum::bands(samples, 12);
  // resize() fills only the added samples with 0.9, so the first frame is unchanged and the levels
  // can be compared exactly.
  samples.resize(3 * Spectrum::size, 0.9f);
  EXPECT_EQ(Spectrum::bands(samples, 12), want);
}

TEST(Spectrum, NonFiniteSamplesGiveNoNaN) {
  auto samples = sine(300.0, Spectrum::size);
  // One NaN sample enters the sum of every bin, so it could spread to all bands. Only the absence
  // of NaN is required, not particular levels.
  samples[100] = std::nanf("");
  for (float v : Spectrum::bands(samples, 12)) EXPECT_FALSE(std::isnan(v));
}

}  // namespace
