/*
 * Hands adapter registration on to the three services' own functions, WebDAV first and Azure last.
 */
#include "fs/cloud_registration.h"

#include "fs/azure_adapter.h"
#include "fs/dav_adapter.h"
#include "fs/s3_adapter.h"

namespace taliq {

void RegisterStorageServiceAdapters() {
  RegisterDavAdapter();
  RegisterAmazonAdapter();
  RegisterAzureAdapter();
}

}  // namespace taliq
