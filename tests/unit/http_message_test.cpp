// In-process HTTP messages: block bodies and their writes, header and query collections, URIs,
// requests and responses.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "http/http.h"
#include "product/core/common/error.h"
#include "support/http_messages.h"

namespace {

using testing_support::BodyText;
using testing_support::Pairs;
using testing_support::VisitedPairs;

// Larger than any body in these tests; passed to Data it asks for the whole body without knowing
// its size.
constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();

// Builds a block of exactly these bytes. The copy is skipped for an empty text, because memcpy
// must not be given a null pointer even for zero bytes and this code does not rely on what an
// empty block points to.
Http::BodyBlock Block(const std::string& bytes) {
  Http::BodyBlock block = Http::MakeBodyBlock(bytes.size());
  if (!bytes.empty()) std::memcpy(block.data.get(), bytes.data(), bytes.size());
  return block;
}

// ---- Bodies ----

TEST(HttpBodyTest, BodiesWithoutBytes) {
  const Http::BlockChainBody none;
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_EQ(none.Data(kAll), nullptr);
  // Without a block there is nothing to point into, so even a request for zero bytes gives null.
  EXPECT_EQ(none.Data(0), nullptr);

  const Http::StringBody empty("");
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(BodyText(empty), "");
  // An empty text still makes one block, of size zero, which sets it apart from the chain without
  // blocks above.
  ASSERT_EQ(empty.Blocks().size(), 1u);
  EXPECT_EQ(empty.Blocks()[0].size, 0u);
}

TEST(HttpBodyTest, StringBodyCopiesTheTextIntoOneExactBlock) {
  // The length is given because a plain literal would end at the zero byte and leave only "a". The
  // body must carry all three bytes.
  std::string text("a\0b", 3);
  const Http::StringBody body(text);
  text[0] = 'z';  // the body keeps its own copy
  ASSERT_EQ(body.Blocks().size(), 1u);
  EXPECT_EQ(body.Blocks()[0].size, 3u);
  EXPECT_EQ(body.Blocks()[0].capacity, 3u);
  EXPECT_EQ(body.Size(), 3u);
  EXPECT_EQ(BodyText(body), std::string("a\0b", 3));
  // A single block covers the whole body, so Data answers its own buffer and makes no copy.
  EXPECT_EQ(body.Data(kAll), body.Blocks()[0].data.get());
  EXPECT_TRUE(body.IsBuffered());
}

TEST(HttpBodyTest, DataAnswersTheFirstBlockWhenItCoversAndOneCopyOtherwise) {
  const Http::BlockChainBody body({Block("abc"), Block("defg")});
  const uint8_t* first = body.Blocks()[0].data.get();
  EXPECT_EQ(body.Size(), 7u);

  // The first block holds three bytes, so a request for up to three is answered straight from it.
  // Seven bytes span both blocks and need one contiguous buffer, which is why the next pointer
  // differs from both block buffers.
  EXPECT_EQ(body.Data(3), first);
  const uint8_t* copy = body.Data(7);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, first);
  EXPECT_NE(copy, body.Blocks()[1].data.get());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy), 7), "abcdefg");
  // The copy is made once and kept; the first block still answers what it covers.
  EXPECT_EQ(body.Data(5), copy);
  // The amount asked for may exceed the seven bytes there are. Data does not report a length, so a
  // reader has to take it from Size().
  EXPECT_EQ(body.Data(kAll), copy);
  EXPECT_EQ(body.Data(3), first);
  EXPECT_EQ(body.Data(0), first);
}

TEST(HttpBodyTest, DataOfAnEmptyFirstBlockCoversOnlyZeroBytes) {
  // Empty blocks stand in front and in the middle to show that they neither end the body nor add
  // to it: 0 + 2 + 0 + 1 = 3 bytes.
  const Http::BlockChainBody body({Block(""), Block("xy"), Block(""), Block("z")});
  EXPECT_EQ(body.Size(), 3u);
  EXPECT_EQ(body.Data(0), body.Blocks()[0].data.get());
  EXPECT_EQ(BodyText(body), "xyz");
}

