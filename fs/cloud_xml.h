// XML helpers of the storage-service adapters over pugixml: element names
// without their namespace prefix, namespace lookup, and the error answers
// and name lists of the S3 and Azure services.
//
// Thread safety: pure functions; callable from any thread.
#ifndef TALIQ_FS_CLOUD_XML_H_
#define TALIQ_FS_CLOUD_XML_H_

#include <pugixml.hpp>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "fs/cloud_http.h"

namespace taliq {

// The element's name without its prefix ("D:href" gives "href").
std::string_view XmlLocalName(const pugi::xml_node& node);

// The namespace the element's prefix stands for, from the nearest
// declaration on it or its ancestors; empty when none is declared.
std::string_view XmlNamespaceOf(const pugi::xml_node& node);

// The first child element with the local name `name`; empty when none.
pugi::xml_node XmlChild(const pugi::xml_node& node, std::string_view name);

// The texts of the elements reached from the document element by the local
// names `path` (the first names the document element), in document order:
// {"ListAllMyBucketsResult", "Buckets", "Bucket", "Name"} gives every bucket
// name. Throws CloudStorageError when the text is not XML or the document
// element is not path's first name.
std::vector<std::string> XmlTextsAt(std::string_view xml, std::initializer_list<std::string_view> path);

// The error of a storage answer with an unexpected status, for LastError
// and exceptions: "<service> answered <status>" followed by the code and
// message of an XML <Error> body when there is one.
std::string CloudAnswerError(std::string_view service, const CloudAnswer& answer);

}  // namespace taliq

#endif  // TALIQ_FS_CLOUD_XML_H_
