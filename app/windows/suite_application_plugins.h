// ImagePluginWarmUp: has Qt load its image-format plugins on a thread of
// its own while the runtime starts. The first image the main thread reads
// by file name (a line edit's clear-button icon among the contacts window's
// controls) otherwise makes Qt open and link every one of those plugins
// there, in the middle of making the windows; the plugins, once loaded,
// serve every thread of the process.
//
// Ownership: the owner's scope holds the thread; the destructor waits for
// it. Threads: made and destroyed on the main thread, after the application
// object exists and before it is destroyed.
#ifndef TALIQ_APP_WINDOWS_SUITE_APPLICATION_PLUGINS_H_
#define TALIQ_APP_WINDOWS_SUITE_APPLICATION_PLUGINS_H_

#include <thread>

namespace taliq::windows {

class ImagePluginWarmUp {
 public:
  // Starts the thread.
  ImagePluginWarmUp();
  // Waits for the thread.
  ~ImagePluginWarmUp();
  ImagePluginWarmUp(const ImagePluginWarmUp&) = delete;
  ImagePluginWarmUp& operator=(const ImagePluginWarmUp&) = delete;

 private:
  std::thread thread_;
};

}  // namespace taliq::windows

#endif  // TALIQ_APP_WINDOWS_SUITE_APPLICATION_PLUGINS_H_
