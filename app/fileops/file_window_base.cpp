/*
 * Keeps the popup flag and defines the base window's constructor and destructor.
 */
#include "app/fileops/file_window_base.h"

namespace taliq::fileops {

TFileWindowBase::TFileWindowBase(bool popup) : popup_(popup) {}

TFileWindowBase::~TFileWindowBase() = default;

}  // namespace taliq::fileops
