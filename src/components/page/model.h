// Page records shared by the page service, the handlers and the page templates.
//
// Records are plain values, copied freely.
#pragma once

#include <string>

#include "platform/errors.h"

namespace davsite::page {

// One page of the catalogue.
struct PageHeader {
  std::string UID;            // the page folder's name, the last segment of its URL
  std::string Title;          // the first level-1 heading line's text, as written
  std::string CoverImageUID;  // image identifier of the cover; empty without one
  std::string md;             // the raw Markdown of the chosen file
};

// A page with its rendered content.
struct Page : PageHeader {
  std::string Content;  // the Markdown rendered as an HTML fragment
};

// The page folder does not exist.
inline const platform::error ErrNotFound = platform::New("not found");
// The page's Markdown file is larger than a page may be.
inline const platform::error ErrTooLarge = platform::New("page too large");
// The Markdown text lacks what a page needs (a title line).
inline const platform::error ErrMalFormedInput = platform::New("mal formed input");

}  // namespace davsite::page
