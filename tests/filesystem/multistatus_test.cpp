/*
 * Feeds XML texts to ParseMultistatus and checks the list of responses it returns, each an href
 * with an optional set of properties. One hand-written document covers which elements and property
 * sets count, a table separates documents that must fail from those that merely hold no responses,
 * and a generated one covers size. The tests share no state and need no server, since the parser
 * takes the whole body as a string.
 */
#include "internal/multistatus.h"

#include <gtest/gtest.h>

namespace davsite::filesystem {
namespace {

// The second response offers lengths 12, 34 and 56 under statuses 404, 200 and 200: the first is
// skipped for its status and the last comes too late, leaving 34. The 99 sits in another namespace
// and must not overwrite it. Prefixes differ between responses on purpose, as only the namespace
// they stand for matters.
TEST(Multistatus, KeepsFirstSuccessfulPropSetPerResponse) {
  const char* body = R"(<?xml version="1.0"?>
<x:multistatus xmlns:x="DAV:" xmlns:o="urn:other">
  <x:response><x:href>/dir/</x:href>
    <x:propstat><x:prop><x:resourcetype><x:collection/></x:resourcetype></x:prop>
      <x:status>HTTP/1.1 200 OK</x:status></x:propstat>
    <x:propstat><x:prop><x:getcontentlength/></x:prop><x:status>HTTP/1.1 404 Not Found</x:status></x:propstat>
  </x:response>
  <response xmlns="DAV:"><href>/dir/a%20b.md</href>
    <propstat><prop><getcontentlength>12</getcontentlength></prop><status>HTTP/1.1 404 Not Found</status></propstat>
    <propstat><prop><getcontentlength>34</getcontentlength><getcontenttype>text/markdown</getcontenttype>
      <getlastmodified>Wed, 01 May 2024 10:00:00 GMT</getlastmodified><displayname>a b.md</displayname>
      <o:getcontentlength>99</o:getcontentlength><resourcetype/></prop>
      <status>HTTP/1.1 200 OK</status></propstat>
    <propstat><prop><getcontentlength>56</getcontentlength></prop><status>HTTP/1.1 200 OK</status></propstat>
  </response>
  <x:response><x:href>/dir/gone</x:href>
    <x:propstat><x:prop/><x:status>HTTP/1.1 403 Forbidden</x:status></x:propstat></x:response>
  <o:response><x:href>/dir/foreign</x:href></o:response>
</x:multistatus>)";
  auto got = ParseMultistatus(body);
  ASSERT_TRUE(got.has_value()) << platform::Text(got.error());
  // Four response elements, but the last belongs to the foreign namespace.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].href, "/dir/");
  ASSERT_TRUE((*got)[0].props);
  EXPECT_TRUE((*got)[0].props->collection);
  // The length was listed only under 404, so it stays unset rather than becoming an empty string.
  EXPECT_FALSE((*got)[0].props->getcontentlength);

  const auto& file = *(*got)[1].props;
  // The href stays percent-encoded; decoding is left to the caller.
  EXPECT_EQ((*got)[1].href, "/dir/a%20b.md");
  EXPECT_FALSE(file.collection);
  EXPECT_EQ(file.getcontentlength, "34");
  EXPECT_EQ(file.getcontenttype, "text/markdown");
  EXPECT_EQ(file.getlastmodified, "Wed, 01 May 2024 10:00:00 GMT");
  EXPECT_EQ(file.displayname, "a b.md");

  // A response with no successful set is still returned, only without properties, so props must be
  // tested before use.
  EXPECT_FALSE((*got)[2].props);
}

TEST(Multistatus, HostileOrBrokenDocuments) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    // Compared only when parsing succeeds; for failing cases it is a filler.
    size_t responses;
  };
  // Any document type declaration fails the parse, even one that declares no entities. A wrong or
  // absent namespace is no error: the document is well formed and simply yields no responses.
  const Case cases[] = {
      {"empty", "", false, 0},
      {"not xml", "HTTP error page", false, 0},
      {"unclosed", "<d:multistatus xmlns:d=\"DAV:\"><d:response>", false, 0},
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&b;</d:href></d:response></d:multistatus>",
       false, 0},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&x;</d:href></d:response></d:multistatus>",
       false, 0},
      {"doctype only", "<!DOCTYPE m><d:multistatus xmlns:d=\"DAV:\"/>", false, 0},
      {"undeclared entity",
       "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>&zz;</d:href></d:response></d:multistatus>", false, 0},
      {"wrong namespace", "<multistatus xmlns=\"urn:dav\"><response><href>/a</href></response></multistatus>", true, 0},
      {"no namespace", "<multistatus><response><href>/a</href></response></multistatus>", true, 0},
      {"deep nesting",
       std::string(5000, ' ') + "<d:multistatus xmlns:d=\"DAV:\">" +
           [] {
             // Builds 2000 elements nested in one another; the parser has to get through them and
             // find no response.
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "<d:x>";
             for (int i = 0; i < 2000; ++i) s += "</d:x>";
             return s;
           }() +
           "</d:multistatus>",
       true, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseMultistatus(c.body);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (got) {
      EXPECT_EQ(got->size(), c.responses) << c.name;
    }
  }
}

TEST(Multistatus, LargeDocumentIsReadWhole) {
  std::string body = "<d:multistatus xmlns:d=\"DAV:\">";
  for (int i = 0; i < 20000; ++i) {
    body += "<d:response><d:href>/f" + std::to_string(i) +
            "</d:href><d:propstat><d:prop><d:getcontentlength>1</d:getcontentlength></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  }
  body += "</d:multistatus>";
  // Each response takes roughly 168 bytes, so the body comes to over 3 million, well past the
  // 2097152 required here.
  ASSERT_GT(body.size(), size_t{1} << 21);  // spans several parser slices
  auto got = ParseMultistatus(body);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size(), 20000u);
  // The last href shows that the end of the document was read, and intact.
  EXPECT_EQ(got->back().href, "/f19999");
}

}  // namespace
}  // namespace davsite::filesystem
