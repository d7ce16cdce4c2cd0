// The gallery's world: a temporary (or given) HOME with the program's image
// store and an identity store, signed out or signed in through the profile
// fixture (tests/support/signed_in_profile.h).
//
//   signed-out  a fresh temporary HOME, a settings store, nobody signed in
//   signed-in   the profile fixture, signed in through the local sign-in,
//               with a fake overlay node that stands connected
//   DIR         HOME is DIR as it stands (kept), nobody signed in
//
// Threads: main thread only; made after the QApplication and its main-thread
// loop, freed before them.
#ifndef TALIQ_TESTS_TOOLS_UI_GALLERY_FIXTURE_H_
#define TALIQ_TESTS_TOOLS_UI_GALLERY_FIXTURE_H_

#include <memory>
#include <string>

#include "tests/support/signed_in_profile.h"
#include "tests/support/temp_home.h"

namespace taliq::gallery {

class GalleryFixture {
 public:
  // Null with `error` set when the fixture cannot be made.
  static std::unique_ptr<GalleryFixture> Make(const std::string& spec, std::string& error);
  ~GalleryFixture();

  test::SignedInProfile* profile() const { return profile_.get(); }

 private:
  GalleryFixture() = default;
  bool OpenImageStore(std::string& error);

  // The signed-in store's thread reads process().zelk, so the node stands
  // before that thread starts and goes after it ends (members end in the
  // reverse order); entries change only its atomic flags.
  struct NodeSlot {
    NodeSlot() = default;
    ~NodeSlot();
    NodeSlot(const NodeSlot&) = delete;
    NodeSlot& operator=(const NodeSlot&) = delete;
    void Install();
    bool installed = false;
  };

  std::unique_ptr<test::TempHome> temp_home_;
  NodeSlot node_;
  std::unique_ptr<test::SignedInProfile> profile_;
};

}  // namespace taliq::gallery

#endif  // TALIQ_TESTS_TOOLS_UI_GALLERY_FIXTURE_H_
