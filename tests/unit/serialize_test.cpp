// The serialized error form: the writer's bytes, the reader, and damaged or foreign input.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "product/core/common/error.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Common::Error;
using Common::ErrorLocation;
using Common::ErrorNode;

// Builds serialized forms byte by byte, independently of the writer.
class Blob {
 public:
  // Returning the object by reference lets a whole form be written as one chained expression, in
  // which the call order is the byte order.
  Blob& Byte(uint8_t b) {
    bytes_.push_back(b);
    return *this;
  }
  // The low byte goes first whatever the host's byte order: 0x40004 becomes 04 00 04 00.
  Blob& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) Byte(uint8_t(v >> (8 * i)));
    return *this;
  }
  Blob& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) Byte(uint8_t(v >> (8 * i)));
    return *this;
  }
  Blob& Raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Blob& Text(const std::string& s) { return Raw(s).Byte(0); }
  // A node opens with 4 code bytes, 8 hash bytes and a zero-terminated message, so an empty
  // message still takes one byte and the records begin 13 bytes in. The version byte is left to
  // the caller, since a chain carries it once at its front and not once per node.
  Blob& Node(uint32_t code, uint64_t hash, const std::string& message) {
    return U32(code).U64(hash).Text(message);
  }
  // A record is a zero-terminated name, a tag byte, then the value. Text values end in a zero of
  // their own, while a number is a fixed 8 bytes and has no terminator.
  Blob& Ansi(const std::string& name, const std::string& value) {
    return Text(name).Byte('A').Text(value);
  }
  Blob& Wide(const std::string& name, const std::string& utf8) {
    return Text(name).Byte('W').Text(utf8);
  }
  Blob& Number(const std::string& name, uint64_t value) { return Text(name).Byte('N').U64(value); }
  Blob& Module() { return Ansi("$module", "schedule_glxa64_11523"); }
  // The zero stands where the next record's name would start, so an empty name closes the node.
  Blob& End() { return Byte(0); }
  // Returns a copy, because the chains are built on a temporary Blob that is gone at the end of
  // the full expression.
  Bytes bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

// The 61-byte form of a code-only node: code 0x40004, hash 0x2A, line 41.
const Bytes kGolden = {
    0x01, 0x04, 0x00, 0x04, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x24, 0x6D, 0x6F, 0x64, 0x75, 0x6C, 0x65, 0x00, 0x41, 0x73, 0x63, 0x68, 0x65, 0x64,
    0x75, 0x6C, 0x65, 0x5F, 0x67, 0x6C, 0x78, 0x61, 0x36, 0x34, 0x5F, 0x31, 0x31, 0x35,
    0x32, 0x33, 0x00, 0x24, 0x6C, 0x69, 0x6E, 0x65, 0x00, 0x4E, 0x29, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00,
};

constexpr ErrorLocation kGoldenLocation{0x2A, nullptr, nullptr, 41};

// The bytes are copied out while the sink still exists, so the result does not depend on its
// storage.
Bytes Serialize(const Error& e) {
  Common::DynamicBuffer sink;
  Common::SerializeError(sink, e.head());
  return Bytes(sink.Data(), sink.Data() + sink.Size());
}

Error Read(const Bytes& b) { return Common::DeserializeError(b.data(), uint32_t(b.size())); }

// An empty error has a null head and counts as 0.
size_t Length(const Error& e) {
  size_t n = 0;
  for (const ErrorNode* p = e.head(); p != nullptr; p = p->reason) ++n;
  return n;
}

// The first argument is taken by value, so a shared constant such as kGolden can be extended
// without being changed.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// An error with a posix reason, and its form built by hand.
Error TwoNodeError() {
  Error e = Common::MakeCodeError(0x40004, kGoldenLocation);
  Common::AppendPosixNode(e, ENOENT, ErrorLocation{7, nullptr, nullptr, 0});
  return e;
}