TEST(HttpBodyTest, BlockBodySharesItsBlockBuffer) {
  Http::BodyBlock block = Block("shared");
  const Http::BlockBody body(block);
  EXPECT_EQ(body.Data(kAll), block.data.get());
  // One reference is the local block and the other is the body's. A body that copied the bytes
  // would leave the count at 1.
  EXPECT_EQ(block.data.use_count(), 2);
  EXPECT_EQ(BodyText(body), "shared");
}

// ---- Body writes ----

// Records what the body hands to it; completes at once unless told to keep the handler.
class RecordingStream : public Http::Streams::AsyncWriteStream {
 public:
  // Only records the reason and reports success; a pending handler is not called, so cancelling
  // does not complete the write here.
  Common::Error CancelWrite(const Common::Error& reason) override {
    cancels.push_back(reason);
    return Common::Error();
  }
  // Keeps the blocks, then either completes inside this call or parks the handler in pending for
  // the test to complete later. The first way means that OnWritten can run before the AsyncWrite
  // of the body has returned.
  void AsyncWrite(const Http::BodyBlocks& blocks,
                  const std::shared_ptr<Http::Streams::AsyncWriteHandler>& handler) override {
    ++writes;
    written = blocks;
    if (completeAtOnce) {
      handler->OnWritten(Common::Error());
    } else {
      pending = handler;
    }
  }

  bool completeAtOnce = true;
  int writes = 0;
  Http::BodyBlocks written;
  // A strong reference: it keeps the handler alive until the test resets it, even after everyone
  // else has let go.
  std::shared_ptr<Http::Streams::AsyncWriteHandler> pending;
  std::vector<Common::Error> cancels;
};

// Keeps every result and not just the last, so the size of the list also shows a missing or
// repeated completion.
class RecordingHandler : public Http::Streams::AsyncWriteHandler {
 public:
  void OnWritten(const Common::Error& result) override { results.push_back(result); }
  std::vector<Common::Error> results;
};

TEST(HttpBodyWriteTest, BodyWithoutBlocksReportsSuccessAtOnceAndNeverCallsTheStream) {
  Http::BlockChainBody body;
  RecordingStream stream;
  RecordingHandler handler;
  const std::shared_ptr<Http::Async::Job> job = body.AsyncWrite(stream, handler);
  // There is a job even though the write is already over, so a caller can hold or cancel it
  // without a special case for empty bodies.
  EXPECT_NE(job, nullptr);
  ASSERT_EQ(handler.results.size(), 1u);
  EXPECT_FALSE(handler.results[0]);
  EXPECT_EQ(stream.writes, 0);
}

TEST(HttpBodyWriteTest, MemoryStreamReceivesTheBlocksSharingTheirBuffers) {
  // Held by pointer so that the test can destroy the body while the stream still has its blocks.
  auto body = std::make_unique<Http::BlockChainBody>(Http::BodyBlocks{Block("ab"), Block("cde")});
  const uint8_t* first = body->Blocks()[0].data.get();
  Http::Streams::MemoryBlockStream stream;
  RecordingHandler handler;
  body->AsyncWrite(stream, handler);

  ASSERT_EQ(handler.results.size(), 1u);
  EXPECT_FALSE(handler.results[0]);
  ASSERT_EQ(stream.Blocks().size(), 2u);
  // Equal pointers mean that the stream received the buffer itself and no copy of the bytes.
  EXPECT_EQ(stream.Blocks()[0].data.get(), first);
  // The body may go while its blocks live on in the stream.
  body.reset();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Blocks()[0].data.get()), 2), "ab");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Blocks()[1].data.get()), 3), "cde");
  // Cancelling after the write has finished is not an error for this stream.
  EXPECT_FALSE(stream.CancelWrite(Common::MakeCodeError(5, {0, "f", "g", 1})));
}

