#pragma once
// Reading raw libxml2 nodes, for code that walks a document itself (HTML sign-in pages,
// SAML assertions). libxml2 hands text and attributes out as allocated copies to be freed;
// these give them as strings.

#include <libxml/tree.h>

#include <string>

namespace zelko::aws {

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// The concatenated text content; empty for a missing node.
std::string node_text(const xmlNode* node);
// The attribute's value; empty for a missing node or attribute.
std::string node_attribute(const xmlNode* node, const char* name);

}  // namespace zelko::aws
