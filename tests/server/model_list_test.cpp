/*
 * Tests build_model_list on configs built in memory and compare the JSON it returns. The local
 * model comes first, owned by "lorvanta-local". After it come upstream model names in config
 * order, each kept only where it first appears and owned by the upstream that listed it first.
 */
#include "server/model_list.hpp"

#include <gtest/gtest.h>

#include "server/core/json_answer.hpp"

namespace lorvanta::server {
namespace {

// Sets only the name, a fixed URL and the model names; every other upstream field keeps its
// default.
config::UpstreamConfig upstream(std::string name, std::vector<std::string> models) {
  config::UpstreamConfig u;
  u.name = std::move(name);
  u.url = "https://127.0.0.1/v1";
  u.models = std::move(models);
  return u;
}

TEST(ModelList, LocalModelAloneWithoutUpstreams) {
  config::Config config;
  config.llm.model = "m";
  EXPECT_EQ(core::compact_json(build_model_list(config)),
            R"({"data":[{"created":1700000000,"id":"m","object":"model","owned_by":"lorvanta-local"}],)"
            R"("object":"list"})");
}

// Trace: "local" is already taken by the local model, so A's copy is dropped. A's "x" wins over
// B's. "X" is kept beside "x", so names are compared case-sensitively. "Empty" adds nothing.
TEST(ModelList, EachNameOnceInFirstPlaceWithItsFirstOwner) {
  config::Config config;
  config.llm.model = "local";
  config.upstreams = {upstream("A", {"x", "y", "local"}), upstream("Empty", {}),
                      upstream("B", {"z", "X", "x"})};
  const nlohmann::json list = build_model_list(config);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : list["data"]) entries.emplace_back(entry["id"], entry["owned_by"]);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"local", "lorvanta-local"}, {"x", "A"}, {"y", "A"}, {"z", "B"}, {"X", "B"}}));
}

// The empty local name still takes the first slot, so A's "" counts as a duplicate and the list
// holds one entry.
TEST(ModelList, EmptyLocalModelNameIsStillListedFirst) {
  config::Config config;
  config.llm.model = "";
  config.upstreams = {upstream("A", {""})};
  const nlohmann::json list = build_model_list(config);
  ASSERT_EQ(list["data"].size(), 1u);
  EXPECT_EQ(list["data"][0]["owned_by"], "lorvanta-local");
}

}  // namespace
}  // namespace lorvanta::server
