// Page records shared by the page service, the handlers and the page templates.
//
// Records are plain values, copied freely.
#pragma once

#include <string>

#include "platform/errors.h"
#include "platform/times.h"

namespace davsite::page {

// One page of the catalogue.
struct PageHeader {
  std::string UID;            // the page folder's name, the last segment of its URL
  std::string Title;          // the first level-1 heading line's text, as written
  std::string CoverImageUID;  // image identifier of the cover; empty without one
  int CoverWidth = 0;         // the cover's size in pixels; 0 when unknown
  int CoverHeight = 0;
  platform::Time Modified;  // modification time of the chosen Markdown file
  std::string md;           // the raw Markdown of the chosen file
};

// A page with its rendered content.
struct Page : PageHeader {
  std::string Content;      // the Markdown rendered as an HTML fragment
  std::string Description;  // plain text of the first paragraph, at most 160 characters
};

// The optional texts of the content root, for the request's language: "_footer" and
// "_home" ("_footer.<lang>.md" beats "_footer.md"), rendered; empty when absent.
struct SiteTexts {
  std::string footer;           // shown in the footer of every page
  std::string home;             // shown above the tiles of the home page
  std::string homeDescription;  // plain text of the home text's first paragraph
};

// The page folder does not exist.
inline const platform::error ErrNotFound = platform::New("not found");
// The page's Markdown file is larger than a page may be.
inline const platform::error ErrTooLarge = platform::New("page too large");
// The Markdown text lacks what a page needs (a title line).
inline const platform::error ErrMalFormedInput = platform::New("mal formed input");

}  // namespace davsite::page
