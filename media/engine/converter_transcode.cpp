// The transcoding phase of a conversion, which takes over where the set-up
// ends: the tables are filled, the complex graphs configured, the outputs
// open and AVConverterLock free.
//
// The loop that decodes, filters, encodes and writes is not built yet. Until
// it is, a conversion that reaches this point fails with a message (and no
// completion), so no caller takes an output without header or trailer for a
// finished one.
#include "media/engine/converter.h"

namespace taliq::media::engine {

void TAVConverter::transcode() { throw ConvertError("Transcoding is not available in this build"); }

}  // namespace taliq::media::engine
