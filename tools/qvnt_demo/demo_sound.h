// The demo's payload: a short tune as a WAV file (16-bit mono PCM at 16000
// samples a second), so that what went through the network can be listened
// to on both ends.
#ifndef QVNT_TOOLS_QVNT_DEMO_DEMO_SOUND_H_
#define QVNT_TOOLS_QVNT_DEMO_DEMO_SOUND_H_

#include <cstdint>
#include <vector>

namespace qvtools {

constexpr uint32_t kDemoSampleRate = 16000;

// The bytes of a WAV file holding `seconds` of the tune (at least one sample).
std::vector<uint8_t> MakeDemoTune(double seconds);

}  // namespace qvtools

#endif  // QVNT_TOOLS_QVNT_DEMO_DEMO_SOUND_H_
