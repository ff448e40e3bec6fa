// The zip reader against archives written by Python's zipfile and the zip tool: locating the
// archive (plain, commented, prepended, inside an ELF ".zip" section), walking and finding
// entries, reading stored and deflated members, and damaged archives from a table.
#include "product/core/file/zipfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/memory_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string FixturePath(const std::string& name) { return std::string(SCHEDULE_FIXTURE_DIR) + "/" + name; }

// A file that cannot be opened gives an empty vector and no error. Fixture turns that into a test
// failure for the inputs that must exist.
Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// A missing fixture is reported but the function still returns, since a fatal gtest assertion
// cannot be used in a function that returns a value. The caller then goes on with empty bytes.
Bytes Fixture(const std::string& name) {
  Bytes bytes = ReadWhole(FixturePath(name));
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// One line of the manifest written with the fixtures.
struct Member {
  std::string archive;
  std::string name;  // stored bytes
  uint64_t size;
  uint64_t compressed;
  uint32_t crc;
  int method;
  std::string content;  // path of the expected bytes
};

// Fields are split at whitespace, which is why the member name is kept in hex: a name with spaces
// or high bytes still arrives as one field. The members keep the order of the lines, and the tests
// that walk or index them rely on it.
std::vector<Member> Manifest() {
  std::vector<Member> members;
  std::ifstream in(FixturePath("manifest.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Member m;
    std::string hex, crc;
    fields >> m.archive >> hex >> m.size >> m.compressed >> crc >> m.method >> m.content;
    // Two digits make one byte: "6f6e" gives 6f and 6e, the name "on". The bound i + 1 leaves out
    // a last digit that has no partner.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) m.name.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // The CRC is written in hex. A line without this field would throw here, because stoul accepts
    // no empty string.
    m.crc = uint32_t(std::stoul(crc, nullptr, 16));
    members.push_back(m);
  }
  return members;
}

// Keeps the manifest's order, so that index i is also the position of the member in the archive's
// walk.
std::vector<Member> MembersOf(const std::string& archive) {
  std::vector<Member> out;
  for (const Member& m : Manifest()) {
    if (m.archive == archive) out.push_back(m);
  }
  return out;
}

// Stored bytes to the UTF-16 name the reader shows: one byte to one unit.
std::u16string Wide(const std::string& bytes) {
  std::u16string out;
  // The loop variable must be unsigned: where char is signed, byte E9 would be sign-extended to
  // the unit FFE9 and not 00E9.
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

// An opened archive with a side door to its file. The raw pointer lets a test make reads fail
// after the open, and it is good only while the directory or an open member keeps the archive
// alive.
struct Archive {
  std::unique_ptr<i_dir> dir;
  Testing::MemoryFile* file = nullptr;  // owned by the archive
  Common::Error error;
};

// Takes the bytes by value, so a caller that still needs them passes a copy. The error is filled
// by the open itself, because after a failure there is no directory object to ask.
Archive Open(Bytes bytes) {
  Archive a;
  a.file = new Testing::MemoryFile(std::move(bytes));
  a.dir.reset(OpenZipDir(a.file, a.error));
  // The file belongs to the archive, so when no archive came about the pointer must not be used.
  if (!a.dir) a.file = nullptr;
  return a;
}

// An error without a head has no location. The empty string then fails a comparison with an
// expected function name in the ordinary way, with no null pointer followed.
const char* FunctionOf(const Common::Error& e) { return e.head() ? e.head()->location.function : ""; }
const char* FileOf(const Common::Error& e) { return e.head() ? e.head()->location.file : ""; }

// Reads the whole member with one Read, then checks the end (the CRC comparison).
struct ReadResult {
  Bytes data;
  uint32_t code = 0;       // error after the read of the full size
  uint32_t endCode = 0;    // error after the one more read
  // Starts at a value that a read of 16 bytes cannot deliver, so a 0 found here was written by
  // Read.
  uint64_t endDone = 99;   // bytes of the one more read
};

// The size is asked of the member, exactly that many bytes are requested, and a second small read
// goes past them. Damage in the data shows in code, a wrong CRC only in endCode.
ReadResult ReadAll(si_file& file) {
  ReadResult r;
  // The one byte more keeps the vector from being empty, so data() is a real pointer for a member
  // of size 0 as well. It is not part of the request below.
  r.data.resize(file.GetSize() + 1);
  uint64_t done = 0;
  file.Read(r.data.data(), file.GetSize(), done);
  // Cut to what was delivered, so a short read shows as a shorter vector and not as trailing
  // zeros.
  r.data.resize(done);
  // Taken before the next read, which can set an error of its own.
  r.code = file.LastError().Code();
  uint8_t extra[16];
  file.Read(extra, sizeof extra, r.endDone);
  r.endCode = file.LastError().Code();
  return r;
}

// ---- Members of well-formed archives ----

class WellFormedArchive : public ::testing::TestWithParam<std::string> {};

// Steps the iterator and the manifest side by side and opens each member through the iterator, not
// by name. That also reaches entries whose stored name no lookup can match.
TEST_P(WellFormedArchive, EveryMemberReadsBackAsWritten) {
  const std::string label = GetParam();
  if (!Exists(FixturePath(label))) GTEST_SKIP() << label << " not made (no zip tool)";
  Archive a = Open(Fixture(label));
  ASSERT_TRUE(a.dir) << label << ": " << std::hex << a.error.Code();
  const std::vector<Member> members = MembersOf(label);
  ASSERT_FALSE(members.empty());

  // The walk lists the entries in the order they were written, with their sizes.
  std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator());
  ASSERT_TRUE(it);
  for (size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    SCOPED_TRACE(label + ": " + m.name);
    // Checked before the entry is used: the iterator reports its end as an error, so an archive
    // with fewer entries than the manifest stops here.
    ASSERT_FALSE(it->HasError());
    EXPECT_EQ(std::u16string(it->GetName()), Wide(m.name));
    EXPECT_EQ(it->GetSize(), m.size);
    // The allocated size is the compressed size, which for a stored member equals the size itself.
    EXPECT_EQ(it->GetAllocatedSize(), m.compressed);
    EXPECT_EQ(it->GetType(), EntryType::kRegular);

    std::unique_ptr<si_file> file(a.dir->OpenI(*it, 0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->GetSize(), m.size);
    ReadResult r = ReadAll(*file);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.data, ReadWhole(FixturePath(m.content)));
    EXPECT_EQ(r.endDone, 0u);
    EXPECT_EQ(r.endCode, 0u);  // the CRC matched
    it->Next();
  }
  // Past the last entry: end of the walk, the last name stays readable.
  ASSERT_TRUE(it->HasError());
  EXPECT_EQ(it->LastError().Code(), FileError::kEndOfFile);
  EXPECT_STREQ(FunctionOf(it->LastError()), "Next");
  EXPECT_EQ(std::u16string(it->GetName()), Wide(members.back().name));
  // Another step at the end must leave the iterator at the end, with the same code.
  it->Next();
  EXPECT_EQ(it->LastError().Code(), FileError::kEndOfFile);
}

// Looks up each manifest name through the directory, in contrast to the walk above. The lookup
// takes a backslash in the sought name for a slash, so a stored name that contains a backslash has
// to fail here although the walk opens it.
TEST_P(WellFormedArchive, MembersAreFoundByName) {
  const std::string label = GetParam();
  if (!Exists(FixturePath(label))) GTEST_SKIP() << label << " not made (no zip tool)";
  Archive a = Open(Fixture(label));
  ASSERT_TRUE(a.dir);
  for (const Member& m : MembersOf(label)) {
    SCOPED_TRACE(label + ": " + m.name);
    const std::u16string name = Wide(m.name);
    std::unique_ptr<si_file> file(a.dir->OpenI(name.c_str(), 0));
    if (m.name.find('\\') != std::string::npos) {
      // A stored backslash is matched by no sought name.
      EXPECT_FALSE(file);
      EXPECT_EQ(a.dir->LastError().Code(), FileError::kEndOfFile);
      continue;
    }
    ASSERT_TRUE(file);
    // The directory's own error is checked apart from the member's: a successful lookup must leave
    // none behind, even after an earlier miss in this loop.
    EXPECT_FALSE(a.dir->HasError());
    EXPECT_EQ(ReadAll(*file).data, ReadWhole(FixturePath(m.content)));
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, WellFormedArchive,
                         ::testing::Values("stored.zip", "deflated.zip", "commented.zip", "prepended.zip",
                                           "small.zip", "lang.zip", "tool_stored.zip", "tool_deflated.zip",
                                           "tool_piped.zip"),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           // gtest allows only letters, digits and underscores in these names, so
                           // the part from the dot on is dropped: "tool_piped.zip" becomes
                           // "tool_piped".
                           return param.param.substr(0, param.param.find('.'));
                         });

TEST(ZipMember, StoredAndDeflatedCopiesReadIdentically) {
  Archive stored = Open(Fixture("stored.zip"));
  Archive deflated = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(stored.dir && deflated.dir);
  for (const char16_t* name : {u"big.bin", u"text.txt", u"hello.txt"}) {
    std::unique_ptr<si_file> a(stored.dir->OpenI(name, 0));
    std::unique_ptr<si_file> b(deflated.dir->OpenI(name, 0));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ReadAll(*a).data, ReadAll(*b).data);
  }
}

// Inflating has to resume in the middle of its output. The member's 133890 bytes are 172 full
// pieces of 777 and a rest of 246, so the last piece also ends off the buffer size.
TEST(ZipMember, SmallReadsDeliverTheSameBytesAsOneRead) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  std::unique_ptr<si_file> file(a.dir->OpenI(u"text.txt", 0));
  ASSERT_TRUE(file);
  Bytes data;
  uint8_t piece[777];
  for (;;) {
    uint64_t done = 0;
    file->Read(piece, sizeof piece, done);
    // This also covers the read that delivers 0 bytes, the one at which a wrong CRC would be
    // reported.
    ASSERT_FALSE(file->HasError());
    if (done == 0) break;
    data.insert(data.end(), piece, piece + done);
  }
  // The index depends on the order of the manifest lines. The name check below stops the test if
  // that order changes, before wrong bytes are compared.
  const Member m = MembersOf("deflated.zip")[2];
  ASSERT_EQ(m.name, "text.txt");
  EXPECT_EQ(data, ReadWhole(FixturePath(m.content)));
}

