// Error objects: constructors, node kinds, chaining with copy on write, release and the
// out-of-memory node.
#include "product/core/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "support/counting_error.h"

namespace {

using Common::Error;
using Common::ErrorLocation;
using Common::ErrorNode;
using testing_support::DestroyedCountingNodes;
using testing_support::MakeCountingError;

// Checks the reference-counted error chain: how nodes are made, shared, cloned when written to
// while shared, and released. The helpers read the node list directly through head(), so the cases
// can tell a change in place from a clone by comparing addresses and counts. Counting nodes report
// their destruction, and forced allocation failures lead to the shared out-of-memory node or to an
// unchanged error. Both of these are global state, which the fixture resets around each test.
constexpr ErrorLocation kLoc{0x1234, "product/core/file/zipfile", "ReadDirectory", 120};

std::u16string Widened(const char* text) {
  std::u16string out;
  // Reads the bytes as unsigned, so 0xE9 becomes 0x00E9. A signed char would be sign-extended to
  // 0xFFE9.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) out += *p;
  return out;
}

std::vector<uint32_t> Codes(const Error& error) {
  std::vector<uint32_t> codes;
  // The limit of 16 ends the walk when a faulty chain loops back on itself, so such a test fails
  // instead of hanging.
  for (const ErrorNode* n = error.head(); n != nullptr && codes.size() < 16; n = n->reason) {
    codes.push_back(n->code);
  }
  return codes;
}

// Needs an error that holds a node; head() is null for an empty one.
uint64_t Refs(const Error& error) { return error.head()->refs.load(); }

class ErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { DestroyedCountingNodes() = 0; }
  // Cancels forced failures a test did not use up, which would otherwise hit the next test's
  // allocations.
  void TearDown() override { Common::FailNextNodeAllocations(0); }
};

TEST_F(ErrorTest, DefaultAndSharedEmptyErrorHoldNoNode) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Code(), 0u);
  EXPECT_TRUE(e.Message().empty());
  EXPECT_FALSE(e.Reason());
  EXPECT_EQ(Common::EmptyError().head(), nullptr);
  Error copy = Common::EmptyError();
  EXPECT_FALSE(copy);
}

TEST_F(ErrorTest, CodeZeroGivesNoErrorFromEveryConstructor) {
  Error a = Common::MakeCodeError(0x40004, kLoc);  // replaced below: out starts empty
  // Code 0 means no error, so the output is emptied and not left with its former 0x40004.
  Common::MakeCodeError(a, 0, kLoc);
  EXPECT_FALSE(a);
  EXPECT_FALSE(Common::MakeTextError(0, "text", kLoc));
  EXPECT_FALSE(Common::MakeWideTextError(0, u"text", kLoc));
}

TEST_F(ErrorTest, CodeOnlyNodeCarriesCodeAndLocation) {
  Error e = Common::MakeCodeError(0x40004, kLoc);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), 0x40004u);
  // 0x40004 is 0x0004 in the upper half and 0x0004 in the lower, so both give 4.
  EXPECT_EQ(Common::HighWord(e.Code()), 4u);
  EXPECT_EQ(Common::LowWord(e.Code()), 4u);
  EXPECT_TRUE(e.Message().empty());
  EXPECT_EQ(e.head()->location.hash, 0x1234u);
  EXPECT_STREQ(e.head()->location.file, "product/core/file/zipfile");
  EXPECT_STREQ(e.head()->location.function, "ReadDirectory");
  EXPECT_EQ(e.head()->location.line, 120u);
  EXPECT_EQ(e.head()->reason, nullptr);
  EXPECT_EQ(Refs(e), 1u);
}

