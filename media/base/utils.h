// The media runtime's flat toolbox in one include: CRC register, lenient UTF conversions,
// numbers in any radix, small text helpers, atomic counters and spin locks, the 64-bit
// millisecond clock, memory blocks, scanners and swaps.
#ifndef TALIQ_MEDIA_BASE_UTILS_H_
#define TALIQ_MEDIA_BASE_UTILS_H_

#include "media/base/clock.h"
#include "media/base/crc.h"
#include "media/base/memory.h"
#include "media/base/numbers.h"
#include "media/base/spin.h"
#include "media/base/text.h"
#include "media/base/utf.h"

#endif  // TALIQ_MEDIA_BASE_UTILS_H_