TEST(ZipMember, EmptyMemberEndsAtOnceWithoutError) {
  for (const char* label : {"stored.zip", "deflated.zip"}) {
    Archive a = Open(Fixture(label));
    ASSERT_TRUE(a.dir);
    std::unique_ptr<si_file> file(a.dir->OpenI(u"empty.txt", 0));
    ASSERT_TRUE(file);
    uint8_t byte;
    // Set to 1 so that the 0 expected below must come from Read. For an empty member this first
    // read is already the read at the end.
    uint64_t done = 1;
    file->Read(&byte, 1, done);
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(file->HasError()) << label;
  }
}

TEST(ZipMember, RewindIsNotSupportedAndKeepsAnEarlierError) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  std::unique_ptr<si_file> file(a.dir->OpenI(u"hello.txt", 0));
  ASSERT_TRUE(file);
  file->Rewind();
  EXPECT_EQ(file->LastError().Code(), FileError::kNotSupported);
  EXPECT_STREQ(FunctionOf(file->LastError()), "Rewind");
}

// The member must share ownership of the archive, not borrow it from the directory. All reading
// happens after the directory is destroyed, and the extra read in ReadAll shows that the CRC still
// matches.
TEST(ZipMember, MemberKeepsTheArchiveOpenAfterTheDirectoryIsGone) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  std::unique_ptr<si_file> file(a.dir->OpenI(u"hello.txt", 0));
  ASSERT_TRUE(file);
  a.dir.reset();
  ReadResult r = ReadAll(*file);
  EXPECT_EQ(r.data.size(), 1900u);
  EXPECT_EQ(r.endCode, 0u);
}

