/*
 * Checks table-driven that content sniffing maps leading bytes to a MIME type, including JSON
 * being reported as plain text.
 */
#include <gtest/gtest.h>

#include "internal/sniff.h"

namespace davsite::platform::http {
namespace {

TEST(Sniff, DetectsCommonTypes) {
  const struct {
    // A std::string with an explicit length can hold the leading NUL byte, where a bare literal
    // would stop.
    std::string in;
    const char* want;
  } cases[] = {
      {"<!doctype html><html>", "text/html; charset=utf-8"},        {"  <div>x</div>", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},       {"plain text", "text/plain; charset=utf-8"},
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},           {"\xff\xd8\xff\xe0", "image/jpeg"},
      {std::string("\x00\x01\x02", 3), "application/octet-stream"}, {"{\"type\":\"x\"}", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectContentType(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace davsite::platform::http
