#pragma once
// Minisign signatures of update packages: Ed25519 over the BLAKE2b-512 hash
// of the file (the prehashed form; the legacy form is refused), with a
// global signature over the signature and its trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sodium.h>

namespace sorvane::updates::minisign {

struct PublicKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global{};
};

// The key line of a ".pub" file, the whole file, or the base64 text of the whole file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// A signature file (four lines), or the base64 text of one (as update manifests carry it).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// The package's hash, fed as the body arrives.
class Hasher {
 public:
  Hasher();
  void update(std::string_view bytes);
  std::array<unsigned char, 64> finish();

 private:
  crypto_generichash_state state_{};
};

// The signature matches the key and the hash, and its global signature covers its trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        const std::array<unsigned char, 64>& hash);
// The whole file in memory (tests, benchmarks).
std::expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                              std::string_view content);

}  // namespace sorvane::updates::minisign
