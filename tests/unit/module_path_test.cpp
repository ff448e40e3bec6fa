// The library's own path: normalisation, resolution against the current directory, and the
// escape form of its bytes.
#include "product/core/common/module_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Checks how a path is joined to a base and cleaned of dots and doubled slashes, first on
// NormalizePath, then through ResolveModuleName and the path of the running test program. An
// absolute path replaces the base, and going up from the root stays at the root. A relative base
// is allowed and may shrink to an empty string.
struct NormalizeCase {
  const char* base;
  const char* path;
  const char* result;
};

TEST(NormalizePath, ResolvesDotsAndRepeatedSlashes) {
  // For "/opt" and "b/../../c" the steps are /opt/b, /opt, / and finally /c.
  const std::vector<NormalizeCase> table = {
      {"/", "../a", "/a"},
      {"/opt", "b/../../c", "/c"},
      {"/opt/app", "lib/x.so", "/opt/app/lib/x.so"},
      {"", "/opt/app/./lib/../lib//x.so", "/opt/app/lib/x.so"},
      {"/opt/app", "/abs/./x", "/abs/x"},
      {"/opt/app", "./././x", "/opt/app/x"},
      {"/", "../../..", "/"},
      {"/a/b", "..", "/a"},
      {"/a", "..", "/"},
      {"/opt", "x/", "/opt/x"},
      {"", "a/b", "a/b"},
      {"a", "b", "a/b"},
      {"a", "..", ""},
  };
  for (const NormalizeCase& c : table) {
    // NormalizePath changes the base in place, so each row works on its own copy.
    std::string base = c.base;
    Common::NormalizePath(base, c.path);
    EXPECT_EQ(base, c.result) << c.base << " + " << c.path;
  }
}

TEST(ModulePath, RelativeLoaderNamesResolveAgainstTheCurrentDirectory) {
  EXPECT_EQ(Common::detail::ResolveModuleName("lib/x.so", "/opt/app"), "/opt/app/lib/x.so");
  EXPECT_EQ(Common::detail::ResolveModuleName("/opt/app/./lib/../lib//x.so", "/elsewhere"), "/opt/app/lib/x.so");
  EXPECT_EQ(Common::detail::ResolveModuleName("../x.so", "/"), "/x.so");
}

TEST(ModulePath, ThisProgramsPathIsAbsoluteAndNamesAnExistingFile) {
  const std::string path = Common::GetModulePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(::access(path.c_str(), R_OK), 0) << path;
  EXPECT_EQ(path.find("/./"), std::string::npos);
  EXPECT_EQ(path.find("//"), std::string::npos);
}

// Bytes below 0x80 keep their value; higher ones are added to 0xF800, so 0xE9 becomes 0xF8E9 and
// 0xFF becomes 0xF8FF.
TEST(ModulePath, HighBytesWidenToTheEscapeForm) {
  EXPECT_EQ(Common::detail::WidenPath("/opt/x.so"), u"/opt/x.so");
  EXPECT_EQ(Common::detail::WidenPath("/caf\xe9"), std::u16string(u"/caf") + char16_t(0xF8E9));
  EXPECT_EQ(Common::detail::WidenPath("\x80\xff"), (std::u16string{char16_t(0xF880), char16_t(0xF8FF)}));
  const std::string path = Common::GetModulePath();
  EXPECT_EQ(Common::GetModulePathWide(), Common::detail::WidenPath(path));
}

}  // namespace
