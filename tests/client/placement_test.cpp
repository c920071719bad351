// Which engine a call runs on, from what each engine holds of connections to the
// call's origin: the caller's own where it holds one, else an idle one elsewhere
// on an engine that carries no call.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/transfer_placement.hpp"

namespace lorvanta::client {
namespace {

struct PlaceCase {
  std::string name;
  TransferPlacement placement;
  std::optional<std::size_t> own;  // none: the caller runs on no engine of the client
  std::size_t home;
  std::vector<PoolSeen> seen;  // established and busy, per engine
  std::size_t placed;
};

void PrintTo(const PlaceCase& row, std::ostream* out) { *out << row.name; }

class PlacementTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PlacementTest, PicksTheEngine) {
  const PlaceCase& c = GetParam();
  const std::size_t placed =
      c.placement.place(c.own, c.home, c.seen.size(), [&](std::size_t engine) { return c.seen.at(engine); });
  EXPECT_EQ(placed, c.placed);
}

const TransferPlacement kPool = TransferPlacement::by_pool();

INSTANTIATE_TEST_SUITE_P(
    Rules, PlacementTest,
    ::testing::Values(
        PlaceCase{"OwnEngineWithAnIdleConnection", kPool, 0, 1, {{1, 0}, {1, 0}}, 0},
        PlaceCase{"OwnEngineWithOnlyBusyConnectionsBesideAnIdleOne", kPool, 0, 1, {{2, 2}, {1, 0}}, 0},
        PlaceCase{"OwnEngineWithNoneBesideAnIdleOne", kPool, 0, 0, {{0, 0}, {1, 0}}, 1},
        PlaceCase{"OwnEngineWithNoneBesideOnlyBusyOnes", kPool, 0, 1, {{0, 0}, {3, 3}}, 0},
        PlaceCase{"OwnEngineWithNoneBesideAnIdleOneOfAnEngineUnderLoad", kPool, 0, 1, {{0, 0}, {3, 1}}, 0},
        PlaceCase{
            "OwnEngineWithNonePassesAnEngineUnderLoadForOneAtRest", kPool, 0, 1, {{0, 0}, {3, 1}, {1, 0}}, 2},
        PlaceCase{"NoConnectionAnywhere", kPool, 1, 0, {{0, 0}, {0, 0}}, 1},
        PlaceCase{"TheFirstIdleOneFromTheHomeEngineOn", kPool, 0, 2, {{0, 0}, {1, 0}, {1, 0}}, 2},
        PlaceCase{"NoOwnEngineAndAnIdleOneElsewhere", kPool, std::nullopt, 0, {{0, 0}, {2, 1}}, 1},
        PlaceCase{"NoOwnEngineAndNoIdleOne", kPool, std::nullopt, 1, {{1, 1}, {0, 0}}, 1},
        PlaceCase{"NoOwnEngineAndTheHomeEngineIdle", kPool, std::nullopt, 1, {{1, 0}, {1, 0}}, 1},
        PlaceCase{"FixedEngine", TransferPlacement::on_engine(1), 0, 0, {{1, 0}, {0, 0}}, 1},
        PlaceCase{"FixedEngineBeyondTheLast", TransferPlacement::on_engine(3), 0, 0, {{0, 0}, {0, 0}}, 1},
        PlaceCase{"CallersOwnEngine", TransferPlacement::on_callers_engine(), 1, 0, {{1, 0}, {0, 0}}, 1},
        PlaceCase{"CallersOwnEngineForNoOwnEngine",
                  TransferPlacement::on_callers_engine(),
                  std::nullopt,
                  0,
                  {{0, 0}, {1, 0}},
                  0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lorvanta::client
