// The sidebar link base; see ui/framework/advanced_button.h.
#ifndef TALIQ_UI_FRAMEWORK_LINK_BASE_H_
#define TALIQ_UI_FRAMEWORK_LINK_BASE_H_

#include "ui/framework/advanced_button.h"

#endif  // TALIQ_UI_FRAMEWORK_LINK_BASE_H_
