/*
 * Declares the readiness payload, whose fields may each be absent, a parser that returns it or an
 * error text, and a file reader that returns it or none.
 */
#pragma once
// The readiness file the client runtime writes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ReadyPayload {
  std::optional<std::string> status;
  std::optional<std::string> web_url;
  std::optional<std::uint32_t> pid;
  // Compares member by member, so an absent field equals only another absent field.
  bool operator==(const ReadyPayload&) const = default;
};

std::expected<ReadyPayload, std::string> parse_ready_payload(std::string_view text);
std::optional<ReadyPayload> read_ready_file(const std::filesystem::path& path);

}  // namespace qv