TEST_F(ErrorTest, HighAndLowWordAreTheThirtyTwoBitHalvesOfACode) {
  // Fixed at compile time because a 16-bit result would be promoted to signed int, and 0xFFFF <<
  // 16 does not fit in one.
  static_assert(std::is_same<decltype(Common::HighWord(0u)), uint32_t>::value, "HighWord answers a u32");
  static_assert(std::is_same<decltype(Common::LowWord(0u)), uint32_t>::value, "LowWord answers a u32");
  struct Case {
    uint32_t code, module, within;
  };
  const Case cases[] = {
      {0x0000FFF1u, 0x0u, 0xFFF1u}, {0x0009426Du, 0x9u, 0x426Du}, {0x02D10001u, 0x2D1u, 0x1u},
      {0xFFFF0000u, 0xFFFFu, 0x0u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Common::HighWord(c.code), c.module) << std::hex << c.code;
    EXPECT_EQ(Common::LowWord(c.code), c.within) << std::hex << c.code;
    // Both halves take part in u32 arithmetic as they are: the code is put together again.
    EXPECT_EQ(Common::HighWord(c.code) << 16 | Common::LowWord(c.code), c.code) << std::hex << c.code;
    EXPECT_EQ(~Common::LowWord(c.code), ~c.within) << std::hex << c.code;
  }
}

// Null text is accepted: the error keeps its code and has an empty message.
TEST_F(ErrorTest, TextErrorWithNullTextHasEmptyMessage) {
  EXPECT_TRUE(Common::MakeTextError(5, nullptr, kLoc).Message().empty());
  EXPECT_TRUE(Common::MakeWideTextError(5, nullptr, kLoc).Message().empty());
  EXPECT_EQ(Common::MakeTextError(5, nullptr, kLoc).Code(), 5u);
}

TEST_F(ErrorTest, EightBitMessageIsWidenedByteForByte) {
  Error e = Common::MakeTextError(5, "caf\xE9", kLoc);
  // The byte 0xE9 becomes the single unit 0x00E9; the text is not decoded as UTF-8, in which it
  // would be malformed.
  EXPECT_EQ(e.Message(), (std::u16string{0x63, 0x61, 0x66, 0xE9}));
}

TEST_F(ErrorTest, OrdinaryTextsAreCopiedIntoTheNode) {
  char narrow[] = "disk full";
  char16_t wide[] = u"wide \u00e9\u4e2d";
  Error a = Common::MakeTextError(7, narrow, kLoc);
  Error w = Common::MakeWideTextError(8, wide, kLoc);
  // Overwrites both source buffers, sparing the terminators, so a node that merely pointed at them
  // would now show other text.
  std::memset(narrow, 'x', sizeof narrow - 1);
  for (char16_t& c : wide) c = c ? u'y' : 0;
  EXPECT_EQ(a.Message(), u"disk full");
  EXPECT_EQ(w.Message(), u"wide \u00e9\u4e2d");
  EXPECT_LT(a.head()->message, a.head()->size);  // an offset inside the node
}

TEST_F(ErrorTest, ValueFormsEqualOutParameterForms) {
  Error out;
  Common::MakeTextError(out, 9, "abc", kLoc);
  Error value = Common::MakeTextError(9, "abc", kLoc);
  EXPECT_EQ(out.Code(), value.Code());
  EXPECT_EQ(out.Message(), value.Message());
  // Equal node sizes show that both forms lay out the same text in the same space.
  EXPECT_EQ(out.head()->size, value.head()->size);
}

