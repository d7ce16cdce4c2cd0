// Registration of the storage-service adapters (WebDAV, Amazon S3, Azure
// blob storage) with the adapter list (fs/adapter_list.h).
//
// Threads: main thread, before a facade rebuilds its adapter list.
#ifndef TALIQ_FS_CLOUD_REGISTRATION_H_
#define TALIQ_FS_CLOUD_REGISTRATION_H_

namespace taliq {

// Registers tfs_dav_adapter for "WebDAV", tfs_amazon_adapter for "Amazon
// S3" and tfs_azure_adapter for "Azure" locations.
void RegisterStorageServiceAdapters();

}  // namespace taliq

#endif  // TALIQ_FS_CLOUD_REGISTRATION_H_