TEST(HttpBodyWriteTest, StreamThatKeepsTheHandlerCompletesAfterTheCallerDroppedTheJob) {
  Http::StringBody body("payload");
  RecordingStream stream;
  stream.completeAtOnce = false;
  RecordingHandler handler;
  std::shared_ptr<Http::Async::Job> job = body.AsyncWrite(stream, handler);
  EXPECT_EQ(stream.writes, 1);
  ASSERT_EQ(stream.written.size(), 1u);
  EXPECT_EQ(stream.written[0].size, 7u);
  // The stream has the blocks but has not reported yet, so the caller's handler must not have
  // heard anything.
  EXPECT_TRUE(handler.results.empty());

  job.reset();  // the stream's reference keeps the job alive
  const Common::Error failure = Common::MakeCodeError(0x40007, {0, "f", "g", 1});
  // The stream reports a failure this time; its code must reach the caller's handler unchanged,
  // and only once.
  stream.pending->OnWritten(failure);
  ASSERT_EQ(handler.results.size(), 1u);
  EXPECT_EQ(handler.results[0].Code(), 0x40007u);
  // Locals are destroyed in reverse order, so handler goes before stream. Dropping the reference
  // here ends the job while everything it was given still exists.
  stream.pending.reset();
}

TEST(HttpBodyWriteTest, CancelHandsTheStreamAnErrorWithCodeOneAndLeavesTheHandlerAlone) {
  Http::StringBody body("x");
  RecordingStream stream;
  stream.completeAtOnce = false;
  RecordingHandler handler;
  const std::shared_ptr<Http::Async::Job> job = body.AsyncWrite(stream, handler);
  // Cancel only passes a request on to the stream. The caller's handler hears of the end when the
  // stream calls OnWritten, which this stream does not do, so its results stay empty.
  job->Cancel();
  ASSERT_EQ(stream.cancels.size(), 1u);
  const Common::ErrorNode* node = stream.cancels[0].head();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->code, 1u);
  EXPECT_STREQ(node->location.file, "ext/include/http/utility/body");
  EXPECT_STREQ(node->location.function, "Cancel");
  EXPECT_EQ(node->location.line, 64u);
  // The cancel error is a single node with no deeper cause.
  EXPECT_EQ(node->reason, nullptr);
  EXPECT_TRUE(handler.results.empty());
  // The test's own job reference remains; job is declared after the body, stream and handler, so
  // it is destroyed before them.
  stream.pending.reset();
}

// ---- Headers ----

TEST(HttpHeadersTest, AddKeepsAnExistingValueWhileSetAndReplaceOverwrite) {
  Http::StdMapHeaders headers;
  EXPECT_TRUE(headers.Add("Accept", "text/plain"));
  // False means that the name was already there and nothing changed. A caller that wants the new
  // value to win has to use Set or Replace.
  EXPECT_FALSE(headers.Add("Accept", "application/json"));
  std::string value;
  ASSERT_TRUE(headers.Get("Accept", value));
  EXPECT_EQ(value, "text/plain");

  headers.Set("Accept", "a/b");
  ASSERT_TRUE(headers.Get("Accept", value));
  EXPECT_EQ(value, "a/b");
  headers.Replace("Accept", "c/d");
  ASSERT_TRUE(headers.Get("Accept", value));
  EXPECT_EQ(value, "c/d");
  // Replace also inserts a name that is not there yet, so it needs no earlier Add or Set.
  headers.Replace("New", "1");
  EXPECT_EQ(VisitedPairs(headers), (Pairs{{"Accept", "c/d"}, {"New", "1"}}));
}

TEST(HttpHeadersTest, LookupIsExactAndLeavesTheValueAloneOnAMiss) {
  Http::StdMapHeaders headers(Http::HeaderPairs{{"Content-Type", "application/json"}});
  // The marker text shows that a miss does not clear the output. Names compare byte for byte:
  // another letter case, a trailing space or a mere prefix all miss, so callers have to use the
  // stored spelling.
  std::string value = "unchanged";
  EXPECT_FALSE(headers.Get("content-type", value));
  EXPECT_FALSE(headers.Get("Content-Type ", value));
  EXPECT_FALSE(headers.Get("Content", value));
  EXPECT_EQ(value, "unchanged");
}

