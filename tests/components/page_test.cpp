#include <gtest/gtest.h>

#include <expat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "components/images/helpers.h"
#include "components/page/page.h"
#include "components/test_jpeg.h"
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
#include "web/layouts/base.h"

// The allocations of the calling thread are counted while allocationsOf runs: a rendering
// builds a parse tree, the image hook and the output, a remembered page is one copy.
namespace {
// Null means not counting. Being thread-local, it keeps allocations of other threads out of the
// count.
thread_local std::size_t* tl_allocations = nullptr;
}  // namespace

// Kept out of line, so that the compiler does not pair an inlined free with operator new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  // The standard array and nothrow forms of new end up here too; the forms for over-aligned types
  // do not and are not counted.
  if (tl_allocations != nullptr) ++*tl_allocations;
  // malloc may return null for size 0, but operator new must return a distinct non-null pointer,
  // so at least one byte is requested.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace davsite::page {
namespace {

// Returns the number of allocations fn makes on the calling thread.
template <typename Fn>
std::size_t allocationsOf(Fn fn) {
  // The counter lives on this stack frame, so the pointer is set back to null before returning.
  // Calls must not nest, because the inner one would end the counting of the outer one.
  std::size_t count = 0;
  tl_allocations = &count;
  fn();
  tl_allocations = nullptr;
  return count;
}

using testsupport::MemoryFS;

// Builds a listing entry with an absolute path; folders end in a slash. Dir "about" and name
// "index.md" give "/about/index.md", while an empty dir and the folder "work" give "/work/".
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
  // The language reaches fn through the first path segment: "en" makes the request path "/en/x".
  // fn runs inside the handler call below, so a failed ASSERT in it leaves only fn, not the test
  // around it.
  auto handler =
      translate::New()->Middleware([&](platform::http::ResponseWriter&, platform::http::Request& r) { fn(r.ctx); });
  platform::http::Request r;
  r.method = "GET";
  r.path = "/" + lang + "/x";
  platform::http::ResponseRecorder w;
  handler(w, r);
}