TEST_F(ErrorTest, AddPosixErrorOnEmptyErrorGivesOnePosixNode) {
  Error e;
  Common::AddPosixError(e, ENOENT);
  ASSERT_EQ(Codes(e), std::vector<uint32_t>{0xFFF1});
  EXPECT_EQ(e.GetNumberParam("code"), uint64_t(ENOENT));
  // The names come as one comma-separated text, with the kind's own parameter before the common
  // one.
  EXPECT_STREQ(e.GetParamNames(), "code,$module");
  EXPECT_STREQ(e.GetAnsiParam("$module"), "schedule_glxa64_11523");
  // The getters are strict about type: "code" is a number, so asking for it as text gives null.
  EXPECT_EQ(e.GetAnsiParam("code"), nullptr);
  EXPECT_EQ(e.Message(), Widened(std::strerror(ENOENT)));
  const ErrorLocation& loc = e.head()->location;
  EXPECT_STREQ(loc.file, "product/core/common/error");
  EXPECT_STREQ(loc.function, "AddPosixError");
  // The expected line is tied to the source of AddPosixError, and the hash below depends on it:
  // 0x9a6c3698f8702dfb + 346 ends in 2f55. When that line moves, change both.
  EXPECT_EQ(loc.line, 346u);
  // 64-bit FNV-1a of "product/core/common/error" plus the line.
  EXPECT_EQ(loc.hash, 0x9a6c3698f8702f55ull);
}

TEST_F(ErrorTest, LocationHashIsFileConstantPlusLine) {
  constexpr ErrorLocation a = ERROR_LOCATION("product/core/common/error", "F", 10);
  constexpr ErrorLocation b = ERROR_LOCATION("product/core/common/error", "G", 11);
  // The two locations name different functions, yet the hashes differ by the line step alone, so
  // the function takes no part in the hash.
  static_assert(b.hash - a.hash == 1, "same file, next line");
  EXPECT_EQ(a.hash, 0x9a6c3698f8702dfbull + 10);
  constexpr ErrorLocation other = ERROR_LOCATION("product/core/file/dir", "F", 10);
  EXPECT_NE(other.hash, a.hash);
}

TEST_F(ErrorTest, AddPosixErrorReplacesTheFormerReasonAndReleasesIt) {
  Error e = Common::MakeCodeError(0x40001, kLoc);
  Common::AttachReason(e, MakeCountingError(0x90001));
  ASSERT_EQ(Codes(e), (std::vector<uint32_t>{0x40001, 0x90001}));
  // Kept as a bare pointer to recognise the node later without raising its count.
  ErrorNode* top = e.head();
  Common::AddPosixError(e, EACCES);
  EXPECT_EQ(e.head(), top);  // unshared: changed in place
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{0x40001, 0xFFF1}));
  EXPECT_EQ(e.Reason().GetNumberParam("code"), uint64_t(EACCES));
  // Nobody else held the former reason, so replacing it destroys it.
  EXPECT_EQ(DestroyedCountingNodes(), 1);
}

TEST_F(ErrorTest, AttachReasonReplacesReasonButSharedFormerReasonSurvives) {
  Error e = Common::MakeCodeError(0x40001, kLoc);
  Error former = MakeCountingError(0x90001);
  Common::AttachReason(e, former);
  Common::AttachReason(e, Common::MakeCodeError(0x90002, kLoc));
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{0x40001, 0x90002}));
  EXPECT_EQ(DestroyedCountingNodes(), 0);
  // The chain has returned its reference and the local variable holds the last one.
  EXPECT_EQ(Refs(former), 1u);
  former = Error();
  EXPECT_EQ(DestroyedCountingNodes(), 1);
}

// Without a top node there is nothing to hang a reason on, so the empty error shares the reason's
// own head, giving two references.
TEST_F(ErrorTest, AttachReasonOnEmptyErrorTakesTheReasonChain) {
  Error reason = Common::MakeCodeError(0x90003, kLoc);
  Error e;
  Common::AttachReason(e, reason);
  EXPECT_EQ(e.head(), reason.head());
  EXPECT_EQ(Refs(reason), 2u);
}