TEST(HttpHeadersTest, AcceptVisitsInAscendingByteOrderOfNames) {
  // The two spellings of authorization stay separate entries. Capitals sort before small letters,
  // "X" before the longer "X-A", and the empty name before all others.
  const Http::StdMapHeaders headers(Http::HeaderPairs{
      {"Content-Type", "1"}, {"authorization", "2"}, {"Authorization", "3"}, {"X", "4"}, {"X-A", "5"}, {"", "6"}});
  EXPECT_EQ(VisitedPairs(headers), (Pairs{{"", "6"},
                                          {"Authorization", "3"},
                                          {"Content-Type", "1"},
                                          {"X", "4"},
                                          {"X-A", "5"},
                                          {"authorization", "2"}}));
}

TEST(HttpHeadersTest, PairsOfOneNameKeepTheLastValueAndCopyFromOverwritesEqualNames) {
  // Building from pairs lets the later pair win, so A ends as 3. That is the opposite of calling
  // Add for each pair, which would keep 1.
  const Http::StdMapHeaders source(Http::HeaderPairs{{"A", "1"}, {"B", "2"}, {"A", "3"}});
  EXPECT_EQ(VisitedPairs(source), (Pairs{{"A", "3"}, {"B", "2"}}));

  Http::StdMapHeaders target(Http::HeaderPairs{{"B", "old"}, {"C", "kept"}});
  target.CopyFrom(source);
  EXPECT_EQ(VisitedPairs(target), (Pairs{{"A", "3"}, {"B", "2"}, {"C", "kept"}}));
  // Copying a collection onto itself must lose nothing, so an implementation may not clear the
  // target before it reads the source.
  target.CopyFrom(target);
  EXPECT_EQ(VisitedPairs(target), (Pairs{{"A", "3"}, {"B", "2"}, {"C", "kept"}}));
}

// ---- URIs and their query ----