Bytes TwoNodeForm() {
  // No version byte here: the one at the front of kGolden serves both nodes. The message comes
  // from strerror, so the expected bytes follow the wording of the C library the test runs with.
  // The "code" parameter precedes $module.
  Bytes second = Blob()
                     .Node(0xFFF1, 7, std::strerror(ENOENT))
                     .Number("code", ENOENT)
                     .Module()
                     .End()
                     .bytes();
  return Concat(kGolden, second);
}

TEST(SerializeTest, NoErrorIsTheSingleByteOne) {
  EXPECT_EQ(Serialize(Error()), Bytes{1});
  // A null buffer of size 0 asks for the length without writing anything.
  EXPECT_EQ(Common::SerializeErrorSize(Error(), nullptr, 0), 1u);
}

TEST(SerializeTest, GoldenCodeOnlyNodeBothWays) {
  Error e = Common::MakeCodeError(0x40004, kGoldenLocation);
  EXPECT_EQ(Serialize(e), kGolden);

  Error back = Read(kGolden);
  ASSERT_EQ(Length(back), 1u);
  EXPECT_EQ(back.Code(), 0x40004u);
  const ErrorLocation& loc = back.head()->location;
  EXPECT_EQ(loc.hash, 0x2Au);
  EXPECT_EQ(loc.file, nullptr);
  EXPECT_EQ(loc.function, nullptr);
  EXPECT_EQ(loc.line, 41u);
  EXPECT_TRUE(back.Message().empty());
  EXPECT_STREQ(back.GetParamNames(), "$module");
  EXPECT_STREQ(back.GetAnsiParam("$module"), "schedule_glxa64_11523");
  // Writing the read error again also shows that $module is carried over from the form and not
  // added a second time.
  EXPECT_EQ(Serialize(back), kGolden);
}

TEST(SerializeTest, LocationFileAndFunctionAreWrittenAsRecords) {
  Error e = Common::MakeTextError(0x90001, "failed", ErrorLocation{5, "a/b", "Fn", 0});
  // The expected order is $module first, then the location records, with $line left out because
  // the line is 0.
  Bytes expected = Blob()
                       .Byte(1)
                       .Node(0x90001, 5, "failed")
                       .Module()
                       .Ansi("$file", "a/b")
                       .Ansi("$func", "Fn")
                       .End()
                       .bytes();
  EXPECT_EQ(Serialize(e), expected);
  Error back = Read(expected);
  EXPECT_STREQ(back.head()->location.file, "a/b");
  // This compares pointers, not text: the reader must hand out the interned string itself.
  EXPECT_EQ(back.head()->location.file, Common::InternString("a/b"));
  EXPECT_STREQ(back.head()->location.function, "Fn");
  EXPECT_EQ(back.Message(), u"failed");
}

TEST(SerializeTest, TwoNodeChainIsWrittenBackToBackAndReadIntact) {
  EXPECT_EQ(Serialize(TwoNodeError()), TwoNodeForm());
  Error back = Read(TwoNodeForm());
  ASSERT_EQ(Length(back), 2u);
  Error reason = back.Reason();
  EXPECT_EQ(reason.Code(), 0xFFF1u);
  EXPECT_EQ(reason.GetNumberParam("code"), uint64_t(ENOENT));
  EXPECT_STREQ(reason.GetParamNames(), "code,$module");
  EXPECT_EQ(reason.head()->location.hash, 7u);
  std::string message;
  // Narrowing each unit to a char gives the right text as long as the ENOENT message is plain
  // ASCII.
  for (char16_t c : reason.Message()) message.push_back(char(c));
  EXPECT_EQ(message, std::strerror(ENOENT));
  EXPECT_EQ(Serialize(back), TwoNodeForm());
}