TEST_F(ErrorTest, AttachReasonOnSharedTopNodeCopiesIt) {
  Error first = Common::MakeTextError(0x40002, "top", kLoc);
  Error copy = first;
  ErrorNode* shared = first.head();
  EXPECT_EQ(shared->refs.load(), 2u);
  // The top node has two holders, so it is cloned before the reason is attached. Changing it in
  // place would give the other error a reason too.
  Common::AttachReason(copy, Common::MakeCodeError(0x90004, kLoc));

  EXPECT_EQ(first.head(), shared);
  EXPECT_EQ(shared->reason, nullptr);
  // Down from 2, because the copy let go of this node when it moved to its clone.
  EXPECT_EQ(shared->refs.load(), 1u);
  ASSERT_NE(copy.head(), shared);
  EXPECT_EQ(Refs(copy), 1u);
  EXPECT_EQ(Codes(copy), (std::vector<uint32_t>{0x40002, 0x90004}));
  EXPECT_EQ(copy.Message(), u"top");
  // Message and location go into the clone as well.
  EXPECT_EQ(copy.head()->location.line, 120u);
}

TEST_F(ErrorTest, AttachingAnErrorToItselfMakesNoCycle) {
  Error e = Common::MakeCodeError(0x40003, kLoc);
  Common::AddPosixError(e, EIO);
  ErrorNode* original = e.head();
  // Linking the node to itself would make a chain without end. The top is cloned instead, and the
  // clone points at the original, so 0x40003 appears twice.
  Common::AttachReason(e, e);
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{0x40003, 0x40003, 0xFFF1}));
  EXPECT_NE(e.head(), original);
  EXPECT_EQ(e.head()->reason, original);
  // The one holder left is the clone's reason link, since e has moved on to the clone.
  EXPECT_EQ(original->refs.load(), 1u);
}

TEST_F(ErrorTest, AttachingAChainThatHoldsTheTopNodeMakesNoCycle) {
  Error e = Common::MakeCodeError(0x40005, kLoc);
  Error outer = Common::MakeCodeError(0x90005, kLoc);
  Common::AttachReason(outer, e);  // outer -> e's node
  Common::AttachReason(e, outer);
  // The former top is now held by outer, so e gets a clone: clone, outer's node, former top.
  // Outer's own chain stays at two nodes.
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{0x40005, 0x90005, 0x40005}));
  EXPECT_EQ(Codes(outer), (std::vector<uint32_t>{0x90005, 0x40005}));
}

TEST_F(ErrorTest, ReleasingTheLastHolderFreesTheWholeChain) {
  Error e = MakeCountingError(1);
  Error second = MakeCountingError(2);
  Common::AttachReason(second, MakeCountingError(3));
  Common::AttachReason(e, second);
  // Drops the test's own hold, leaving node 2 to the chain. Nothing may be destroyed yet.
  second = Error();
  EXPECT_EQ(DestroyedCountingNodes(), 0);
  e = Error();
  EXPECT_EQ(DestroyedCountingNodes(), 3);
}

TEST_F(ErrorTest, ReleasingStopsAtANodeHeldElsewhere) {
  Error e = MakeCountingError(1);
  Error second = MakeCountingError(2);
  Common::AttachReason(second, MakeCountingError(3));
  Common::AttachReason(e, second);
  e = Error();
  // Just node 1 goes. Node 2 is still held by second, and through it node 3 lives on.
  EXPECT_EQ(DestroyedCountingNodes(), 1);
  EXPECT_EQ(Codes(second), (std::vector<uint32_t>{2, 3}));
  second = Error();
  EXPECT_EQ(DestroyedCountingNodes(), 3);
}

// A release that called itself once per node would need 200000 nested calls, so the chain must be
// taken apart in a loop.
TEST_F(ErrorTest, LongChainsAreReleasedWithoutRecursion) {
  Error e;
  for (int i = 0; i < 200000; ++i) {
    Error top = Common::MakeCodeError(0x40000 + (i % 7) + 1, kLoc);
    // On the first pass e is still empty, so attaching an empty reason has to work too.
    Common::AttachReason(top, e);
    // Moving keeps the new top at one holder, so the next pass adds a node without cloning.
    e = std::move(top);
  }
  e = Error();  // must not exhaust the stack
  SUCCEED();
}