TEST(HttpUriTest, QueryCollectionHoldsNothing) {
  Http::SimpleUri uri;
  Http::UriQuery& query = uri.GetQuery();
  // Values handed to this collection are dropped, and Add answers false although no entry exists.
  // The raw query text is not parsed into it either, so code that needs a parameter has to work
  // from GetRawQuery.
  query.Set("limit", "1");
  EXPECT_FALSE(query.Add("limit", "2"));
  uri.SetRawQuery("limit=3");
  std::string value = "unchanged";
  EXPECT_FALSE(query.Get("limit", value));
  // The const overload must behave the same way, because readers with a const URI get that one.
  EXPECT_FALSE(static_cast<const Http::SimpleUri&>(uri).GetQuery().Get("limit", value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(VisitedPairs(query).empty());
}

TEST(HttpUriTest, NewUriIsEmptyAndPartsAreCopiesInAndOut) {
  Http::SimpleUri uri;
  EXPECT_EQ(uri.GetScheme(), "");
  EXPECT_EQ(uri.GetAuthority().host, "");
  EXPECT_EQ(uri.GetAuthority().port, 0);
  EXPECT_EQ(uri.GetPath().path, "");
  EXPECT_EQ(uri.GetRawQuery(), "");
  EXPECT_EQ(uri.GetFragment(), "");

  Http::UriAuthority authority;
  authority.host = "localhost";
  // The port is stored as given, even when negative; there is no range check that a caller could
  // lean on.
  authority.port = -8080;
  uri.SetAuthority(authority);
  // Changing the local struct after SetAuthority must not reach the URI; the path below is checked
  // in the other direction, from the getter outwards.
  authority.host = "changed";
  EXPECT_EQ(uri.GetAuthority().host, "localhost");
  EXPECT_EQ(uri.GetAuthority().port, -8080);

  Http::UriPath path;
  path.path = "/api/scheduler/jobs";
  uri.SetPath(path);
  Http::UriPath copy = uri.GetPath();
  copy.path = "/other";
  EXPECT_EQ(uri.GetPath().path, "/api/scheduler/jobs");

  uri.SetScheme("http");
  uri.SetFragment("top");
  EXPECT_EQ(uri.GetScheme(), "http");
  EXPECT_EQ(uri.GetFragment(), "top");
}

TEST(HttpUriTest, AddQueryJoinsWithAnAmpersandOnlyAfterExistingText) {
  struct Case {
    const char* before;
    const char* added;
    const char* after;
  };
  // Only the existing text decides about the separator. A trailing ampersand is not noticed, so
  // "a=1&" plus "b" gives two in a row, and adding empty text to "a" still leaves "a&".
  const Case cases[] = {
      {"a=1", "b=2", "a=1&b=2"},
      {"", "b=2", "b=2"},
      {"a=1&", "b", "a=1&&b"},
      {"a", "", "a&"},
  };
  for (const Case& c : cases) {
    Http::SimpleUri uri;
    uri.SetRawQuery(c.before);
    uri.AddQuery(c.added);
    EXPECT_EQ(uri.GetRawQuery(), c.after) << c.before << " + " << c.added;
  }
}

// ---- Requests and responses ----

// A body that counts its destructions.
class CountingBody : public Http::StringBody {
 public:
  // Holds a reference to the test's counter, so the counter has to outlive the body. The tests
  // declare it before the scope that owns the message.
  CountingBody(const std::string& text, int& destroyed) : Http::StringBody(text), destroyed_(destroyed) {}
  ~CountingBody() override { ++destroyed_; }

 private:
  int& destroyed_;
};

TEST(HttpRequestTest, CarriesWhatItsCreatorStores) {
  Http::SimpleRequest request({{"Authorization", "BEARER X"}, {"Content-Type", "application/json"}},
                              std::make_unique<Http::StringBody>("{}"));
  EXPECT_EQ(request.GetNumber(), 0u);
  EXPECT_EQ(request.GetText(), "");
  EXPECT_EQ(request.GetOption(), 0u);
  EXPECT_EQ(request.GetMethod(), Http::HttpMethod::kGet);
  EXPECT_EQ(request.GetUri().GetPath().path, "");
  // Needs 48 bits, so a number cut to 32 bits on the way would be noticed.
  request.SetNumber(0xFFFFFFFFFFFFull);
  request.SetText("text");
  request.SetOption(2);
  // 200 is none of the named methods and is kept as it is. Code that switches on the method
  // therefore needs a branch for values it does not know.
  request.SetMethod(static_cast<Http::HttpMethod>(200));
  EXPECT_EQ(request.GetNumber(), 0xFFFFFFFFFFFFull);
  EXPECT_EQ(request.GetText(), "text");
  EXPECT_EQ(request.GetOption(), 2u);
  EXPECT_EQ(static_cast<int>(request.GetMethod()), 200);

  // Reads through the base class by const reference, which selects the const overloads of the
  // getters.
  const Http::Request& constRequest = request;
  EXPECT_EQ(VisitedPairs(constRequest.GetHeaders()),
            (Pairs{{"Authorization", "BEARER X"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(BodyText(*constRequest.GetBody()), "{}");
}

TEST(HttpRequestTest, MethodNumbersFollowTheStandardOrder) {
  // The plain numbers are compared, so an enumerator inserted among these that shifted the later
  // ones would fail here. kUnknown lies apart at 16.
  EXPECT_EQ(static_cast<int>(Http::HttpMethod::kGet), 0);
  EXPECT_EQ(static_cast<int>(Http::HttpMethod::kHead), 1);
  EXPECT_EQ(static_cast<int>(Http::HttpMethod::kPost), 2);
  EXPECT_EQ(static_cast<int>(Http::HttpMethod::kPut), 3);
  EXPECT_EQ(static_cast<int>(Http::HttpMethod::kDelete), 4);
  EXPECT_EQ(static_cast<int>(Http::HttpMethod::kUnknown), 16);
}

TEST(HttpRequestTest, BodyIsNeverNull) {
  Http::SimpleRequest request({}, nullptr);
  // A null body is replaced by an empty one, in the constructor and in SetBody alike, so callers
  // may dereference GetBody() without a check.
  ASSERT_NE(request.GetBody(), nullptr);
  EXPECT_EQ(request.GetBody()->Size(), 0u);
  EXPECT_EQ(request.GetBody()->Data(kAll), nullptr);

  // A real body goes in first, so that the null passed next has something to replace.
  request.SetBody(std::make_unique<Http::StringBody>("x"));
  request.SetBody(nullptr);
  ASSERT_NE(request.GetBody(), nullptr);
  EXPECT_EQ(request.GetBody()->Size(), 0u);
}

TEST(HttpRequestTest, SetBodyTakesTheBodyOverAndDestroysThePreviousOne) {
  int destroyed = 0;
  {
    Http::SimpleRequest request({}, std::make_unique<CountingBody>("first", destroyed));
    auto second = std::make_unique<CountingBody>("second", destroyed);
    request.SetBody(std::move(second));
    EXPECT_EQ(second, nullptr);
    // The first body is destroyed as soon as it is replaced, not when the request ends, so a
    // pointer from an earlier GetBody() is dangling after SetBody.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(BodyText(*request.GetBody()), "second");
  }
  // The second body dies with the request at the end of the inner scope, which brings the count
  // from 1 to 2.
  EXPECT_EQ(destroyed, 2);
}

TEST(HttpResponseTest, CarriesStatusHeadersAndBody) {
  int destroyed = 0;
  {
    Http::SimpleResponse response(204, {}, nullptr);
    EXPECT_EQ(response.GetStatus(), 204u);
    EXPECT_TRUE(VisitedPairs(response.GetHeaders()).empty());
    ASSERT_NE(response.GetBody(), nullptr);
    EXPECT_EQ(response.GetBody()->Size(), 0u);

    // The largest status that fits in 16 bits is stored as it is; no check limits it to the usual
    // HTTP range.
    response.SetStatus(65535);
    EXPECT_EQ(response.GetStatus(), 65535u);
    response.GetHeaders().Set("Content-Type", "application/json");
    EXPECT_EQ(VisitedPairs(static_cast<const Http::Response&>(response).GetHeaders()),
              (Pairs{{"Content-Type", "application/json"}}));

    response.SetBody(std::make_unique<CountingBody>("a", destroyed));
    response.SetBody(std::make_unique<CountingBody>("b", destroyed));
    EXPECT_EQ(destroyed, 1);
    // Null destroys body "b" as well, so the count reaches 2. The empty body that takes its place
    // is not a CountingBody, which is why the count is still 2 after the response is gone.
    response.SetBody(nullptr);
    EXPECT_EQ(destroyed, 2);
    ASSERT_NE(response.GetBody(), nullptr);
    EXPECT_EQ(response.GetBody()->Size(), 0u);
  }
  EXPECT_EQ(destroyed, 2);
}

// ---- Waiting completion handler ----

TEST(HttpWaitingHandlerTest, StoresTheLastResultSharingItsNodes) {
  Http::Async::WaitingHandler handler;
  // Before any completion the result already reads as success, so Result() means something only
  // after Wait() has returned.
  EXPECT_FALSE(handler.Result());
  const Common::Error failure = Common::MakeCodeError(0x2D10004, {0, "f", "g", 1});
  handler.Complete(failure);
  handler.Wait();
  // The same node address shows that the stored error shares its nodes with the original and does
  // not clone them.
  EXPECT_EQ(handler.Result().head(), failure.head());
  // A second completion replaces the first result, so the failure above is no longer visible
  // afterwards.
  handler.Complete(Common::Error());
  handler.Wait();
  EXPECT_FALSE(handler.Result());
}

}  // namespace
