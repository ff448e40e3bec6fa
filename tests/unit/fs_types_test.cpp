// File-system type names by the numbers that statfs reports.
#include "product/core/common/fs_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Pairs one number with the exact text GetFileSystemTypeName must return for it. Several numbers
// may share a name, so only the number identifies a row.
struct TypeCase {
  uint32_t type;
  const char* name;
};

// Every number of the table with its name.
const TypeCase kTable[] = {
    {0x2F, "qnx4fs"},        {0x1373, "devfs"},       {0x137D, "ext2"},
    {0xEF51, "ext2"},        {0xEF53, "ext2"},        {0x137F, "minix"},
    {0x138F, "minix"},       {0x2468, "minix"},       {0x2478, "minix"},
    {0x4244, "hfs"},         {0x4D44, "vfat"},        {0x517B, "smbfs"},
    {0x564C, "ncpfs"},       {0x6969, "nfs"},         {0x7275, "romfs"},
    {0x72B6, "jffs2"},       {0x9660, "isofs"},       {0x9FA0, "procfs"},
    {0x9FA1, "openprom"},    {0x9FA2, "usbfs"},       {0xADF5, "adfs"},
    {0xADFF, "affs"},        {0x11954, "ufs"},        {0x414A53, "efs"},
    {0x1021994, "tmpfs"},    {0x12FD16D, "xiafs"},    {0x12FF7B4, "xenix"},
    {0x12FF7B5, "sysvfs"},   {0x12FF7B6, "sysvfs"},   {0x12FF7B7, "coh"},
    {0x15013346, "udf"},     {0x1BADFACE, "bfs"},     {0x28CD3D45, "cramfs"},
    {0x3153464A, "jfs"},     {0x42465331, "befs"},    {0x52654973, "reiserfs"},
    {0x5346544E, "ntfs"},    {0x58465342, "xfs"},     {0x73757245, "coda"},
    {0x9123683E, "btrfs"},   {0x958458F6, "hugetlbfs"}, {0xA501FCF5, "vxfs"},
    {0xF995E849, "hpfs"},    {0xFF534D42, "cifs"},
};

TEST(FsTypesTest, EveryKnownNumberHasItsName) {
  std::set<std::string> names;
  for (const TypeCase& c : kTable) {
    EXPECT_STREQ(GetFileSystemTypeName(c.type), c.name) << std::hex << c.type;
    names.insert(c.name);
  }
  // Both totals go with kTable and change when a row is added. The 44 numbers give 38 names
  // because minix has four rows, ext2 three and sysvfs two: 44 - 3 - 2 - 1 = 38.
  EXPECT_EQ(std::size(kTable), 44u);
  EXPECT_EQ(names.size(), 38u);
}

TEST(FsTypesTest, UnknownNumbersGiveTheEmptyName) {
  // Several of these numbers sit right beside a known one, such as 0x2E and 0x30 around 0x2F, so a
  // range or nearest match would fail.
  for (uint32_t type : {0u, 1u, 0x2Eu, 0x30u, 0xEF52u, 0xEF54u, 0x9FA3u, 0x01021995u,
                        0xFF534D41u, 0xFF534D43u, 0xFFFFFFFFu}) {
    // If the lookup left its previous answer in shared storage, the next line would get "ext2"
    // instead of the empty text.
    EXPECT_STREQ(GetFileSystemTypeName(0xEF53), "ext2");  // a found name first
    EXPECT_STREQ(GetFileSystemTypeName(type), "") << std::hex << type;
  }
}

TEST(FsTypesTest, NamesFitTheTenUnitRequestText) {
  // Nine characters and the terminating zero make ten units; "hugetlbfs" uses all nine.
  for (const TypeCase& c : kTable) EXPECT_LE(std::strlen(GetFileSystemTypeName(c.type)), 9u);
}

}  // namespace
