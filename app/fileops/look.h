// The look the shared desktop content gives the suite's windows: which of an
// image's two sets the running application shows, the style of the buttons
// that follow the application, and the picture of a place link by the kind
// of location it leads to.
//
// The target application id decides: applications 1, 2 and 3 show the dark
// set (image names ending in "_black") on dark glass, the others the light
// set ("_gray", "_grey" or "_white"); buttons are "blue" in applications 1
// and 2 and "gray" otherwise.
//
// Threads: main thread (reads the process-wide target application id).
#ifndef TALIQ_APP_FILEOPS_LOOK_H_
#define TALIQ_APP_FILEOPS_LOOK_H_

#include <QString>
#include <cstdint>

#include "fs/location_type.h"

namespace taliq::fileops {

// Whether application `target_id` shows the dark image set.
bool DarkStyle(uint8_t target_id);
// DarkStyle of the process's target application.
bool DarkStyle();

// `dark` in the dark style, `light` otherwise.
QString Variant(const QString& dark, const QString& light);

// The style of an application-dependent button: "blue" for target
// applications 1 and 2, "gray" otherwise.
QString ApplicationButtonStyle(uint8_t target_id);
QString ApplicationButtonStyle();

// The picture and hover picture of a place link to a location of `type`.
struct LinkPictures {
  QString image;
  QString hover;
};
LinkPictures LocationLinkPictures(TZEMLocationType type);

}  // namespace taliq::fileops

#endif  // TALIQ_APP_FILEOPS_LOOK_H_
