// File identifiers: shared empty body, own bodies for names and blobs, clones sharing one body
// across threads.
#include "product/core/common/file_identifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(FileIdentifierTest, EmptyNameWithoutBlobSharesTheStaticBody) {
  the_identifier fromNull(nullptr, nullptr, 0);
  // The length decides, not the pointer: "ignored" with length 0 counts as no blob, so this lands
  // on the same body as the null arguments.
  the_identifier fromEmpty(u"", "ignored", 0);
  // Name() yields a pointer, so this compares addresses and not text.
  EXPECT_EQ(fromNull.Name(), fromEmpty.Name()) << "one body";
  EXPECT_EQ(fromNull.Name()[0], u'\0');
  EXPECT_EQ(fromNull.Blob(), nullptr);
  // Every pass destroys two handles, the clone and then the temporary, while fromNull still points
  // at the body they share.
  for (int i = 0; i < 1000; ++i) {
    the_identifier temporary(nullptr, nullptr, 0);
    delete temporary.Clone();
  }
  EXPECT_EQ(fromNull.Name()[0], u'\0') << "the static body is never freed";
}

TEST(FileIdentifierTest, EmptyNameWithBlobGetsItsOwnBody) {
  the_identifier shared(nullptr, nullptr, 0);
  // Length 4 takes in the terminator, which lets the blob be read back as a C string below.
  the_identifier id(u"", "abc", 4);
  EXPECT_NE(id.Name(), shared.Name());
  EXPECT_EQ(id.Name()[0], u'\0');
  ASSERT_NE(id.Blob(), nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(id.Blob()), "abc");
}

TEST(FileIdentifierTest, NameWithoutBlobHasNullBlob) {
  the_identifier id(u"report.txt", nullptr, 0);
  EXPECT_EQ(std::u16string(id.Name()), u"report.txt");
  EXPECT_EQ(id.Blob(), nullptr);
}

TEST(FileIdentifierTest, ContentsAreCopiedAtConstruction) {
  std::u16string name = u"entry";
  std::string blob = "native";
  the_identifier id(name.c_str(), blob.c_str(), uint32_t(blob.size() + 1));
  // Overwriting the sources with text of equal length would show through if the identifier had
  // kept their pointers.
  name.assign(u"XXXXX");
  blob.assign("YYYYYY");
  EXPECT_EQ(std::u16string(id.Name()), u"entry");
  EXPECT_STREQ(reinterpret_cast<const char*>(id.Blob()), "native");
}

TEST(FileIdentifierTest, ClonesShareOneBodyUntilTheLastIsDestroyed) {
  for (int order = 0; order < 6; ++order) {
    std::vector<std::unique_ptr<file_identifier>> ids;
    ids.emplace_back(new the_identifier(u"shared", "shared", 7));
    ids.emplace_back(ids[0]->Clone());
    ids.emplace_back(ids[1]->Clone());  // a clone of a clone
    const char16_t* name = static_cast<the_identifier*>(ids[0].get())->Name();
    for (auto& id : ids) EXPECT_EQ(static_cast<the_identifier*>(id.get())->Name(), name);
    // All six orders in which three handles can go, so the first handle, a clone and the clone's
    // clone each get a turn at being last.
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int step = 0; step < 3; ++step) {
      ids[kOrders[order][step]].reset();
      for (auto& id : ids) {
        // Handles already reset stay in the vector as null pointers.
        if (!id) continue;
        EXPECT_EQ(std::u16string(static_cast<the_identifier*>(id.get())->Name()), u"shared");
      }
    }
  }
}

TEST(FileIdentifierTest, ClonesMayBeMadeAndDestroyedOnManyThreads) {
  the_identifier original(u"concurrent", "concurrent", 11);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&original] {
      for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<the_identifier> a(original.Clone());
        std::unique_ptr<the_identifier> b(a->Clone());
        // Dropping a before reading b means b must keep the body alive without the clone it was
        // made from.
        a.reset();
        if (b->Name()[0] != u'c') std::abort();
      }
    });
  }
  // The threads hold original by reference, so they must be joined before it goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_STREQ(reinterpret_cast<const char*>(original.Blob()), "concurrent");
}

}  // namespace
