#pragma once
// One file from the maker's web site into memory, never more than a given number of bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_get.hpp"
#include "core/result.hpp"

namespace skyvane {

// GETs `address` and answers its body (at most `cap` bytes), or one sentence for the user
// that names the host and, for an answer, the path asked for. Redirects are followed only to
// https addresses on the same host, at most three. `settings` gives the time limits and any
// extra trusted certificate.
Result<std::string> fetch_capped(const std::string& address, std::uint64_t cap,
                                 const NetworkSettings& settings = {});

// The client's error text with the address it concerns taken out: " (" address ")" is
// removed and any other mention becomes "the address".
std::string rework_client_error(std::string text, const std::string& address);

}  // namespace skyvane
