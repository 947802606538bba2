// web: the views (runtime, components, layouts, pages) and the static tree they link to.
//
// The static tree: every file under src/web/static (stylesheets, fonts, htmx with its preload
// extension, KaTeX, the site's script, the icon) and the generated robots file, compiled
// into the executable at build time so that nothing is read from disk while serving.
//
// Thread-safety: the tree is built once on first use and read-only afterwards.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/file_server.h"

namespace davsite::web {

// Returns the tree rooted at the static folder ("css/output.css", "favicon.png", ...).
const platform::http::StaticTree& GetStaticFS();

// The embedded files with their precompressed forms and entity tags, generated at build
// time (tools/embed_static.cpp).
const std::vector<std::pair<std::string, platform::http::StaticFile>>& embeddedFiles();

}  // namespace davsite::web
