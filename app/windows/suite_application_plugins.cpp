#include "app/windows/suite_application_plugins.h"

#include <QImageReader>

namespace taliq::windows {

// Asking for the readable formats makes the plugin loader load and ask each
// plugin, as a reader that guesses an image's format does.
ImagePluginWarmUp::ImagePluginWarmUp() : thread_([] { QImageReader::supportedImageFormats(); }) {}

ImagePluginWarmUp::~ImagePluginWarmUp() { thread_.join(); }

}  // namespace taliq::windows
