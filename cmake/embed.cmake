# Writes a C++ source that holds every input file as a byte array, with its path relative
# to the static folder. Called as:
#   cmake -DOUT=file.cpp -DROOT=dir -DFILES="a;b" -P embed.cmake
string(REPLACE "|" ";" FILES "${FILES}")
file(WRITE ${OUT}.tmp "// Generated at build time from the static folder. Do not edit.\n#include \"web/static_fs.h\"\n\nnamespace davsite::web {\nnamespace {\n")
set(index 0)
set(table "")
foreach(f IN LISTS FILES)
  file(READ ${f} hex HEX)
  file(SIZE ${f} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  file(APPEND ${OUT}.tmp "alignas(16) const unsigned char kFile${index}[] = {${hex}0};\n")
  file(RELATIVE_PATH rel ${ROOT} ${f})
  string(APPEND table "      {\"${rel}\", std::string_view(reinterpret_cast<const char*>(kFile${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(APPEND ${OUT}.tmp "}  // namespace\n\nconst std::vector<std::pair<std::string, std::string_view>>& embeddedFiles() {\n  static const std::vector<std::pair<std::string, std::string_view>> files = {\n${table}  };\n  return files;\n}\n\n}  // namespace davsite::web\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
