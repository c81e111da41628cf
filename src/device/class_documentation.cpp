#include "device/class_documentation.h"

#include <tango.h>

#include "device/mensurex_class.h"

namespace Mensurex_ns {

const char *const HEADER_TEXT = "$Header:  $";
const char *const TAG_TEXT = "$Name:  $";
// The documentation folder the Debian package installs (README, copyright,
// changelog; the manual pages are found by man): the one documentation of
// the class that exists wherever the server is installed from the package.
const char *const DOC_URL = "file:///usr/share/doc/mensurex/";

namespace {

const std::string TAG_PREFIX = "$Name: ";
const std::string TAG_END = " $";
const std::string SOURCE_SUFFIX = "Class.cpp";
const std::string REPOSITORY_MARK = "/cvsroot/";
const std::string SITE_MARK = "/segfs/";
const std::string SITE_TAG = "KORT:";

// The repository path of the class's source file: from the first "/" of the
// header up to the source-file name (or to the end when the name is absent).
bool repository_location(const std::string &class_name, const std::string &header_text, std::string &location)
{
    const std::size_t start = header_text.find('/');
    if (start == std::string::npos)
        return false;
    const std::size_t end = header_text.find(class_name + SOURCE_SUFFIX);
    if (end != std::string::npos && end <= start)
        return false;
    location = header_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t repository = location.find(REPOSITORY_MARK);
    if (repository != std::string::npos && repository > 0 &&
        location.substr(0, repository).find(SITE_MARK) != std::string::npos)
        location = SITE_TAG + location.substr(repository);
    return true;
}

bool revision_tag(const std::string &tag_text, std::string &tag)
{
    const std::size_t begin = TAG_PREFIX.size();
    const std::size_t end = tag_text.find(TAG_END);
    if (end != std::string::npos && end <= begin)
        return false;
    if (begin > tag_text.size())
        return false;
    tag = tag_text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    return true;
}

}  // namespace

std::vector<DocumentationProperty> documentation_properties(const std::string &class_name,
                                                            const std::string &header_text,
                                                            const std::string &tag_text,
                                                            const std::string &doc_url)
{
    std::vector<DocumentationProperty> properties;
    properties.push_back({"ProjectTitle", {"Mensurex"}});
    properties.push_back({"Description",
                          {"A device to set/get the Mensurex to/from a Device Server Attribute<br>",
                           "In fact another mathematical expression parser for tango.<br>",
                           "You need to specified : <br>",
                           "- the attribute for reading and writing<br>",
                           "- a mathematical expression for reading and writing the attribute<br>"}});
    // The keywords this build carries are unexpanded, so the server never
    // writes these two: the derivation is kept as the documentation rules say.
    std::string location;
    if (repository_location(class_name, header_text, location))
        properties.push_back({"cvs_location", {location}});
    std::string tag;
    if (revision_tag(tag_text, tag))
        properties.push_back({"cvs_tag", {tag}});
    if (!doc_url.empty())
        properties.push_back({"doc_url", {doc_url}});
    return properties;
}

// Documents the class for whoever browses the database; nothing reads these
// back. All entries go in one request.
void MensurexClass::write_class_property()
{
    if (!Tango::Util::_UseDb)
        return;
    const std::string class_name = get_name();
    std::vector<Tango::DbDatum> data;
    for (auto &property : documentation_properties(class_name, HEADER_TEXT, TAG_TEXT, DOC_URL)) {
        Tango::DbDatum datum(property.first);
        if (property.second.size() == 1)
            datum << property.second.front();
        else
            datum << property.second;
        data.push_back(datum);
    }
    get_db_class()->put_property(data);
}

}  // namespace Mensurex_ns
