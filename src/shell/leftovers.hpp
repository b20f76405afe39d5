#pragma once
// Removal of old on-device models that earlier versions left in the data folders.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace sorvane::leftovers {

inline constexpr std::array<std::string_view, 2> kOldModelFiles = {"gemma-4-E2B-it-Q4_K_M.gguf",
                                                                   "gemma-4-E4B-it-Q4_K_M.gguf"};
inline constexpr std::array<std::string_view, 3> kSuffixes = {"", ".part", ".moving"};
// The on-device speech model that lived inside "meeting".
inline constexpr std::string_view kListeningModel = "whisper-base";

// Removes the old model files and the old listening model from "models" in
// `local_data_dir` and from the folder named by "localFolder" in `settings`.
// Answers the number of bytes freed. Never stops on an error.
std::uint64_t remove_old_models(const std::filesystem::path& local_data_dir, const nlohmann::json& settings);

// Size in bytes without following symbolic links: a link counts its own length,
// a directory the sum of its entries; anything unreadable counts 0.
std::uint64_t size(const std::filesystem::path& path);

}  // namespace sorvane::leftovers