TEST(SerializeTest, CutAtEveryLengthKeepsOnlyCompleteNodes) {
  const Bytes full = TwoNodeForm();
  for (size_t length = 0; length <= full.size(); ++length) {
    SCOPED_TRACE(length);
    // kGolden is 61 bytes, so lengths 0 to 60 give no node, even 60, where just the closing zero
    // is missing. From 61 up to one byte short of the full form the first node stands alone, and
    // the full length gives both.
    const size_t expected = length < kGolden.size() ? 0 : length < full.size() ? 1 : 2;
    Error back = Common::DeserializeError(full.data(), uint32_t(length));
    ASSERT_EQ(Length(back), expected);
    if (expected >= 1) {
      EXPECT_EQ(back.Code(), 0x40004u);
      EXPECT_EQ(back.head()->location.line, 41u);
    }
  }
}

TEST(SerializeTest, ShortOrForeignInputsGiveNoError) {
  // Complete in form, but its code is zero, which the reader takes as no node.
  const Bytes one_node_zero_code = Blob().Byte(1).Node(0, 1, "").End().bytes();
  // Differs from kGolden in the first byte alone, so the version must be what gets it refused.
  const Bytes wrong_version = Concat(Bytes{2}, Bytes(kGolden.begin() + 1, kGolden.end()));
  // Code and hash need 12 bytes after the version byte. Both 12-byte inputs therefore stop one
  // byte short of a full hash, and the lone 1 is what the writer emits for no error.
  const std::vector<Bytes> inputs = {
      {},
      {1},
      Bytes(kGolden.begin(), kGolden.begin() + 12),
      Bytes(12, 1),
      one_node_zero_code,
      wrong_version,
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(Read(inputs[i]));
  }
  EXPECT_FALSE(Common::DeserializeError(nullptr, 0));
}

TEST(SerializeTest, ReadingReplacesWhatTheOutputHeld) {
  Error out = Common::MakeCodeError(0x40001, kGoldenLocation);
  // Length 1 covers just the version byte, which reads as no error. The node that out held must
  // go, or a caller would see a stale error.
  Common::DeserializeError(out, kGolden.data(), 1);
  EXPECT_FALSE(out);
}

