#include "updates/minisign.hpp"

#include <cstring>
#include <vector>

namespace sorvane::updates::minisign {
namespace {

struct Init {
  Init() {
    if (sodium_init() < 0) std::abort();
  }
};
void ensure_sodium() { static Init once; }

std::expected<std::vector<unsigned char>, std::string> base64(std::string_view text) {
  ensure_sodium();
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid base64"));
  }
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  std::string decoded;
  if (!text.starts_with(kUntrusted)) {
    // The base64 text of a whole ".pub" file, or the key line alone.
    if (auto bytes = base64(text); bytes && bytes->size() > kUntrusted.size() &&
                                   std::memcmp(bytes->data(), kUntrusted.data(), kUntrusted.size()) == 0) {
      decoded.assign(bytes->begin(), bytes->end());
      text = decoded;
    }
  }
  std::string_view key_line = text;
  if (text.starts_with(kUntrusted)) {
    auto l = lines(text);
    if (l.size() < 2) return std::unexpected(std::string("the update key is incomplete"));
    key_line = l[1];
  }
  auto bytes = base64(key_line);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("the update key is not a minisign public key"));
  }
  PublicKey k;
  std::memcpy(k.id.data(), bytes->data() + 2, 8);
  std::memcpy(k.key.data(), bytes->data() + 10, 32);
  return k;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  std::string decoded;
  if (!text.starts_with(kUntrusted)) {
    auto bytes = base64(text);
    if (!bytes) return std::unexpected(std::string("the signature is not valid base64"));
    decoded.assign(bytes->begin(), bytes->end());
    text = decoded;
  }
  auto l = lines(text);
  if (l.size() < 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted)) {
    return std::unexpected(std::string("the signature file is incomplete"));
  }
  auto sig = base64(l[1]);
  if (!sig || sig->size() != 74) return std::unexpected(std::string("the signature is malformed"));
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    return std::unexpected(std::string("the signature uses the legacy algorithm; only prehashed signatures are accepted"));
  }
  if ((*sig)[0] != 'E' || (*sig)[1] != 'D') return std::unexpected(std::string("the signature algorithm is unknown"));
  auto global = base64(l[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the global signature is malformed"));
  Signature s;
  std::memcpy(s.key_id.data(), sig->data() + 2, 8);
  std::memcpy(s.signature.data(), sig->data() + 10, 64);
  s.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  std::memcpy(s.global.data(), global->data(), 64);
  return s;
}

Hasher::Hasher() {
  ensure_sodium();
  crypto_generichash_init(&state_, nullptr, 0, 64);
}

void Hasher::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::array<unsigned char, 64> Hasher::finish() {
  std::array<unsigned char, 64> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        const std::array<unsigned char, 64>& hash) {
  ensure_sodium();
  if (key.id != signature.key_id) {
    return std::unexpected(std::string("the package was signed with another key"));
  }
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the package's signature does not verify"));
  }
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global.data(), global.data(), global.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return {};
}

std::expected<void, std::string> verify_bytes(const PublicKey& key, const Signature& signature,
                                              std::string_view content) {
  Hasher h;
  h.update(content);
  return verify(key, signature, h.finish());
}

}  // namespace sorvane::updates::minisign
