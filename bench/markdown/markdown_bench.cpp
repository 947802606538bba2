// Throughput of the Markdown engine beside libcmark-gfm (tables, strikethrough and
// autolink extensions, smart punctuation) on the same generated documents: a typical
// 10 KB page, a 1 MB mixed document and the same mix at 8 MB (linear time shows as equal
// throughput), and hostile shapes at 1 MB and 8 MB. Each runs five times; the summary at
// the end prints the throughput ratio of the medians.
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "markdown/markdown.h"

namespace {

// The index goes into the link targets and reference labels, so each section defines a label of
// its own and the set of definitions grows with the document. A lookup that slows down with their
// number would show at 8 MB.
std::string section(int i) {
  std::string n = std::to_string(i);
  std::string s;
  s += "## Section " + n + ": notes on \"things\" -- and more\n\n";
  s += "This is *emphasised* and **strong** text with a [link](https://example.com/" + n + " \"Title\") and `code " +
       n + "`, it's 1/2 done... Visit http://example.org/p" + n + " or see [the page](other) (c) 2024.\n";
  s += "A second line of the paragraph with ~~struck~~ words, snake_case_names, $x^" + n +
       "$ and an ![image](.attachments/pic" + n + ".jpg \"Pic\") inline.\n\n";
  // The reference is used before its definition, which comes near the end of the section, so it
  // cannot be resolved when it is first met.
  s += "- first item with _emphasis_\n- second item with a [ref][r" + n +
       "]\n"
       "- third item\n  - nested one\n  - nested two\n\n";
  s += "1. step one\n2. step two -- quickly\n\n";
  s += "> A quoted paragraph that goes on for a while, with \"quotes\" and 'single' ones.\n"
       "> Continued here.\n\n";
  s += "```cpp\nint main() {\n  return " + n + "; // \"comment\" <tag>\n}\n```\n\n";
  s += "| Name | Value | Note |\n|:-----|------:|:----:|\n| a" + n + " | " + n + " | *x* |\n| b | 2 | `y` |\n\n";
  // A definition list is neither CommonMark nor one of the extensions cmark() attaches, so that
  // side reads these lines as paragraph text.
  s += "Term " + n + "\n: Its definition.\n\n";
  s += "[r" + n + "]: /refs/" + n + " \"Ref\"\n\n";
  s += "Plain closing paragraph number " + n +
       " with enough ordinary words to look like prose, because most of a page is prose "
       "and the renderer spends most of its time on plain text like this.\n\n";
  return s;
}

// Appends whole sections until the size is reached, so the result can exceed it by part of a
// section but never ends in the middle of a construct.
std::string mixed(size_t size) {
  std::string s = "# A generated page\n\n";
  for (int i = 0; s.size() < size; ++i) s += section(i);
  return s;
}

// The unit must not be empty, or the loop would not end. The last copy is kept whole: a 10-byte
// unit repeated to 1048576 bytes gives 1048580.
std::string repeatTo(std::string_view unit, size_t size) {
  std::string s;
  while (s.size() < size) s += unit;
  return s;
}

// Most kinds open a construct again and again without closing it, which punishes a parser that
// scans ahead for the end each time. An unknown kind gives an empty document.
std::string hostile(const std::string& kind, size_t size) {
  if (kind == "brackets") return repeatTo("[a", size);
  if (kind == "emphasis") return repeatTo("*a _b **c ", size);
  if (kind == "backticks") {
    std::string s;
    // Run lengths go 2, 3, up to 300, then 1, and start over. Neighbouring runs differ, so a
    // search for the closing run has to pass many of the wrong length.
    for (int i = 1; s.size() < size; ++i) s += std::string(static_cast<size_t>(i % 300 + 1), '`') + "x ";
    return s;
  }
  if (kind == "quotes") return repeatTo("> > > > > > > > > > > > > > > > > > > > > > > > x\n", size);
  // A closing fence cannot carry an info string, so the first fence stays open and the later
  // "```x" lines are its content.
  if (kind == "fences") return repeatTo("```x\ntext\n", size);
  if (kind == "angles") return repeatTo("<a b ", size);
  if (kind == "comments") return repeatTo("<!--\n\n<!-- x ", size);
  if (kind == "longline") return std::string(size, 'a');
  return {};
}

// Each document is generated once and kept, so both engines get identical bytes. The returned
// reference stays valid because inserting into a std::map does not move its elements.
const std::string& doc(const std::string& name) {
  static std::map<std::string, std::string> docs;
  auto it = docs.find(name);
  if (it != docs.end()) return it->second;
  std::string d;
  // The hostile names carry their size as a three-character suffix: "brackets-8m" becomes kind
  // "brackets" at 8388608 bytes.
  if (name == "page10k") d = mixed(10 * 1024);
  else if (name == "mixed1m") d = mixed(1 << 20);
  else if (name == "mixed8m") d = mixed(8 << 20);
  else if (name.ends_with("-1m")) d = hostile(name.substr(0, name.size() - 3), 1 << 20);
  else if (name.ends_with("-8m")) d = hostile(name.substr(0, name.size() - 3), 8 << 20);
  return docs.emplace(name, std::move(d)).first->second;
}

void ours(benchmark::State& state, const std::string& name) {
  const std::string& d = doc(name);
  for (auto _ : state) {
    std::string html = davsite::markdown::ToHTML(d);
    benchmark::DoNotOptimize(html.data());
  }
  // The library turns this total into the bytes_per_second counter that Summary reads.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

void cmark(benchmark::State& state, const std::string& name) {
  const std::string& d = doc(name);
  // Has to run before the extensions can be found by name below.
  cmark_gfm_core_extensions_ensure_registered();
  const char* exts[] = {"table", "strikethrough", "autolink"};
  for (auto _ : state) {
    // A parser handles one document, so creating and freeing it belongs to the measured work.
    cmark_parser* p = cmark_parser_new(CMARK_OPT_SMART);
    for (const char* e : exts) cmark_parser_attach_syntax_extension(p, cmark_find_syntax_extension(e));
    cmark_parser_feed(p, d.data(), d.size());
    cmark_node* root = cmark_parser_finish(p);
    // The extension list belongs to the parser, which is therefore freed only after rendering.
    char* html = cmark_render_html(root, CMARK_OPT_SMART, cmark_parser_get_syntax_extensions(p));
    benchmark::DoNotOptimize(html);
    free(html);
    cmark_node_free(root);
    cmark_parser_free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.size()));
}

// Keeps the throughput of every run for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // Medians of the repetitions, so that a busy machine disturbs the ratios less.
      std::string name = r.benchmark_name();
      // Other aggregates, such as the mean and the deviation, are passed over.
      if (!name.ends_with("_median")) continue;
      auto it = r.counters.find("bytes_per_second");
      name.resize(name.size() - 7);
      // Brings the name back to the one registered: "ours/mixed1m/repeats:5_median" first loses
      // the 7 characters of "_median", then everything from "/repeats:".
      if (size_t rep = name.find("/repeats:"); rep != std::string::npos) name.resize(rep);
      if (it != r.counters.end()) rates[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Bytes per second by registered name, read by main once the runs are over.
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const char* docs[] = {"page10k", "mixed1m", "mixed8m"};
  for (const char* d : docs) {
    benchmark::RegisterBenchmark((std::string("ours/") + d).c_str(), ours, std::string(d))
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("cmark-gfm/") + d).c_str(), cmark, std::string(d))
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  const char* hostiles[] = {"brackets", "emphasis", "backticks", "quotes", "fences", "angles", "comments", "longline"};
  // Only this engine runs the hostile shapes: they are compared with themselves at the two sizes,
  // not with libcmark-gfm.
  for (const char* h : hostiles) {
    for (const char* sz : {"-1m", "-8m"}) {
      std::string name = std::string(h) + sz;
      benchmark::RegisterBenchmark(("ours/" + name).c_str(), ours, name)
          ->Unit(benchmark::kMillisecond)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true);
    }
  }
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);

  std::printf("\nThroughput (MB/s) and ratio ours / libcmark-gfm:\n");
  for (const char* d : docs) {
    // A benchmark left out by a filter reads as 0 here, and the check below then skips its line.
    double a = summary.rates["ours/" + std::string(d)];
    double b = summary.rates["cmark-gfm/" + std::string(d)];
    if (a > 0 && b > 0) std::printf("  %-10s ours %7.1f  cmark-gfm %7.1f  ratio %.2fx\n", d, a / 1e6, b / 1e6, a / b);
  }
  std::printf("Linearity (throughput 8 MB / 1 MB, 1.0 is linear):\n");
  double m1 = summary.rates["ours/mixed1m"], m8 = summary.rates["ours/mixed8m"];
  // Eight times the input in eight times the time gives 1.0, while quadratic time would give about
  // 0.125.
  if (m1 > 0 && m8 > 0) std::printf("  %-10s %.2f\n", "mixed", m8 / m1);
  for (const char* h : hostiles) {
    double a = summary.rates["ours/" + std::string(h) + "-1m"];
    double b = summary.rates["ours/" + std::string(h) + "-8m"];
    if (a > 0 && b > 0) std::printf("  %-10s %.2f  (%.1f MB/s at 1 MB)\n", h, b / a, a / 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
