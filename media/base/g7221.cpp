/*
 * Stub bodies that ignore their arguments: nothing is stored, and write returns 0 without reaching
 * notify.
 */
#include "media/base/g7221.h"

namespace taliq::media {

bool g7221Available() { return false; }

// Runs this class's init even if a derived class overrides it, and drops the result.
unaG7221Coder::unaG7221Coder(int32_t sampleRate, int32_t bitrate) { init(sampleRate, bitrate); }

bool unaG7221Coder::init(int32_t, int32_t) { return false; }

int32_t unaG7221Coder::write(const void*, int32_t) { return 0; }

void unaG7221Coder::notify(const void*, int32_t) {}

}  // namespace taliq::media
