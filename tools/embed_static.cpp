// davsite_embed: writes the C++ source of the embedded static tree. For each input file it
// emits the bytes and, for a compressible type of at least 1 KiB, the brotli and gzip
// forms at the highest levels where they are smaller, with the file's entity tag; the
// server then sends every form as it stands, with no work per request.
//
// Usage: davsite_embed OUT ROOT FILE...   (paths in the tree are FILE relative to ROOT)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "http/coding.h"
#include "http/mime.h"

namespace http = davsite::platform::http;

namespace {

// Appends `const unsigned char name[] = {...};` holding bytes.
void appendArray(std::string& out, const std::string& name, std::string_view bytes) {
  out += fmt::format("alignas(16) const unsigned char {}[] = {{", name);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out += "\n";
    out += fmt::format("{},", static_cast<unsigned char>(bytes[i]));
  }
  out += "0};\n";
}

// Returns the form of bytes coded with c at the build effort, or "" when it is no smaller.
std::string codedForm(http::Coding c, std::string_view bytes) {
  auto coded = http::Compress(c, bytes, http::kBuildEffort);
  if (!coded) {
    std::fprintf(stderr, "davsite_embed: %s\n", davsite::platform::Text(coded.error()).c_str());
    std::exit(1);
  }
  return coded->size() < bytes.size() ? std::move(*coded) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: davsite_embed OUT ROOT FILE...\n");
    return 2;
  }
  const std::filesystem::path out_path = argv[1], root = argv[2];
  std::string arrays, table;
  for (int i = 3; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "davsite_embed: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string rel = std::filesystem::relative(file, root).generic_string();
    const bool codable = bytes.size() >= http::kMinCompressBytes && http::Compressible(http::TypeByExtension(rel));
    const std::string br = codable ? codedForm(http::Coding::Brotli, bytes) : "";
    const std::string gz = codable ? codedForm(http::Coding::Gzip, bytes) : "";
    const std::string name = fmt::format("kFile{}", i - 3);
    auto view = [&](const std::string& array, std::string_view form) {
      if (form.empty()) return std::string("{}");
      appendArray(arrays, array, form);
      return fmt::format("view({}, {})", array, form.size());
    };
    const std::string identity = view(name, bytes);
    const std::string brotli = view(name + "br", br);
    const std::string gzip = view(name + "gz", gz);
    std::string etag;
    for (char c : http::ETagOf(bytes)) etag += c == '"' ? "\\\"" : std::string(1, c);
    table += fmt::format("      {{\"{}\", {{{}, {}, {}, \"{}\"}}}},\n", rel, identity, brotli, gzip, etag);
  }
  std::string src =
      "// Generated at build time from the static folder by davsite_embed. Do not edit.\n"
      "#include \"web/static_fs.h\"\n\nnamespace davsite::web {\nnamespace {\n\n"
      "std::string_view view(const unsigned char* bytes, std::size_t size) {\n"
      "  return {reinterpret_cast<const char*>(bytes), size};\n}\n\n";
  src += arrays;
  src +=
      "\n}  // namespace\n\n"
      "const std::vector<std::pair<std::string, platform::http::StaticFile>>& embeddedFiles() {\n"
      "  static const std::vector<std::pair<std::string, platform::http::StaticFile>> files = {\n";
  src += table;
  src += "  };\n  return files;\n}\n\n}  // namespace davsite::web\n";

  // The output is replaced only when it changed, so that an unchanged tree compiles nothing.
  std::ifstream old(out_path, std::ios::binary);
  if (old && std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()) == src) return 0;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << src;
  return out ? 0 : 1;
}
