// The table of file-system type numbers and their names, sorted by number.
#include "product/core/common/fs_types.h"

#include <algorithm>
#include <iterator>

namespace {

// Maps a file-system type number to its short name by binary search in a constant table. Several
// numbers may share a name, as the four minix rows do. The search needs strictly rising numbers,
// which is checked at compile time, so a misplaced or repeated row stops the build.
struct TypeName {
  uint32_t type;
  const char* name;
};

constexpr TypeName kTypes[] = {
    {0x2F, "qnx4fs"},         {0x1373, "devfs"},        {0x137D, "ext2"},
    {0x137F, "minix"},        {0x138F, "minix"},        {0x2468, "minix"},
    {0x2478, "minix"},        {0x4244, "hfs"},          {0x4D44, "vfat"},
    {0x517B, "smbfs"},        {0x564C, "ncpfs"},        {0x6969, "nfs"},
    {0x7275, "romfs"},        {0x72B6, "jffs2"},        {0x9660, "isofs"},
    {0x9FA0, "procfs"},       {0x9FA1, "openprom"},     {0x9FA2, "usbfs"},
    {0xADF5, "adfs"},         {0xADFF, "affs"},         {0xEF51, "ext2"},
    {0xEF53, "ext2"},         {0x11954, "ufs"},         {0x414A53, "efs"},
    {0x1021994, "tmpfs"},     {0x12FD16D, "xiafs"},     {0x12FF7B4, "xenix"},
    {0x12FF7B5, "sysvfs"},    {0x12FF7B6, "sysvfs"},    {0x12FF7B7, "coh"},
    {0x15013346, "udf"},      {0x1BADFACE, "bfs"},      {0x28CD3D45, "cramfs"},
    {0x3153464A, "jfs"},      {0x42465331, "befs"},     {0x52654973, "reiserfs"},
    {0x5346544E, "ntfs"},     {0x58465342, "xfs"},      {0x73757245, "coda"},
    {0x9123683E, "btrfs"},    {0x958458F6, "hugetlbfs"}, {0xA501FCF5, "vxfs"},
    {0xF995E849, "hpfs"},     {0xFF534D42, "cifs"},
};

constexpr bool IsSorted() {
  for (size_t i = 1; i < std::size(kTypes); ++i) {
    // Equal neighbours fail as well, so a number can have only one name.
    if (kTypes[i - 1].type >= kTypes[i].type) return false;
  }
  return true;
}
static_assert(IsSorted(), "the type table is searched by binary search");
// Adding or removing a row means changing this count too.
static_assert(std::size(kTypes) == 44, "44 type numbers");

}  // namespace

const char* GetFileSystemTypeName(uint32_t type) noexcept {
  const auto* end = std::end(kTypes);
  // Finds the first row not below the number. 0xEF52 lands on the 0xEF53 row, and only the
  // equality test below turns that into "". A number above the last row gives end, which must be
  // ruled out before it is dereferenced.
  const auto* it = std::lower_bound(std::begin(kTypes), end, type,
                                    [](const TypeName& entry, uint32_t t) { return entry.type < t; });
  return it != end && it->type == type ? it->name : "";
}