TEST_F(ErrorTest, CopyMoveAndSelfAssignmentKeepCountsRight) {
  Error e = Common::MakeCodeError(0x40006, kLoc);
  Error copy(e);
  EXPECT_EQ(Refs(e), 2u);
  Error moved(std::move(copy));
  EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from holds nothing
  EXPECT_EQ(Refs(e), 2u);
  // The reference makes this a self-assignment that compilers do not warn about.
  const Error& alias = moved;
  moved = alias;
  EXPECT_EQ(Refs(e), 2u);
  // Assigning the node already held must leave the count at 2; passing null afterwards gives up
  // one reference.
  Common::AssignError(moved, moved.head());
  EXPECT_EQ(Refs(e), 2u);
  Common::AssignError(moved, nullptr);
  EXPECT_EQ(Refs(e), 1u);
  EXPECT_EQ(e.Reason().head(), nullptr);
}

TEST_F(ErrorTest, ReasonSharesTheNextNode) {
  Error e = Common::MakeCodeError(0x40007, kLoc);
  Common::AddPosixError(e, EPERM);
  Error reason = e.Reason();
  EXPECT_EQ(reason.head(), e.head()->reason);
  // One reference is the link from the top node, the other the handle returned by Reason.
  EXPECT_EQ(Refs(reason), 2u);
}

struct KindCase {
  const char* name;
  // A plain function pointer is enough, because the lambdas in the table capture nothing.
  Error (*make)();
};

TEST_F(ErrorTest, EveryBuiltInKindAnswersTheModuleIdentifierOnly) {
  const KindCase cases[] = {
      {"code-only", [] { return Common::MakeCodeError(0x40001, kLoc); }},
      {"8-bit text", [] { return Common::MakeTextError(0x40001, "t", kLoc); }},
      {"UTF-16 text", [] { return Common::MakeWideTextError(0x40001, u"t", kLoc); }},
      {"posix", [] { Error e; return Common::AddPosixError(e, EINTR); }},
      {"out of memory", [] { Common::FailNextNodeAllocations(1); return Common::MakeCodeError(1, kLoc); }},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = c.make();
    EXPECT_STREQ(e.GetAnsiParam("$module"), "schedule_glxa64_11523");
    // One letter short and one digit long: names must match in full, not by prefix.
    EXPECT_EQ(e.GetAnsiParam("$modul"), nullptr);
    EXPECT_EQ(e.GetAnsiParam("$module2"), nullptr);
    EXPECT_EQ(e.GetAnsiParam("path"), nullptr);
    EXPECT_EQ(e.GetWideParam("$module"), nullptr);
    // An unknown name or one of another type gives 0, which cannot be told from a parameter whose
    // value is 0.
    EXPECT_EQ(e.GetNumberParam("$module"), 0u);
    EXPECT_EQ(e.GetNumberParam("cod"), 0u);
  }
  EXPECT_STREQ(Common::MakeCodeError(1, kLoc).GetParamNames(), "$module");
  EXPECT_STREQ(Common::MakeTextError(1, "t", kLoc).GetParamNames(), "$module");
}

TEST_F(ErrorTest, FailedAllocationGivesTheStaticOutOfMemoryNode) {
  ErrorNode* oom = Common::GetOutOfMemoryErrorNode();
  // Later checks are relative to this count. It is at least 1 with no error from this test holding
  // the node, so releasing such errors does not bring the static node to zero.
  const uint64_t before = oom->refs.load();
  ASSERT_GE(before, 1u);
  EXPECT_EQ(oom->code, 0xFFF2u);
  EXPECT_EQ(oom->location.hash, 0u);
  EXPECT_EQ(oom->location.file, nullptr);
  EXPECT_EQ(oom->location.function, nullptr);
  EXPECT_EQ(oom->location.line, 0u);
  {
    // Exactly three failures, used up by a, b and c, which then share the one static node whatever
    // code and text they were asked for.
    Common::FailNextNodeAllocations(3);
    Error a = Common::MakeCodeError(0x40001, kLoc);
    Error b = Common::MakeTextError(0x40001, "text", kLoc);
    Error c = Common::MakeWideTextError(0x40001, u"text", kLoc);
    for (const Error* e : {&a, &b, &c}) {
      EXPECT_EQ(e->head(), oom);
      EXPECT_EQ(e->Code(), 0xFFF2u);
      EXPECT_TRUE(e->Message().empty());
    }
    EXPECT_EQ(oom->refs.load(), before + 3);
    Error d = Common::MakeCodeError(0x40001, kLoc);  // the failures are used up
    EXPECT_EQ(d.Code(), 0x40001u);
  }
  EXPECT_EQ(oom->refs.load(), before);
}