// ---- Names ----

TEST(ZipNames, LookupFoldsLettersAndTakesBackslashForSlash) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  for (const char16_t* name : {u"de/schedule.msg", u"De/Schedule.MSG", u"DE\\SCHEDULE.MSG", u"de\\schedule.msg"}) {
    std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator(name));
    ASSERT_TRUE(it);
    // The iterator gives the stored spelling, whatever case or separator the caller used.
    EXPECT_EQ(std::u16string(it->GetName()), u"de/schedule.msg");
  }
  // Near misses must not match: one letter short, one letter too many, a doubled slash and the
  // empty name. The "dir" names find nothing with either separator and in either case, since a
  // sought backslash counts as a slash.
  for (const char16_t* name : {u"de/schedule.ms", u"de/schedule.msgx", u"de//schedule.msg", u"",
                               u"dir/back.txt", u"dir\\back.txt", u"DIR\\BACK.TXT"}) {
    std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator(name));
    EXPECT_FALSE(it);
    EXPECT_EQ(a.dir->LastError().Code(), FileError::kEndOfFile);
  }
}

// Byte E9 is shown as unit 00E9 with no code page applied. The last lookup differs from the stored
// name only in case. Its ASCII letters would fold, so the unit 00C9, which differs from 00E9 by
// the same 20 hex as ASCII case does, is what must prevent the match.
TEST(ZipNames, HighBytesBecomeUnitsOfTheSameValue) {
  Archive a = Open(Fixture("stored.zip"));
  ASSERT_TRUE(a.dir);
  const std::u16string name = u"name_\u00e9\u00ff.txt";
  std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator(name.c_str()));
  ASSERT_TRUE(it);
  EXPECT_EQ(std::u16string(it->GetName()), name);
  // No case folding outside a to z.
  EXPECT_FALSE(std::unique_ptr<i_dir::iterator>(a.dir->GetIterator(u"NAME_\u00c9\u00ff.TXT")));
}

// ---- Directory operations ----

TEST(ZipDirectory, DotOpensASecondDirectoryOverTheSameArchive) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  std::unique_ptr<i_dir> second(a.dir->OpenDir(u"."));
  ASSERT_TRUE(second);
  EXPECT_EQ(a.dir->GetRelation(a.dir.get()), kRelationSame);
  // The relation goes by directory object: two objects over one archive count as unrelated, and
  // only the object itself is the same.
  EXPECT_EQ(a.dir->GetRelation(second.get()), kRelationUnrelated);
  // The first directory goes away before the second is used, which shows that each holds the
  // archive by itself.
  a.dir.reset();
  std::unique_ptr<si_file> file(second->OpenI(u"hello.txt", 0));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadAll(*file).data.size(), 1900u);

  const char16_t* path = u"de/schedule.msg";
  // The path is still whole after the call, folder part included, because entries are found by
  // their full stored names. The returned directory then opens the entry by that same path.
  std::unique_ptr<i_dir> part(second->OpenPathDir(path));
  ASSERT_TRUE(part);
  EXPECT_EQ(std::u16string(path), u"de/schedule.msg");
  EXPECT_TRUE(std::unique_ptr<si_file>(part->OpenI(path, 0)));
}

TEST(ZipDirectory, UnsupportedOperationsAnswerNotSupported) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  // An existing entry and, further down, the folder part of one are refused alike: apart from ".",
  // the archive has no directories to open.
  EXPECT_FALSE(a.dir->OpenDir(u"hello.txt"));
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kNotSupported);
  EXPECT_STREQ(FunctionOf(a.dir->LastError()), "OpenDir");
  EXPECT_STREQ(FileOf(a.dir->LastError()), "product/core/file/zipfile");
  EXPECT_FALSE(a.dir->OpenDir(u"de"));
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kNotSupported);
  std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator());
  ASSERT_TRUE(it);
  // The overload that takes an iterator refuses as well, although the iterator stands on a valid
  // entry.
  EXPECT_FALSE(a.dir->OpenDir(*it));
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kNotSupported);
  EXPECT_FALSE(a.dir->GetSelfIterator());
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kNotSupported);
  EXPECT_STREQ(FunctionOf(a.dir->LastError()), "GetSelfIterator");
  // A success clears the directory's error.
  EXPECT_TRUE(std::unique_ptr<i_dir::iterator>(a.dir->GetIterator()));
  EXPECT_FALSE(a.dir->HasError());
}

