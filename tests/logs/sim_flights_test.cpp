// The analysis of the two flights every new simulated board has already flown: it must find
// the firing, the tilt and the spin the simulation flew.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "board/sim_board.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"

namespace skyvane {
namespace {

constexpr double degrees = 180 / std::numbers::pi;

// The simulated rocket's tilt from the vertical and roll rate at `lift_s` seconds after
// lift-off, during the coast that follows the 2 s boost.
double coast_tilt_deg(const SimFlight& plan, double lift_s) {
    const double t = plan.tilt_deg / degrees;
    return std::atan2(plan.speed_m_s * std::sin(t), plan.speed_m_s * std::cos(t) - 9.81 * (lift_s - 2)) * degrees;
}
double coast_roll_rev_s(const SimFlight& plan, double lift_s) { return plan.spin_rev_s * std::exp(-(lift_s - 2) / 40); }

std::string texts(const FlightAnalysis& a) {
    std::string out;
    for (const auto& e : a.events) out += e.text + "|";
    return out;
}

TEST(SimFlights, TheBuiltInFlightsAnalyseAsFlown) {
    const auto board = make_sim_board(0);
    const auto flights = decode_flights(board->records);
    ASSERT_EQ(flights.size(), 2u);
    for (std::size_t i = 0; i < flights.size(); ++i) {
        const SimFlight& plan = sim_builtin_flights[i];
        SCOPED_TRACE("flight at bearing " + std::to_string(plan.bearing_deg));
        const Flight& flight = flights[i];
        ASSERT_TRUE(flight.header && flight.vector && flight.calibration);
        EXPECT_EQ(flight.damaged, 0u);

        const FlightAnalysis a = analyse_flight(flight, plan.bearing_deg);
        EXPECT_EQ(a.firmware, "0.3.0");
        constexpr double mg = 0.244140625;
        EXPECT_EQ(a.bias_mg, (std::array<double, 3>{509 * mg, 2481 * mg, -30 * mg}));
        EXPECT_EQ(a.threshold, 0.22);
        EXPECT_EQ(a.hold_ms, 120u);
        EXPECT_EQ(texts(a), "Jumper fitted|Armed, bank charging|Fired|Locked out|Jumper removed|");
        EXPECT_TRUE(a.fired);
        EXPECT_EQ(a.ended_in, BoardState::lockout);

        // On the pad the axis is vertical: the Earth's 510 mG field, 65 degrees below the horizon,
        // give or take the board's own residual field.
        ASSERT_TRUE(a.pad);
        EXPECT_NEAR(a.pad->magnitude_mg, 510, 15);
        EXPECT_NEAR(a.pad->dip_deg, 65, 5);

        // The board fires when the axis comes within the band of +-0.22 axial.
        ASSERT_TRUE(a.fire && a.fire->axial);
        EXPECT_LE(std::fabs(*a.fire->axial), 0.22);
        // The header is written 2.002 s after the recording starts; lift-off is at pad_s + 2 s.
        const double lift_s = a.fire->t_s + 2.002 - (plan.pad_s + 2);
        ASSERT_TRUE(a.fire->tilt_deg && a.fire->tilt_min_deg && a.fire->tilt_max_deg);
        EXPECT_NEAR(*a.fire->tilt_deg, coast_tilt_deg(plan, lift_s), 2.0);
        EXPECT_LE(*a.fire->tilt_min_deg, *a.fire->tilt_deg + 1e-9);
        EXPECT_GE(*a.fire->tilt_max_deg, *a.fire->tilt_deg - 1e-9);
        ASSERT_TRUE(a.fire->spin_rev_s);
        EXPECT_NEAR(*a.fire->spin_rev_s, coast_roll_rev_s(plan, lift_s), 0.05);
        EXPECT_GT(a.fire->bank_v, 10.0);  // charged above the 10 V needed to fire
        EXPECT_LT(a.fire->bank_v, 13.5);

        // The roll peaks at the end of the boost.
        ASSERT_TRUE(a.spin);
        EXPECT_NEAR(a.spin->peak_rev_s, plan.spin_rev_s, 0.05);
        EXPECT_TRUE(a.spin->clockwise);
        EXPECT_GT(a.spin->turns, 20);
    }
}

}  // namespace
}  // namespace skyvane
