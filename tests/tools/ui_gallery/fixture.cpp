/*
 * Builds the HOME, identity store and image store that gallery entries run against, and takes them
 * down again. Make() chooses the world from its spec, and HOME is settled before any store is
 * created, since the store paths derive from it. The image store is opened last, for all three
 * kinds of world. The process-wide objects set here are released partly by the destructor and
 * partly by the members' own destructors, so member order matters.
 */
#include "tests/tools/ui_gallery/fixture.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "foundation/process.h"
#include "fs/folders.h"
#include "identity/table_store.h"
#include "identity/tuid.h"
#include "resources/embedded_store.h"
#include "tests/identity/support/account_fixture.h"

namespace taliq::gallery {
namespace {

// HOME and the XDG folders at `dir`, as TempHome sets them, but kept.
void PointHomeAt(const std::filesystem::path& dir) {
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / ".cache").c_str(), 1);
}

// Needs HOME in place, as the settings path comes from the cache folder. The hooks are installed
// before the store is handed to the process object.
void MakeSignedOutStore() {
  constexpr char kDevice[] = "0A1B2C3D4E5F6071";
  IdentityOptions options;
  options.settings_file = identity::SettingsFilePath(folders::GetApplicationCacheFolder(), kDevice);
  options.application_id = CurrentApplicationID.load();
  options.device_id = kDevice;
  auto store = std::make_unique<tuid>(std::move(options));
  store->InstallHooks(process());
  process().uid = std::move(store);
}

}  // namespace

std::unique_ptr<GalleryFixture> GalleryFixture::Make(const std::string& spec, std::string& error) {
  std::unique_ptr<GalleryFixture> fixture(new GalleryFixture());
  try {
    if (spec == "signed-in") {
      // The node must exist before the profile signs in, because the store's thread reads it.
      fixture->node_.Install();
      fixture->profile_ =
          std::make_unique<test::SignedInProfile>(test::SignedInProfile::SignIn::kLocalSignIn);
      // The sign-in started the connection; the pictures show it made.
      process().zelk->fconnecting.store(false);
      process().zelk->fconnected.store(true);
    } else if (spec == "signed-out") {
      fixture->temp_home_ = std::make_unique<test::TempHome>();
      MakeSignedOutStore();
    } else {
      if (!std::filesystem::is_directory(spec)) {
        error = "no folder " + spec;
        return nullptr;
      }
      // Made absolute, so a later change of working directory does not move HOME.
      PointHomeAt(std::filesystem::absolute(spec));
      MakeSignedOutStore();
    }
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  // On failure the unique_ptr destroys the partly built fixture, which undoes what was set up so
  // far.
  if (!fixture->OpenImageStore(error)) return nullptr;
  return fixture;
}

GalleryFixture::~GalleryFixture() {
  ResourceBin.reset();
  // With a profile, the store is left to the profile's own teardown.
  if (!profile_) process().uid.reset();
}

GalleryFixture::NodeSlot::~NodeSlot() {
  if (installed) process().zelk.reset();
}

void GalleryFixture::NodeSlot::Install() {
  process().zelk = std::make_unique<test::FakeNode>();
  installed = true;
}

bool GalleryFixture::OpenImageStore(std::string& error) {
  const std::string path = folders::GetTransactionsFolder() + std::string(kResourcesBinFile);
  const auto bytes = resources::EmbeddedStore();
  {
    // The inner scope closes the stream, flushing the file before Open() reads it by path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.good()) {
      error = "cannot write " + path;
      return false;
    }
  }
  try {
    ResourceBin = std::make_unique<TResources>();
    ResourceBin->Open(path);
  } catch (const std::exception& e) {
    error = e.what();
    // A store that failed to open is dropped, so ResourceBin is either open or null.
    ResourceBin.reset();
    return false;
  }
  return true;
}

}  // namespace taliq::gallery
