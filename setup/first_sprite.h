// The first picture of the wizard's first page, decoded while the wizard is being built: its
// bytes come from the image store the program carries, so the decoding need not wait for the
// store's file, which opens only as the window shows.
//
// Threads: main thread; the decoding runs on a thread of its own (ui/framework/sprite_prefetch.h).
#ifndef TALIQ_SETUP_FIRST_SPRITE_H_
#define TALIQ_SETUP_FIRST_SPRITE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace taliq::setup {

// The bytes of the first file of `store` (the image store's format, foundation/resource_store.h)
// whose key is that of `folder` and `file`: the bytes the store's reader would extract from a
// file holding `store`. Empty when the store has no such file, its header does not load, or the
// entry reaches past its end. Any thread.
std::string StoredFile(std::span<const uint8_t> store, std::string_view folder,
                       std::string_view file);

// The animation folder that the welcome page plays for the target application; empty when it
// plays none.
std::string WelcomeSpriteFolder();

// When the wizard's current page is the welcome page and it plays an animation, starts decoding
// that animation's first frame from the store the program carries. Main thread, once the
// command line has chosen the pages.
void PrefetchFirstPageSprite();

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_FIRST_SPRITE_H_
