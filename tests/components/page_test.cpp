#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "components/images/helpers.h"
#include "components/page/page.h"
#include "components/translate/translate.h"
#include "filesystem/file.h"
#include "filesystem/file_record.h"
#include "handlers/resthome/resthome.h"
#include "http/mux.h"
#include "internal/page.h"
#include "platform/line_writer.h"
#include "platform/log.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/response_recorder.h"
#include "templer/templer.h"

// The allocations of the calling thread are counted while allocationsOf runs: a rendering
// builds a parse tree, the image hook and the output, a remembered page is one copy.
namespace {
thread_local std::size_t* tl_allocations = nullptr;
}  // namespace

// Kept out of line, so that the compiler does not pair an inlined free with operator new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (tl_allocations != nullptr) ++*tl_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace davsite::page {
namespace {

// Returns the number of allocations fn makes on the calling thread.
template <typename Fn>
std::size_t allocationsOf(Fn fn) {
  std::size_t count = 0;
  tl_allocations = &count;
  fn();
  tl_allocations = nullptr;
  return count;
}

using testsupport::MemoryFS;

filesystem::File entry(const std::string& dir, const std::string& name, const std::string& type, bool is_dir = false) {
  filesystem::File f;
  f.name = name;
  f.contentType = type;
  f.isDir = is_dir;
  f.path = "/" + dir + (dir.empty() ? "" : "/") + name + (is_dir ? "/" : "");
  return f;
}

// Runs fn with a context that carries lang, as the language middleware builds it.
template <typename Fn>
void withLanguage(const std::string& lang, Fn fn) {
  auto handler =
      translate::New()->Middleware([&](platform::http::ResponseWriter&, platform::http::Request& r) { fn(r.ctx); });
  platform::http::Request r;
  r.method = "GET";
  r.path = "/" + lang + "/x";
  platform::http::ResponseRecorder w;
  handler(w, r);
}

TEST(Title, FirstLevelOneHeadingLine) {
  const struct {
    const char* md;
    std::optional<std::string> want;
  } cases[] = {
      {"# Title\n", "Title"},
      {"#   My Page  \n", "My Page  "},
      {"## Sub\n#Title\n# Real\n", "Real"},
      {"text\n#\n\n   Next line\n", "Next line"},
      {"# With *stars* #\r\nbody", "With *stars* #\r"},
      {"```\n# In code\n```\n", "In code"},
      {"Title\n=====\n", std::nullopt},
      {"#NoSpace\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(findTitle(c.md), c.want) << c.md;
  // The remembered titles are the same, asked for the first time and again, in any order.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) EXPECT_EQ(rememberedTitle(c.md), c.want) << c.md;
  }
}

TEST(Catalogue, ChoosesMarkdownCoverAndOrder) {
  auto fs = std::make_shared<MemoryFS>();
  fs->List("/", {entry("", "work", "", true), entry("", "about", "", true), entry("", "_hidden", "", true),
                 entry("", ".trash", "", true), entry("", "notes.txt", "text/plain")});
  fs->List("about", {entry("about", "index.en.md", "text/markdown"), entry("about", "index.md", "text/markdown"),
                     entry("about", "a.jpg", "image/jpeg"), entry("about", "b.png", "image/png"),
                     entry("about", "c.jpg.txt", "text/plain")});
  fs->List("work", {entry("work", "my.notes.md", ""), entry("work", "Index.MD", ""), entry("work", "first.md", ""),
                    entry("work", "second.md", "")});
  fs->Put("/about/index.md", "# Über\n", {});
  fs->Put("/about/index.en.md", "# About\n", {});
  fs->Put("/work/first.md", "# First\n", {});
  auto svc = New(fs);
  testsupport::LogCapture logs;
  withLanguage("en", [&](const platform::Context& ctx) {
    auto pages = svc->GetPages(ctx);
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(pages->size(), 2u);
    EXPECT_EQ((*pages)[0].Title, "About");
    EXPECT_EQ(*images::PathFromUID((*pages)[0].CoverImageUID), "/about/b.png");
    EXPECT_EQ((*pages)[1].UID, "work");
    EXPECT_EQ((*pages)[1].Title, "First");
    EXPECT_EQ((*pages)[1].CoverImageUID, "");
  });
  withLanguage("de", [&](const platform::Context& ctx) {
    EXPECT_EQ(internals(*svc).getPageHeaders(ctx, "about")->Title, "Über");
    EXPECT_EQ(internals(*svc).getPageHeaders(ctx, "missing").error(), ErrNotFound);
  });
  int could_not_open = 0;
  const std::vector<std::string> lines = logs.Lines();
  for (const auto& l : lines) could_not_open += l.find("ERROR could not open path path=notes.txt") != std::string::npos;
  EXPECT_EQ(could_not_open, 1);
}

// The home page lists the folders by name, byte for byte, whatever order the source gives:
// numbered names set the order, capitals come before small letters, non-ASCII last.
TEST(Catalogue, SortedByFolderName) {
  auto fs = std::make_shared<MemoryFS>();
  const std::vector<std::string> listed = {"\xC3\x84rger", "10-z", "zoo", "02-b", "Zoo", "01-a", "b\xC3\xA4"};
  std::vector<filesystem::File> root;
  for (const auto& name : listed) {
    root.push_back(entry("", name, "", true));
    fs->List(name, {entry(name, "index.md", "text/markdown")});
    fs->Put("/" + name + "/index.md", "# " + name + "\n", {});
  }
  fs->List("/", root);
  auto svc = New(fs);
  withLanguage("de", [&](const platform::Context& ctx) {
    auto pages = svc->GetPages(ctx);
    ASSERT_TRUE(pages.has_value());
    std::vector<std::string> uids;
    for (const auto& p : *pages) uids.push_back(p.UID);
    EXPECT_EQ(uids, (std::vector<std::string>{"01-a", "02-b", "10-z", "Zoo", "b\xC3\xA4", "zoo", "\xC3\x84rger"}));
  });
}

TEST(Catalogue, FailuresOfOnePage) {
  auto fs = std::make_shared<MemoryFS>();
  fs->List("notitle", {entry("notitle", "index.md", "")});
  fs->List("onlyde", {entry("onlyde", "index.de.md", "")});
  fs->Put("/notitle/index.md", "no title", {});
  fs->Put("/onlyde/index.de.md", "# Nur deutsch", {});
  fs->List("/", {});
  auto svc = New(fs);
  withLanguage("en", [&](const platform::Context& ctx) {
    auto notitle = internals(*svc).getPageHeaders(ctx, "notitle");
    ASSERT_FALSE(notitle.has_value());
    EXPECT_TRUE(platform::Is(notitle.error(), ErrMalFormedInput));
    EXPECT_EQ(platform::Text(notitle.error()), "mal formed input: no matches for title");
    auto onlyde = internals(*svc).getPageHeaders(ctx, "onlyde");
    ASSERT_FALSE(onlyde.has_value());
    EXPECT_EQ(platform::Text(onlyde.error()), "page onlyde has no Markdown file for language \"en\"");
    auto empty = svc->GetPages(ctx);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
  });
}

// The file chosen at the last load is read together with the listing; the listing decides.
TEST(Catalogue, TheListingDecidesOverTheFileChosenLastTime) {
  auto fs = std::make_shared<MemoryFS>();
  fs->List("about", {entry("about", "index.md", "")});
  fs->Put("/about/index.md", "# Über\n", {});
  fs->Put("/about/index.en.md", "# About\n", {});
  auto svc = New(fs);
  withLanguage("en", [&](const platform::Context& ctx) {
    const auto title = [&] {
      auto h = internals(*svc).getPageHeaders(ctx, "about");
      return h ? h->Title : platform::Text(h.error());
    };
    EXPECT_EQ(title(), "Über");
    EXPECT_TRUE(fs->ReadTogether().empty());
    EXPECT_EQ(title(), "Über");
    EXPECT_EQ(fs->ReadTogether(), std::vector<std::string>{"/about/index.md"});
    fs->List("about", {entry("about", "index.md", ""), entry("about", "index.en.md", "")});
    EXPECT_EQ(title(), "About");
    EXPECT_EQ(title(), "About");
    EXPECT_EQ(fs->ReadTogether().back(), "/about/index.en.md");
    // A vanished folder is missing at once, and then loads the usual way once it is back.
    fs->Unlist("about");
    EXPECT_EQ(internals(*svc).getPageHeaders(ctx, "about").error(), ErrNotFound);
    fs->List("about", {entry("about", "index.md", ""), entry("about", "index.en.md", "")});
    const size_t together = fs->ReadTogether().size();
    EXPECT_EQ(title(), "About");
    EXPECT_EQ(fs->ReadTogether().size(), together);
  });
  withLanguage("de", [&](const platform::Context& ctx) {
    EXPECT_EQ(internals(*svc).getPageHeaders(ctx, "about")->Title, "Über");
  });
}

TEST(Rendering, AttachmentImagesPointAtTheImageEndpoint) {
  PageHeader header;
  header.UID = "about";
  testsupport::LogCapture logs;
  const std::string html = markdown::ToHTML(
      "![Sea](.attachments.12/sea%20view.jpg) ![Web](https://example.org/a.jpg \"T\") ![No](attachments/x.jpg) "
      "![Bad](.attachments/%zz.jpg)",
      imageMiddleware(header));
  const std::vector<std::string> lines = logs.Lines();
  const std::string url = *images::URLFromPath("about/.attachments.12/sea view.jpg");
  EXPECT_NE(html.find("<img srcset=\"" + images::SourceSet(url) + "\" src=\"" + url + "\" alt=\"Sea\" />"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<img src=\"https://example.org/a.jpg\" alt=\"Web\" title=\"T\" />"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\"attachments/x.jpg\" alt=\"No\" />"), std::string::npos) << html;
  EXPECT_NE(html.find("<img src=\".attachments/%zz.jpg\" alt=\"Bad\" />"), std::string::npos) << html;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR could not unescape path err="), std::string::npos);
}

TEST(Rendering, RemembersRenderingsPerPageAndLogsEveryFailedOne) {
  auto svc = New(std::make_shared<MemoryFS>());
  PageHeader a;
  a.UID = "a";
  a.md = "# A\n\nSome *text* with [a link](https://example.org).\n\n![x](.attachments/x.jpg)\n\n- one\n- two\n";
  PageHeader b = a;
  b.UID = "b";  // same Markdown, other folder: other image URLs
  PageHeader edited = a;
  edited.md += "\nOne more line.\n";
  PageHeader bad = a;
  bad.md = "![Bad](.attachments/%zz.jpg)";
  testsupport::LogCapture logs;
  const platform::Context ctx = platform::Context::Background();
  const Service::Impl& impl = internals(*svc);
  // What one call costs: a rendering allocates for the tree, the hook and the output; a
  // remembered page only for the copy handed out.
  std::string html;
  const auto cost = [&](const PageHeader& header) { return allocationsOf([&] { html = impl.getHTML(ctx, header); }); };
  const struct {
    const char* what;
    const PageHeader& header;
    bool renders;
    std::size_t logs;  // records the call writes
  } calls[] = {
      {"a, first", a, true, 0},
      {"a, again", a, false, 0},
      {"b, first", b, true, 0},
      {"b, again", b, false, 0},
      {"a, after b", a, false, 0},
      {"a, edited", edited, true, 0},
      {"a, edited, again", edited, false, 0},
      {"bad, first", bad, true, 1},
      {"bad, again (logged, so not kept)", bad, true, 1},
  };
  for (const auto& c : calls) {
    const std::size_t before = logs.Lines().size();
    const std::size_t allocations = cost(c.header);
    EXPECT_EQ(logs.Lines().size() - before, c.logs) << c.what;
    if (c.renders) {
      EXPECT_GT(allocations, 10u) << c.what;
    } else {
      EXPECT_LE(allocations, 1u) << c.what << " was rendered again";
    }
    EXPECT_EQ(html, markdown::ToHTML(c.header.md, imageMiddleware(c.header))) << c.what;
  }
  EXPECT_NE(impl.getHTML(ctx, b), impl.getHTML(ctx, a));
}

// The home and content-page handlers over a content folder, behind the request-path and
// language middleware as the server puts them.
TEST(Handlers, MissingAndFailedPagesAnswerInsideTheLayout) {
  testsupport::LogCapture quiet;
  auto fs = std::make_shared<MemoryFS>();
  fs->List("about", {entry("about", "index.md", "text/markdown")});
  fs->Put("/about/index.md", "# About  \r\n\r\nText.\r\n", {});
  fs->List("notitle", {entry("notitle", "index.md", "text/markdown")});
  fs->Put("/notitle/index.md", "no title\n", {});
  // No root listing: the home page cannot be built.
  fs->Unlist("/");
  auto mux = std::make_shared<platform::http::ServeMux>();
  resthome::New(*mux, resthome::FromPageService(New(fs)));
  const auto site = templer::Middleware(translate::New()->Middleware(mux->AsHandler()));

  const struct {
    const char* path;
    bool htmx;
    int status;
    const char* title;  // the start of the title element's text
    const char* text;
  } cases[] = {
      {"/de/about", false, 200, "<title>About \u00b7 ",
       "<h2 class=\"flex items-center justify-center h-full text-3xl font-bold  text-shadow-lg\">About  \r</h2>"},
      {"/de/about", true, 200, "<title>About \u00b7 ", "</nav><div class=\"grid"},
      {"/de/missing", false, 404, "<title>Seite nicht gefunden \u00b7 ", "<a href=\"/de\">Zur Startseite</a>"},
      {"/en/missing", true, 404, "<title>Page not found \u00b7 ", "<a href=\"/en\">Back to the home page</a>"},
      {"/de/notitle", false, 500, "<title>Seite nicht verfügbar \u00b7 ",
       "<p>Diese Seite konnte nicht geladen werden.</p>"},
      {"/de/", false, 500, "<title>Seite nicht verfügbar \u00b7 ", "<p>Diese Seite konnte nicht geladen werden.</p>"},
      {"/en/", true, 500, "<title>Page unavailable \u00b7 ", "<p>This page could not be loaded.</p>"},
  };
  for (const auto& c : cases) {
    platform::http::Request r;
    r.method = "GET";
    r.path = c.path;
    r.raw_path = c.path;
    r.target = c.path;
    r.ctx = platform::Context::Background();
    if (c.htmx) r.header.Set("HX-Request", "true");
    platform::http::ResponseRecorder w;
    site(w, r);
    const std::string what = std::string(c.path) + (c.htmx ? " (htmx)" : "");
    EXPECT_EQ(w.Code(), c.status) << what;
    EXPECT_EQ(w.body.starts_with("<!doctype html>"), !c.htmx) << what;
    EXPECT_NE(w.body.find(c.title), std::string::npos) << what << ": " << w.body.substr(0, 300);
    EXPECT_NE(w.body.find(c.text), std::string::npos) << what << ": " << w.body;
  }
  platform::StdoutLines().Flush();
}

TEST(Catalogue, LogsTheEntriesOfEachLoadedPage) {
  auto fs = std::make_shared<MemoryFS>();
  const filesystem::File cover = entry("about", "a b.jpg", "image/jpeg");
  const filesystem::File content = entry("about", "index.md", "text/markdown");
  fs->List("about", {content, cover});
  fs->List("bare", {entry("bare", "index.md", "text/markdown")});
  fs->Put("/about/index.md", "# About\n", {});
  fs->Put("/bare/index.md", "# Bare\n", {});
  auto svc = New(fs);
  testsupport::LogCapture logs;
  const std::string want = "DEBUG loaded page infos cover=" + platform::log::QuoteIfNeeded(*cover.MarshalJSON()) +
                           " content=" + platform::log::QuoteIfNeeded(*content.MarshalJSON());
  withLanguage("en", [&](const platform::Context& ctx) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(internals(*svc).getPageHeaders(ctx, "about").has_value());
    ASSERT_TRUE(internals(*svc).getPageHeaders(ctx, "bare").has_value());
  });
  const std::vector<std::string> lines = logs.Matching("loaded page infos");
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(lines[i].ends_with(want)) << lines[i];
  EXPECT_NE(lines[2].find(" cover=<nil> content=\"{"), std::string::npos) << lines[2];
}

// The description of an entry is made once while the entry is remembered; another entry
// (a changed file is always a new one) is described afresh; the absence of an entry is
// described each time.
int g_describes = 0;
std::string countingDescribe(const std::shared_ptr<const filesystem::FileInfo>& info) {
  ++g_describes;
  return info ? info->Path() : "<nil>";
}

TEST(Descriptions, RemembersEachEntryByIdentity) {
  Descriptions described;
  auto make = [](std::string path) {
    auto f = std::make_shared<filesystem::File>();
    f->path = std::move(path);
    return std::shared_ptr<const filesystem::FileInfo>(f);
  };
  const auto a = make("/a/index.md");
  g_describes = 0;
  EXPECT_EQ(described.Of(a, countingDescribe), "/a/index.md");
  EXPECT_EQ(described.Of(a, countingDescribe), "/a/index.md");
  EXPECT_EQ(g_describes, 1);

  const auto changed = make("/a/index.de.md");
  EXPECT_EQ(described.Of(changed, countingDescribe), "/a/index.de.md");
  EXPECT_EQ(g_describes, 2);

  EXPECT_EQ(described.Of(nullptr, countingDescribe), "<nil>");
  EXPECT_EQ(described.Of(nullptr, countingDescribe), "<nil>");
  EXPECT_EQ(g_describes, 4);
  EXPECT_EQ(described.Of(a, countingDescribe), "/a/index.md");
  EXPECT_EQ(g_describes, 4);
}

}  // namespace
}  // namespace davsite::page