// An identifier has to outlive the position it was taken from: the iterator moves on, and a clone
// of the identifier still leads back to the entry, both as an iterator and as an open member.
TEST(ZipDirectory, IdentifiersReopenTheirEntry) {
  Archive a = Open(Fixture("deflated.zip"));
  ASSERT_TRUE(a.dir);
  std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator(u"text.txt"));
  ASSERT_TRUE(it);
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  ASSERT_TRUE(id);
  std::unique_ptr<file_identifier> copy(id->Clone());
  ASSERT_TRUE(copy);
  EXPECT_EQ(a.dir->CompareIdentifiers(id.get(), copy.get()), 0);
  it->Next();
  std::unique_ptr<file_identifier> next(it->GetIdentifier());
  // The comparison gives 0 for the same entry and 1 for a different one; it is used here as a test
  // of equality, not as an order.
  EXPECT_EQ(a.dir->CompareIdentifiers(id.get(), next.get()), 1);

  std::unique_ptr<i_dir::iterator> again(a.dir->GetIterator(copy.get()));
  ASSERT_TRUE(again);
  EXPECT_EQ(std::u16string(again->GetName()), u"text.txt");
  std::unique_ptr<si_file> file(a.dir->OpenI(copy.get(), 0));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->GetSize(), 133890u);

  // The cast picks the overload for identifiers, as a bare nullptr would fit the one for names
  // too. The codes differ by operation: opening answers kOpen, making an iterator answers
  // kNotFound.
  EXPECT_FALSE(a.dir->OpenI(static_cast<const file_identifier*>(nullptr), 0));
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kOpen);
  EXPECT_FALSE(a.dir->GetIterator(static_cast<const file_identifier*>(nullptr)));
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kNotFound);
}

// Entries of one archive mean nothing in another, so each way in must check where the iterator or
// identifier came from. The second half gives identifiers the right central directory, which
// leaves the position as the only ground for refusal.
TEST(ZipDirectory, IteratorsAndIdentifiersOfAnotherArchiveAreRefused) {
  Archive a = Open(Fixture("deflated.zip"));
  Archive b = Open(Fixture("small.zip"));
  ASSERT_TRUE(a.dir && b.dir);
  std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator(u"big.bin"));
  ASSERT_TRUE(it);
  std::unique_ptr<file_identifier> id(it->GetIdentifier());
  EXPECT_FALSE(b.dir->OpenI(*it, 0));
  EXPECT_EQ(b.dir->LastError().Code(), FileError::kOpen);
  EXPECT_FALSE(b.dir->OpenI(id.get(), 0));
  EXPECT_EQ(b.dir->LastError().Code(), FileError::kOpen);
  EXPECT_FALSE(b.dir->GetIterator(id.get()));
  EXPECT_EQ(b.dir->LastError().Code(), FileError::kNotFound);

  // Forged identifiers of this very archive that name no header.
  auto* zb = dynamic_cast<zip_file_impl*>(b.dir.get());
  ASSERT_TRUE(zb);
  // Borrowed from the archive's state, so b.dir must stay alive while the pointer is in use.
  const Zip::CentralDirectory* central = zb->State()->central.get();
  // Offsets 1 and 45 lie inside the first header, whose fixed part is 46 bytes; the next is
  // exactly the end of the directory's bytes, and 2^40 is far past it.
  for (uint64_t offset : {uint64_t(1), uint64_t(45), uint64_t(central->bytes.size()), uint64_t(1) << 40}) {
    zip_identifier forged(central, offset, 1);
    EXPECT_FALSE(b.dir->OpenI(&forged, 0)) << offset;
    EXPECT_FALSE(b.dir->GetIterator(&forged)) << offset;
  }
  // Offset 0 does name a header. What must be refused is the last argument, one more than the
  // number of entries.
  zip_identifier tooMany(central, 0, central->entries + 1);
  EXPECT_FALSE(b.dir->GetIterator(&tooMany));
}

// After its last entry an iterator still shows a readable name, so OpenI must look at the
// iterator's error and not open that entry again.
TEST(ZipDirectory, AnIteratorThatHoldsAnErrorOpensNothing) {
  Archive a = Open(Fixture("small.zip"));
  ASSERT_TRUE(a.dir);
  std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator());
  ASSERT_TRUE(it);
  it->Next();  // past the only entry
  ASSERT_TRUE(it->HasError());
  EXPECT_FALSE(a.dir->OpenI(*it, 0));
  EXPECT_EQ(a.dir->LastError().Code(), FileError::kOpen);
  EXPECT_STREQ(FunctionOf(a.dir->LastError()), "OpenI");
}

// ---- Locating the archive ----

// small.zip with a comment of `length` bytes behind its end record.
Bytes WithComment(Bytes zip, size_t length) {
  // Expects an archive without a comment, whose end record is therefore the last thing in the
  // file. The position is taken before the insert changes the size.
  const size_t record = zip.size() - Zip::kEndRecordSize;
  // The length field holds 16 bits, low byte first: 1000 is 03E8 hex and is stored as E8, 03. The
  // length must not exceed 65535.
  zip[record + 20] = uint8_t(length);
  zip[record + 21] = uint8_t(length >> 8);
  zip.insert(zip.end(), length, 'x');
  return zip;
}

