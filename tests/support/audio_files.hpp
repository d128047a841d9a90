// Small audio files written by tests: WAV with chosen samples, and a ProTracker module.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api_audio.hpp"

namespace Test_audio {

// A 32-bit float WAV; sample(frame, channel) gives each sample.
void write_float_wav(const std::string& path, int rate, int channels, int frames,
                     const std::function<float(int frame, int channel)>& sample);

// A four-channel "M.K." module that plays one looped square-wave note for 64 rows
// (about 7.7 seconds at the default speed and tempo).
void write_module(const std::string& path);

// Starts the process's one audio engine, with its data directory (for temporary copies) in `root`;
// the caller sets any SDL driver variables first.
std::shared_ptr<Api::Audio::state> start_engine(const std::string& root);

}  // namespace Test_audio
