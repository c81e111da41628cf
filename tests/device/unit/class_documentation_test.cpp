// The derivation of the class documentation properties from the revision
// texts: which entries appear, in which order, and the repository location
// rules.
#include "device/class_documentation.h"

#include <gtest/gtest.h>

namespace {

using Mensurex_ns::documentation_properties;

std::vector<std::string> names_of(const std::vector<Mensurex_ns::DocumentationProperty> &properties)
{
    std::vector<std::string> names;
    for (const auto &p : properties)
        names.push_back(p.first);
    return names;
}

std::string value_of(const std::vector<Mensurex_ns::DocumentationProperty> &properties, const std::string &name)
{
    for (const auto &p : properties)
        if (p.first == name)
            return p.second.at(0);
    return "<absent>";
}

TEST(ClassDocumentation, BuiltTextsGiveTitleDescriptionAndAddressOnly)
{
    const auto properties = documentation_properties("Mensurex", Mensurex_ns::HEADER_TEXT, Mensurex_ns::TAG_TEXT,
                                                     Mensurex_ns::DOC_URL);
    EXPECT_EQ(names_of(properties), (std::vector<std::string>{"ProjectTitle", "Description", "doc_url"}));
    EXPECT_EQ(properties[0].second, std::vector<std::string>{"Mensurex"});
    ASSERT_EQ(properties[1].second.size(), 5u);
    EXPECT_EQ(properties[1].second[2], "You need to specified : <br>");
    const std::string url = Mensurex_ns::DOC_URL;
    EXPECT_FALSE(url.empty());
    EXPECT_EQ(url.back(), '/');
}

struct LocationCase {
    const char *header;
    const char *expected;  // "<absent>" when no location is written
};

TEST(ClassDocumentation, RepositoryLocationRules)
{
    const LocationCase cases[] = {
        {"$Header: /segfs/a/cvsroot/b/MensurexClass.cpp,v 1.2 $", "KORT:/cvsroot/b/"},
        {"$Header: /home/cvsroot/b/MensurexClass.cpp,v 1.2 $", "/home/cvsroot/b/"},
        {"$Header: /cvsroot/b/MensurexClass.cpp,v 1.2 $", "/cvsroot/b/"},
        {"$Header: /srv/repo/other.cpp $", "/srv/repo/other.cpp $"},
        {"$Header: MensurexClass.cpp /x/ $", "<absent>"},
        {"$Header:  $", "<absent>"},
    };
    for (const auto &c : cases) {
        const auto properties = documentation_properties("Mensurex", c.header, "$Name:  $", "u/");
        EXPECT_EQ(value_of(properties, "cvs_location"), c.expected) << c.header;
    }
}

TEST(ClassDocumentation, RevisionTagRules)
{
    EXPECT_EQ(value_of(documentation_properties("Mensurex", "", "$Name: rel_1_2 $", "u/"), "cvs_tag"), "rel_1_2");
    EXPECT_EQ(value_of(documentation_properties("Mensurex", "", "$Name:  $", "u/"), "cvs_tag"), "<absent>");
    EXPECT_EQ(value_of(documentation_properties("Mensurex", "", "$Name: rel_3", "u/"), "cvs_tag"), "rel_3");
}

TEST(ClassDocumentation, FullOrderAndNoAddressWhenEmpty)
{
    const auto properties =
        documentation_properties("Mensurex", "$Header: /cvsroot/b/MensurexClass.cpp $", "$Name: t1 $", "");
    EXPECT_EQ(names_of(properties),
              (std::vector<std::string>{"ProjectTitle", "Description", "cvs_location", "cvs_tag"}));
}

}  // namespace
