// components (of the views): the markup units pages are built from, here the image tile.
//
// The image tile: a cover image filling a box of fixed height (h-96, 384 CSS px, the
// page's full width), with the caller's child content laid over it. The image is offered
// in 20 widths through a source set; its sizes attribute gives the width the image is
// drawn at once object-cover has scaled it to fill the box: the box's width, or 384 px
// times the picture's aspect where that is wider (a landscape picture on a narrow screen).
// The image is decoration (the overlay names the page), so it carries alt="". Tiles after
// the first two of a page load lazily. A tile without an image (an empty src) writes a
// plain box of the same height instead of the img element, and so requests nothing.
//
// Thread-safety: the component is immutable; render it from any number of threads.
#pragma once

#include <string>

#include "web/runtime/component.h"

namespace davsite::components {

// What the tile knows of its image besides the URL.
struct Tile {
  int width = 0;  // the picture's size in pixels; 0 when unknown (sizes "100vw")
  int height = 0;
  bool lazy = false;  // adds loading="lazy"
};

// Returns the sizes attribute of a tile whose picture is width x height pixels.
std::string TileSizes(int width, int height);

// Returns the tile for the image URL src (empty: no image); its overlay holds the child
// content found in the render context (empty without one).
runtime::ComponentPtr ImageTile(std::string src, Tile tile = {});

}  // namespace davsite::components
