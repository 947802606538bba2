// The image tile: a cover image filling a box of fixed height, with the caller's child
// content laid over it. The image is offered in 20 widths through a source set. The image
// is decoration (the overlay names the page), so it carries alt="" after its class.
//
// Thread-safety: the component is immutable; render it from any number of threads.
#pragma once

#include <string>

#include "web/runtime/component.h"

namespace davsite::components {

// Returns the tile for the image URL src; its overlay holds the child content found in the
// render context (empty without one).
runtime::ComponentPtr ImageTile(std::string src);

}  // namespace davsite::components