TEST(SerializeTest, SurrogatesSurviveTheRoundTrip) {
  struct Case {
    std::u16string text;
    Bytes utf8;
  } cases[] = {
      {u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
      {std::u16string(1, char16_t(0xD800)), {0xED, 0xA0, 0x80}},
      {std::u16string(1, char16_t(0xDC01)) + u"x", {0xED, 0xB0, 0x81, 'x'}},
  };
  for (const Case& c : cases) {
    Error e = Common::MakeWideTextError(0x90002, c.text.c_str(), ErrorLocation{0, nullptr, nullptr, 0});
    const Bytes form = Serialize(e);
    // The message starts at offset 13, after 1 version, 4 code and 8 hash bytes. The extra byte at
    // the end takes in the terminator, so a longer encoding would not pass. A lone surrogate is
    // expected as three bytes: 0xD800 as ED A0 80.
    const Bytes message(form.begin() + 13, form.begin() + 13 + c.utf8.size() + 1);
    EXPECT_EQ(message, Concat(c.utf8, Bytes{0}));
    EXPECT_EQ(Read(form).Message(), c.text);
  }
}

// Damage inside a node: the node is dropped and reading ends there.
TEST(SerializeTest, DamagedNodesEndTheChain) {
  struct Case {
    const char* what;
    Bytes node;
  };
  // The nodes have no version byte, so the same bytes can be tried first in a chain or behind a
  // good node. C0 80 is a two-byte spelling of U+0000, and the short number has 7 of its 8 bytes.
  const Case cases[] = {
      {"overlong message", Blob().U32(0x90003).U64(1).Byte(0xC0).Byte(0x80).Byte(0).End().bytes()},
      {"message without end", Blob().U32(0x90003).U64(1).Raw("abc").bytes()},
      {"unknown tag", Blob().Node(0x90003, 1, "").Text("p").Byte('X').U64(0).End().bytes()},
      {"name without end", Blob().Node(0x90003, 1, "").Raw("name").bytes()},
      {"name without tag", Blob().Node(0x90003, 1, "").Text("name").bytes()},
      {"number cut short", Blob().Node(0x90003, 1, "").Text("n").Byte('N').U32(5).Raw("abc").bytes()},
      {"text without end", Blob().Node(0x90003, 1, "").Text("a").Byte('A').Raw("value").bytes()},
      {"wide without end", Blob().Node(0x90003, 1, "").Text("w").Byte('W').Raw("value").bytes()},
      {"records without end", Blob().Node(0x90003, 1, "").Number("n", 1).bytes()},
      {"ill-formed wide value", Blob().Node(0x90003, 1, "").Wide("w", "\xE0\x80\x80").End().bytes()},
      {"stray continuation in wide", Blob().Node(0x90003, 1, "").Wide("w", "a\x80").End().bytes()},
      {"ill-formed message", Blob().Node(0x90003, 1, "bad \xFF byte").End().bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage in the first node leaves no error at all, while damage in a later one must not cost
    // the node already read.
    EXPECT_FALSE(Read(Concat(Bytes{1}, c.node)));
    Error first_kept = Read(Concat(kGolden, c.node));
    ASSERT_EQ(Length(first_kept), 1u);
    EXPECT_EQ(first_kept.Code(), 0x40004u);
  }
}

TEST(SerializeTest, BytesAfterTheLastNodeChangeNothing) {
  // Eleven bytes are one short of a code and hash. The next two tails begin with a zero code, and
  // the longer one shows that what follows such a code does not matter.
  const std::vector<Bytes> tails = {
      Bytes(11, 0xAB),
      Bytes(12, 0x00),
      Concat(Bytes(4, 0x00), Bytes(30, 0x41)),
      Bytes(12, 0xFF),  // a node without its message terminator is dropped
  };
  for (size_t i = 0; i < tails.size(); ++i) {
    SCOPED_TRACE(i);
    Error back = Read(Concat(kGolden, tails[i]));
    ASSERT_EQ(Length(back), 1u);
    EXPECT_EQ(Serialize(back), kGolden);
  }
}

TEST(SerializeTest, ParametersAnswerOnlyUnderTheirOwnType) {
  const Bytes form = Blob()
                         .Byte(1)
                         .Node(0x2D10001, 9, "message \xC3\xA9")
                         .Ansi("path", "/tmp/a")
                         .Wide("name", "caf\xC3\xA9 \xF0\x9F\x98\x80")
                         .Number("failedFlags", 0x1122334455667788ull)
                         .End()
                         .bytes();
  Error e = Read(form);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Code(), 0x2D10001u);
  EXPECT_EQ(e.Message(), u"message \u00e9");
  EXPECT_STREQ(e.GetParamNames(), "path,name,failedFlags");

  EXPECT_STREQ(e.GetAnsiParam("path"), "/tmp/a");
  EXPECT_EQ(e.GetWideParam("path"), nullptr);
  // A number asked for under the wrong type answers 0, the same as a missing one, so a caller
  // cannot tell either from a stored 0. The text getters answer null instead.
  EXPECT_EQ(e.GetNumberParam("path"), 0u);

  ASSERT_NE(e.GetWideParam("name"), nullptr);
  EXPECT_EQ(std::u16string(e.GetWideParam("name")), u"caf\u00e9 \U0001F600");
  EXPECT_EQ(e.GetAnsiParam("name"), nullptr);
  EXPECT_EQ(e.GetNumberParam("name"), 0u);

  EXPECT_EQ(e.GetNumberParam("failedFlags"), 0x1122334455667788ull);
  EXPECT_EQ(e.GetAnsiParam("failedFlags"), nullptr);
  EXPECT_EQ(e.GetWideParam("failedFlags"), nullptr);

  // Names are compared whole: "failed" must not find "failedFlags", nor "pat" find "path".
  EXPECT_EQ(e.GetNumberParam("failed"), 0u);
  EXPECT_EQ(e.GetAnsiParam("pat"), nullptr);
  EXPECT_EQ(e.GetAnsiParam("$module"), nullptr);  // the form did not carry it
  // Parameters come back out in the order they were read, and the writer does not add a $module
  // that the form lacked.
  EXPECT_EQ(Serialize(e), form);
}

TEST(SerializeTest, AFirstParameterOfTwoWithOneNameAnswers) {
  Error e = Read(Blob().Byte(1).Node(0x90004, 1, "").Number("p", 1).Number("p", 2).End().bytes());
  EXPECT_EQ(e.GetNumberParam("p"), 1u);
  EXPECT_STREQ(e.GetParamNames(), "p,p");
}

TEST(SerializeTest, LocationFieldsSetTheLocation) {
  // The line is cut to its low 32 bits, so 0x100000029 gives 0x29. A repeated $func overwrites the
  // earlier one, unlike an ordinary repeated parameter, where the first answers. Fields taken into
  // the location are not listed as parameters, which leaves an empty name list and not a null one.
  const Bytes form = Blob()
                         .Byte(1)
                         .Node(0x90005, 1, "")
                         .Ansi("$func", "First")
                         .Number("$line", 0x100000029ull)
                         .Ansi("$file", "product/core/file/dir")
                         .Ansi("$func", "Second")
                         .End()
                         .bytes();
  Error e = Read(form);
  const ErrorLocation& loc = e.head()->location;
  EXPECT_EQ(loc.line, 0x29u);
  EXPECT_STREQ(loc.file, "product/core/file/dir");
  EXPECT_STREQ(loc.function, "Second");
  EXPECT_STREQ(e.GetParamNames(), "");
}

TEST(SerializeTest, LocationNamesWithAnotherTagAreParameters) {
  // Name and tag decide together: $file and $func set the location when tagged 'A', and $line when
  // tagged 'N'. With another tag they are kept as ordinary parameters.
  Error e = Read(Blob()
                     .Byte(1)
                     .Node(0x90006, 1, "")
                     .Wide("$file", "w")
                     .Ansi("$line", "text")
                     .Number("$func", 3)
                     .End()
                     .bytes());
  EXPECT_EQ(e.head()->location.file, nullptr);
  EXPECT_EQ(e.head()->location.function, nullptr);
  EXPECT_EQ(e.head()->location.line, 0u);
  EXPECT_STREQ(e.GetParamNames(), "$file,$line,$func");
  EXPECT_EQ(std::u16string(e.GetWideParam("$file")), u"w");
  EXPECT_STREQ(e.GetAnsiParam("$line"), "text");
  EXPECT_EQ(e.GetNumberParam("$func"), 3u);
}

TEST(SerializeTest, NameWithACommaFromAnotherWriterIsReadSafely) {
  Error e = Read(Blob().Byte(1).Node(0x90007, 1, "").Number("a,b", 5).End().bytes());
  ASSERT_TRUE(e);
  EXPECT_STREQ(e.GetParamNames(), "a,b");
  EXPECT_EQ(e.GetNumberParam("b"), 0u);  // no table entry behind the second piece
  // The name list reads "a,b" as two names, so the value 5 is not found under the joined name
  // either.
  EXPECT_EQ(e.GetNumberParam("a,b"), 0u);
}

TEST(SerializeTest, DeserializedNodeIsClonedWithItsParameters) {
  Error e = Read(Blob().Byte(1).Node(0x90008, 1, "m").Ansi("path", "/x").End().bytes());
  Error copy = e;
  // Attaching must give copy a head node of its own. If both errors still shared one, e would gain
  // the reason too.
  Common::AttachReason(copy, Common::MakeCodeError(0x40001, kGoldenLocation));
  ASSERT_NE(copy.head(), e.head());
  EXPECT_STREQ(copy.GetAnsiParam("path"), "/x");
  EXPECT_EQ(copy.Message(), u"m");
  EXPECT_EQ(copy.Reason().Code(), 0x40001u);
  EXPECT_EQ(e.head()->reason, nullptr);
}

TEST(SerializeTest, SizePassFillPassAndGrowableSinkAgree) {
  Error e = TwoNodeError();
  const Bytes dynamic = Serialize(e);
  const uint32_t size = Common::SerializeErrorSize(e, nullptr, 0);
  ASSERT_EQ(size, dynamic.size());
  // The four bytes past the stated size are guards that show any write beyond it.
  Bytes filled(size + 4, 0xEE);
  EXPECT_EQ(Common::SerializeErrorSize(e, filled.data(), size), size);
  EXPECT_EQ(Bytes(filled.begin(), filled.begin() + size), dynamic);
  EXPECT_EQ(Bytes(filled.begin() + size, filled.end()), Bytes(4, 0xEE));

  Bytes short_buffer(20, 0xEE);
  // With room for 10 bytes the call still returns the full size, so a caller can detect the cut by
  // comparing the two. The first 10 bytes are written and the rest of the buffer stays as it was.
  EXPECT_EQ(Common::SerializeErrorSize(e, short_buffer.data(), 10), size);
  EXPECT_EQ(Bytes(short_buffer.begin(), short_buffer.begin() + 10),
            Bytes(dynamic.begin(), dynamic.begin() + 10));
  EXPECT_EQ(Bytes(short_buffer.begin() + 10, short_buffer.end()), Bytes(10, 0xEE));
}

TEST(SerializeTest, SinksWriteZerosForNullDataAndOverwriteInPlace) {
  Common::DynamicBuffer dynamic;
  dynamic.Write("ab", 2);
  dynamic.Write(nullptr, 3);
  // WriteAt replaces bytes already written and does not grow the buffer, so the size stays 5 after
  // both calls.
  dynamic.WriteAt(1, "X", 1);
  dynamic.WriteAt(3, nullptr, 1);
  ASSERT_EQ(dynamic.Size(), 5u);
  EXPECT_EQ(Bytes(dynamic.Data(), dynamic.Data() + 5), (Bytes{'a', 'X', 0, 0, 0}));
  // Take passes the storage to the caller, who releases it with free, and leaves the sink empty.
  uint8_t* taken = dynamic.Take();
  EXPECT_EQ(dynamic.Size(), 0u);
  std::free(taken);

  uint8_t buffer[4] = {9, 9, 9, 9};
  // The sink is told of 3 of the 4 bytes, so the last 9 must survive.
  Common::StaticBuffer fixed(buffer, 3);
  // A write that does not fit still answers true and counts in full: the size becomes 6 + 2 = 8
  // with 3 bytes stored. That count is what lets a size pass work.
  EXPECT_TRUE(fixed.Write("abcdef", 6));
  EXPECT_TRUE(fixed.Write(nullptr, 2));
  EXPECT_EQ(fixed.Size(), 8u);
  // The range from 1 to 5 is clipped to the capacity, so just bytes 1 and 2 are zeroed.
  fixed.WriteAt(1, nullptr, 5);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{'a', 0, 0, 9}));
}

TEST(SerializeTest, OutOfMemoryWhileReadingPropagatesAndLeavesTheOutputAlone) {
  Error out = Common::MakeCodeError(0x40009, kGoldenLocation);
  ErrorNode* before = out.head();
  // Makes the next node allocation fail, which is the one for the node in kGolden.
  Common::FailNextNodeAllocations(1);
  EXPECT_THROW(Common::DeserializeError(out, kGolden.data(), uint32_t(kGolden.size())),
               std::bad_alloc);
  // Clears the setting so that a failure not yet used up cannot reach a later test in the same
  // process.
  Common::FailNextNodeAllocations(0);
  // The same node must still be in place: out is replaced after a completed read, not emptied
  // beforehand.
  EXPECT_EQ(out.head(), before);
}

}  // namespace
