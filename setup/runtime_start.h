// Starting and stopping the runtime under the setup program: the program
// resource with the packed image store, the service factories of the
// subsystems this program carries, the process object's start-up and stop,
// and the cleaning of the transactions folder at exit.
//
// Threads: main thread only, with the program's main-thread loop installed.
#ifndef TALIQ_SETUP_RUNTIME_START_H_
#define TALIQ_SETUP_RUNTIME_START_H_

#include <functional>
#include <string>

#include "foundation/process.h"
#include "setup/engine/update_server.h"

namespace taliq {
namespace overlay {
class SessionDispatcher;
}
}  // namespace taliq

namespace taliq::setup {

// Registers the image store and starts its copy into the transactions
// folder on a thread of its own (tprocess::StageStoreWrite); StartRuntime
// then puts that copy in place instead of copying the store itself. Nothing
// is in place before StartRuntime. Main thread, before StartRuntime.
void StageImageStore();

// Makes the process object's OS helper now, when no other thread runs; StartRuntime's start-up
// keeps it. The helper reads the process's command line, which waits for the address space's
// lock while other threads map memory, as they all do during the start. Main thread, first
// thing.
void MakeOsHelperEarly();

// Registers the image store and the factories (file system, identity store),
// then runs the process object's start-up. `adjust`, when given, runs between
// the registrations and the start-up, so a caller may replace a factory (a
// test program that plays one device among several on this machine). Without
// it the identity store's settings file starts opening at the registration,
// on a thread of its own, while the services before it start. Returns
// an empty text, or what failed; after a failure the services made so far
// have been stopped again. With `store` kHandedBack the image store may still
// be being written on return, and ResourceBin is empty until OpenImageStore.
std::string StartRuntime(const std::function<void(tprocess&)>& adjust = {},
                         tprocess::StoreWrite store = tprocess::StoreWrite::kWhole);

// Waits for the image store that StartRuntime handed back and opens it into
// ResourceBin; nothing when it is open already. Returns an empty text, or
// what failed (the store then stays closed; the services keep running, and
// the caller's exit sequence stops them).
std::string OpenImageStore();

// The contact-session dispatcher of the running node; null before StartRuntime, after
// StopRuntime, or when the program has no node or identity store.
overlay::SessionDispatcher* RuntimeSessionDispatcher();

// The process object's stop; a failure of a stop step is swallowed.
void StopRuntime();

// Reads a setting for the update engine from the identity store, rendered
// as text: Booleans as "1" or "0", numbers in decimal, texts as they are,
// "" for null or when there is no store. Any thread, while the store lives.
SettingsReader EngineSettingsReader();

// The Boolean setting `key` of the identity store; `fallback` without one.
bool ConfigBool(const std::string& key, bool fallback);
// Writes the Boolean setting `key`; nothing without an identity store.
void SetConfigBool(const std::string& key, bool value);

// Deletes "resources.bin" and then "update.xml" from `transactions_folder`,
// each only when it exists.
void CleanTransactions(const std::string& transactions_folder);

}  // namespace taliq::setup

#endif  // TALIQ_SETUP_RUNTIME_START_H_