// The record itself takes 22 bytes, so it starts length + 22 bytes before the end. A comment of
// 65513 puts it at 65535, the furthest position searched; 65514 puts it at 65536 and it is missed.
// The lengths around 1020 and 2040 make the record straddle or touch the edge between two search
// windows.
TEST(ZipLocate, EndRecordIsFoundWithinTheLast64KiB) {
  const Bytes small = Fixture("small.zip");
  // Window boundaries lie 1020 bytes apart; the search reaches back to size - 65535.
  const std::vector<std::pair<size_t, bool>> table = {
      {0, true},      {1, true},      {1000, true},   {1017, true},   {1018, true},   {1019, true},
      {1020, true},   {1021, true},   {1022, true},   {1023, true},   {1024, true},   {2039, true},
      {2040, true},   {2041, true},   {2042, true},   {2043, true},   {30000, true},  {65512, true},
      {65513, true},  {65514, false}, {65515, false}, {65535, false},
  };
  for (const auto& [length, found] : table) {
    Archive a = Open(WithComment(small, length));
    EXPECT_EQ(bool(a.dir), found) << "comment of " << length;
    if (a.dir) {
      std::unique_ptr<si_file> file(a.dir->OpenI(u"one.txt", 0));
      ASSERT_TRUE(file);
      EXPECT_EQ(ReadAll(*file).endCode, 0u);
    } else {
      EXPECT_EQ(a.error.Code(), FileError::kCorrupted);
      EXPECT_STREQ(FunctionOf(a.error), "SearchCentralDir");
    }
  }
}

TEST(ZipLocate, TooSmallFilesHoldNoArchive) {
  const Bytes small = Fixture("small.zip");
  for (size_t size : {size_t(0), size_t(1), size_t(18), size_t(22), size_t(23)}) {
    // The bytes are taken from the end of the archive, so 22 of them are a complete end record
    // whose central directory is gone, and 23 add one byte before it. Size 0 gives an empty file.
    Bytes tail(small.end() - std::min(size, small.size()), small.end());
    Archive a = Open(tail);
    EXPECT_FALSE(a.dir) << size;
    EXPECT_EQ(a.error.Code(), FileError::kCorrupted) << size;
  }
}

TEST(ZipLocate, ArchiveInsideAnElfSectionOpensThroughTheSection) {
  for (const char* label : {"elf64.bin", "elf32.bin"}) {
    SCOPED_TRACE(label);
    Archive a = Open(Fixture(label));
    ASSERT_TRUE(a.dir) << std::hex << a.error.Code();
    auto* zip = dynamic_cast<zip_file_impl*>(a.dir.get());
    // The base is where the archive starts in the file. Here it comes directly behind the ELF
    // header, which is 64 bytes long in the 64-bit format and 52 in the 32-bit one.
    EXPECT_EQ(zip->State()->base, std::string(label) == "elf64.bin" ? 64u : 52u);
    std::unique_ptr<si_file> file(a.dir->OpenI(u"one.txt", 0));
    ASSERT_TRUE(file);
    ReadResult r = ReadAll(*file);
    EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "the only member\n");
    EXPECT_EQ(r.endCode, 0u);
  }
  // The same archive bytes as a plain file: the backward search, base 0.
  Archive plain = Open(Fixture("small.zip"));
  ASSERT_TRUE(plain.dir);
  EXPECT_EQ(dynamic_cast<zip_file_impl*>(plain.dir.get())->State()->base, 0u);
}

// Runs the reader on the library file itself in place of a fixture. The packed member must equal
// the catalogue file byte for byte, so a library that carries other contents fails here.
TEST(ZipLocate, TheBuiltLibraryCarriesTheCatalogueInItsSection) {
  Archive a = Open(ReadWhole(SCHEDULE_LIBRARY_FILE));
  ASSERT_TRUE(a.dir) << std::hex << a.error.Code();
  std::unique_ptr<si_file> file(a.dir->OpenI(u"schedule.msg", 0));
  ASSERT_TRUE(file);
  ReadResult r = ReadAll(*file);
  EXPECT_EQ(r.data, ReadWhole(SCHEDULE_CATALOGUE_FILE));
  EXPECT_EQ(r.endCode, 0u);
}

// Field positions of the fixture ELF files (see make_fixtures.py).
struct ElfField {
  const char* what;
  size_t offset64;  // in the ELF64 file; section fields are relative to the header table
  size_t size;
  uint64_t value;
  bool section;   // relative to header 2 (.zip) or, with strtab, header 1
  bool strtab;
};

