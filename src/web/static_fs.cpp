/*
 * Builds the static tree once, even when first calls race.
 */
#include "web/static_fs.h"

namespace davsite::web {

const platform::http::StaticTree& GetStaticFS() {
  static const platform::http::StaticTree tree(embeddedFiles());
  return tree;
}

}  // namespace davsite::web
