#pragma once
// How the flight logs name a board state: the JSON name ("armed") and the label the user reads
// ("Armed"). Codes outside 0 to 5 never reach these (decoding refuses them).
#include <string_view>

#include "board/board_records.hpp"

namespace skyvane {

inline std::string_view logged_state_name(BoardState state) {
    switch (state) {
        case BoardState::safe: return "safe";
        case BoardState::qualify: return "qualify";
        case BoardState::armed: return "armed";
        case BoardState::firing: return "firing";
        case BoardState::lockout: return "lockout";
        case BoardState::fault: return "fault";
    }
    return "fault";
}

inline std::string_view logged_state_label(BoardState state) {
    switch (state) {
        case BoardState::safe: return "Safe";
        case BoardState::qualify: return "Qualifying";
        case BoardState::armed: return "Armed";
        case BoardState::firing: return "Firing";
        case BoardState::lockout: return "Locked out";
        case BoardState::fault: return "Fault";
    }
    return "Fault";
}

}  // namespace skyvane
