// The dashboard's files (the page, its script and style, the vendored chart library), compiled
// into the collector from its web folder so that it serves them with no network and no files
// beside the program.
#pragma once

#include <string_view>
#include <vector>

namespace collector {

struct WebAsset {
  std::string_view path;  // "/index.html", "/vendor/chart.js/chart.umd.min.js"
  std::string_view contentType;
  std::string_view body;
};

const std::vector<WebAsset>& webAssets();

}  // namespace collector