// Writes the low byte first: 0102 hex in two bytes becomes 02, 01. The size may be at most 8, and
// there is no bounds check, so the caller must keep the whole field inside the buffer.
void Poke(Bytes& b, size_t at, size_t size, uint64_t value) {
  for (size_t i = 0; i < size; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

TEST(ZipLocate, DamagedElfHeadersFallBackToTheSearch) {
  const Bytes elf = Fixture("elf64.bin");
  // Offset 40 holds e_shoff, the start of the section headers, in a 64-bit ELF file. Each header
  // takes 64 bytes; number 1 describes the string table and number 2 the .zip section.
  const uint64_t shoff = Zip::Get64(elf.data() + 40);
  const size_t zipHeader = size_t(shoff) + 2 * 64;
  const size_t strHeader = size_t(shoff) + 64;
  struct Case {
    const char* what;
    size_t at;
    size_t size;
    uint64_t value;
  };
  // Each row spoils one field. Inside a section header the name is at 0, the file offset at 24 and
  // the size at 32. The values near 2^64 are there for sums that wrap: an offset of 2^64 - 6 plus
  // a size of 100 gives 94, which would pass a check that adds before it compares.
  const std::vector<Case> table = {
      {"class 3", 4, 1, 3},
      {"big endian", 5, 1, 2},
      {"identification version 0", 6, 1, 0},
      {"e_version 2", 20, 4, 2},
      {"e_ehsize 63", 52, 2, 63},
      {"e_shentsize 0", 58, 2, 0},
      {"e_shentsize 40 (smaller than a header)", 58, 2, 40},
      {"e_shnum 0", 60, 2, 0},
      {"e_shstrndx past the table", 62, 2, 3},
      {"e_shoff past the file", 40, 8, elf.size()},
      {"e_shoff near 2^64", 40, 8, ~uint64_t(0) - 10},
      {"string table past the file", strHeader + 24, 8, elf.size() - 4},
      {"string table size near 2^64", strHeader + 32, 8, ~uint64_t(0)},
      {"string table cut before the name's NUL", strHeader + 32, 8, 15},
      {"section name outside the string table", zipHeader, 4, 16},
      {"section renamed", zipHeader, 4, 12},
      {"section offset near 2^64", zipHeader + 24, 8, ~uint64_t(0) - 5},
      {"section end past the file", zipHeader + 32, 8, elf.size()},
      {"section shorter than an end record", zipHeader + 32, 8, 21},
      {"section end not at the end record", zipHeader + 32, 8, 100},
  };
  for (const Case& c : table) {
    Bytes damaged = elf;
    Poke(damaged, c.at, c.size, c.value);
    Archive a = Open(damaged);
    // The archive's bytes are still intact inside the file, since only headers were changed, but
    // they must not be picked up from the middle once the section no longer leads to them.
    EXPECT_FALSE(a.dir) << c.what;
    EXPECT_EQ(a.error.Code(), FileError::kCorrupted) << c.what;
    EXPECT_STREQ(FunctionOf(a.error), "SearchCentralDir") << c.what;

    // With the archive appended, the backward search finds it behind the damaged ELF file.
    Bytes appended = damaged;
    const Bytes small = Fixture("small.zip");
    appended.insert(appended.end(), small.begin(), small.end());
    Archive b = Open(appended);
    ASSERT_TRUE(b.dir) << c.what;
    // Offsets in the appended archive count from its own first byte, so the base must be the
    // length of everything before it.
    EXPECT_EQ(dynamic_cast<zip_file_impl*>(b.dir.get())->State()->base, damaged.size()) << c.what;
  }
}

// ---- Damaged archives ----

// Positions inside small.zip (one member "one.txt", deflated, no extra fields).
struct Layout {
  size_t end;      // end record
  size_t central;  // first central header
  size_t local;    // local header
};

// Follows the archive's own chain: the end record gives the central directory at offset 16, and
// the first central header gives its local header at offset 42. This holds only for an archive
// that starts at byte 0 and has no comment.
Layout LayoutOf(const Bytes& zip) {
  Layout l;
  l.end = zip.size() - Zip::kEndRecordSize;
  l.central = Zip::Get32(zip.data() + l.end + 16);
  l.local = Zip::Get32(zip.data() + l.central + 42);
  return l;
}

// In the order a caller meets them: opening the archive, making an iterator, opening the member,
// reading its declared size, and the one read after that. kNone marks a change that must do no
// harm.
enum class Stage { kOpen, kIterator, kMember, kRead, kEnd, kNone };

struct Damage {
  const char* what;
  // A plain function pointer, so the lambdas in the table can capture nothing and get all they
  // need through the two parameters.
  void (*apply)(Bytes& zip, const Layout& l);
  Stage stage;       // where it shows
  uint32_t code;
  const char* function;
};

TEST(ZipDamage, DamagedArchivesFailWhereTheDamageIs) {
  // Fields kept in both the central and the local header must be changed in both to get past the
  // comparison of the two. One CRC bit flipped only locally fails at kMember; flipped in both, it
  // fails at kEnd against the data. Value 8 at local offset 6 sets the flag for a data descriptor,
  // under which the local sizes are not binding, so the same wrong size is then accepted.
  const std::vector<Damage> table = {
      {"end signature", [](Bytes& z, const Layout& l) { z[l.end] ^= 1; }, Stage::kOpen, FileError::kCorrupted, "SearchCentralDir"},
      {"disk 1", [](Bytes& z, const Layout& l) { Poke(z, l.end + 4, 2, 1); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"central directory on disk 1", [](Bytes& z, const Layout& l) { Poke(z, l.end + 6, 2, 1); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"entries on disk differ", [](Bytes& z, const Layout& l) { Poke(z, l.end + 8, 2, 2); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"zero entries", [](Bytes& z, const Layout& l) { Poke(z, l.end + 8, 2, 0); Poke(z, l.end + 10, 2, 0); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"central offset past the end record", [](Bytes& z, const Layout& l) { Poke(z, l.end + 16, 4, l.end + 1); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"central offset near 2^32", [](Bytes& z, const Layout& l) { Poke(z, l.end + 16, 4, 0xFFFFFFF0u); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"central size past the start", [](Bytes& z, const Layout& l) { Poke(z, l.end + 12, 4, 0xFFFFFFFFu); }, Stage::kOpen, FileError::kCorrupted, "zip_file_impl"},
      {"central size 0", [](Bytes& z, const Layout& l) { Poke(z, l.end + 12, 4, 0); }, Stage::kIterator, FileError::kCorrupted, "GetIterator"},
      {"central signature", [](Bytes& z, const Layout& l) { z[l.central + 1] ^= 1; }, Stage::kIterator, FileError::kCorrupted, "GetIterator"},
      {"name past the central directory", [](Bytes& z, const Layout& l) { Poke(z, l.central + 28, 2, 200); }, Stage::kIterator, FileError::kCorrupted, "GetIterator"},
      {"comment past the central directory", [](Bytes& z, const Layout& l) { Poke(z, l.central + 32, 2, 1); }, Stage::kIterator, FileError::kCorrupted, "GetIterator"},
      {"local header past the file", [](Bytes& z, const Layout& l) { Poke(z, l.central + 42, 4, uint32_t(z.size()) + 100); }, Stage::kMember, FileError::kRead, "ReadLocalHeader"},
      {"local signature", [](Bytes& z, const Layout& l) { z[l.local + 2] ^= 1; }, Stage::kMember, FileError::kCorrupted, "ReadLocalHeader"},
      {"local method differs", [](Bytes& z, const Layout& l) { Poke(z, l.local + 8, 2, 0); }, Stage::kMember, FileError::kCorrupted, "ReadLocalHeader"},
      {"local CRC differs", [](Bytes& z, const Layout& l) { z[l.local + 14] ^= 1; }, Stage::kMember, FileError::kCorrupted, "ReadLocalHeader"},
      {"local sizes differ", [](Bytes& z, const Layout& l) { Poke(z, l.local + 22, 4, 17); }, Stage::kMember, FileError::kCorrupted, "ReadLocalHeader"},
      {"local sizes differ under a data descriptor", [](Bytes& z, const Layout& l) { Poke(z, l.local + 22, 4, 17); Poke(z, l.local + 6, 2, 8); }, Stage::kNone, 0, ""},
      {"method 12", [](Bytes& z, const Layout& l) { Poke(z, l.central + 10, 2, 12); Poke(z, l.local + 8, 2, 12); }, Stage::kMember, FileError::kNotSupported, "ReadLocalHeader"},
      {"CRC in both headers", [](Bytes& z, const Layout& l) { z[l.central + 16] ^= 1; z[l.local + 14] ^= 1; }, Stage::kEnd, FileError::kCorrupted, "Read"},
      {"deflate data", [](Bytes& z, const Layout& l) { z[l.local + 30 + 7] = 0xFF; }, Stage::kRead, FileError::kCorrupted, "Read"},
      {"declared size larger than the data", [](Bytes& z, const Layout& l) { Poke(z, l.central + 24, 4, 40); Poke(z, l.local + 22, 4, 40); }, Stage::kRead, FileError::kCorrupted, "Read"},
  };
  const Bytes good = Fixture("small.zip");
  const Layout layout = LayoutOf(good);
  for (const Damage& d : table) {
    SCOPED_TRACE(d.what);
    // A fresh copy for each row keeps the damages from adding up. The layout of the good archive
    // stays valid because the rows change bytes in place and do not move any.
    Bytes zip = good;
    d.apply(zip, layout);
    Archive a = Open(zip);
    if (d.stage == Stage::kOpen) {
      EXPECT_FALSE(a.dir);
      EXPECT_EQ(a.error.Code(), d.code);
      EXPECT_STREQ(FunctionOf(a.error), d.function);
      continue;
    }
    ASSERT_TRUE(a.dir);
    std::unique_ptr<i_dir::iterator> it(a.dir->GetIterator());
    if (d.stage == Stage::kIterator) {
      EXPECT_FALSE(it);
      EXPECT_EQ(a.dir->LastError().Code(), d.code);
      EXPECT_STREQ(FunctionOf(a.dir->LastError()), d.function);
      // A lookup by name goes through the same central directory, so it must fail too.
      EXPECT_FALSE(std::unique_ptr<si_file>(a.dir->OpenI(u"one.txt", 0)));
      continue;
    }
    ASSERT_TRUE(it);
    std::unique_ptr<si_file> file(a.dir->OpenI(*it, 0));
    ASSERT_TRUE(file);  // returned even when its local header failed
    // The size comes from the central directory, so it is known even when the local header could
    // not be used.
    EXPECT_EQ(file->GetSize(), it->GetSize());
    if (d.stage == Stage::kMember) {
      EXPECT_EQ(file->LastError().Code(), d.code);
      EXPECT_STREQ(FunctionOf(file->LastError()), d.function);
      uint8_t buffer[64];
      uint64_t done = 1;
      file->Read(buffer, sizeof buffer, done);
      EXPECT_EQ(done, 0u);
      // A read on a failed member delivers nothing and leaves the first error as it was.
      EXPECT_EQ(file->LastError().Code(), d.code);
      continue;
    }
    EXPECT_FALSE(file->HasError());
    ReadResult r = ReadAll(*file);
    switch (d.stage) {
      case Stage::kNone:
        EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "the only member\n");
        EXPECT_EQ(r.endCode, 0u);
        break;
      case Stage::kEnd:
        // The data itself is sound, so all 16 bytes arrive without error, and the mismatch is
        // reported by the read that follows them.
        EXPECT_EQ(r.code, 0u);
        EXPECT_EQ(r.data.size(), 16u);
        EXPECT_EQ(r.endDone, 0u);
        EXPECT_EQ(r.endCode, d.code);
        EXPECT_STREQ(FunctionOf(file->LastError()), d.function);
        break;
      default:  // kRead: fewer bytes than declared, then the error
        // With a declared size of 40 the 16 real bytes run out first; with broken deflate data the
        // output stops before 16.
        EXPECT_LT(r.data.size(), size_t(file->GetSize()));
        EXPECT_EQ(file->LastError().Code(), d.code);
        EXPECT_STREQ(FunctionOf(file->LastError()), d.function);
        break;
    }
  }
}

// Tries every length from 0 to one byte short of the whole. A cut must be reported as damage, not
// as a failed read, even where only the last byte of the end record is missing.
TEST(ZipDamage, EveryCutOfAnArchiveIsRefused) {
  const Bytes good = Fixture("small.zip");
  for (size_t length = 0; length < good.size(); ++length) {
    Archive a = Open(Bytes(good.begin(), good.begin() + length));
    EXPECT_FALSE(a.dir) << length;
    EXPECT_EQ(a.error.Code(), FileError::kCorrupted) << length;
  }
}

TEST(ZipDamage, AFailedReadOfAStoredMemberDeliversNothing) {
  Bytes zip = Fixture("stored.zip");
  // Opened from a copy, since the size of the bytes is needed again below. The failure is set only
  // after the member is open, so the headers are still read normally.
  Archive whole = Open(zip);
  ASSERT_TRUE(whole.dir);
  std::unique_ptr<si_file> file(whole.dir->OpenI(u"big.bin", 0));
  ASSERT_TRUE(file);
  whole.file->FailReadsFrom(zip.size() / 2);
  ReadResult r = ReadAll(*file);
  // Unlike the deflated member in the next test, a stored one delivers no part of a failed
  // request, not even the bytes before the point of failure.
  EXPECT_EQ(r.data.size(), 0u);
  EXPECT_EQ(r.code, FileError::kRead);
  EXPECT_STREQ(FunctionOf(file->LastError()), "Read");
  // The archive file's own error is the reason, and the archive file is left without error.
  Common::Error reason = file->LastError().Reason();
  EXPECT_EQ(reason.Code(), FileError::kRead);
  EXPECT_STREQ(FileOf(reason), "tests/memory_file");
  // The archive file is shared by all open members, so an error left on it would outlive the read
  // that caused it.
  EXPECT_FALSE(whole.file->HasError());
}

TEST(ZipDamage, FailedReadsOfTheArchiveFileBecomeReadErrorsWithTheirReason) {
  const Bytes good = Fixture("deflated.zip");
  // Reading the deflated big.bin fails part of the way: what was inflated is delivered, then
  // the member holds the read error.
  {
    Archive a = Open(good);
    ASSERT_TRUE(a.dir);
    std::unique_ptr<si_file> file(a.dir->OpenI(u"big.bin", 0));
    ASSERT_TRUE(file);
    // Set after the open, which needs the central directory near the end of the file. From here
    // on, compressed data up to a quarter of the file can still be read.
    a.file->FailReadsFrom(good.size() / 4);
    Bytes data(200000);
    uint64_t done = 0;
    file->Read(data.data(), data.size(), done);
    EXPECT_LT(done, data.size());
    EXPECT_EQ(file->LastError().Code(), FileError::kRead);
    EXPECT_STREQ(FunctionOf(file->LastError()), "Read");
    EXPECT_EQ(file->LastError().Reason().Code(), FileError::kRead);
    // The bytes already inflated were handed out with the error, so a further read has nothing
    // left to give.
    file->Read(data.data(), data.size(), done);
    EXPECT_EQ(done, 0u);
  }
  // The search's own reads fail.
  {
    // Built by hand and not through Open, because the failure must be in place before the archive
    // is opened.
    auto* file = new Testing::MemoryFile(good);
    // The end record is the last 22 bytes, so a limit 30 bytes before the end makes the search
    // fail before it can find the record.
    file->FailReadsFrom(good.size() - 30);
    Common::Error error;
    std::unique_ptr<i_dir> dir(OpenZipDir(file, error));
    EXPECT_FALSE(dir);
    EXPECT_EQ(error.Code(), FileError::kRead);
    EXPECT_STREQ(FunctionOf(error), "SearchCentralDir");
    EXPECT_EQ(error.Reason().Code(), FileError::kRead);
  }
  // Reading the central directory fails: with a comment of 3000 bytes the search never reads
  // the central directory's first byte.
  {
    const Bytes commented = WithComment(good, 3000);
    // Taken from the archive without the comment, as LayoutOf requires. The comment is added
    // behind everything else, so the offset holds for both.
    const size_t central = LayoutOf(good).central;
    auto* file = new Testing::MemoryFile(commented);
    // Only this one byte fails, so the search succeeds and the error must come from loading the
    // central directory, as the function name below confirms.
    file->FailReadsIn(central, central + 1);
    Common::Error error;
    std::unique_ptr<i_dir> dir(OpenZipDir(file, error));
    EXPECT_FALSE(dir);
    EXPECT_EQ(error.Code(), FileError::kRead);
    EXPECT_STREQ(FunctionOf(error), "zip_file_impl");
    EXPECT_EQ(error.Reason().Code(), FileError::kRead);
  }
}

}  // namespace
