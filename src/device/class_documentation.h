// The class properties that document Mensurex in the Tango database.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Mensurex_ns {

using DocumentationProperty = std::pair<std::string, std::vector<std::string>>;

// The documentation properties in the order they are stored, derived from
// the revision-control header and tag texts of the class's source file.
std::vector<DocumentationProperty> documentation_properties(const std::string &class_name,
                                                            const std::string &header_text,
                                                            const std::string &tag_text,
                                                            const std::string &doc_url);

// The texts this build carries (revision keywords in their unexpanded form).
extern const char *const HEADER_TEXT;
extern const char *const TAG_TEXT;
extern const char *const DOC_URL;

}  // namespace Mensurex_ns
