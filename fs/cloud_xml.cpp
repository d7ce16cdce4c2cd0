/*
 * Reads service answers with pugixml, matching elements by local name so that a server's choice of
 * prefix does not matter. XmlTextsAt checks the document element and lets Collect follow the
 * remaining names down. CloudAnswerError uses the same parser to enrich a status text and treats
 * an unreadable body as no detail. Names returned as views point into the parsed document, which
 * must outlive them.
 */
#include "fs/cloud_xml.h"

namespace taliq {

namespace {

// pugixml expands only XML's own entities and reads no DTD, so an answer
// cannot make the parser fetch or grow anything.
bool Parse(std::string_view xml, pugi::xml_document& doc) {
  return doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
}

// Descends one level per name and, once name reaches end, stores the node's text, which is an
// empty string for an element without text. Every matching child is followed, so repeated elements
// each add theirs.
void Collect(const pugi::xml_node& node, const std::string_view* name, const std::string_view* end,
             std::vector<std::string>& texts) {
  if (name == end) {
    texts.emplace_back(node.text().get());
    return;
  }
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && XmlLocalName(child) == *name) {
      Collect(child, name + 1, end, texts);
    }
  }
}

}  // namespace

std::string_view XmlLocalName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view XmlNamespaceOf(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  // "D:href" is looked up as "xmlns:D", an element without a prefix as "xmlns".
  std::string attribute = "xmlns";
  if (colon != std::string_view::npos) attribute += ":" + std::string(name.substr(0, colon));
  for (pugi::xml_node at = node; at; at = at.parent()) {
    if (at.type() != pugi::node_element) continue;
    pugi::xml_attribute declared = at.attribute(attribute.c_str());
    if (declared) return declared.value();
  }
  return {};
}

pugi::xml_node XmlChild(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element && XmlLocalName(child) == name) return child;
  }
  return {};
}

std::vector<std::string> XmlTextsAt(std::string_view xml,
                                    std::initializer_list<std::string_view> path) {
  pugi::xml_document doc;
  if (!Parse(xml, doc)) throw CloudStorageError("The server's answer is not readable XML");
  pugi::xml_node root = doc.document_element();
  if (path.size() == 0 || !root || XmlLocalName(root) != *path.begin()) {
    throw CloudStorageError("The server's answer is not the expected listing");
  }
  std::vector<std::string> texts;
  // The first name has already matched the root; a path of one name gives the root's own text.
  Collect(root, path.begin() + 1, path.end(), texts);
  return texts;
}

std::string CloudAnswerError(std::string_view service, const CloudAnswer& answer) {
  std::string text = std::string(service) + " answered " + std::to_string(answer.status);
  pugi::xml_document doc;
  if (!answer.body.empty() && Parse(answer.body, doc)) {
    pugi::xml_node error = doc.document_element();
    if (error && XmlLocalName(error) == "Error") {
      // A missing child gives an empty text, so either part may be absent: the code "NoSuchKey"
      // alone adds " (NoSuchKey)".
      std::string code = XmlChild(error, "Code").text().get();
      std::string message = XmlChild(error, "Message").text().get();
      if (!code.empty() || !message.empty()) {
        text += " (" + CloudPrintable(code, 100);
        if (!code.empty() && !message.empty()) text += ": ";
        text += CloudPrintable(message) + ")";
      }
    }
  }
  return text;
}

}  // namespace taliq