TEST_F(ErrorTest, PosixNodeThatCannotBeAllocatedBecomesOutOfMemoryReason) {
  Error empty;
  Common::FailNextNodeAllocations(1);
  Common::AddPosixError(empty, ENOENT);
  EXPECT_EQ(empty.head(), Common::GetOutOfMemoryErrorNode());

  Error e = Common::MakeCodeError(0x40008, kLoc);
  Common::FailNextNodeAllocations(1);
  Common::AddPosixError(e, ENOENT);
  // The top node is unshared and needs no clone, so the single failure hits the posix node and the
  // out-of-memory node takes its place.
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{0x40008, 0xFFF2}));
}

TEST_F(ErrorTest, FailedCloneLeavesTheErrorUnchanged) {
  Error e = Common::MakeCodeError(0x40009, kLoc);
  Error copy = e;
  Error reason = MakeCountingError(0x90009);
  Common::FailNextNodeAllocations(1);
  // The copy shares its node, so attaching needs a clone, and that is the allocation that fails.
  // The error stays as it was and the reason's count goes back to 1.
  Common::AttachReason(copy, reason);
  EXPECT_EQ(copy.head(), e.head());
  EXPECT_EQ(e.head()->reason, nullptr);
  EXPECT_EQ(Refs(reason), 1u);

  // Neither the posix node nor the clone can be allocated: nothing changes.
  const uint64_t oom_refs = Common::GetOutOfMemoryErrorNode()->refs.load();
  Common::FailNextNodeAllocations(2);
  Common::AddPosixError(copy, EBADF);
  EXPECT_EQ(Codes(copy), std::vector<uint32_t>{0x40009});
  EXPECT_EQ(copy.head(), e.head());
  EXPECT_EQ(Common::GetOutOfMemoryErrorNode()->refs.load(), oom_refs);
}

TEST_F(ErrorTest, OutOfMemoryNodeCanTakeAReasonWithoutBeingChanged) {
  // The one failure is spent on the next line, so the clone needed for attaching can be allocated.
  Common::FailNextNodeAllocations(1);
  Error e = Common::MakeCodeError(1, kLoc);
  Common::AttachReason(e, Common::MakeCodeError(0x90010, kLoc));
  EXPECT_EQ(Codes(e), (std::vector<uint32_t>{0xFFF2, 0x90010}));
  EXPECT_NE(e.head(), Common::GetOutOfMemoryErrorNode());
  // The static node is shared by whoever runs out of memory, so a reason written into it would
  // show up in unrelated errors.
  EXPECT_EQ(Common::GetOutOfMemoryErrorNode()->reason, nullptr);
}

TEST_F(ErrorTest, InternStringAnswersOneCopyPerText) {
  char first[] = "product/core/file/unix/posixsp";
  // Same text at another address, so equal results mean that texts were compared and not pointers.
  std::string second = first;
  const char* a = Common::InternString(first);
  const char* b = Common::InternString(second.c_str());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, static_cast<const char*>(first));
  EXPECT_STREQ(a, "product/core/file/unix/posixsp");
  // The interned copy must not follow changes in the caller's buffer.
  first[0] = 'X';
  EXPECT_STREQ(a, "product/core/file/unix/posixsp");
  EXPECT_NE(Common::InternString("product/core/file/dir"), a);
}

}  // namespace