TEST(Title, FirstLevelOneHeadingLine) {
  // A title needs a single # followed by whitespace, so "## Sub" and "#Title" are passed over.
  // That whitespace may span line ends, which is why a lone # takes "Next line". Leading blanks
  // are dropped, but trailing blanks and a \r stay. Code fences are not recognised, and underlined
  // headings do not count.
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
  // An empty root is a listing without entries, not a missing one, so GetPages succeeds with no
  // pages.
  fs->List("/", {});
  auto svc = New(fs);
  withLanguage("en", [&](const platform::Context& ctx) {
    auto notitle = internals(*svc).getPageHeaders(ctx, "notitle");
    ASSERT_FALSE(notitle.has_value());
    // Is looks for the sentinel within the error, while the text checked next also carries the
    // detail.
    EXPECT_TRUE(platform::Is(notitle.error(), ErrMalFormedInput));
    EXPECT_EQ(platform::Text(notitle.error()), "mal formed input: no matches for title");
    // A file for another language is no fallback: index.de.md does not serve English.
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
  // The English file has contents but is not listed yet, so it must not be used until the listing
  // names it.
  fs->Put("/about/index.en.md", "# About\n", {});
  auto svc = New(fs);
  withLanguage("en", [&](const platform::Context& ctx) {
    // Returns the error text on failure, so that a failed load shows up in the comparison instead
    // of dereferencing an empty result.
    const auto title = [&] {
      auto h = internals(*svc).getPageHeaders(ctx, "about");
      return h ? h->Title : platform::Text(h.error());
    };
    EXPECT_EQ(title(), "Über");
    // The first load has no earlier choice to read along with the listing; the second one does.
    EXPECT_TRUE(fs->ReadTogether().empty());
    EXPECT_EQ(title(), "Über");
    EXPECT_EQ(fs->ReadTogether(), std::vector<std::string>{"/about/index.md"});
    // The file remembered from the last load is still index.md, yet the new listing offers a
    // better match for English. The title must change at once, and the load after that reads
    // index.en.md together with the listing.
    fs->List("about", {entry("about", "index.md", ""), entry("about", "index.en.md", "")});
    EXPECT_EQ(title(), "About");
    EXPECT_EQ(title(), "About");
    EXPECT_EQ(fs->ReadTogether().back(), "/about/index.en.md");
    // A vanished folder is missing at once, and then loads the usual way once it is back.
    fs->Unlist("about");
    EXPECT_EQ(internals(*svc).getPageHeaders(ctx, "about").error(), ErrNotFound);
    fs->List("about", {entry("about", "index.md", ""), entry("about", "index.en.md", "")});
    // Taken after the failed load. An unchanged count below shows that the failure dropped the
    // remembered choice, so the next load starts from the listing alone.
    const size_t together = fs->ReadTogether().size();
    EXPECT_EQ(title(), "About");
    EXPECT_EQ(fs->ReadTogether().size(), together);
  });
  // The loads in English must not affect German, which still gets index.md.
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
  EXPECT_NE(html.find("<img srcset=\"" + images::SourceSet(url) + "\" sizes=\"" + std::string(kProseImageSizes) +
                      "\" src=\"" + url + "\" alt=\"Sea\" />"),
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
  const auto cost = [&](const PageHeader& header) {
    return allocationsOf([&] { html = impl.getHTML(ctx, header)->html; });
  };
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
  EXPECT_NE(impl.getHTML(ctx, b)->html, impl.getHTML(ctx, a)->html);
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
      {"/de/about", false, 200, "<title>About \u00b7 ", "text-shadow-lg\">About  \r</h2>"},
      {"/de/about", true, 200, "<title>About \u00b7 ", "</footer><div class=\"grid"},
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
  const std::string want = "DEBUG loaded page infos cover=\"/about/a b.jpg\" content=/about/index.md";
  withLanguage("en", [&](const platform::Context& ctx) {
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(internals(*svc).getPageHeaders(ctx, "about").has_value());
    ASSERT_TRUE(internals(*svc).getPageHeaders(ctx, "bare").has_value());
  });
  const std::vector<std::string> lines = logs.Matching("loaded page infos");
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(lines[i].ends_with(want)) << lines[i];
  EXPECT_TRUE(lines[2].ends_with(" cover=<nil> content=/bare/index.md")) << lines[2];
}

// A listing entry of a Markdown file that reports size and modification time.
filesystem::File markdownEntry(const std::string& dir, const std::string& name, std::int64_t size, std::int64_t mtime) {
  filesystem::File f = entry(dir, name, "text/markdown");
  f.size = size;
  f.modTime = filesystem::Time{mtime, 0, 0};
  return f;
}

// The home page reads a page's text once per file version: an unchanged version costs no
// read, a new version (size or time) is read again, and a text whose size differs from the
// listing's (the listing and the content describe different versions) is never remembered.
TEST(Titles, HomeReadsEachVersionOnce) {
  const std::string v1 = "# One\n", v2 = "# Two!\n";
  const struct {
    const char* what;
    std::string content;  // the text read
    std::int64_t listedSize, mtime;
    const char* want;
    int reads;  // reads over two home loads
  } cases[] = {
      {"first version", v1, std::int64_t(v1.size()), 100, "One", 1},
      {"same version", v1, std::int64_t(v1.size()), 100, "One", 0},
      {"newer time", v2, std::int64_t(v2.size()), 200, "Two!", 1},
      {"listing of another size", v1, std::int64_t(v1.size()) + 5, 300, "One", 2},
  };
  auto fs = std::make_shared<MemoryFS>();
  fs->List("/", {entry("", "a", "", true)});
  auto svc = New(fs);
  for (const auto& c : cases) {
    fs->List("a", {markdownEntry("a", "index.md", c.listedSize, c.mtime)});
    fs->Put("/a/index.md", c.content, {});
    const int before = fs->reads.load();
    withLanguage("de", [&](const platform::Context& ctx) {
      for (int i = 0; i < 2; ++i) {
        auto pages = svc->GetPages(ctx);
        ASSERT_TRUE(pages.has_value());
        ASSERT_EQ(pages->size(), 1u);
        EXPECT_EQ((*pages)[0].Title, c.want) << c.what;
        EXPECT_TRUE((*pages)[0].md.empty()) << c.what;
      }
    });
    EXPECT_EQ(fs->reads.load() - before, c.reads) << c.what;
  }
}

// A page whose Markdown is over the limit fails with one record, unread when its listing
// tells the size and refused after the read when it does not; the home page still lists it.
TEST(Titles, TooLargePageFailsAloneAndIsListed) {
  const std::string big = "# Big\n" + std::string(kMaxMarkdownBytes, 'x');
  for (const std::int64_t listedSize : {std::int64_t(big.size()), std::int64_t{0}}) {
    auto fs = std::make_shared<MemoryFS>();
    fs->List("/", {entry("", "big", "", true), entry("", "small", "", true)});
    fs->List("big", {markdownEntry("big", "index.md", listedSize, 100)});
    fs->List("small", {markdownEntry("small", "index.md", 8, 100)});
    fs->Put("/big/index.md", big, {});
    fs->Put("/small/index.md", "# Small\n", {});
    auto svc = New(fs);
    testsupport::LogCapture logs;
    withLanguage("de", [&](const platform::Context& ctx) {
      const int before = fs->reads.load();
      auto page = svc->GetPage(ctx, "big");
      ASSERT_FALSE(page.has_value());
      EXPECT_TRUE(platform::Is(page.error(), ErrTooLarge));
      EXPECT_EQ(fs->reads.load() - before, listedSize == 0 ? 1 : 0);
      auto pages = svc->GetPages(ctx);
      ASSERT_TRUE(pages.has_value());
      ASSERT_EQ(pages->size(), 2u);
      EXPECT_EQ((*pages)[0].Title, "Big");
      EXPECT_EQ(svc->GetPage(ctx, "small")->Title, "Small");
    });
    const auto records = logs.Matching("page too large");
    ASSERT_EQ(records.size(), 1u) << listedSize;
    EXPECT_NE(records[0].find("ERROR page too large path=/big/index.md size=" + std::to_string(big.size())),
              std::string::npos)
        << records[0];
    EXPECT_TRUE(logs.Matching("could not open path").empty());
  }
}

TEST(Titles, StoredFormIsForOneVersionOnly) {
  const FileVersion v{"/a/index.md", 12, filesystem::Time{100, 5, 0}};
  for (const FoundTitle& title : {FoundTitle{"My  Title\r"}, FoundTitle{""}, FoundTitle{}}) {
    const std::string stored = Titles::Encode(v, title);
    EXPECT_EQ(Titles::Decode(v, stored), std::optional<FoundTitle>(title));
    FileVersion larger = v, later = v, otherSecond = v;
    larger.size = 13;
    later.modTime.nanos = 6;
    otherSecond.modTime.unix_seconds = 101;
    for (const FileVersion& other : {larger, later, otherSecond}) {
      EXPECT_EQ(Titles::Decode(other, stored), std::nullopt);
    }
  }
  EXPECT_EQ(Titles::Decode(v, ""), std::nullopt);
  EXPECT_EQ(Titles::Decode(v, Titles::Encode(v, FoundTitle{}) + "x"), std::nullopt);
}

// A store far away: the root listing makes the caller wait as the source would, and every page listing and
// read waits (up to a bound, so that a fault fails rather than hangs) until `expected` of its
// kind are in flight together, noting the most that were.
class FarFS final : public filesystem::FS {
 public:
  FarFS(std::shared_ptr<MemoryFS> near, int expected) : near_(std::move(near)), expected_(expected) {}
  platform::Result<std::string> Read(std::string_view path) override {
    together(reads_);
    return near_->Read(path);
  }
  platform::Result<filesystem::InfoList> ReadDir(std::string_view path) override {
    if (path == "/") {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      together(listings_);
    }
    return near_->ReadDir(path);
  }
  filesystem::StatResult Stat(std::string_view path) override { return near_->Stat(path); }

  struct Kind {
    int inFlight = 0, most = 0;
  };
  int mostListings() const { return listings_.most; }
  int mostReads() const { return reads_.most; }

 private:
  void together(Kind& kind) {
    std::unique_lock lock(mu_);
    kind.most = std::max(kind.most, ++kind.inFlight);
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return kind.most >= expected_; });
    --kind.inFlight;
  }
  std::shared_ptr<MemoryFS> near_;
  const int expected_;
  std::mutex mu_;
  std::condition_variable cv_;
  Kind listings_, reads_;
};

// When the root listing had to be fetched, every page's listing and then every page's
// Markdown file are asked for at once, not a page or a pool's worth at a time.
TEST(Catalogue, AFarStoreIsAskedForAllPagesAtOnce) {
  constexpr int kPages = 20;
  auto near = std::make_shared<MemoryFS>();
  std::vector<filesystem::File> root;
  for (int i = 0; i < kPages; ++i) {
    const std::string uid = "page" + std::to_string(i);
    root.push_back(entry("", uid, "", true));
    const std::string md = "# Page " + std::to_string(i) + "\n";
    near->List(uid, {markdownEntry(uid, "index.md", std::int64_t(md.size()), 100)});
    near->Put("/" + uid + "/index.md", md, {});
  }
  near->List("/", root);
  auto far = std::make_shared<FarFS>(near, kPages);
  auto svc = New(far);
  withLanguage("de", [&](const platform::Context& ctx) {
    auto pages = svc->GetPages(ctx);
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->size(), std::size_t{kPages});
  });
  EXPECT_EQ(far->mostListings(), kPages);
  EXPECT_EQ(far->mostReads(), kPages);
}

}  // namespace
}  // namespace davsite::page

