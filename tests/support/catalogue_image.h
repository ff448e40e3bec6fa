// Makes the English catalogue current for a test program, for as long as the library cannot
// yet find its resource archive by itself: the image generated from the slot table is read from
// "resources/schedule.msg" of the build directory above the program. When the library already
// answers texts, nothing is changed.
#pragma once

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "product/core/common/message.h"

namespace testing_support {

// True when the catalogue answers texts afterwards.
inline bool EnsureEnglishCatalogue() {
  if (Common::LookupMessage(Common::Msg::kLabelError) != nullptr) return true;
  static std::vector<unsigned char> image;
  if (image.empty()) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    std::string dir(exe, static_cast<size_t>(n));
    while (!dir.empty() && image.empty()) {
      dir.erase(dir.find_last_of('/') == std::string::npos ? 0 : dir.find_last_of('/'));
      std::ifstream in(dir + "/resources/schedule.msg", std::ios::binary);
      if (in) image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (image.empty()) return false;
  }
  Common::detail::SetCurrentCatalogue(image.data());
  Common::detail::SetCatalogueLoaded();
  return Common::LookupMessage(Common::Msg::kLabelError) != nullptr;
}

}  // namespace testing_support
