#include "tools/qvnt_demo/demo_sound.h"

#include <cmath>

#include "util/byte_order.h"

namespace qvtools {
namespace {

void PutTag(std::vector<uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
  uint8_t bytes[4];
  qvutil::StoreLE32(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
  uint8_t bytes[2];
  qvutil::StoreLE16(bytes, value);
  out.insert(out.end(), bytes, bytes + 2);
}

}  // namespace

std::vector<uint8_t> MakeDemoTune(double seconds) {
  const double kPi = 3.14159265358979323846;
  // A rising and falling C major arpeggio, a quarter of a second a note.
  const double kNotesHz[] = {261.63, 329.63, 392.00, 523.25, 392.00, 329.63};
  const uint32_t kNoteSamples = kDemoSampleRate / 4;
  uint32_t samples = static_cast<uint32_t>(seconds * kDemoSampleRate);
  if (samples == 0) samples = 1;
  const uint32_t data_bytes = samples * 2;

  std::vector<uint8_t> wav;
  wav.reserve(44 + data_bytes);
  PutTag(wav, "RIFF");
  Put32(wav, 36 + data_bytes);
  PutTag(wav, "WAVE");
  PutTag(wav, "fmt ");
  Put32(wav, 16);                   // format chunk size
  Put16(wav, 1);                    // PCM
  Put16(wav, 1);                    // mono
  Put32(wav, kDemoSampleRate);      // samples a second
  Put32(wav, kDemoSampleRate * 2);  // bytes a second
  Put16(wav, 2);                    // bytes a sample frame
  Put16(wav, 16);                   // bits a sample
  PutTag(wav, "data");
  Put32(wav, data_bytes);
  for (uint32_t i = 0; i < samples; ++i) {
    const uint32_t note = (i / kNoteSamples) % (sizeof(kNotesHz) / sizeof(kNotesHz[0]));
    const double t = static_cast<double>(i) / kDemoSampleRate;
    // Each note swells and fades, so the notes do not click into each other;
    // a quiet hum underneath keeps every frame of the stream distinct.
    const double within = static_cast<double>(i % kNoteSamples) / kNoteSamples;
    const double envelope = std::sin(kPi * within);
    const double value = 9000.0 * envelope * std::sin(2.0 * kPi * kNotesHz[note] * t) +
                         600.0 * std::sin(2.0 * kPi * 97.0 * t + 0.5);
    Put16(wav, static_cast<uint16_t>(static_cast<int16_t>(std::lround(value))));
  }
  return wav;
}

}  // namespace qvtools