namespace davsite::page {
namespace {

filesystem::File dated(filesystem::File f, std::int64_t unixSeconds) {
  f.modTime = filesystem::Time{unixSeconds, 0, 0};
  return f;
}

// The description of a page: its first paragraph as plain text, at most 160 characters,
// cut at a word with an ellipsis.
TEST(Rendering, DescriptionIsTheFirstParagraphInPlainText) {
  const std::string word = "Donaudampfschifffahrt ";  // 22 characters
  std::string long_text;
  for (int i = 0; i < 10; ++i) long_text += word;
  std::string umlauts;
  for (int i = 0; i < 40; ++i) umlauts += "äöüß ";  // 5 characters, 9 bytes
  const struct {
    const char* what;
    std::string md;
    std::string want;
  } cases[] = {
      {"inline markup and line breaks become plain words",
       "# T\n\n![pic](.attachments/a.jpg) Some *very* **bold** `code` and [a link](/x),\nnext  line.\n\nSecond.",
       "Some very bold code and a link, next line."},
      {"raw HTML is left out", "# T\n\nA <b>b</b> c\n", "A b c"},
      {"the title and headings are no paragraph", "# T\n\n## Sub\n\n> quoted text\n", "quoted text"},
      {"no paragraph", "# T\n\n```\ncode\n```\n", ""},
      {"cut at a word, with an ellipsis", "# T\n\n" + long_text,
       word + word + word + word + word + word + word.substr(0, 21) + "…"},
      {"counted in characters, not bytes", "# T\n\n" + umlauts,
       [&] {
         std::string want;
         for (int i = 0; i < 31; ++i) want += "äöüß ";
         want.pop_back();
         return want + "…";
       }()},
      {"160 characters exactly stay whole", "# T\n\n" + std::string(160, 'x'), std::string(160, 'x')},
  };
  for (const auto& c : cases) {
    markdown::Document doc = markdown::Parse(c.md);
    const std::string got = firstParagraphText(doc);
    EXPECT_EQ(got, c.want) << c.what;
    std::size_t chars = 0;
    for (unsigned char ch : got) chars += (ch & 0xC0) != 0x80;
    EXPECT_LE(chars, 160u) << c.what;
  }
}

// The cover's size is probed from its bytes (again for a new version of the file); the
// header carries the modification time of the chosen Markdown file.
TEST(Catalogue, CoverSizeAndModificationTime) {
  testsupport::LogCapture quiet;
  auto fs = std::make_shared<MemoryFS>();
  fs->List("/", {entry("", "trip", "", true), entry("", "plain", "", true)});
  fs->List("trip", {dated(entry("trip", "index.md", "text/markdown"), 1700000000),
                    dated(entry("trip", "cover.jpg", "image/jpeg"), 1700000100)});
  fs->Put("/trip/index.md", "# Trip\n", {});
  fs->Put("/trip/cover.jpg", images::testing::TestJpeg(96, 54), {}, "image/jpeg");
  fs->List("plain", {dated(entry("plain", "index.md", "text/markdown"), 1600000000)});
  fs->Put("/plain/index.md", "# Plain\n", {});
  auto svc = New(fs);
  withLanguage("de", [&](const platform::Context& ctx) {
    auto pages = svc->GetPages(ctx);
    ASSERT_TRUE(pages.has_value());
    ASSERT_EQ(pages->size(), 2u);  // sorted by name: "plain", then "trip"
    EXPECT_EQ((*pages)[1].CoverWidth, 96);
    EXPECT_EQ((*pages)[1].CoverHeight, 54);
    EXPECT_EQ((*pages)[1].Modified.unix_seconds, 1700000000);
    EXPECT_EQ((*pages)[0].CoverImageUID, "");
    EXPECT_EQ((*pages)[0].CoverWidth, 0);
    EXPECT_EQ((*pages)[0].Modified.unix_seconds, 1600000000);
  });
  // A cover that is no picture has no size; the page is still listed.
  fs->Put("/trip/cover.jpg", "not a picture", {}, "image/jpeg");
  fs->List("trip", {entry("trip", "index.md", "text/markdown"), dated(entry("trip", "cover.jpg", "image/jpeg"), 5)});
  withLanguage("de", [&](const platform::Context& ctx) {
    auto header = internals(*svc).getPageHeaders(ctx, "trip");
    ASSERT_TRUE(header.has_value());
    EXPECT_NE(header->CoverImageUID, "");
    EXPECT_EQ(header->CoverWidth, 0);
  });
}

// The root's "_footer" and "_home" texts: the language's own file beats the plain one;
// other names and folders are not taken.
TEST(SiteTexts, FooterAndHomeOfTheLanguage) {
  testsupport::LogCapture quiet;
  auto fs = std::make_shared<MemoryFS>();
  fs->List("/", {entry("", "_footer.en.md", "text/markdown"), entry("", "_footer.md", "text/markdown"),
                 entry("", "_home.md", "text/markdown"), entry("", "_homes.md", "text/markdown"),
                 entry("", "_home.de.txt", "text/plain"), entry("", "_footer.de.md", "", true)});
  fs->Put("/_footer.md", "**Impressum**", {});
  fs->Put("/_footer.en.md", "**Imprint**", {});
  fs->Put("/_home.md", "## Hallo\n\nIch bin *Jana*.\n", {});
  auto svc = New(fs);
  withLanguage("de", [&](const platform::Context& ctx) {
    const SiteTexts t = svc->GetSiteTexts(ctx);
    EXPECT_EQ(t.footer, "<p><strong>Impressum</strong></p>\n");
    EXPECT_EQ(t.home, "<h2 id=\"hallo\">Hallo</h2>\n\n<p>Ich bin <em>Jana</em>.</p>\n");
    EXPECT_EQ(t.homeDescription, "Ich bin Jana.");
  });
  withLanguage("en", [&](const platform::Context& ctx) {
    EXPECT_EQ(svc->GetSiteTexts(ctx).footer, "<p><strong>Imprint</strong></p>\n");
  });
  // An edit shows on the next request; a missing file shows nothing.
  fs->Put("/_footer.md", "Neu", {});
  fs->List("/", {entry("", "_footer.md", "text/markdown")});
  withLanguage("de", [&](const platform::Context& ctx) {
    const SiteTexts t = svc->GetSiteTexts(ctx);
    EXPECT_EQ(t.footer, "<p>Neu</p>\n");
    EXPECT_EQ(t.home, "");
  });
}

// Checks that text is well-formed XML; returns the parser's message otherwise.
std::string xmlProblem(const std::string& text) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  std::string problem = ok ? "" : XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return problem;
}

// The sitemap lists every page in each language it has, with its alternates and the
// modification time of that language's file, as well-formed XML.
TEST(Sitemap, EveryPageInEachLanguageWithAlternatesAndDates) {
  testsupport::LogCapture quiet;
  auto fs = std::make_shared<MemoryFS>();
  fs->List("/", {entry("", "a&b", "", true), entry("", "only-de", "", true), entry("", "_footer.md", "text/markdown")});
  fs->List("a&b", {dated(entry("a&b", "index.md", "text/markdown"), 1700000000),
                   dated(entry("a&b", "index.en.md", "text/markdown"), 1710000000)});
  fs->Put("/a&b/index.md", "# A\n", {});
  fs->Put("/a&b/index.en.md", "# A en\n", {});
  fs->List("only-de", {dated(entry("only-de", "text.de.md", "text/markdown"), 1690000000)});
  fs->Put("/only-de/text.de.md", "# Nur deutsch\n", {});
  const auto handler = resthome::Sitemap(resthome::FromPageService(New(fs)), translate::New());
  platform::http::Request r;
  r.method = "GET";
  r.path = "/sitemap.xml";
  r.ctx = platform::Context::Background();
  platform::http::ResponseRecorder w;
  handler(w, r);
  ASSERT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Content-Type"), "application/xml; charset=utf-8");
  EXPECT_EQ(xmlProblem(w.body), "") << w.body;
  const std::string origin = layouts::PublicOrigin();
  const auto url = [&](const std::string& loc, const std::vector<std::string>& links, const char* lastmod) {
    std::string u = "<url><loc>" + origin + loc + "</loc>";
    for (const std::string& l : links) u += l;
    if (lastmod != nullptr) u += std::string("<lastmod>") + lastmod + "</lastmod>";
    return u + "</url>\n";
  };
  const auto alt = [&](const char* lang, const std::string& path) {
    return "<xhtml:link rel=\"alternate\" hreflang=\"" + std::string(lang) + "\" href=\"" + origin + path + "\"/>";
  };
  const std::vector<std::string> homeLinks = {alt("de", "/de"), alt("en", "/en"), alt("x-default", "/")};
  const std::vector<std::string> abLinks = {alt("de", "/de/a&amp;b"), alt("en", "/en/a&amp;b"),
                                            alt("x-default", "/a&amp;b")};
  const std::vector<std::string> deLinks = {alt("de", "/de/only-de"), alt("x-default", "/only-de")};
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">\n" +
      url("/de", homeLinks, nullptr) + url("/en", homeLinks, nullptr) +
      url("/de/a&amp;b", abLinks, "2023-11-14T22:13:20Z") + url("/en/a&amp;b", abLinks, "2024-03-09T16:00:00Z") +
      url("/de/only-de", deLinks, "2023-07-22T04:26:40Z") + "</urlset>\n";
  EXPECT_EQ(w.body, want);
  // Without a root listing there is no sitemap.
  fs->Unlist("/");
  platform::http::ResponseRecorder failed;
  handler(failed, r);
  EXPECT_EQ(failed.Code(), 500);
}

}  // namespace
}  // namespace davsite::page
