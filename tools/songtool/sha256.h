// SHA-256 (FIPS 180-4), for the image hash that --version reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The digest of `bytes` as 64 lowercase hex digits.
std::string sha256Hex(const std::vector<uint8_t>& bytes);
