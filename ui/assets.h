// The page's files, built into the program from ui/assets.
#pragma once

#include <cstddef>

struct UiAsset {
  const char* path;  // "/index.html"
  const char* type;  // the Content-Type
  const unsigned char* data;
  std::size_t size;
};

extern const UiAsset uiAssets[];
extern const int uiAssetCount;
