// What a read holds at its peak, counted by the allocation functions of this test
// program: a body of a million small values costs no more than a few times its
// own size beyond what the request keeps.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "model/chat_request.hpp"
#include "support/row_printer.hpp"

namespace {

struct Tally {
  std::int64_t live = 0;  // bytes taken since counting began, less those given back
  std::int64_t peak = 0;
};

// Set only while a test counts, on its own thread.
thread_local Tally* counting = nullptr;

void* take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (counting != nullptr) {
    counting->live += static_cast<std::int64_t>(malloc_usable_size(p));
    if (counting->live > counting->peak) counting->peak = counting->live;
  }
  return p;
}

void give_back(void* p) noexcept {
  if (p != nullptr && counting != nullptr) counting->live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return take(size); }
void* operator new[](std::size_t size) { return take(size); }
void operator delete(void* p) noexcept { give_back(p); }
void operator delete[](void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }
void operator delete[](void* p, std::size_t) noexcept { give_back(p); }

namespace lorvanta::model {
namespace {

struct Usage {
  bool read = false;
  std::int64_t peak = 0;  // the most held at once during the read
  std::int64_t kept = 0;  // still held by the outcome afterwards
};

Usage measure(const std::string& body) {
  Tally tally;
  counting = &tally;
  Usage usage;
  {
    auto outcome = ChatCompletionRequest::from_json(body);
    usage.read = outcome.has_value();
    usage.kept = tally.live;
    usage.peak = tally.peak;  // before the outcome goes: a JSON tree takes room to destroy itself
  }
  counting = nullptr;
  return usage;
}

constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

// `element` repeated, comma-separated, between `head` and `tail`, filling the
// body up to its size limit.
std::string filled(const std::string& head, const std::string& element, const std::string& tail) {
  std::string body = head;
  body += element;
  while (body.size() + 1 + element.size() + tail.size() <= kBodyLimit) {
    body += ',';
    body += element;
  }
  body += tail;
  return body;
}

const std::string kContent = R"({"model":"m","messages":[{"role":"user","content":[)";
const std::string kContentEnd = "]}]}";
const std::string kParameters =
    R"({"model":"m","messages":[],"tools":[{"type":"function","function":{"name":"f","description":"d","parameters":[)";

struct RefusedRow {
  const char* name;
  std::string body;
};

void PrintTo(const RefusedRow& row, std::ostream* out) { lorvanta::testing::print_row(row, out); }

class ReadMemoryRefused : public ::testing::TestWithParam<RefusedRow> {};

TEST_P(ReadMemoryRefused, PeakStaysUnderFourTimesTheBody) {
  const std::string& body = GetParam().body;
  const Usage usage = measure(body);
  EXPECT_FALSE(usage.read);
  EXPECT_LT(usage.peak, static_cast<std::int64_t>(4 * body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadMemoryRefused,
    ::testing::Values(
        RefusedRow{"NumbersInContent", filled(kContent, "0", kContentEnd)},
        RefusedRow{"EmptyListsInContent", filled(kContent, "[]", kContentEnd)},
        RefusedRow{"UntaggedObjectsInContent", filled(kContent, R"({"a":[1,{"b":null}]})", kContentEnd)},
        RefusedRow{"PartsThenANumberInContent", filled(kContent, R"(["text","a"])", ",0" + kContentEnd)},
        RefusedRow{"NumbersInToolChoice", filled(R"({"model":"m","messages":[],"tool_choice":[)", "0", "]}")},
        RefusedRow{"NumbersInParametersThenAFault", filled(kParameters, "0", ",]}}]}")},
        RefusedRow{"NumbersInContentThenAFault", filled(kContent, "0", "]}]")}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST(ReadMemory, AcceptedPartsCostLittleBeyondWhatIsKept) {
  const std::string body = filled(kContent, R"({"type":"text","text":"abcdefgh"})", kContentEnd);
  const Usage usage = measure(body);
  ASSERT_TRUE(usage.read);
  // The list is made once at its final size, and no copy of the value is kept.
  EXPECT_LT(usage.peak - usage.kept, static_cast<std::int64_t>(body.size()));
}

TEST(ReadMemory, AcceptedParametersCostLittleBeyondWhatIsKept) {
  const std::string body = filled(kParameters, R"({"k":"abcdefgh"})", "]}}]}");
  const Usage usage = measure(body);
  ASSERT_TRUE(usage.read);
  // The outer list is made once at its final size, and no copy of the value is kept.
  EXPECT_LT(usage.peak - usage.kept, static_cast<std::int64_t>(body.size()));
}

}  // namespace
}  // namespace lorvanta::model
